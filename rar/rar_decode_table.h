// Canonical-code decoding tables of the RAR decoders.
//
// A table is built from a list of code lengths (0..15; 0: no code).  Codes
// are canonical and read most significant bit first: shorter codes come
// first, and within a length the codes go to the symbols in increasing
// order.  The exact decoding rule is the limit scan: with B the next 15
// bits as a 16-bit value (lowest bit 0), the code length L is the smallest
// with B < Limit[L], and the symbol is
//     Symbols[Position[L] + ((B - Limit[L - 1]) >> (16 - L))].
// A value past every limit only occurs with damaged lengths (codes that do
// not fill the code space) or a table never built, and is AbortDamaged.
// Below a limit the index always lies within the symbols of that length,
// since the limits are built from their counts; it is checked all the same,
// so that no table can be read outside its symbols.
//
// For speed every table also has a lookup table of RarFastBits bits: each
// entry holds the outcome of the limit scan for all inputs that begin with
// its index, when that outcome is a code no longer than RarFastBits bits.
// The limits of lengths up to RarFastBits are multiples of
// 2^(16 - RarFastBits) (or 65535, which every value passes), so all inputs
// with one prefix reach the same length and index: the lookup gives exactly
// the symbols of the scan.  Entry layout (32 bits):
//     bits 0-4   code length, 1..RarFastBits; 0: not resolved here (a
//                longer code, or damage), take the limit scan
//     bits 5-31  the symbol
#ifndef RAR_DECODE_TABLE_H
#define RAR_DECODE_TABLE_H

#include <stdint.h>

#include "shell/bit_reader.h"

enum { RarMaxSymbols = 298, RarFastBits = 10 };

struct RarDecodeTable {
    int32_t Limit[16];
    int32_t Position[16];
    int32_t Symbols[RarMaxSymbols];
    int32_t Count;  // symbols with a code
    uint32_t Fast[1 << RarFastBits];
};

// Builds table from count (<= RarMaxSymbols) code lengths, each taken
// modulo 16.  Any list is accepted; damage shows when decoding.
void BuildDecodeTable(const uint8_t* lengths, int32_t count, RarDecodeTable* table);

// The symbol at the bit reader's position (AbortDamaged for damage or when
// the code runs past the end of the packed data).
int32_t DecodeSymbol(const RarDecodeTable* table);

// The same, but -1 (nothing consumed) for a value past every limit or an
// index outside the table's symbols.
int32_t TryDecodeSymbol(const RarDecodeTable* table);

// DecodeSymbol through a decoder loop's cursor.  The lookup serves codes of
// up to RarFastBits bits while the cursor holds 15 bits; everything else
// goes the exact slow way.
int32_t CursorDecodeSlow(BitCursor* bc, const RarDecodeTable* table);

// CursorDecodeSymbolInLoop is the form compiled into a loop that decodes
// every symbol through it (the audio bytes); other callers take
// CursorDecodeSymbol, which the compiler may keep out of line.
// The slow way goes through a copy of the cursor, so that a loop's own
// cursor, whose address it then never passes on, can stay in registers.
SFX_LOOP_STEP int32_t CursorDecodeSymbolInLoop(BitCursor* bc, const RarDecodeTable* table) {
    if (bc->Count >= 15 || CursorFillInLoop(bc, 15)) {
        uint32_t e = table->Fast[CursorPeek(bc, RarFastBits)];
        if (e & 0x1F) {
            CursorSkip(bc, (int32_t)(e & 0x1F));
            return (int32_t)(e >> 5);
        }
    }
    BitCursor slow = *bc;
    int32_t s = CursorDecodeSlow(&slow, table);
    *bc = slow;
    return s;
}

static inline int32_t CursorDecodeSymbol(BitCursor* bc, const RarDecodeTable* table) {
    return CursorDecodeSymbolInLoop(bc, table);
}

#endif
