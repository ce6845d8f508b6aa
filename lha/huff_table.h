// Canonical Huffman decoding tables for the -lh4- to -lh6- decoder.
//
// A table is a root indexed by the first rootBits bits of the input (most
// significant first) and, for codes longer than the root, one level of
// sub-tables indexed by the bits that follow.  A code of k bits fills the
// 2^(width - k) entries of its table whose index begins with it, so one
// lookup of the next width bits finds it without masking them.
//
// An entry is four bytes, so that a lookup is one load; read as one
// little-endian word (HuffWord) its bits are:
//
//   0-15   Value.  Leaf: the symbol (at most 509).  Link: the pool position
//          of the sub-table (below HuffPoolSize, so 16 bits hold it).
//   16-23  Bits.  Leaf: the code bits its own level accounts for (1 to 16;
//          0 only in the tables of single-symbol and empty lists, which
//          consume nothing).  Link: the root's width, the bits to skip
//          before the sub-table is indexed.
//   24-31  Extra, the kind, chosen so that one compare of the word
//          classifies it: 15 a leaf of a symbol of 256 or more (a match
//          length of the main code), 16 a leaf below 256 (a literal byte),
//          17 to 25 a link to a sub-table of Extra - 16 index bits (so the
//          lookup's shift is BitWordBits + 16 - Extra, with no separate
//          width), HuffFiller the unused one-bit code of a single-code list
//          (damage when decoded).  Every leaf is at most 16, every link
//          above.
#ifndef LHA_HUFF_TABLE_H
#define LHA_HUFF_TABLE_H

#include <stdint.h>

#include "shell/bit_reader.h"

struct HuffTable {
    uint16_t Value;
    uint8_t Bits;
    uint8_t Extra;
};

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
//   positions, at most 17 symbols, root 7: one each of 1 to 15, two of 16:
//     128 + 512 = 640 (-lh4- and -lh5- with 14 symbols need at most 192).
// Single-symbol and empty lists take 2 entries.
enum {
    HuffPoolPre = 642,
    HuffPoolLiteral = 1140,
    HuffPoolPosition = 640,
    HuffPoolSize = HuffPoolPre + HuffPoolLiteral + HuffPoolPosition,
    HuffFiller = 255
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
    if (e.Extra > 16) {
        if (e.Extra == HuffFiller) RaiseAbort(AbortDamaged);
        SkipBits(e.Bits);
        e = HuffPool[e.Value + PeekBits(e.Extra - 16)];
    }
    SkipBits(e.Bits);
    return e.Value;
}

// ---- Decoder loops ----
// The shift that brings a table's root index to the bottom of a cursor's
// buffer.  A width-0 table is indexed with one bit; it has two equal
// entries.
static inline int32_t HuffLookupShift(int32_t rootBits) {
    return BitWordBits - (rootBits ? rootBits : 1);
}

// DecodeHuff on a decoder loop's cursor holding at least 16 bits, so every
// code fits and no further checks are needed.  root points at the table's
// root, shift is HuffLookupShift of its width.
static inline uint32_t HuffLookup(BitCursor* c, const HuffTable* root, int32_t shift) {
    HuffTable e = root[(uintptr_t)(c->Buf >> shift)];
    if (e.Extra > 16) {
        if (e.Extra == HuffFiller) RaiseAbort(AbortDamaged);
        CursorSkip(c, e.Bits);
        e = HuffPool[e.Value + (uintptr_t)(c->Buf >> (BitWordBits + 16 - e.Extra))];
    }
    CursorSkip(c, e.Bits);
    return e.Value;
}

// An entry as one word (the layout above), and the bounds of its kinds.
enum { HuffWordLiteral = 16u << 24, HuffWordLink = 17u << 24 };
static inline uint32_t HuffWord(const HuffTable* e) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t x;
    __builtin_memcpy(&x, e, sizeof x);
    return x;
#else
    return (uint32_t)e->Value | (uint32_t)e->Bits << 16 | (uint32_t)e->Extra << 24;
#endif
}

// The final entry's word for a root entry word x that is a link (x >=
// HuffWordLink): skips the root's bits and looks up the sub-table; the bits
// of the returned entry are left to the caller.  Raises AbortDamaged for
// the filler code of a single-code list.
static inline uint32_t HuffFollowLink(BitCursor* c, uint32_t x) {
    if ((x >> 24) == HuffFiller) RaiseAbort(AbortDamaged);
    CursorSkip(c, (int32_t)(x >> 16) & 0xFF);
    return HuffWord(HuffPool + (x & 0xFFFF) +
                    (uintptr_t)(c->Buf >> (BitWordBits + 16 - (int32_t)(x >> 24))));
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
