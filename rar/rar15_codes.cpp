// The RAR 1.5 decoder's fixed codes: their lookups, built once per run.
#include "rar/unpack_rar15.h"

Rar15FixedCodes Rar15Codes;

// Canonical codes: how many codes of each length 1..12, symbols in code
// order.
static const uint8_t CodeCounts[7][12] = {
    {0, 2, 1, 2, 2, 4, 5, 4, 4, 8, 0, 224},     // LengthCode1
    {0, 0, 5, 2, 2, 4, 5, 4, 4, 8, 2, 220},     // LengthCode2
    {0, 0, 0, 8, 8, 8, 9, 0, 0, 0, 0, 224},     // RankCode0
    {0, 0, 0, 0, 4, 40, 16, 16, 4, 0, 47, 130}, // RankCode1
    {0, 0, 0, 0, 2, 5, 46, 64, 116, 24, 0, 0},  // RankCode2
    {0, 0, 0, 0, 0, 2, 14, 202, 33, 6, 0, 0},   // RankCode3
    {0, 0, 0, 0, 0, 0, 0, 255, 2, 0, 0, 0},     // RankCode4
};

// The short-match codes in the order of their bit patterns, each code
// symbol << 4 | length, a zero after the last: patterns in order tile the
// lookup from index 0 on, each over 2^(8 - length) entries.  ShortCodeC is ShortCodeA and
// ShortCodeD is ShortCodeB with one symbol a bit longer (1 in C, 3 in D:
// 1010 instead of 101), and the freed pattern 1011 is symbol 14.
static const uint8_t ShortCodeOrder[4][16] = {
    // A: 0 1000 10010 100110 100111 101 1100 1101 1110 11110 111110 1111110 11111110 11111111
    {0x01, 0xA4, 0xB5, 0xC6, 0xD6, 0x13, 0x94, 0x24, 0x34, 0x45, 0x56, 0x67, 0x78, 0x88},
    // B: 00 010 011 1000 10010 100110 100111 101 1100 1101 1110 11110 111110 111111
    {0x02, 0x13, 0x23, 0xA4, 0xB5, 0xC6, 0xD6, 0x33, 0x94, 0x44, 0x54, 0x65, 0x76, 0x86},
    // C: as A with 1010 for symbol 1 and 1011 for symbol 14
    {0x01, 0xA4, 0xB5, 0xC6, 0xD6, 0x14, 0xE4, 0x94, 0x24, 0x34, 0x45, 0x56, 0x67, 0x78, 0x88},
    // D: as B with 1010 for symbol 3 and 1011 for symbol 14
    {0x02, 0x13, 0x23, 0xA4, 0xB5, 0xC6, 0xD6, 0x34, 0xE4, 0x94, 0x44, 0x54, 0x65, 0x76, 0x86},
};

// The lookups lie one after the other in Rar15Codes.
const uint16_t* Rar15Lookup(int32_t code, int32_t* lookupBits) {
    uint16_t* first = Rar15Codes.Length1;
    if (code < RankCode2) {
        *lookupBits = 12;
        return first + 4096 * code;
    }
    if (code < ShortCodeA) {
        *lookupBits = 10;
        return first + 4 * 4096 + 1024 * (code - RankCode2);
    }
    *lookupBits = 8;
    return first + 4 * 4096 + 3 * 1024 + 256 * (code - ShortCodeA);
}

// The next code in pattern order: 2^(lookupBits - length) entries from
// entry on hold the symbol.  Returns the entry after them.  Out of line:
// both kinds of code share one copy.
__attribute__((noinline)) static uint16_t* FillCode(uint16_t* entry, int32_t lookupBits, int32_t length, int32_t symbol) {
    for (int32_t n = 1 << (lookupBits - length); n > 0; n--) *entry++ = (uint16_t)(symbol << 4 | length);
    return entry;
}

// A canonical code lists its symbols in pattern order, by increasing
// length; a short code lists its codes in pattern order.  Every code fills
// its lookup exactly, so the next lookup begins where one ends.
void BuildRar15Codes(void) {
    uint16_t* entry = Rar15Codes.Length1;
    for (int32_t c = LengthCode1; c < Rar15CodeCount; c++) {
        int32_t bits = c < RankCode2 ? 12 : c < ShortCodeA ? 10 : 8;
        if (c < ShortCodeA) {
            int32_t symbol = 0;
            for (int32_t length = 1; length <= 12; length++)
                for (int32_t k = CodeCounts[c][length - 1]; k > 0; k--) entry = FillCode(entry, bits, length, symbol++);
        } else {
            for (const uint8_t* code = ShortCodeOrder[c - ShortCodeA]; *code; code++)
                entry = FillCode(entry, bits, *code & 15, *code >> 4);
        }
    }
}
