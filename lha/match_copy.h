// The match copy of the LHA decoders' fast paths.  It differs from the RAR
// decoders' (CopyMatchInRoom, shell/output_window.h) for the LHA window's
// sake: 16 bytes a step, as LHA matches run longer, and the bytes written
// past a match put back only for -lh6-, the one method whose distances
// reach the whole 64 KiB ring; on the host a source that wraps at the
// ring's start goes in words as well.
#ifndef LHA_MATCH_COPY_H
#define LHA_MATCH_COPY_H

#include <stdint.h>

#include "lha/lha_decoders.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

// Room a fast path leaves after a match for the copy's last word.
enum { MatchCopyOverrun = 16 };

// The match copy as two halves, so that a decoder loop can put its own
// rare cases beside the byte copy: LhaWordSource finds where CopyLhaWords
// may read the match at d, and where it finds nothing CopyLhaBytes does.
//
// A source at least a word back goes in pairs of words, and so does one
// that wraps at the ring's start and lies whole, with the words read past
// it, before the ring's end - the first matches of each pass through the
// ring, which reach back into the last one.  The first pair goes
// unconditionally (most matches are short, so the loop's branch rarely
// goes the other way); the last pair may write up to 15 bytes past the
// match.  Those bytes are ring positions that the next output overwrites
// before the chunk is flushed, and only a match from less than 16 bytes
// short of the whole ring could read them first: with wholeRing (-lh6-,
// whose distances reach 65,536) they are saved and put back; for the
// other methods (at most 8,192 back) the compiler drops that.  Other
// matches (one that overlaps the destination's first word, or a wrapping
// source near the ring's end) go byte by byte through the ring mask.
//
// Returns the source for CopyLhaWords, or 0 for CopyLhaBytes.  A wrapped
// source lies ahead of d, so a forward copy reads each byte before it
// writes it.
SFX_LOOP_STEP const uint8_t* LhaWordSource(const uint8_t* win, const uint8_t* d, int32_t distance,
                                           int32_t length) {
    intptr_t from = (d - win) - distance;
    if (__builtin_expect(from >= 0, 1)) return distance >= 8 ? win + from : 0;
    // (Only with the host's 64-bit buffer: the stubs keep the smaller form.)
    if (BitWordBits >= 64 && from + length + MatchCopyOverrun <= 0) return win + from + LhaWindowSize;
    return 0;
}

// Copies length (>= 1) bytes from s (from LhaWordSource) to d; returns
// d + length.  The caller guarantees that the match and MatchCopyOverrun
// bytes after it lie inside the current chunk.
SFX_LOOP_STEP uint8_t* CopyLhaWords(uint8_t* d, const uint8_t* s, int32_t length, bool wholeRing) {
    uint8_t* end = d + length;
    uint8_t tail[MatchCopyOverrun];
    if (wholeRing) {
        Copy8(tail, end);
        Copy8(tail + 8, end + 8);
    }
    Copy8(d, s);
    Copy8(d + 8, s + 8);
    while (length > 16) {
        d += 16;
        s += 16;
        length -= 16;
        Copy8(d, s);
        Copy8(d + 8, s + 8);
    }
    if (wholeRing) {
        Copy8(end, tail);
        Copy8(end + 8, tail + 8);
    }
    return end;
}

// Copies length (>= 1) bytes from distance (1..65,536) bytes back to d in
// the LHA window win, one at a time as the ring demands; returns d + length.
static inline uint8_t* CopyLhaBytes(uint8_t* win, uint8_t* d, int32_t distance, int32_t length) {
    int32_t from = (int32_t)(d - win) - distance;
    for (int32_t i = 0; i < length; i++) d[i] = win[(from + i) & LhaWindowMask];
    return d + length;
}

// Copies length (>= 1) bytes from distance (1..65,536) bytes back to ring
// position pos of the LHA window, as the byte-by-byte copy would, and
// returns the position after them.  The caller guarantees that the match
// and MatchCopyOverrun bytes after it lie inside the current chunk.
static inline int32_t CopyLhaMatch(uint8_t* win, int32_t pos, int32_t distance, int32_t length,
                                   bool wholeRing) {
    uint8_t* d = win + pos;
    const uint8_t* s = LhaWordSource(win, d, distance, length);
    if (__builtin_expect(s != 0, 1)) return (int32_t)(CopyLhaWords(d, s, length, wholeRing) - win);
    return (int32_t)(CopyLhaBytes(win, d, distance, length) - win);
}

#endif
