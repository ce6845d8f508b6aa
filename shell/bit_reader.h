// Bit input of the decoders: the entry's packed data as a stream of bits,
// most significant bit of each byte first.
//
// Invariant between calls: the BitCount lowest bits of BitBuffer are the
// unconsumed ones, the oldest highest; bits above them are stale and masked
// off on use.  Block[BlockPos .. BlockLen) holds packed bytes not yet moved
// into BitBuffer and PackedLeft counts those not yet read from the archive.
//
// BitBuffer is as wide as a pointer (64 bits on the host, 32 in the stubs)
// and takes whole bytes from the block whenever bits are wanted, but a new
// block is read only when the bits asked for are not in the buffer and the
// block together; so which bits a caller sees, when the archive is read,
// when the data counts as exhausted and what the end test finds do not
// depend on the width.
#ifndef SFX_BIT_READER_H
#define SFX_BIT_READER_H

#include "shell/abort.h"
#include "shell/code_forms.h"
#include "shell/extract_state.h"
#include "shell/sfx_state.h"

// The reader's state, BitReaderState, is part of the records of an entry's
// extraction (shell/extract_state.h): the reader's routines that run once
// per entry, block, cursor hand-over or symbol of a plain path reach it as
// NearBits(); CursorFill, which the decoders' loops call for every symbol,
// and the loops themselves name Bits.
extern const uint32_t BitMasks[17];

// A step of a decoder's inner loop small enough that a call costs more than
// its own instructions: compiled into the loop even where the code is
// compiled for size.
#define SFX_LOOP_STEP static inline __attribute__((always_inline))

// The stubs keep GetBits out of line in code compiled for size and in code
// compiled for speed, copies the compiler does not merge; with external
// linkage they are one.
#if defined(SFX_NO_CRT)
#define SFX_SHARED_INLINE inline
#else
#define SFX_SHARED_INLINE static inline
#endif

// Restarts the reader on the entry's packed data (ArchiveInput stands at its
// first byte).
void StartBitReader(const EntryInfo* entry);
// Makes at least n (<= 16) bits available; 0 when the packed data ends first.
int FillBits(int32_t n);

// The next n bits without consuming them; missing bits after the end of the
// data read as zeros.
static inline uint32_t PeekBits(int32_t n) {
    if (NearBits().BitCount < n && !FillBits(n))
        return (uint32_t)(NearBits().BitBuffer << (n - NearBits().BitCount)) & BitMasks[n];
    return (uint32_t)(NearBits().BitBuffer >> (NearBits().BitCount - n)) & BitMasks[n];
}

// Consumes n bits a PeekBits made available; AbortDamaged when they were
// only the zero fill past the end.
static inline void SkipBits(int32_t n) {
    NearBits().BitCount -= n;
    if (NearBits().BitCount < 0) RaiseAbort(AbortDamaged);
}

// Consumes and returns the next n bits; raises ExhaustCode when the data
// cannot supply them.
SFX_SHARED_INLINE uint32_t GetBits(int32_t n) {
    if (NearBits().BitCount < n && !FillBits(n)) RaiseAbort(NearBits().ExhaustCode);
    NearBits().BitCount -= n;
    return (uint32_t)(NearBits().BitBuffer >> NearBits().BitCount) & BitMasks[n];
}

// Whole bytes of the entry's packed data not yet consumed: the buffered
// bits (any part of a byte dropped), the block's rest and what is still in
// the archive.  The same whatever the buffer's width, since the buffer
// takes whole bytes.
static inline int32_t UnreadPackedBytes(void) {
    return NearBits().BitCount / 8 + (NearBits().BlockLen - NearBits().BlockPos) + NearBits().PackedLeft;
}

// The end test once an entry's output is complete: AbortFinished when at
// most 8 packed bits are left, AbortDamaged otherwise.  Does not return.
[[noreturn]] void EndTest(void);

// ---- Decoder loops ----
// A decoder's inner loop keeps the bit buffer in a local BitCursor (the
// window's byte stores would otherwise force it through memory) and saves
// it back before anything else uses the reader.  In the cursor the Count
// unconsumed bits stand left-aligned in Buf, the next bit highest, so a
// peek is one shift; the bits below them are zero or the stream's next
// bits.  The cursor tops itself up from the block only; whenever that is
// not enough it falls back to the functions above, so the behaviour is
// exactly theirs.
struct BitCursor {
    BitWord Buf;
    int32_t Count;
};

// The word at p, its first byte most significant.
static inline BitWord LoadBigEndianWord(const uint8_t* p) {
    BitWord w;
    __builtin_memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (sizeof w == 8) return (BitWord)__builtin_bswap64((uint64_t)w);
    return (BitWord)__builtin_bswap32((uint32_t)w);
#else
    return w;
#endif
}

static inline void LoadCursor(BitCursor* c) {
    c->Count = NearBits().BitCount;
    c->Buf = c->Count ? NearBits().BitBuffer << (BitWordBits - c->Count) : 0;
}

static inline void SaveCursor(const BitCursor* c) {
    NearBits().BitCount = c->Count;
    NearBits().BitBuffer = c->Count ? c->Buf >> (BitWordBits - c->Count) : 0;
}

// The first n (0..16) bits of the cursor (n <= Count).
SFX_LOOP_STEP uint32_t CursorPeek(const BitCursor* c, int32_t n) {
    return (uint32_t)((c->Buf >> 1) >> (BitWordBits - 1 - n));
}

SFX_LOOP_STEP void CursorSkip(BitCursor* c, int32_t n) {
    c->Buf <<= n;
    c->Count -= n;
}

// The one refill of every cursor: tops it up from the word at word, which
// the caller has made sure lies inside the block, and moves the caller's
// block position *pos (an index or a pointer) on past the whole bytes
// taken.  The word lands right below the Count counted bits; of it, the
// whole bytes that fit below the buffer's top are counted, so that
// afterwards BitWordBits - 8 to BitWordBits - 1 bits are (Count |
// (BitWordBits - 8): 8 more for each byte taken), and the bits of the byte
// not taken lie below them, where the next refill puts the same bits
// again.  Without a branch, so that a loop refills by a load, a shift and
// an OR.
template <typename Position>
SFX_LOOP_STEP void CursorTopUp(BitCursor* c, const uint8_t* word, Position* pos) {
    c->Buf |= LoadBigEndianWord(word) >> c->Count;
    *pos += (BitWordBits - 1 - c->Count) >> 3;
    c->Count |= BitWordBits - 8;
}

// Ensures n (<= BitWordBits - 8) bits in the cursor from a whole word of the
// block; 0 (nothing changed) when fewer than a word's bytes are left there.
// CursorFillInLoop is the form compiled into a loop that fills once per
// symbol; other callers take CursorFill, which the compiler may keep out
// of line.
SFX_LOOP_STEP int CursorFillInLoop(BitCursor* c, int32_t n) {
    if (c->Count >= n) return 1;
    int32_t pos = Bits.BlockPos;
    if (Bits.BlockLen - pos < (int32_t)sizeof(BitWord)) return 0;
    CursorTopUp(c, Bits.Block + pos, &pos);
    Bits.BlockPos = pos;
    return 1;
}

static inline int CursorFill(BitCursor* c, int32_t n) {
    return CursorFillInLoop(c, n);
}

// CursorTopUp from the word at block + *pos, the block position an index
// in the caller's local.  CursorRefillInLoop is the form compiled into a loop
// for its refill of every symbol; other callers take CursorRefill.
SFX_LOOP_STEP void CursorRefillInLoop(BitCursor* c, const uint8_t* block, int32_t* pos) {
    CursorTopUp(c, block + *pos, pos);
}

static inline void CursorRefill(BitCursor* c, const uint8_t* block, int32_t* pos) {
    CursorRefillInLoop(c, block, pos);
}

// GetBits(n) through a cursor known to hold at least n bits.
static inline uint32_t CursorTake(BitCursor* c, int32_t n) {
    uint32_t v = CursorPeek(c, n);
    CursorSkip(c, n);
    return v;
}

// GetBits(n) through the cursor.
static inline uint32_t CursorGetBits(BitCursor* c, int32_t n) {
    if (c->Count < n && !CursorFill(c, n)) {
        SaveCursor(c);
        uint32_t v = GetBits(n);
        LoadCursor(c);
        return v;
    }
    uint32_t v = CursorPeek(c, n);
    CursorSkip(c, n);
    return v;
}

#endif
