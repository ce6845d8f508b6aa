// The match copy of the LHA decoders' fast paths.
#ifndef LHA_MATCH_COPY_H
#define LHA_MATCH_COPY_H

#include <stdint.h>

#include "lha/lha_decoders.h"
#include "shell/output_window.h"

// Room a fast path leaves after a match for the copy's last word.
enum { MatchCopyOverrun = 16 };

// Copies length (>= 1) bytes from distance (1..65,536) bytes back to ring
// position pos of the LHA window, as the byte-by-byte copy would, and
// returns the position after them.  The caller guarantees that the match
// and MatchCopyOverrun bytes after it lie inside the current chunk.
//
// The common case - a source at least a word back that does not wrap at
// the ring's start - goes in pairs of words, the first pair
// unconditionally (most matches are short, so the loop's branch rarely
// goes the other way); the last pair may write up to 15 bytes past the
// match.  Those bytes are ring positions that the next output overwrites
// before the chunk is flushed, and only a match from less than 16 bytes
// short of the whole ring could read them first: with wholeRing (-lh6-,
// whose distances reach 65,536) they are saved and put back; for the
// other methods (at most 8,192 back) the compiler drops that.  Other
// matches (a source that wraps, or one that overlaps the destination's
// first word) go byte by byte through the ring mask.
static inline int32_t CopyLhaMatch(uint8_t* win, int32_t pos, int32_t distance, int32_t length,
                                   bool wholeRing) {
    uint8_t* d = win + pos;
    int32_t from = pos - distance, next = pos + length;
    if (__builtin_expect(distance >= 8 && from >= 0, 1)) {
        const uint8_t* s = win + from;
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
    } else {
        for (int32_t i = 0; i < length; i++) d[i] = win[(from + i) & LhaWindowMask];
    }
    return next;
}

#endif
