// The platform services over the wide Win32 API, for the tools built for
// Windows (mksfx.exe): the stub's own code reads a self-extracting file
// there as it does on Linux.  Paths are UTF-8 (tools/tool_files.h) and go
// to the wide API at each call, so names outside the ANSI code page work;
// HostToPosix and HostToWindows change nothing.  Hidden, system and archive
// are the file's own attributes; times are the system's conversions.
#include "tools/tool_files.h"

#include <string.h>

#include <string>

#include "platform/host/host_ui.h"
#include "platform/platform.h"

std::string HostToPosix(const std::string& w) { return w; }
std::string HostToWindows(const std::string& p) { return p; }

static PlatFile FromHandle(HANDLE h) { return h == INVALID_HANDLE_VALUE ? PlatNoFile : (PlatFile)h; }

PlatFile PlatOpenRead(const char* name) {
    if (Host.OpenReadFails) return PlatNoFile;
    return FromHandle(CreateFileW(ToolWide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, 0));
}

PlatFile PlatCreateFile(const char* name, int onlyNew) {
    return FromHandle(CreateFileW(ToolWide(name).c_str(), GENERIC_WRITE, 0, 0, onlyNew ? CREATE_NEW : CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, 0));
}

int PlatRead(PlatFile file, void* dest, int32_t count, int32_t* done) {
    Host.FileReads++;
    DWORD n = 0;
    int ok = ReadFile((HANDLE)file, dest, (DWORD)count, &n, 0) != 0;
    *done = (int32_t)n;
    return ok;
}

int PlatWrite(PlatFile file, const void* src, int32_t count, int32_t* done) {
    DWORD n = 0;
    int ok = WriteFile((HANDLE)file, src, (DWORD)count, &n, 0) != 0;
    *done = (int32_t)n;
    return ok && (int32_t)n == count;
}

uint32_t PlatSeek(PlatFile file, int32_t distance, int fromCurrent) {
    return SetFilePointer((HANDLE)file, distance, 0, fromCurrent ? FILE_CURRENT : FILE_BEGIN);
}

uint32_t PlatFileSize(PlatFile file) { return GetFileSize((HANDLE)file, 0); }
int PlatClose(PlatFile file) { return CloseHandle((HANDLE)file) != 0; }
int PlatDeleteFile(const char* name) { return DeleteFileW(ToolWide(name).c_str()) != 0; }

uint32_t HostReadAttributes(const std::string& p) { return GetFileAttributesW(ToolWide(p).c_str()); }
uint32_t PlatGetAttributes(const char* name) { return HostReadAttributes(name); }
int PlatSetAttributes(const char* name, uint32_t attributes) {
    return SetFileAttributesW(ToolWide(name).c_str(), attributes) != 0;
}

int PlatSetLastWriteTime(PlatFile file, const PlatFileTime* lastWrite) {
    return SetFileTime((HANDLE)file, 0, 0, (const FILETIME*)lastWrite) != 0;
}
int PlatDosDateTimeToFileTime(uint16_t date, uint16_t time, PlatFileTime* out) {
    return DosDateTimeToFileTime(date, time, (FILETIME*)out) != 0;
}
int PlatFileTimeToDosDateTime(const PlatFileTime* in, uint16_t* date, uint16_t* time) {
    WORD d, t;
    if (!FileTimeToDosDateTime((const FILETIME*)in, &d, &t)) return 0;
    *date = d;
    *time = t;
    return 1;
}
int PlatLocalFileTimeToFileTime(const PlatFileTime* local, PlatFileTime* utc) {
    return LocalFileTimeToFileTime((const FILETIME*)local, (FILETIME*)utc) != 0;
}
int PlatFileTimeToLocalFileTime(const PlatFileTime* utc, PlatFileTime* local) {
    return FileTimeToLocalFileTime((const FILETIME*)utc, (FILETIME*)local) != 0;
}

int PlatCreateDirectory(const char* path) { return CreateDirectoryW(ToolWide(path).c_str(), 0) != 0; }
int PlatSetCurrentDirectory(const char* path) { return *path && SetCurrentDirectoryW(ToolWide(path).c_str()) != 0; }

// A wide result as UTF-8 into buf: the length, or the size needed.
static uint32_t PutUtf8(const wchar_t* wide, DWORD n, uint32_t size, char* buf) {
    std::string s;
    if (n == 0 || !ToolUtf8(wide, n, s)) return 0;
    if (s.size() + 1 > size) return (uint32_t)s.size() + 1;
    memcpy(buf, s.c_str(), s.size() + 1);
    return (uint32_t)s.size();
}

uint32_t PlatGetCurrentDirectory(uint32_t size, char* buf) {
    wchar_t dir[32768];
    return PutUtf8(dir, GetCurrentDirectoryW(32768, dir), size, buf);
}

uint32_t PlatGetFullPathName(const char* path, uint32_t size, char* buf) {
    if (Host.FullPathFails || !*path) return 0;
    wchar_t full[32768];
    return PutUtf8(full, GetFullPathNameW(ToolWide(path).c_str(), 32768, full, 0), size, buf);
}

int PlatGetDiskFreeSpace(uint32_t* bps, uint64_t* freeBytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(0, &available, 0, 0)) return 0;
    *bps = 512;
    *freeBytes = available.QuadPart;
    return 1;
}

uint32_t PlatGetModuleFileName(char* buf, uint32_t size) {
    const std::string& m = Host.ModuleFileName;
    if (size == 0) return 0;
    uint32_t n = (uint32_t)m.size();
    if (n >= size) n = size - 1;
    memcpy(buf, m.data(), n);
    buf[n] = 0;
    return n;
}

void* PlatAlloc(uint32_t size) { return malloc(size); }
void PlatFree(void* block) { free(block); }
int PlatCompareNoCase(const char* a, const char* b) { return lstrcmpiA(a, b); }

// The conversion a caller gave (Host.OemToAnsi), else none: the tools judge
// names for the end users' systems, not for the one they run on.
void PlatOemToAnsi(char* text, uint32_t count) {
    if (Host.OemToAnsi.size() != 256) return;
    for (uint32_t i = 0; i < count; i++) text[i] = Host.OemToAnsi[(uint8_t)text[i]];
}

int PlatIsLeadByte(uint8_t c) {
    return Host.AnsiCodePage == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}
