// Buffered reading of the program's own executable file.
//
// Small reads come from a 512-byte buffer; a read of more than 512 bytes goes
// straight from the file into the caller's memory; a seek inside the buffered
// range only moves the cursor.  Invariants after every successful operation:
// BufferStart <= Cursor <= BufferEnd, BufferEnd - BufferStart <= 512, and the
// file pointer of Handle stands at BufferEnd.
#ifndef SFX_ARCHIVE_INPUT_H
#define SFX_ARCHIVE_INPUT_H

#include "shell/sfx_state.h"

enum { ReadBufferSize = 512 };

struct ArchiveInputState {
    PlatFile Handle;
    int32_t FileSize;
    int32_t Cursor;
    int32_t BufferStart;
    int32_t BufferEnd;
    uint8_t ReadBuffer[ReadBufferSize];
};

extern ArchiveInputState ArchiveInput;

// Opens name for reading with an empty buffer at offset 0; 0 (nothing shown)
// when it cannot be opened.  Sets FileSize through ArchiveSize.
int ArchiveOpen(const char* name);
// The file size, or -1 after showing "The archive is damaged.".
int32_t ArchiveSize(void);
// Delivers count bytes from Cursor on; 1 on success.  A failure raises
// AbortDamaged while an output file is open, else shows "The archive is
// damaged.", sets Failed and returns 0.
int ArchiveRead(void* dest, int32_t count);
// Mode 0: to offset from the start; mode 1: relative to Cursor.  Failures as
// ArchiveRead.
int ArchiveSeek(int32_t offset, int mode);
// Forgets the buffer; the next operation must be an absolute seek.
void ArchiveEmpty(void);
void ArchiveClose(void);

#endif
