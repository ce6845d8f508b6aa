// Canonical Huffman decoding tables for the -lh4- to -lh6- decoder.
//
// A table is a root indexed by the first rootBits bits of the input (most
// significant first) and, for codes longer than the root, one level of
// sub-tables indexed by the bits that follow.  A code of k bits fills the
// 2^(width - k) entries of its table whose index begins with it, so one
// lookup of the next width bits finds it without masking them.
//
// An entry is one 32-bit word, so that a lookup is one load and the decoder
// loop uses the main code's root as it stands, without a copy per block:
//
//   bits 0-7    The bits the entry's level consumes.  Leaf: the rest of its
//               code (1 to 16; 0 only in the tables of single-symbol and
//               empty lists, which consume nothing).  Link: the root's
//               width, skipped before the sub-table is indexed.  In the low
//               byte, so that a shift by the whole entry (which the machine
//               masks to the buffer's width) consumes them: the decoder
//               loop's step from one lookup to the next is load, shift.
//   bits 8-15   Leaf: the symbol's low 8 bits - for the main code the
//               literal byte, or for symbols 256 and above the match length
//               minus 3, ready to use.  Link: the sub-table's index width
//               (1 to 9), the shift that indexes it.
//   bits 16-29  Link: the pool position of the sub-table (HuffPoolSize is
//               below 2^14).  Leaf: 0.
//   bit 30      Set for a link (HuffLinkBit).
//   bit 31      Set for a leaf of a symbol below 256 (HuffLiteralBit), so that
//               one sign test tells a literal from the rest.
//
// A leaf of a symbol of 256 or more has both top bits clear; the unused
// one-bit code of a single-code list is the link HuffFiller, whose pool
// position no table has (damage when decoded).
#ifndef LHA_HUFF_TABLE_H
#define LHA_HUFF_TABLE_H

#include <stdint.h>

#include "shell/bit_reader.h"

typedef uint32_t HuffTable;

enum {
    HuffLinkBit = 1u << 30,
    HuffFiller = HuffLinkBit | 0x3FFFu << 16,
};
static const uint32_t HuffLiteralBit = 0x80000000u;

// An entry's consumed bits, and a leaf's symbol.
static inline int32_t HuffBits(HuffTable e) { return (int32_t)(e & 0xFF); }
static inline uint32_t HuffSymbol(HuffTable e) { return (e >> 8 & 0xFF) | (e & HuffLiteralBit ? 0 : 256); }
static inline int32_t HuffLinkWidth(HuffTable e) { return (int32_t)(e >> 8 & 0xFF); }
// A link's sub-table: its position in the pool.
static inline uint32_t HuffLinkPos(HuffTable e) { return e >> 16 & 0x3FFF; }
static inline bool HuffIsLink(HuffTable e) { return (e & (HuffLiteralBit | HuffLinkBit)) == HuffLinkBit; }

// The pool holds the three tables of one block, so its size is the most
// that valid length lists can take.  A complete canonical code (at most 16
// bits) fills its root with the codes of up to root-width bits first; every
// other root slot gets a sub-table as wide as the longest code under it,
// and the codes under a slot are at least as long as those of the slots
// before.  Trying every way the codes can fill the slots that way (a search
// over the slots, the shortest length still allowed and the symbols left)
// gives each list's largest table, reached by these length counts:
//   pre-code, 19 symbols, root 7: one each of 1 to 6, three of 8, one each
//     of 9 to 15, two of 16: 128 + 2 + 512 = 642 entries;
//   main code, 510 symbols, root 9: one of 1, one of 6, 493 of 10, one of
//     11, nine of 12, one each of 13 to 15, two of 16: 512 + 628 = 1,140;
//     root 11 (the host's, HuffMainRootBits): one each of 1 to 4, 237 of
//     12, one of 13, nine of 14, one of 15, 258 of 16: 2,048 + 532 = 2,580;
//   positions, at most 17 symbols, root 7: one each of 1 to 15, two of 16:
//     128 + 512 = 640 (-lh4- and -lh5- with 14 symbols need at most 192).
// Single-symbol and empty lists take 2 entries.
// The main code's root width for the decoder: with the host's 64-bit
// buffer 11 bits, so that the decoder loop rarely follows a link (its
// bits still suffice for a literal and the next symbol of the root), with
// the stubs' 32 bits 9.
enum { HuffMainRootBits = BitWordBits >= 64 ? 11 : 9 };

enum {
    HuffPoolPre = 642,
    HuffPoolLiteral = HuffMainRootBits == 11 ? 2580 : 1140,
    HuffPoolPosition = 640,
    HuffPoolSize = HuffPoolPre + HuffPoolLiteral + HuffPoolPosition
};
extern HuffTable HuffPool[HuffPoolSize];
extern int32_t HuffPoolUsed;

// Builds a table from count (<= 510) code lengths (0..16) at the end of the
// pool; rootBits in: desired root width, out: width used.  Returns the
// root's pool position.  Raises AbortDamaged for a length outside 0..16, an
// over-subscribed or incomplete list (a single one-bit code is accepted) and
// a table that would not fit into the pool.
int32_t BuildHuffTable(const int32_t* lengths, int32_t count, int32_t* rootBits);
// A root-width-0 table that always yields symbol and consumes no bits.
int32_t MakeSingleHuffTable(uint32_t symbol);
// Decodes one symbol with the table at root of width rootBits: the root
// entry of the next rootBits bits, and for a link the sub-table entry of the
// bits after them.  Raises AbortDamaged (in SkipBits) for a code that runs
// into the zero fill past the end of the packed data, and for the filler
// code of a single-code list.
static inline uint32_t DecodeHuff(int32_t root, int32_t rootBits) {
    HuffTable e = HuffPool[root + PeekBits(rootBits)];
    if (HuffIsLink(e)) {
        if (e == HuffFiller) RaiseAbort(AbortDamaged);
        SkipBits(HuffBits(e));
        e = HuffPool[HuffLinkPos(e) + PeekBits(HuffLinkWidth(e))];
    }
    SkipBits(HuffBits(e));
    return HuffSymbol(e);
}

// ---- Decoder loops ----
// The shift that brings a table's root index to the bottom of a cursor's
// buffer.  A width-0 table is indexed with one bit; it has two equal
// entries.
static inline int32_t HuffLookupShift(int32_t rootBits) {
    return BitWordBits - (rootBits ? rootBits : 1);
}

// For a root entry e that is a link, on a cursor holding the code's bits:
// skips the root's bits and returns the sub-table's entry, whose bits are
// left to the caller.  Raises AbortDamaged for the filler code of a
// single-code list.
SFX_LOOP_STEP HuffTable HuffFollowLink(BitCursor* c, HuffTable e) {
    if (e == HuffFiller) RaiseAbort(AbortDamaged);
    CursorSkip(c, HuffBits(e));
    return HuffPool[HuffLinkPos(e) + (uintptr_t)(c->Buf >> (BitWordBits - HuffLinkWidth(e)))];
}

// DecodeHuff on a decoder loop's cursor holding at least 16 bits, so every
// code fits and no further checks are needed.  root points at the table's
// root, shift is HuffLookupShift of its width.
static inline uint32_t HuffLookup(BitCursor* c, const HuffTable* root, int32_t shift) {
    HuffTable e = root[(uintptr_t)(c->Buf >> shift)];
    if (HuffIsLink(e)) e = HuffFollowLink(c, e);
    CursorSkip(c, HuffBits(e));
    return HuffSymbol(e);
}

// One table as a decoder loop uses it.
struct HuffCursorTable {
    const HuffTable* Root;
    int32_t Shift;
    int32_t Table, Bits;  // for DecodeHuff
};

static inline void SetHuffCursorTable(HuffCursorTable* t, int32_t table, int32_t rootBits) {
    t->Root = HuffPool + table;
    t->Shift = HuffLookupShift(rootBits);
    t->Table = table;
    t->Bits = rootBits;
}

// DecodeHuff through a decoder loop's cursor: HuffLookup when 16 bits are
// at hand, otherwise the exact DecodeHuff above decides.
static inline uint32_t CursorDecodeHuff(BitCursor* c, const HuffCursorTable* t) {
    if (c->Count < 16 && !CursorFill(c, 16)) {
        SaveCursor(c);
        uint32_t v = DecodeHuff(t->Table, t->Bits);
        LoadCursor(c);
        return v;
    }
    return HuffLookup(c, t->Root, t->Shift);
}

#endif
