// The process-wide record of a run, the entry record the header readers fill,
// error display and heap blocks.
#ifndef SFX_STATE_H
#define SFX_STATE_H

#include "platform/platform.h"

enum { MaxPath = 260 };

// A 64-bit count aligned only as the 32-bit fields around it, so that
// SfxState needs no more than 4-byte alignment (the stubs place it right
// after a table of 32-bit addresses).
typedef uint64_t Count64 __attribute__((aligned(4)));

struct SfxState {
    void* Instance;        // the program's own module
    void* DialogWindow;    // the dialog shown now; owns every message box
    int32_t Failed;        // 1 once a failure was reported or a cancel confirmed
    int32_t CancelConfirmed;
    int32_t OutputOpen;    // 1 exactly while an entry's output file is open
    PlatFile OutputFile;
    int32_t TotalBytes;    // 100 % mark of the progress bar
    int32_t DoneBytes;
    int32_t TargetDirLen;
    char* SetupPath;       // owned; the SETUP.EXE to offer, or null
    // The total size of the files in 64 bits, for the free-space check (the
    // progress bar keeps the 32-bit TotalBytes, which stops at 2^31 - 1).
    Count64 NeededBytes;
    // The progress dialog (shell/progress.cpp): the bar's position, the tick
    // count when the dialog was last set, and the path of the entry being
    // processed while the path line does not show it yet (else null).
    int32_t BarPosition;
    uint32_t ShownTick;
    const char* PendingPath;
    // True when the target directory did not exist before this run: every
    // directory under it is then one the run creates.
    bool TargetIsNew;
    char TargetDir[MaxPath + 1];  // full path, always ends with a backslash
    // The directory the last file of the run went into, which exists:
    // KnownDirLen characters of KnownDir (0: none yet).
    int32_t KnownDirLen;
    char KnownDir[MaxPath];
};

// In the stubs every instruction that names a field of a global record by
// its absolute address costs 4 address bytes and a 2-byte relocation entry.
// InRegister(record) is the record reached through its address in a
// register: the empty asm hides where the address comes from, so a
// function loads it once and reads each field at a small offset from it.
// The compiler shares one such load only within a basic block, though.
// Sfx(), used all over the code that runs once per run or entry, is
// reached through SfxAddress() instead (platform/win32/system_libraries.cpp):
// a call of 5 bytes without a relocation, which the compiler, told it is
// constant, makes once per function and keeps.  Compiled with the callers
// in one link-time unit, the compiler also sees that it changes no
// register but eax, and keeps the others across the call.  SfxRecord is
// the record at its fixed address, for code that walks TargetDir with a
// changing index: there the address folds into each access and spares a
// register.  The host build takes the same paths, which there are the
// plain record.
extern SfxState SfxRecord;
#if defined(SFX_NO_CRT)
template <typename Record>
static inline Record& InRegister(Record& record) {
    Record* p = &record;
    __asm__("" : "+r"(p));
    return *p;
}
// &SfxRecord.
extern "C" __attribute__((const, noinline)) SfxState* SfxAddress(void);
#else
template <typename Record>
static inline Record& InRegister(Record& record) { return record; }
static inline SfxState* SfxAddress(void) { return &SfxRecord; }
#endif
// The record of the run.
static inline SfxState& Sfx(void) { return *SfxAddress(); }

// One archive entry as a header reader delivers it.  DirPart and NamePart
// point into the reader's buffer and are valid only until the next header is
// read or decoding starts.
struct EntryInfo {
    const uint8_t* DirPart;
    int32_t DirLen;
    const uint8_t* NamePart;
    int32_t NameLen;
    int32_t HeaderSize;
    int32_t PackedSize;
    int32_t UnpackedSize;
    uint32_t DosDateTime;  // MS-DOS date in the high half, time in the low half
    uint32_t Attributes;
    uint32_t Crc;
    bool HasCrc;
    bool IsDirectory;
    uint8_t Method[3];     // LHA: the three letters between the dashes
    uint8_t UnpackVersion;
    uint8_t HostOs;
    uint16_t Flags;
};

// Shows text in an "Error" box with the stop icon, owned by DialogWindow.
void ShowError(const char* text);
// Shows "The archive is damaged." and sets Failed, unless a failure has
// been reported already (its message is the one the user sees).
void ReportDamaged(void);
// A fixed heap block of size bytes; null (and nothing allocated) below 1.
void* Alloc(int32_t size);
// Releases a block from Alloc; null does nothing.
void Free(void* block);

// total + size for the byte counters: a negative size (damage, refused by
// the entry extraction) counts as 0 and the sum stops at the largest signed
// 32-bit value instead of overflowing.
int32_t AddBytes(int32_t total, int32_t size);

// Small string helpers (no C runtime in the stubs).
int32_t StrLen(const char* s);
void CopyBytes(void* dest, const void* src, int32_t count);

#endif
