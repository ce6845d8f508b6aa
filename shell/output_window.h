// The decoders' sliding dictionary, which is also the output buffer.
//
// The window is a ring of RingSize bytes (the format's: 64 KiB in lhasfx,
// 1 MiB in rarsfx) in the Window memory.  Output goes through it in chunks
// [ChunkStart, ChunkEnd) of at most ChunkSize bytes that never cross the
// ring's end; WinPos is the ring index of the next byte.  When WinPos
// reaches ChunkEnd the chunk is flushed (data CRC, write, progress, message
// pump) and the next one starts where it ended, at 0 after the ring's end.
// A byte written at WinPos therefore stays readable for the next
// RingSize - 1 writes, also across entries: an entry may start at any ring
// position (a solid RAR entry continues at the previous one's end).  The
// entry always ends by RaiseAbort: the end test (or AbortOutputComplete)
// after the last chunk, or a failure.
#ifndef SFX_OUTPUT_WINDOW_H
#define SFX_OUTPUT_WINDOW_H

#include "shell/bit_reader.h"
#include "shell/sfx_state.h"

// The Window memory: as large as the largest ring of the formats built in
// (a stub of one format may set it smaller).  Uninitialised data, so it
// does not grow a stub's file.
#ifndef SFX_WINDOW_BYTES
#define SFX_WINDOW_BYTES (1 << 20)
#endif
enum { WindowBytes = SFX_WINDOW_BYTES, ChunkSize = 65536 };

// The dictionary; while LHA headers are read its first bytes are the
// header buffer.
extern uint8_t Window[WindowBytes];
// The window's state, OutputWindowState, is part of the records of an
// entry's extraction (shell/extract_state.h): the window's routines that
// run once per entry, chunk, cursor hand-over or match the loops cannot
// copy themselves reach it as NearOut(); the decoders' loops name Out.

// Starts an entry of unpackedSize bytes at ring position startPos in the
// active format's ring.  Once the output is complete, endSignal true runs
// the end test and false raises AbortOutputComplete; for unpackedSize 0
// that happens at once (the call does not return).
void StartOutputWindow(int32_t unpackedSize, bool endSignal, int32_t startPos);
// Flushes the full chunk and starts the next one, or ends the entry.
void ChunkFull(void);

// Appends one byte.
static inline void PutByte(uint8_t b) {
    Window[NearOut().WinPos++] = b;
    if (NearOut().WinPos >= NearOut().ChunkEnd) ChunkFull();
}

// Appends count bytes from source, ascending one at a time, so a source just
// behind WinPos repeats itself.
void PutRun(const uint8_t* source, int32_t count);
// Appends length bytes copied from distance (1..RingSize) bytes back.
void CopyMatch(int32_t distance, int32_t length);
// Copies an entry stored without compression straight to the output file.
[[noreturn]] void CopyStored(const EntryInfo* entry);

// ---- Decoder loops ----
// A decoder's inner loop keeps WinPos in a local and stores literals itself
// (Window[pos++] = b, then ChunkFull with Out.WinPos = pos once pos reaches
// ChunkEnd).  QuickMatch does the common matches in place.

SFX_LOOP_STEP void Copy8(uint8_t* dest, const uint8_t* src) {
    uint8_t v[8];
    __builtin_memcpy(v, src, 8);
    __builtin_memcpy(dest, v, 8);
}

static inline void Copy4(uint8_t* dest, const uint8_t* src) {
    uint8_t v[4];
    __builtin_memcpy(v, src, 4);
    __builtin_memcpy(dest, v, 4);
}

// Copies a match whose source lies at least 8 bytes behind dest in whole
// words; may write up to 7 bytes past the match's end (the callers make sure
// those bytes are rewritten before anything reads them).
SFX_LOOP_STEP void CopyWordsPast(uint8_t* d, const uint8_t* s, int32_t length) {
    do {
        Copy8(d, s);
        d += 8;
        s += 8;
        length -= 8;
    } while (length > 0);
}

// The same for a match of at least 8 bytes without writing past its end:
// whole words, then the last word again ending exactly at the match's end
// (its sources were all final before).
static inline void CopyWordsExact(uint8_t* d, const uint8_t* s, int32_t length) {
    int32_t i = 0;
    do {
        Copy8(d + i, s + i);
        i += 8;
    } while (i + 8 <= length);
    if (i < length) Copy8(d + length - 8, s + length - 8);
}

// Copies a match at *pos when it needs neither a flush nor a source that
// wraps (distance <= *pos and *pos + length < chunkEnd) and advances *pos;
// returns 0, doing nothing, otherwise (the caller then goes through
// CopyMatch).  The result is that of the byte-by-byte copy.  With
// nearOnly - for methods whose distances stay far below the ring size - a copy
// may write up to 7 bytes past the match's end: bytes that the next output
// overwrites before the chunk is flushed and that no match of such a method
// reads before that.
static inline int QuickMatch(int32_t* pos, int32_t chunkEnd, int32_t distance, int32_t length,
                             bool nearOnly) {
    int32_t p = *pos;
    if (nearOnly) {
        // One bound for both: no flush, and room for the overrun (chunkEnd
        // never exceeds the ring's end).
        if (distance > p || p + length + 8 > chunkEnd) return 0;
    } else if (distance > p || p + length >= chunkEnd) {
        return 0;
    }
    uint8_t* d = Window + p;
    const uint8_t* s = d - distance;
    *pos = p + length;
    if (distance >= 8) {
        if (nearOnly) {
            CopyWordsPast(d, s, length);
            return 1;
        }
        if (length >= 8) {
            CopyWordsExact(d, s, length);
            return 1;
        }
    }
    for (int32_t i = 0; i < length; i++) d[i] = s[i];
    return 1;
}

// Copies a match of length bytes from distance (0 or more) back to window
// position pos and returns the position after it, for a caller that has
// made sure that the match and a word beyond it reach neither the chunk's
// end nor the ring's.  The result is exactly that of the byte-by-byte copy
// through the ring, and no byte past the match changes: a source a word or
// more behind that does not wrap goes in words, the word written past the
// match put back as it was (a match from nearly the whole ring back may
// still read it); a nearer one repeats its bytes with that period, one at
// a time (distance 0 copies the bytes onto themselves); a source that
// wraps goes byte by byte through the ring mask.  The fast paths of both
// RAR decoders use it.  (QuickMatch checks the room itself; the LHA fast
// paths copy 16 bytes a step and, where their distances stay short, leave
// the bytes past the match for the next output to overwrite,
// lha/match_copy.h.)
SFX_LOOP_STEP int32_t CopyMatchInRoom(uint8_t* win, int32_t pos, int32_t distance, int32_t length,
                                      int32_t mask) {
    uint8_t* d = win + pos;
    if (__builtin_expect(distance >= 8 && distance <= pos, 1)) {
        uint8_t tail[8];
        Copy8(tail, d + length);
        CopyWordsPast(d, d - distance, length);
        Copy8(d + length, tail);
    } else if (distance <= pos) {
        const uint8_t* src = d - distance;
        for (int32_t i = 0; i < length; i++) d[i] = src[i];
    } else {
        int32_t from = pos - distance;
        for (int32_t i = 0; i < length; i++) d[i] = win[(from + i) & mask];
    }
    return pos + length;
}

// A decoder loop's output state: the window position and chunk end in
// locals, next to its bit cursor.
struct WindowCursor {
    int32_t Pos;
    int32_t ChunkEnd;
};

static inline void LoadWindowCursor(WindowCursor* w) {
    w->Pos = NearOut().WinPos;
    w->ChunkEnd = NearOut().ChunkEnd;
}

// Hands the loop's state back, runs the full-chunk handling (flush, next
// chunk or the end of the entry, which needs the bit reader) and reloads.
static inline void CursorChunkFull(BitCursor* bc, WindowCursor* w) {
    NearOut().WinPos = w->Pos;
    SaveCursor(bc);
    ChunkFull();
    LoadCursor(bc);
    LoadWindowCursor(w);
}

// PutByte from a decoder loop.
static inline void CursorPutByte(BitCursor* bc, WindowCursor* w, uint8_t b) {
    Window[w->Pos++] = b;
    if (w->Pos >= w->ChunkEnd) CursorChunkFull(bc, w);
}

// CopyMatch from a decoder loop (nearOnly as for QuickMatch).
static inline void CursorCopyMatch(BitCursor* bc, WindowCursor* w, int32_t distance,
                                   int32_t length, bool nearOnly) {
    if (QuickMatch(&w->Pos, w->ChunkEnd, distance, length, nearOnly)) return;
    NearOut().WinPos = w->Pos;
    SaveCursor(bc);
    CopyMatch(distance, length);
    LoadCursor(bc);
    LoadWindowCursor(w);
}

#endif
