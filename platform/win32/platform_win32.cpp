// The platform services of the stubs: each Plat* function is the one ANSI
// Win32 call it stands for (see platform/platform.h).  The dialog and
// message services live with the dialogs in sfx_main.cpp.
//
// The services the extraction driver, the output files and the header
// readers use, whose callers hold Sfx in a register, call through
// Kernel() (system_libraries.h); those of the archive input, the heap and
// the few called from code without Sfx call the function plainly.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/system_libraries.h"

// The records of platform.h are laid out like their Win32 counterparts and
// are passed through unchanged; PlatNoFile is INVALID_HANDLE_VALUE.
static_assert(sizeof(PlatFileTime) == sizeof(FILETIME), "FILETIME layout");

static HANDLE H(PlatFile file) { return (HANDLE)file; }

// ---- files ----

PlatFile PlatOpenRead(const char* name) {
    return (PlatFile)Kernel().CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, 0);
}

// CREATE_NEW is CREATE_ALWAYS - 1.
PlatFile PlatCreateFile(const char* name, int onlyNew) {
    return (PlatFile)Kernel().CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_ALWAYS - onlyNew, FILE_ATTRIBUTE_NORMAL,
                                          0);
}

int PlatRead(PlatFile file, void* dest, int32_t count, int32_t* done) {
    DWORD n = 0;
    BOOL ok = ReadFile(H(file), dest, (DWORD)count, &n, 0);
    *done = (int32_t)n;
    return ok != 0;
}

int PlatWrite(PlatFile file, const void* src, int32_t count, int32_t* done) {
    DWORD n = 0;
    BOOL ok = Kernel().WriteFile(H(file), src, (DWORD)count, &n, 0);
    *done = (int32_t)n;
    return ok != 0;
}

uint32_t PlatSeek(PlatFile file, int32_t distance, int fromCurrent) {
    return SetFilePointer(H(file), distance, 0, fromCurrent ? FILE_CURRENT : FILE_BEGIN);
}

uint32_t PlatFileSize(PlatFile file) {
    return GetFileSize(H(file), 0);
}

int PlatClose(PlatFile file) {
    return CloseHandle(H(file)) != 0;
}

int PlatDeleteFile(const char* name) {
    return Kernel().DeleteFileA(name) != 0;
}

// ---- attributes and times ----

uint32_t PlatTickCount(void) {
    return Kernel().GetTickCount();
}

uint32_t PlatGetAttributes(const char* name) {
    return Kernel().GetFileAttributesA(name);
}

int PlatSetAttributes(const char* name, uint32_t attributes) {
    return SetFileAttributesA(name, attributes) != 0;
}

int PlatSetLastWriteTime(PlatFile file, const PlatFileTime* lastWrite) {
    return Kernel().SetFileTime(H(file), 0, 0, (const FILETIME*)lastWrite) != 0;
}

int PlatDosDateTimeToFileTime(uint16_t date, uint16_t time, PlatFileTime* out) {
    return Kernel().DosDateTimeToFileTime(date, time, (FILETIME*)out) != 0;
}

int PlatFileTimeToDosDateTime(const PlatFileTime* in, uint16_t* date, uint16_t* time) {
    WORD d = 0, t = 0;
    BOOL ok = Kernel().FileTimeToDosDateTime((const FILETIME*)in, &d, &t);
    *date = d;
    *time = t;
    return ok != 0;
}

int PlatLocalFileTimeToFileTime(const PlatFileTime* local, PlatFileTime* utc) {
    return Kernel().LocalFileTimeToFileTime((const FILETIME*)local, (FILETIME*)utc) != 0;
}

int PlatFileTimeToLocalFileTime(const PlatFileTime* utc, PlatFileTime* local) {
    return Kernel().FileTimeToLocalFileTime((const FILETIME*)utc, (FILETIME*)local) != 0;
}

// ---- directories and paths ----

int PlatCreateDirectory(const char* path) {
    return Kernel().CreateDirectoryA(path, 0) != 0;
}

int PlatSetCurrentDirectory(const char* path) {
    return Kernel().SetCurrentDirectoryA(path) != 0;
}

uint32_t PlatGetCurrentDirectory(uint32_t size, char* buf) {
    return Kernel().GetCurrentDirectoryA(size, buf);
}

uint32_t PlatGetFullPathName(const char* path, uint32_t size, char* buf) {
    char* filePart;
    return GetFullPathNameA(path, size, buf, &filePart);
}

typedef BOOL(WINAPI* GetDiskFreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// GetDiskFreeSpaceA reports at most 2 GiB on later Windows 95 and on
// Windows 98; GetDiskFreeSpaceExA, which the first Windows 95 lacks, is
// looked up at run time and, where it exists, gives the true free bytes.
int PlatGetDiskFreeSpace(uint32_t* bytesPerSector, uint64_t* freeBytes) {
    DWORD spc, bps, fc, tc;
    if (!Kernel().GetDiskFreeSpaceA(0, &spc, &bps, &fc, &tc)) return 0;
    *bytesPerSector = bps;
    *freeBytes = (uint64_t)(spc * bps) * fc;
    GetDiskFreeSpaceExFn ex = (GetDiskFreeSpaceExFn)(void (*)(void))Kernel().GetProcAddress(
        Kernel().GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA");
    ULARGE_INTEGER available, total, free;
    if (ex && ex(".", &available, &total, &free)) *freeBytes = available.QuadPart;
    return 1;
}

uint32_t PlatGetModuleFileName(char* buf, uint32_t size) {
    return Kernel().GetModuleFileNameA(0, buf, size);
}

// ---- memory and text ----

void* PlatAlloc(uint32_t size) {
    return (void*)GlobalAlloc(0, size);
}

void PlatFree(void* block) {
    GlobalFree((HGLOBAL)block);
}

int PlatCompareNoCase(const char* a, const char* b) {
    return Kernel().lstrcmpiA(a, b);
}

void PlatOemToAnsi(char* text, uint32_t count) {
    User.OemToCharBuffA(text, text, count);
}

int PlatIsLeadByte(uint8_t c) {
    return IsDBCSLeadByte(c) != 0;
}
