// The RAR 1.5 decoder: twelve fixed prefix codes, adaptive rank tables and
// running averages over the 1 MiB window, solid streams included.
//
// The stream carries no code tables.  Most decoded symbols are ranks in
// adaptive tables whose entries move towards the front as they are used;
// running averages pick which fixed code is in force, two weights decide
// what a flag bit means, and a run of literals may switch the stream into a
// literal-only mode.  In a solid archive all of it carries over from one
// entry to the next.
#ifndef RAR_UNPACK_RAR15_H
#define RAR_UNPACK_RAR15_H

#include <stdint.h>

#include "shell/sfx_state.h"

// The eleven fixed codes decoded through a lookup (the twelfth, the unary
// length code of long matches, is a rule of its own).
enum Rar15CodeName {
    LengthCode1, LengthCode2, RankCode0, RankCode1, RankCode2, RankCode3, RankCode4,
    ShortCodeA, ShortCodeB, ShortCodeC, ShortCodeD, Rar15CodeCount
};

// The lookups of the fixed codes, indexed by the next lookup-bits bits of
// the stream (12 for the length codes and rank codes 0 and 1, 10 for rank
// codes 2 to 4, 8 for the short codes).  Every entry is
// symbol << 4 | code length: one load gives both, and the rank codes'
// 257th symbol does not fit a byte.
struct Rar15FixedCodes {
    uint16_t Length1[4096], Length2[4096], Rank0[4096], Rank1[4096];
    uint16_t Rank2[1024], Rank3[1024], Rank4[1024];
    uint16_t Short[4][256];  // ShortCodeA, B, C, D
};
extern Rar15FixedCodes Rar15Codes;

// The lookup of a code and its width in bits.
const uint16_t* Rar15Lookup(int32_t code, int32_t* lookupBits);

// The adaptive state, one instance for the whole run.  A rank table entry
// holds the value it stands for in its high byte and its use class in the
// low byte; a next-slot table gives per class the rank that the next entry
// leaving that class moves to.
struct Rar15State {
    uint32_t LiteralAverage;      // picks the literal code; steers DistanceThreshold
    uint32_t DistanceAverage;     // picks the code of a long match's distance rank
    uint32_t ShortLengthAverage;  // picks the short-match code
    uint32_t LongLengthAverage;   // picks the long-match length code
    uint32_t NearMatchScore;      // recent shortest long matches at near distances
    uint32_t DistanceThreshold;   // 0x2001 or 0x7F00: from here on a match is a byte longer
    uint32_t LiteralWeight;       // the two weights decide what a flag means
    uint32_t LongMatchWeight;
    int32_t LiteralRun;           // literals since the last short or long match
    uint32_t ShortCodeSet;        // 0: short codes A/B; 1: C/D
    uint32_t FlagBits;            // current flag byte; bit 7 is the next flag
    int32_t FlagBitsLeft;         // flags of it left after the one in use
    uint32_t LiteralMode;         // 1: every item is a literal-code symbol
    uint32_t RepeatCount;         // repeat symbols since another short-match symbol
    uint16_t LiteralRanks[256];
    uint16_t DistanceRanks[256];  // high part of a long match's distance
    uint16_t FlagRanks[256];
    uint8_t LiteralNextSlot[256];
    uint8_t DistanceNextSlot[256];
    uint8_t FlagNextSlot[256];
    uint8_t ShortDistanceRanks[256];  // a short match's distance minus 1
};
extern Rar15State Rar15;

// Builds the fixed codes' lookups; once per run, before the first entry.
void BuildRar15Codes(void);
// keep 0: the full reset of the state, the match history and the window's
// last 64 KiB; keep 1: only the flag state, LiteralMode and RepeatCount.
void ResetRar15State(int keep);
// Decodes entry (the bit reader started on its packed data) into the
// output window, which ends it; never returns.
[[noreturn]] void UnpackRar15(const EntryInfo* entry);
// The state as at process start (the host's fresh runs).
void ClearRar15State(void);

#endif
