// The RAR 1.5 decoder: the fixed codes, the rank tables, the item loop.
#include "rar/unpack_rar15.h"

#include "rar/match_history.h"
#include "rar/rar_blocks.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

Rar15FixedCodes Rar15Codes;
Rar15State Rar15;

enum {
    Rar15WindowBytes = 1 << 20,
    Rar15FreshZeroBytes = 65536,
    // The longest output of one item: a long match of length code 255 with
    // both bonuses (255 + 3 + 1 + 8).
    Rar15MaxItemOutput = 267,
    // Literals reorder their table past class 160, the others at 255.
    LiteralReorderAbove = 160,
    RankReorderAbove = 254
};

// ---- The fixed codes ----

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

// The short-match codes symbol by symbol: the code's bits and its length
// (0: no symbol 14 in codes A and B).  C is A and D is B with one symbol
// a bit longer, whose freed pattern 1011 is symbol 14.
static const uint8_t ShortCodeBits[4][15][2] = {
    {{0b0, 1}, {0b101, 3}, {0b1101, 4}, {0b1110, 4}, {0b11110, 5}, {0b111110, 6}, {0b1111110, 7},
     {0b11111110, 8}, {0b11111111, 8}, {0b1100, 4}, {0b1000, 4}, {0b10010, 5}, {0b100110, 6},
     {0b100111, 6}, {0, 0}},
    {{0b00, 2}, {0b010, 3}, {0b011, 3}, {0b101, 3}, {0b1101, 4}, {0b1110, 4}, {0b11110, 5},
     {0b111110, 6}, {0b111111, 6}, {0b1100, 4}, {0b1000, 4}, {0b10010, 5}, {0b100110, 6},
     {0b100111, 6}, {0, 0}},
    {{0b0, 1}, {0b1010, 4}, {0b1101, 4}, {0b1110, 4}, {0b11110, 5}, {0b111110, 6}, {0b1111110, 7},
     {0b11111110, 8}, {0b11111111, 8}, {0b1100, 4}, {0b1000, 4}, {0b10010, 5}, {0b100110, 6},
     {0b100111, 6}, {0b1011, 4}},
    {{0b00, 2}, {0b010, 3}, {0b011, 3}, {0b1010, 4}, {0b1101, 4}, {0b1110, 4}, {0b11110, 5},
     {0b111110, 6}, {0b111111, 6}, {0b1100, 4}, {0b1000, 4}, {0b10010, 5}, {0b100110, 6},
     {0b100111, 6}, {0b1011, 4}},
};

const uint16_t* Rar15Lookup(int32_t code, int32_t* lookupBits) {
    static uint16_t* const lookups[Rar15CodeCount] = {
        Rar15Codes.Length1,  Rar15Codes.Length2,  Rar15Codes.Rank0,    Rar15Codes.Rank1,
        Rar15Codes.Rank2,    Rar15Codes.Rank3,    Rar15Codes.Rank4,    Rar15Codes.Short[0],
        Rar15Codes.Short[1], Rar15Codes.Short[2], Rar15Codes.Short[3]};
    *lookupBits = code < RankCode2 ? 12 : code < ShortCodeA ? 10 : 8;
    return lookups[code];
}

// Every index whose top length bits are the code's holds the symbol.
static void FillCode(uint16_t* lookup, int32_t lookupBits, uint32_t code, int32_t length, int32_t symbol) {
    uint32_t first = code << (lookupBits - length);
    for (uint32_t i = 0; i < 1u << (lookupBits - length); i++)
        lookup[first + i] = (uint16_t)(symbol << 4 | length);
}

void BuildRar15Codes(void) {
    int32_t bits;
    for (int32_t c = LengthCode1; c <= RankCode4; c++) {
        uint16_t* lookup = (uint16_t*)Rar15Lookup(c, &bits);
        uint32_t code = 0;
        int32_t symbol = 0;
        for (int32_t length = 1; length <= 12; length++) {
            for (int32_t k = 0; k < CodeCounts[c][length - 1]; k++) FillCode(lookup, bits, code++, length, symbol++);
            code <<= 1;
        }
    }
    for (int32_t c = 0; c < 4; c++) {
        uint16_t* lookup = (uint16_t*)Rar15Lookup(ShortCodeA + c, &bits);
        for (int32_t s = 0; s < 15; s++)
            if (ShortCodeBits[c][s][1]) FillCode(lookup, bits, ShortCodeBits[c][s][0], ShortCodeBits[c][s][1], s);
    }
}

// ---- The adaptive state ----

void ClearRar15State(void) { Rar15 = Rar15State(); }

// The classes fall from 7 at the front of the table to 0 at its end, 32
// ranks each, and each class's next slot is the front of its stretch.
__attribute__((noinline)) static void ReorderRanks(uint16_t* table, uint8_t* nextSlot) {
    for (int32_t k = 0; k < 256; k++) table[k] = (uint16_t)((table[k] & 0xFF00) | (7 - k / 32));
    for (int32_t c = 0; c < 256; c++) nextSlot[c] = (uint8_t)(c < 7 ? 32 * (7 - c) : 0);
}

void ResetRar15State(int keep) {
    Rar15.FlagBits = 0;
    Rar15.FlagBitsLeft = 0;
    Rar15.LiteralMode = 0;
    Rar15.RepeatCount = 0;
    if (keep) return;
    for (int32_t i = 0; i < 256; i++) {
        Rar15.LiteralRanks[i] = (uint16_t)(i << 8);
        Rar15.LiteralNextSlot[i] = 0;
        Rar15.FlagRanks[i] = (uint16_t)(((256 - i) & 0xFF) << 8);
        Rar15.FlagNextSlot[i] = 0;
        Rar15.ShortDistanceRanks[i] = (uint8_t)i;
        Rar15.DistanceRanks[i] = (uint16_t)(i << 8);
    }
    ReorderRanks(Rar15.DistanceRanks, Rar15.DistanceNextSlot);
    Rar15.LiteralAverage = 0x3500;
    Rar15.DistanceAverage = 0;
    Rar15.ShortLengthAverage = 0;
    Rar15.LongLengthAverage = 0;
    Rar15.NearMatchScore = 0;
    Rar15.DistanceThreshold = 0x2001;
    Rar15.LiteralWeight = 0x80;
    Rar15.LongMatchWeight = 0x80;
    Rar15.LiteralRun = 0;
    Rar15.ShortCodeSet = 0;
    MatchHistory = MatchHistoryState();
    for (int32_t i = Rar15WindowBytes - Rar15FreshZeroBytes; i < Rar15WindowBytes; i++) Window[i] = 0;
}

// The value at rank r, whose entry then gains a class and swaps with the
// entry at its class's next slot.  A class above reorderAbove first
// reorders the table.
static inline uint32_t UseRank(uint16_t* table, uint8_t* nextSlot, uint32_t r, uint32_t reorderAbove) {
    uint32_t w = table[r];
    if (__builtin_expect((w & 0xFF) > reorderAbove, 0)) {
        ReorderRanks(table, nextSlot);
        w = table[r];
    }
    uint32_t c = w & 0xFF;
    uint32_t q = nextSlot[c];
    nextSlot[c] = (uint8_t)(q + 1);
    table[r] = table[q];
    table[q] = (uint16_t)(w + 1);
    return w >> 8;
}

// ---- The item loop ----
//
// One item at a time: a literal, a short match or a long match.  The steps
// are written once for two kinds of bit access.  The fast kind runs while
// the chunk has room for the longest item and the block holds the packed
// bytes of a whole item; then no item needs a flush, a block read or a
// check for the end of the data, and the cursor is topped up from the
// block without checks (with a 64-bit buffer once per item: an item takes
// at most 46 bits, a flag byte's 10 included, and no lookup peeks past 56;
// with 32 bits before each code and group of plain bits, at most five
// times 3 bytes).  The general kind checks everything, exactly as the bit
// reader and the output window do.

struct Rar15Loop {
    BitCursor Bc;
    WindowCursor Win;
    int32_t InPos;  // fast kind: the block position
};

static const bool WideCursor = BitWordBits >= 64;

// The next n (<= 16) bits; past the end of the packed data the missing
// bits read as zeros.
template <bool Fast>
static inline uint32_t Peek(Rar15Loop* l, int32_t n) {
    if (Fast) {
        if (!WideCursor && l->Bc.Count < n) CursorRefill(&l->Bc, Bits.Block, &l->InPos);
    } else if (l->Bc.Count < n && !CursorFill(&l->Bc, n)) {
        // Near the end of the block or of the data: the bit reader's own
        // fill; what it could not supply stays zero below the bits.
        SaveCursor(&l->Bc);
        FillBits(n);
        LoadCursor(&l->Bc);
    }
    return CursorPeek(&l->Bc, n);
}

// Consumes n bits that a Peek has shown; AbortDamaged when they were only
// the zero fill past the end.
template <bool Fast>
static inline void Skip(Rar15Loop* l, int32_t n) {
    if (!Fast && l->Bc.Count < n) RaiseAbort(AbortDamaged);
    CursorSkip(&l->Bc, n);
}

// Consumes and returns n (1..16) bits; AbortDamaged when the data ends
// first.
template <bool Fast>
static inline uint32_t Get(Rar15Loop* l, int32_t n) {
    if (!Fast) return CursorGetBits(&l->Bc, n);
    if (!WideCursor && l->Bc.Count < n) CursorRefill(&l->Bc, Bits.Block, &l->InPos);
    return CursorTake(&l->Bc, n);
}

template <bool Fast>
static inline uint32_t DecodeFixed(Rar15Loop* l, const uint16_t* lookup, int32_t lookupBits) {
    uint32_t e = lookup[Peek<Fast>(l, lookupBits)];
    Skip<Fast>(l, (int32_t)(e & 15));
    return e >> 4;
}

// A symbol that indexes a 256-entry table: the rank codes' symbol 256 has
// no entry there.
static inline uint32_t TableIndex(uint32_t s) {
    if (__builtin_expect(s > 255, 0)) RaiseAbort(AbortDamaged);
    return s;
}

template <bool Fast>
static inline void PutLiteral(Rar15Loop* l, uint8_t b) {
    if (Fast) Window[l->Win.Pos++] = b;
    else CursorPutByte(&l->Bc, &l->Win, b);
}

// Every copy is exact, byte for byte as CopyMatch: a match may come from
// nearly the whole ring back (a distance a RAR 2.0 entry of the same solid
// archive left in the history), so no byte past the match may change.
template <bool Fast>
static inline void CopyItem(Rar15Loop* l, int32_t distance, int32_t length) {
    if (!Fast) {
        CursorCopyMatch(&l->Bc, &l->Win, distance, length, false);
        return;
    }
    // The destination reaches neither the chunk's end nor, with the word
    // beyond it, the ring's.  A source at least a word behind that does not
    // wrap is copied in words, and the word written past the match is put
    // back as it was; everything else goes byte by byte in ascending order,
    // the source wrapping at the ring's end.
    uint8_t* const win = Window;
    uint8_t* d = win + l->Win.Pos;
    if (__builtin_expect(distance >= 8 && distance <= l->Win.Pos, 1)) {
        uint8_t tail[8];
        Copy8(tail, d + length);
        CopyWordsPast(d, d - distance, length);
        Copy8(d + length, tail);
    } else {
        const int32_t mask = Out.RingMask;
        int32_t from = l->Win.Pos - distance;
        for (int32_t i = 0; i < length; i++) d[i] = win[(from + i) & mask];
    }
    l->Win.Pos += length;
}

static inline void PushDistance(int32_t distance) {
    MatchHistory.OldDistances[MatchHistory.OldDistanceIndex] = distance;
    MatchHistory.OldDistanceIndex = (MatchHistory.OldDistanceIndex + 1) & 3;
}

// A new match: into the ring, remembered for repeats, copied.
template <bool Fast>
static inline void NewMatch(Rar15Loop* l, int32_t distance, int32_t length) {
    PushDistance(distance);
    MatchHistory.LastDistance = distance;
    MatchHistory.LastLength = length;
    CopyItem<Fast>(l, distance, length);
}

template <bool Fast>
static inline void ReadFlagByte(Rar15Loop* l) {
    uint32_t r = TableIndex(DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10));
    Rar15.FlagBits = UseRank(Rar15.FlagRanks, Rar15.FlagNextSlot, r, RankReorderAbove);
}

// The next flag, most significant first; a new flag byte when the current
// one is used up.
template <bool Fast>
static inline uint32_t TakeFlag(Rar15Loop* l) {
    if (--Rar15.FlagBitsLeft < 0) {
        ReadFlagByte<Fast>(l);
        Rar15.FlagBitsLeft = 7;
    }
    uint32_t flag = (Rar15.FlagBits >> 7) & 1;
    Rar15.FlagBits <<= 1;
    return flag;
}

// In LiteralMode symbol 0 escapes: a bit 1 ends the mode, a bit 0 starts a
// match of 3 or 4 bytes that leaves every table, average and the history
// alone.
template <bool Fast>
static inline void DecodeLiteral(Rar15Loop* l) {
    uint32_t average = Rar15.LiteralAverage;
    uint32_t s;
    if (average > 0x75FF) s = DecodeFixed<Fast>(l, Rar15Codes.Rank4, 10);
    else if (average > 0x5DFF) s = DecodeFixed<Fast>(l, Rar15Codes.Rank3, 10);
    else if (average > 0x35FF) s = DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10);
    else if (average > 0x0DFF) s = DecodeFixed<Fast>(l, Rar15Codes.Rank1, 12);
    else s = DecodeFixed<Fast>(l, Rar15Codes.Rank0, 12);
    uint32_t rank;
    if (Rar15.LiteralMode) {
        if (s == 0) {
            if (Get<Fast>(l, 1)) {
                Rar15.LiteralRun = 0;
                Rar15.LiteralMode = 0;
                return;
            }
            int32_t length = 3 + (int32_t)Get<Fast>(l, 1);
            int32_t r = (int32_t)DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10);
            CopyItem<Fast>(l, r * 32 + (int32_t)Get<Fast>(l, 5), length);
            return;
        }
        rank = s - 1;
    } else {
        rank = TableIndex(s);
        // Only after the last flag of a flag byte.
        if (Rar15.LiteralRun >= 16 && Rar15.FlagBitsLeft == 0) Rar15.LiteralMode = 1;
        Rar15.LiteralRun++;
    }
    average += rank;
    Rar15.LiteralAverage = average - (average >> 8);
    Rar15.LiteralWeight += 16;
    if (Rar15.LiteralWeight > 255) {
        Rar15.LongMatchWeight >>= 1;
        Rar15.LiteralWeight = 0x90;
    }
    PutLiteral<Fast>(l, (uint8_t)UseRank(Rar15.LiteralRanks, Rar15.LiteralNextSlot, rank, LiteralReorderAbove));
}

// Symbols 0-8: a new match of 2 to 10 bytes, its distance by rank; 9: the
// last match again; 10-13: one of the four last distances with a coded
// length (10 with length code 255 switches the short code set instead);
// 14, in set 1 only: a far match from 0x8000 on.  After two repeats every
// short match starts with a bit that, when 1, repeats once more.
template <bool Fast>
static inline void DecodeShortMatch(Rar15Loop* l) {
    Rar15.LiteralRun = 0;
    if (Rar15.RepeatCount == 2) {
        if (Get<Fast>(l, 1)) {
            CopyItem<Fast>(l, MatchHistory.LastDistance, MatchHistory.LastLength);
            return;
        }
        Rar15.RepeatCount = 0;
    }
    const uint16_t* code = Rar15Codes.Short[Rar15.ShortCodeSet * 2 + (Rar15.ShortLengthAverage >= 37)];
    uint32_t s = DecodeFixed<Fast>(l, code, 8);
    if (s <= 8) {
        uint32_t average = Rar15.ShortLengthAverage + s;
        Rar15.ShortLengthAverage = average - (average >> 4);
        Rar15.RepeatCount = 0;
        uint32_t r = TableIndex(DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10));
        uint8_t* ranks = Rar15.ShortDistanceRanks;
        uint32_t d = ranks[r];
        if (r > 0) {
            ranks[r] = ranks[r - 1];
            ranks[r - 1] = (uint8_t)d;
        }
        NewMatch<Fast>(l, (int32_t)d + 1, (int32_t)s + 2);
        return;
    }
    if (s == 9) {
        Rar15.RepeatCount++;
        CopyItem<Fast>(l, MatchHistory.LastDistance, MatchHistory.LastLength);
        return;
    }
    Rar15.RepeatCount = 0;
    if (s == 14) {
        // Not pushed into the ring.
        int32_t length = (int32_t)DecodeFixed<Fast>(l, Rar15Codes.Length2, 12) + 5;
        int32_t distance = 0x8000 + (int32_t)Get<Fast>(l, 15);
        MatchHistory.LastLength = length;
        MatchHistory.LastDistance = distance;
        CopyItem<Fast>(l, distance, length);
        return;
    }
    int32_t distance = MatchHistory.OldDistances[(MatchHistory.OldDistanceIndex - (int32_t)(s - 9)) & 3];
    int32_t length = (int32_t)DecodeFixed<Fast>(l, Rar15Codes.Length1, 12) + 2;
    if (length == 257 && s == 10) {
        Rar15.ShortCodeSet ^= 1;
        return;
    }
    length += (distance > 256) + (distance >= (int32_t)Rar15.DistanceThreshold);
    NewMatch<Fast>(l, distance, length);
}

template <bool Fast>
static inline void DecodeLongMatch(Rar15Loop* l) {
    Rar15.LiteralRun = 0;
    Rar15.LongMatchWeight += 16;
    if (Rar15.LongMatchWeight > 255) {
        Rar15.LiteralWeight >>= 1;
        Rar15.LongMatchWeight = 0x90;
    }
    uint32_t lengthAverage = Rar15.LongLengthAverage;
    uint32_t c;
    if (lengthAverage >= 122) {
        c = DecodeFixed<Fast>(l, Rar15Codes.Length2, 12);
    } else if (lengthAverage >= 64) {
        c = DecodeFixed<Fast>(l, Rar15Codes.Length1, 12);
    } else {
        // Unary: the zeros before the first 1 of the next 8 bits; eight
        // zeros introduce an 8-bit length code instead.
        uint32_t b = Peek<Fast>(l, 16);
        if (b >= 0x100) {
            c = (uint32_t)__builtin_clz(b) - 16;
            Skip<Fast>(l, (int32_t)c + 1);
        } else {
            c = b;
            Skip<Fast>(l, 16);
        }
    }
    uint32_t average = lengthAverage + c;
    Rar15.LongLengthAverage = average - (average >> 5);

    uint32_t distanceAverage = Rar15.DistanceAverage;
    uint32_t r;
    if (distanceAverage > 0x28FF) r = DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10);
    else if (distanceAverage > 0x6FF) r = DecodeFixed<Fast>(l, Rar15Codes.Rank1, 12);
    else r = DecodeFixed<Fast>(l, Rar15Codes.Rank0, 12);
    distanceAverage += r;
    Rar15.DistanceAverage = distanceAverage - (distanceAverage >> 8);
    uint32_t high = UseRank(Rar15.DistanceRanks, Rar15.DistanceNextSlot, TableIndex(r), RankReorderAbove);
    int32_t distance = (int32_t)(high * 128 + Get<Fast>(l, 7));

    uint32_t score = Rar15.NearMatchScore;
    int32_t threshold = (int32_t)Rar15.DistanceThreshold;
    if (c != 1 && c != 4) {
        if (c == 0 && distance <= threshold) Rar15.NearMatchScore = (score + 1) - ((score + 1) >> 8);
        else if (score > 0) Rar15.NearMatchScore = score - 1;
    }
    int32_t length = (int32_t)c + 3 + (distance >= threshold) + (distance <= 256 ? 8 : 0);
    Rar15.DistanceThreshold =
        score > 0xB0 || (Rar15.LiteralAverage >= 0x2A00 && lengthAverage < 64) ? 0x7F00 : 0x2001;
    NewMatch<Fast>(l, distance, length);
}

// Flag 1 stands for the item the weights favour (a long match when the
// long-match weight is above the literal weight, else a literal), flags
// 0 then 1 for the other one, flags 0 then 0 for a short match.
template <bool Fast>
static inline void DecodeItem(Rar15Loop* l) {
    if (Rar15.LiteralMode) {
        DecodeLiteral<Fast>(l);
        return;
    }
    bool longFavoured = Rar15.LongMatchWeight > Rar15.LiteralWeight;
    if (TakeFlag<Fast>(l)) {
        if (longFavoured) DecodeLongMatch<Fast>(l);
        else DecodeLiteral<Fast>(l);
    } else if (TakeFlag<Fast>(l)) {
        if (longFavoured) DecodeLiteral<Fast>(l);
        else DecodeLongMatch<Fast>(l);
    } else {
        DecodeShortMatch<Fast>(l);
    }
}

// Items of the fast kind while the chunk and the block allow them.
static void FastItems(Rar15Loop* l) {
    const int32_t reserve = WideCursor ? 0 : 16;
    l->InPos = Bits.BlockPos;
    const int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord) - reserve;
    while (l->Win.ChunkEnd - l->Win.Pos >= Rar15MaxItemOutput + 8 && l->InPos <= inLimit) {
        if (WideCursor) CursorRefill(&l->Bc, Bits.Block, &l->InPos);
        DecodeItem<true>(l);
    }
    Bits.BlockPos = l->InPos;
}

// No end test of its own: the output window ends the entry once UNP_SIZE
// bytes are out.  Only the archive's solid flag decides whether the state
// and the window carry over.
void UnpackRar15(const EntryInfo* entry) {
    int keep = (ArchiveFlags & RarSolidArchive) != 0;
    ResetRar15State(keep);
    StartOutputWindow(entry->UnpackedSize, true, keep ? Out.ChunkStart : 0);
    Rar15Loop l;
    LoadCursor(&l.Bc);
    LoadWindowCursor(&l.Win);
    ReadFlagByte<false>(&l);
    Rar15.FlagBitsLeft = 8;
    for (;;) {
        FastItems(&l);
        DecodeItem<false>(&l);
    }
}
