// The decoders' sliding dictionary, which is also the output buffer.
//
// WinPos is the number of bytes produced so far modulo the window size: every
// chunk but the last of an entry is exactly WindowSize bytes, so a byte
// written at WinPos stays readable for the next WindowSize - 1 writes.  When
// WinPos reaches ChunkEnd the chunk Window[0 .. ChunkEnd) is flushed: data
// CRC, write, progress, message pump.  The entry always ends by RaiseAbort:
// the end test after the last chunk, or a failure.
#ifndef SFX_OUTPUT_WINDOW_H
#define SFX_OUTPUT_WINDOW_H

#include "shell/sfx_state.h"

enum { WindowSize = 65536, WindowMask = WindowSize - 1 };

struct OutputWindowState {
    int32_t WinPos;
    int32_t ChunkEnd;   // 0 once the entry's output is complete
    int32_t Remaining;  // unpacked bytes after the current chunk
};

// The dictionary; while headers are read the same memory is the LHA header
// buffer.
extern uint8_t Window[WindowSize];
extern OutputWindowState Out;

// Starts an entry of unpackedSize bytes (for 0 the end test runs at once).
void StartOutputWindow(int32_t unpackedSize);
// Flushes the full chunk and starts the next one, or ends the entry.
void ChunkFull(void);

// Appends one byte.
static inline void PutByte(uint8_t b) {
    Window[Out.WinPos++] = b;
    if (Out.WinPos >= Out.ChunkEnd) ChunkFull();
}

// Appends count bytes from source, ascending one at a time, so a source just
// behind WinPos repeats itself.
void PutRun(const uint8_t* source, int32_t count);
// Appends length bytes copied from distance (1..WindowSize) bytes back.
void CopyMatch(int32_t distance, int32_t length);
// Copies an entry stored without compression straight to the output file.
[[noreturn]] void CopyStored(const EntryInfo* entry);

#endif
