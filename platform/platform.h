// The services the shell needs from the operating system.
//
// Each function is named for what the shell wants done; the Win32 layer
// (platform/win32) maps every one onto the single ANSI Win32 call it stands
// for, and the host layer (platform/host) provides the same behaviour over
// POSIX so that the whole shell can run and be tested on Linux.  Paths are
// always in Windows form: backslash separators, drive letter first.
//
// Results follow the Win32 conventions the shell relies on: 1/0 for
// success/failure, the "all bits set" value for a failed attribute query or
// file-pointer move, a length of 0 for a failed path query.
#ifndef SFX_PLATFORM_H
#define SFX_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// An open file; PlatNoFile when an open failed.
typedef intptr_t PlatFile;
static const PlatFile PlatNoFile = -1;

// 100-nanosecond intervals since 1601-01-01, as two 32-bit halves.
struct PlatFileTime {
    uint32_t Low;
    uint32_t High;
};

// Message box styles and answers.
enum {
    MbOk = 0x00,
    MbYesNoCancel = 0x03,
    MbYesNo = 0x04,
    MbIconHand = 0x10,
    MbIconQuestion = 0x20,
    IdYes = 6,
    IdNo = 7,
    IdCancelAnswer = 2
};

static const uint32_t PlatInvalidAttributes = 0xFFFFFFFFu;
static const uint32_t PlatAttrNormal = 0x80;
static const uint32_t PlatAttrDirectory = 0x10;

// ---- files ----
// Opens an existing file for reading, shared for reading.
PlatFile PlatOpenRead(const char* name);
// Creates a file for writing, not shared: with onlyNew 1 only where no file
// of that name exists (the call fails otherwise), with 0 an existing one is
// truncated.  A file created this way has exactly the archive attribute.
PlatFile PlatCreateFile(const char* name, int onlyNew);
// Reads up to count bytes; *done gets the number read. 0 when the call fails.
int PlatRead(PlatFile file, void* dest, int32_t count, int32_t* done);
// Writes count bytes; *done gets the number written. 0 when the call fails.
int PlatWrite(PlatFile file, const void* src, int32_t count, int32_t* done);
// Moves the file pointer by distance from the start (fromCurrent 0) or from
// the current position (fromCurrent 1); returns the new position, or
// 0xFFFFFFFF on failure.
uint32_t PlatSeek(PlatFile file, int32_t distance, int fromCurrent);
// The low 32 bits of the file size, or 0xFFFFFFFF on failure.
uint32_t PlatFileSize(PlatFile file);
int PlatClose(PlatFile file);
int PlatDeleteFile(const char* name);

// ---- attributes and times ----
uint32_t PlatGetAttributes(const char* name);
int PlatSetAttributes(const char* name, uint32_t attributes);
// Sets only the last-write time of an open file.
int PlatSetLastWriteTime(PlatFile file, const PlatFileTime* lastWrite);
int PlatDosDateTimeToFileTime(uint16_t date, uint16_t time, PlatFileTime* out);
int PlatFileTimeToDosDateTime(const PlatFileTime* in, uint16_t* date, uint16_t* time);
int PlatLocalFileTimeToFileTime(const PlatFileTime* local, PlatFileTime* utc);
int PlatFileTimeToLocalFileTime(const PlatFileTime* utc, PlatFileTime* local);

// ---- directories and paths ----
int PlatCreateDirectory(const char* path);
// Enters the directory; doubles as the test that it exists.
int PlatSetCurrentDirectory(const char* path);
// Length of the path written to buf (without NUL), or 0 on failure.
uint32_t PlatGetCurrentDirectory(uint32_t size, char* buf);
// Makes path absolute into buf; returns the length written, the size needed
// when it does not fit, or 0 on failure.
uint32_t PlatGetFullPathName(const char* path, uint32_t size, char* buf);
// Free space of the current directory's drive: the bytes per sector and
// the bytes free for this user, counted in 64 bits (volumes of 2 GiB and
// more, and more than 2^32 free sectors, are reported as they are).  0 when
// the drive cannot be asked.
int PlatGetDiskFreeSpace(uint32_t* bytesPerSector, uint64_t* freeBytes);
// The program's own file name; length or 0.
uint32_t PlatGetModuleFileName(char* buf, uint32_t size);

// ---- memory and text ----
// A fixed block of the process heap, or null.
void* PlatAlloc(uint32_t size);
void PlatFree(void* block);
// Case-insensitive comparison: 0 when equal.
int PlatCompareNoCase(const char* a, const char* b);
// Converts count bytes in place from the OEM to the ANSI code page.
void PlatOemToAnsi(char* text, uint32_t count);
// True when c is the first byte of a two-byte character in the ANSI code
// page (always false in a single-byte code page).
int PlatIsLeadByte(uint8_t c);

// ---- dialogs and messages ----
// A message box owned by the current dialog; returns the button pressed.
int PlatMessageBox(const char* text, const char* caption, uint32_t style);
// Replaces the target-directory dialog by the progress dialog.
void PlatOpenProgressDialog(void);
// Shows the output path of the entry being processed.
void PlatShowEntryPath(const char* path);
// Sets the progress bar (0..1000).
void PlatSetProgressPos(int32_t position);
// Dispatches every message waiting in the queue (may confirm a cancel).
void PlatDispatchPending(void);
// Milliseconds since the system started, wrapping at 2^32 (the difference
// of two readings is right across the wrap).
uint32_t PlatTickCount(void);
// Starts a program with the verb "open" in the given working directory.
void PlatRunProgram(const char* path, const char* workDir);

#endif
