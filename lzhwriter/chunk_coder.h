// Codes one chunk of an entry's data as -lh5-/-lh6- blocks.  A chunk is
// coded on its own: its matches may reach into the history before it (the
// previous chunk's last bytes), and its blocks end with it, so chunks can be
// coded side by side and their bits joined in order.
#ifndef LZH_CHUNK_CODER_H
#define LZH_CHUNK_CODER_H

#include <stdint.h>

#include "lzhwriter/bit_output.h"
#include "lzhwriter/block_coder.h"
#include "lzhwriter/match_finder.h"

// What a compression level does.
struct LevelSettings {
    int HashBits;      // 12 to 17
    int Depth;         // chain candidates looked at per position
    int Nice;          // a match this long ends the search
    bool Lazy;         // look one position ahead before taking a match
    int InsertLimit;   // positions inside a match are chained only for matches up to this long
    int BlockSymbols;  // symbols per block (greedy and lazy parsing)
    bool Optimal;      // priced parsing over segments
    int Passes;        // optimal: passes over a segment with its own prices
    int SplitUnit;     // optimal: block boundaries chosen by cost among multiples of this many symbols
    int BlockPenalty;  // optimal: bits a block boundary must save besides (decoding a block costs tables)
    int BlockPasses;   // optimal: passes per block with the block's prices
};
// Settings of levels 1 to 9; 0 for any other.
const LevelSettings* LevelSettingsFor(int level);

enum {
    SegmentBytes = 131072,  // bytes parsed at once by the priced parser
    MatchPoolSize = 8 * SegmentBytes,
};

// Prices count in 1/PriceUnit bits.
enum { PriceUnit = 16 };

struct Prices {
    uint32_t Main[LzhMainSymbols];
    uint32_t Position[LzhPositionMax];  // symbol and extra bits
};

// One worker's state (a few MiB; allocate it, do not put it on the stack).
struct ChunkCoder {
    MatchFinder Finder;
    LzhSymbol Block[SegmentBytes];  // a block, or a segment's parse
    BlockCounts Counts;
    // Priced parsing of a segment: the matches of every position (in
    // MatchPool from MatchStart[i] to MatchStart[i + 1]), the cheapest
    // cost to reach each position and the step that reaches it.
    uint32_t MatchStart[SegmentBytes + 2];
    Match MatchPool[MatchPoolSize];
    uint32_t Cost[SegmentBytes + 1];
    Match Step[SegmentBytes + 1];
    Prices Price;
    bool HavePrice;
};

// Codes data[history..end) (data holds 8 readable bytes past end) into
// out, with matches reaching back at most method.DictBytes and into
// data[0..history).  out needs room for (end - history) * 9 / 8 plus 64
// bytes per 1,000 input bytes plus 64 bytes.
void CodeChunk(ChunkCoder* coder, const uint8_t* data, int32_t history, int32_t end, const LzhMethod& method,
               const LevelSettings& level, BitOutput* out);

#endif
