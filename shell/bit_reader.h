// Bit input of the decoders: the entry's packed data as a stream of bits,
// most significant bit of each byte first.
//
// Invariant between calls: the BitCount lowest bits of BitBuffer are the
// unconsumed ones, the oldest highest; bits above them are stale and masked
// off on use.  Block[BlockPos .. BlockLen) holds packed bytes not yet moved
// into BitBuffer and PackedLeft counts those not yet read from the archive.
#ifndef SFX_BIT_READER_H
#define SFX_BIT_READER_H

#include "shell/abort.h"
#include "shell/sfx_state.h"

enum { BitBlockSize = 8192 };

struct BitReaderState {
    uint32_t BitBuffer;
    int32_t BitCount;
    int32_t BlockPos;
    int32_t BlockLen;
    int32_t PackedLeft;
    int32_t ExhaustCode;  // raised by GetBits when the data is used up
    uint8_t Block[BitBlockSize];
};

extern BitReaderState Bits;
extern const uint32_t BitMasks[17];

// Restarts the reader on the entry's packed data (ArchiveInput stands at its
// first byte).
void StartBitReader(const EntryInfo* entry);
// Makes at least n (<= 16) bits available; 0 when the packed data ends first.
int FillBits(int32_t n);

// The next n bits without consuming them; missing bits after the end of the
// data read as zeros.
static inline uint32_t PeekBits(int32_t n) {
    if (Bits.BitCount < n && !FillBits(n))
        return (Bits.BitBuffer << (n - Bits.BitCount)) & BitMasks[n];
    return (Bits.BitBuffer >> (Bits.BitCount - n)) & BitMasks[n];
}

// Consumes n bits a PeekBits made available; AbortDamaged when they were
// only the zero fill past the end.
static inline void SkipBits(int32_t n) {
    Bits.BitCount -= n;
    if (Bits.BitCount < 0) RaiseAbort(AbortDamaged);
}

// Consumes and returns the next n bits; raises ExhaustCode when the data
// cannot supply them.
static inline uint32_t GetBits(int32_t n) {
    if (Bits.BitCount < n && !FillBits(n)) RaiseAbort(Bits.ExhaustCode);
    Bits.BitCount -= n;
    return (Bits.BitBuffer >> Bits.BitCount) & BitMasks[n];
}

// The end test once an entry's output is complete: AbortFinished when at
// most 8 packed bits are left, AbortDamaged otherwise.  Does not return.
[[noreturn]] void EndTest(void);

#endif
