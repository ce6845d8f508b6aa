// One block of an -lh5-/-lh6- stream: symbol counts, the three code-length
// lists (pre-code, main code, position code) and the coded symbols.
#ifndef LZH_BLOCK_CODER_H
#define LZH_BLOCK_CODER_H

#include <stdint.h>

#include "lzhwriter/bit_output.h"

enum {
    LzhMainSymbols = 510,   // 256 literals, then match lengths 3 to 256
    LzhPreSymbols = 19,
    LzhPositionMax = 16,    // position alphabet of -lh6-; -lh5- uses 14
    LzhMinMatch = 3,
    LzhMaxMatch = 256,
    LzhMaxBlockSymbols = 65535,
};

// The stream parameters of a method.
struct LzhMethod {
    int PositionSymbols;    // 14 (-lh5-) or 16 (-lh6-)
    int PositionCountBits;  // 4 or 5
    int DictBytes;          // 8,192 or 32,768: the farthest match distance
};
const LzhMethod* LzhMethodFor(int method);  // 5 or 6; 0 for anything else

// A literal (Code < 256) or a match of length Code - 253 at distance
// Back + 1.
struct LzhSymbol {
    uint16_t Code;
    uint16_t Back;
};

struct BlockCounts {
    uint32_t Main[LzhMainSymbols];
    uint32_t Position[LzhPositionMax];
};

// The position symbol of a match distance's Back: its bit length.
inline int PositionSymbol(uint32_t back) { return back ? 32 - __builtin_clz(back) : 0; }
// Extra bits that follow position symbol s.
inline int PositionExtraBits(int s) { return s > 1 ? s - 1 : 0; }

void ClearCounts(BlockCounts* counts);
// Counts symbols[0..n) into counts (adding to what it holds).
void CountSymbols(BlockCounts* counts, const LzhSymbol* symbols, int n);

// Code lengths of a block: main and position codes, limited to 16 bits.
struct BlockCode {
    uint8_t Main[LzhMainSymbols];
    uint8_t Position[LzhPositionMax];
    int MainUsed, PositionUsed;  // symbols with a non-zero count
};
void MakeBlockCode(const BlockCounts& counts, const LzhMethod& method, BlockCode* code);

// The exact size in bits of a block with these counts coded with its own
// optimal code: header, lists and symbols.
uint64_t BlockBits(const BlockCounts& counts, const LzhMethod& method);

// Writes a block of n symbols (1 to 65,535; counts must be theirs) with the
// code made from counts.  out needs room for BlockBits(...) / 8 + 8 bytes.
void WriteBlock(BitOutput* out, const LzhSymbol* symbols, int n, const BlockCounts& counts, const LzhMethod& method);

#endif
