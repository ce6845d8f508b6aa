#include "lzhwriter/chunk_coder.h"

#include <string.h>

#include <algorithm>

// The ramp: greedy parsing with short chains (1, 2), lazy parsing with
// longer ones (3 to 5), then priced parsing with more candidates, passes
// and block choices (6 to 9).
// HashBits, Depth, Nice, Lazy, InsertLimit, BlockSymbols, Optimal, Passes, SplitUnit, BlockPenalty, BlockPasses
static const LevelSettings Levels[9] = {
    {15, 2, 24, false, 6, 32768, false, 0, 0, 0, 0},
    {15, 6, 32, false, 256, 32768, false, 0, 0, 0, 0},
    {16, 8, 32, true, 256, 32768, false, 0, 0, 0, 0},
    {16, 32, 128, true, 256, 32768, false, 0, 0, 0, 0},
    {16, 64, 256, true, 256, 32768, false, 0, 0, 0, 0},
    {16, 16, 48, false, 256, 0, true, 1, 2048, 2000, 0},
    {17, 32, 64, false, 256, 0, true, 2, 1024, 1500, 0},
    {17, 96, 128, false, 256, 0, true, 2, 512, 800, 1},
    {17, 512, 256, false, 256, 0, true, 2, 128, 300, 2},
};

const LevelSettings* LevelSettingsFor(int level) { return level >= 1 && level <= 9 ? &Levels[level - 1] : 0; }

// Writes the block collected in coder->Block (n symbols) and empties it.
static void FlushBlock(ChunkCoder* coder, int* n, const LzhMethod& method, BitOutput* out) {
    if (*n == 0) return;
    ClearCounts(&coder->Counts);
    CountSymbols(&coder->Counts, coder->Block, *n);
    WriteBlock(out, coder->Block, *n, coder->Counts, method);
    *n = 0;
}

// A match of 3 bytes far back costs more bits than its three literals.
static inline bool WorthTaking(Match m) { return m.Length > 3 || (m.Length == 3 && m.Distance <= 4096); }

// Greedy or lazy parsing.  Greedy takes the longest match at each position;
// lazy first looks at the next position and, when its match is longer,
// codes the current byte as a literal and goes on from there.
static void CodeGreedy(ChunkCoder* coder, const uint8_t* data, int32_t history, int32_t end,
                       const LzhMethod& method, const LevelSettings& level, BitOutput* out) {
    MatchFinder* mf = &coder->Finder;
    int n = 0;
    int32_t pos = history;
    Match pending = {0, 0};
    bool havePending = false;
    while (pos < end) {
        int maxLen = std::min<int32_t>(LzhMaxMatch, end - pos);
        Match m = havePending ? pending : LongestMatch(mf, pos, maxLen, level.Depth, level.Nice);
        havePending = false;
        if (!WorthTaking(m)) {
            coder->Block[n].Code = data[pos];
            coder->Block[n].Back = 0;
            if (++n == level.BlockSymbols) FlushBlock(coder, &n, method, out);
            pos++;
            continue;
        }
        int32_t inserted = pos + 1;
        if (level.Lazy && m.Length < level.Nice && pos + 1 < end) {
            int nextMax = std::min<int32_t>(LzhMaxMatch, end - pos - 1);
            Match next = LongestMatch(mf, pos + 1, nextMax, level.Depth, level.Nice);
            inserted = pos + 2;
            if (WorthTaking(next) && next.Length > m.Length) {
                coder->Block[n].Code = data[pos];
                coder->Block[n].Back = 0;
                if (++n == level.BlockSymbols) FlushBlock(coder, &n, method, out);
                pos++;
                pending = next;
                havePending = true;
                continue;
            }
        }
        coder->Block[n].Code = (uint16_t)(m.Length + 253);
        coder->Block[n].Back = (uint16_t)(m.Distance - 1);
        if (++n == level.BlockSymbols) FlushBlock(coder, &n, method, out);
        int32_t next = pos + m.Length;
        if (m.Length <= level.InsertLimit) {
            int32_t stop = std::min<int32_t>(next, end - 2);
            for (int32_t p = inserted; p < stop; p++) InsertPosition(mf, p);
        }
        pos = next;
    }
    FlushBlock(coder, &n, method, out);
}

// ---------------------------------------------------------------- priced parsing

// Prices in bits of the code made from counts; symbols the code leaves out
// get a price a little above its longest codes, so that a later pass may
// still pick them.
static void PricesFromCounts(const BlockCounts& counts, const LzhMethod& method, Prices* price) {
    BlockCode code;
    MakeBlockCode(counts, method, &code);
    for (int s = 0; s < LzhMainSymbols; s++) price->Main[s] = PriceUnit * (code.Main[s] ? code.Main[s] : 14);
    for (int s = 0; s < LzhPositionMax; s++)
        price->Position[s] = PriceUnit * ((code.Position[s] ? code.Position[s] : (code.PositionUsed ? 7 : 3)) + PositionExtraBits(s));
}

// Prices before any statistics: literals 8 bits, lengths growing slowly,
// positions 3 bits plus their extra bits.
static void DefaultPrices(Prices* price) {
    for (int s = 0; s < 256; s++) price->Main[s] = PriceUnit * 8;
    for (int len = 3; len <= LzhMaxMatch; len++)
        price->Main[len + 253] = PriceUnit * (len < 6 ? 6 : len < 12 ? 7 : len < 24 ? 8 : len < 64 ? 10 : 12);
    for (int s = 0; s < LzhPositionMax; s++) price->Position[s] = PriceUnit * (3 + PositionExtraBits(s));
}

// Finds the matches of every position of the segment data[start..start+n)
// into the pool; returns the bytes it covered (n, or less when the pool
// is nearly full).  Inside a match of Nice bytes or more no search is made.
static int32_t CollectMatches(ChunkCoder* c, int32_t start, int32_t n, int32_t end, const LevelSettings& level) {
    MatchFinder* mf = &c->Finder;
    uint32_t used = 0;
    int32_t skip = 0;
    int32_t segEnd = start + n;
    for (int32_t i = 0; i < n; i++) {
        int32_t pos = start + i;
        c->MatchStart[i] = used;
        if (skip > 0) {
            if (pos + 3 <= end) InsertPosition(mf, pos);
            skip--;
            continue;
        }
        if (used + LzhMaxMatch > MatchPoolSize) {
            c->MatchStart[i] = used;
            return i;
        }
        int maxLen = std::min<int32_t>(LzhMaxMatch, segEnd - pos);
        int k = AllMatches(mf, pos, maxLen, level.Depth, level.Nice, c->MatchPool + used);
        if (k && c->MatchPool[used + k - 1].Length >= level.Nice) skip = c->MatchPool[used + k - 1].Length - 1;
        used += (uint32_t)k;
    }
    c->MatchStart[n] = used;
    return n;
}

// The cheapest parse of segment bytes [a, b) (indices into the segment,
// whose matches CollectMatches found) under the prices: forward over the
// positions, each relaxing its literal and every match length it has.
// Writes the symbols into coder->Block and returns their number.
static int PricedParse(ChunkCoder* c, const uint8_t* seg, int32_t a, int32_t b) {
    const Prices& pr = c->Price;
    const uint32_t Infinite = 0xFFFFFFFFu;
    for (int32_t i = a + 1; i <= b; i++) c->Cost[i] = Infinite;
    c->Cost[a] = 0;
    for (int32_t i = a; i < b; i++) {
        uint32_t here = c->Cost[i];
        uint32_t lit = here + pr.Main[seg[i]];
        if (lit < c->Cost[i + 1]) {
            c->Cost[i + 1] = lit;
            c->Step[i + 1].Length = 1;
        }
        int prevLen = 2;
        int room = b - i;
        for (uint32_t k = c->MatchStart[i]; k < c->MatchStart[i + 1] && prevLen < room; k++) {
            Match m = c->MatchPool[k];
            uint32_t base = here + pr.Position[PositionSymbol((uint32_t)m.Distance - 1)];
            int top = std::min<int>(m.Length, room);
            for (int len = prevLen + 1; len <= top; len++) {
                uint32_t cost = base + pr.Main[len + 253];
                if (cost < c->Cost[i + len]) {
                    c->Cost[i + len] = cost;
                    c->Step[i + len].Length = (uint16_t)len;
                    c->Step[i + len].Distance = m.Distance;
                }
            }
            prevLen = m.Length;
        }
    }
    // Walk back from b, then turn the steps around into symbols.
    int n = 0;
    for (int32_t i = b; i > a;) {
        Match s = c->Step[i];
        if (s.Length == 1) {
            c->Block[n].Code = seg[i - 1];
            c->Block[n].Back = 0;
        } else {
            c->Block[n].Code = (uint16_t)(s.Length + 253);
            c->Block[n].Back = (uint16_t)(s.Distance - 1);
        }
        n++;
        i -= s.Length;
    }
    std::reverse(c->Block, c->Block + n);
    return n;
}

// Bytes covered by symbols.
static int32_t SymbolBytes(const LzhSymbol* s, int n) {
    int32_t bytes = 0;
    for (int i = 0; i < n; i++) bytes += s[i].Code < 256 ? 1 : s[i].Code - 253;
    return bytes;
}

enum { MinSplitUnit = 128, MaxUnits = SegmentBytes / MinSplitUnit + 2 };

// Block boundaries by cost: the segment's parse is cut into units of
// unitSymbols symbols, then the neighbouring pair whose merge saves the most
// bits is merged until no merge saves any; a boundary must save penalty
// bits besides, since every block costs the decoder a set of tables.
// Blocks stay within 65,535 symbols.  Fills bounds[] with the byte offsets
// (within the segment) where blocks end and returns their number.
static int SplitByCost(ChunkCoder* c, int n, int unitSymbols, int penalty, const LzhMethod& method, int32_t* bounds) {
    static thread_local BlockCounts unit[MaxUnits];
    uint64_t cost[MaxUnits];
    int32_t endByte[MaxUnits];
    int symbols[MaxUnits];
    int units = 0;
    int32_t bytes = 0;
    for (int at = 0; at < n; at += unitSymbols) {
        int k = std::min<int>(unitSymbols, n - at);
        ClearCounts(&unit[units]);
        CountSymbols(&unit[units], c->Block + at, k);
        cost[units] = BlockBits(unit[units], method);
        symbols[units] = k;
        bytes += SymbolBytes(c->Block + at, k);
        endByte[units] = bytes;
        units++;
    }
    static thread_local BlockCounts merged;
    // gain[i]: bits saved by merging unit i with unit i + 1 (-1: none).
    int64_t gain[MaxUnits];
    auto mergedCounts = [&](int i, BlockCounts* m) {
        for (int s = 0; s < LzhMainSymbols; s++) m->Main[s] = unit[i].Main[s] + unit[i + 1].Main[s];
        for (int s = 0; s < LzhPositionMax; s++) m->Position[s] = unit[i].Position[s] + unit[i + 1].Position[s];
    };
    auto gainOf = [&](int i) -> int64_t {
        if (symbols[i] + symbols[i + 1] > LzhMaxBlockSymbols) return -1;
        mergedCounts(i, &merged);
        return (int64_t)(cost[i] + cost[i + 1]) + penalty - (int64_t)BlockBits(merged, method);
    };
    for (int i = 0; i + 1 < units; i++) gain[i] = gainOf(i);
    while (units > 1) {
        int best = -1;
        for (int i = 0; i + 1 < units; i++)
            if (gain[i] > 0 && (best < 0 || gain[i] > gain[best])) best = i;
        if (best < 0) break;
        mergedCounts(best, &merged);
        unit[best] = merged;
        cost[best] = BlockBits(merged, method);
        endByte[best] = endByte[best + 1];
        symbols[best] += symbols[best + 1];
        for (int i = best + 1; i + 1 < units; i++) {
            unit[i] = unit[i + 1];
            cost[i] = cost[i + 1];
            endByte[i] = endByte[i + 1];
            symbols[i] = symbols[i + 1];
            gain[i] = gain[i + 1];
        }
        units--;
        if (best > 0) gain[best - 1] = gainOf(best - 1);
        if (best + 1 < units) gain[best] = gainOf(best);
    }
    for (int i = 0; i < units; i++) bounds[i] = endByte[i];
    return units;
}

// Priced parsing: each segment's matches are found once; the segment is
// parsed with the prices of what came before, then again with the prices
// of its own parse (Passes in all); with a SplitUnit its parse is cut
// into blocks by cost, and each block is parsed again with its own
// prices (BlockPasses) before it is written with its own code.
static void CodeOptimal(ChunkCoder* c, const uint8_t* data, int32_t history, int32_t end, const LzhMethod& method,
                        const LevelSettings& level, BitOutput* out) {
    if (!c->HavePrice) DefaultPrices(&c->Price);
    for (int32_t start = history; start < end;) {
        int32_t n = CollectMatches(c, start, std::min<int32_t>(SegmentBytes, end - start), end, level);
        const uint8_t* seg = data + start;
        int symbols = 0;
        for (int pass = 0; pass < level.Passes; pass++) {
            if (pass > 0) {
                ClearCounts(&c->Counts);
                CountSymbols(&c->Counts, c->Block, symbols);
                PricesFromCounts(c->Counts, method, &c->Price);
            }
            symbols = PricedParse(c, seg, 0, n);
        }
        int32_t bounds[MaxUnits];
        int blocks = 1;
        bounds[0] = n;
        if (level.SplitUnit) blocks = SplitByCost(c, symbols, level.SplitUnit, level.BlockPenalty, method, bounds);
        int32_t from = 0;
        for (int k = 0; k < blocks; k++) {
            int32_t to = bounds[k];
            int count = PricedParse(c, seg, from, to);
            for (int pass = 0; pass < level.BlockPasses; pass++) {
                ClearCounts(&c->Counts);
                CountSymbols(&c->Counts, c->Block, count);
                PricesFromCounts(c->Counts, method, &c->Price);
                count = PricedParse(c, seg, from, to);
            }
            ClearCounts(&c->Counts);
            CountSymbols(&c->Counts, c->Block, count);
            WriteBlock(out, c->Block, count, c->Counts, method);
            PricesFromCounts(c->Counts, method, &c->Price);
            from = to;
        }
        start += n;
    }
    c->HavePrice = true;
}

void CodeChunk(ChunkCoder* coder, const uint8_t* data, int32_t history, int32_t end, const LzhMethod& method,
               const LevelSettings& level, BitOutput* out) {
    // Every chunk starts from the same state, so that its bits depend only
    // on its bytes and its history.
    StartMatchFinder(&coder->Finder, data, end, method.DictBytes, level.HashBits);
    coder->HavePrice = false;
    for (int32_t p = 0; p < history && p + 3 <= end; p++) InsertPosition(&coder->Finder, p);
    if (level.Optimal) CodeOptimal(coder, data, history, end, method, level, out);
    else CodeGreedy(coder, data, history, end, method, level, out);
}
