// The RAR 1.5 decoder: the rank tables and the item loop (the fixed codes
// are built by rar15_codes.cpp).
#include "rar/unpack_rar15.h"

#include "rar/match_history.h"
#include "rar/rar_blocks.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

Rar15State Rar15;

enum {
    Rar15WindowBytes = 1 << 20,
    Rar15FreshZeroBytes = 65536,
    // The longest output of one item: a long match of length code 255 with
    // both bonuses (255 + 3 + 1 + 8); a repeat of the last match of a RAR
    // 2.0 entry before it in a solid archive is at most 260.
    Rar15MaxItemOutput = 267,
    // Literals reorder their table past class 160, the others at 255.
    LiteralReorderAbove = 160,
    RankReorderAbove = 254
};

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
// are written once for two kinds of bit access.  The general kind checks
// everything, exactly as the bit reader and the output window do.  The
// fast kind, with a 64-bit bit buffer only, runs while the chunk has room
// for the longest item and the block holds the packed bytes of a whole
// item: then no item needs a flush, a block read or a check for the end of
// the data, and one top-up of the cursor from the block per item suffices
// (an item takes at most 46 bits, a flag byte's 10 included, and no lookup
// peeks past the 56 bits a top-up leaves).  With a 32-bit buffer (the
// stubs) every code would need its own top-up, which is what the general
// kind does, so there the decoder is the general kind alone.

// The state is reached through pointers: in the stubs, fields near the
// start of a record take shorter instructions than absolute addresses.
struct Rar15Loop {
    BitCursor Bc;
    WindowCursor Win;
    int32_t InPos;  // fast kind: the block position
    Rar15State* State;
    MatchHistoryState* History;
};

static constexpr bool WideCursor = BitWordBits >= 64;

// The next n (<= 16) bits; past the end of the packed data the missing
// bits read as zeros.
template <bool Fast>
static inline uint32_t Peek(Rar15Loop* l, int32_t n) {
    if (!Fast && l->Bc.Count < n && !CursorFill(&l->Bc, n)) {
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
    return Fast ? CursorTake(&l->Bc, n) : CursorGetBits(&l->Bc, n);
}

// The general kind's decoding of a fixed-code symbol, out of line: it is
// the rare path where the fast kind exists, and keeps the stubs small.
__attribute__((noinline)) static uint32_t DecodeFixedChecked(Rar15Loop* l, const uint16_t* lookup,
                                                             int32_t lookupBits) {
    uint32_t e = lookup[Peek<false>(l, lookupBits)];
    Skip<false>(l, (int32_t)(e & 15));
    return e >> 4;
}

template <bool Fast>
static inline uint32_t DecodeFixed(Rar15Loop* l, const uint16_t* lookup, int32_t lookupBits) {
    if (!Fast) return DecodeFixedChecked(l, lookup, lookupBits);
    uint32_t e = lookup[CursorPeek(&l->Bc, lookupBits)];
    CursorSkip(&l->Bc, (int32_t)(e & 15));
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

// Every copy is exact, byte for byte as CopyMatch: a match may read the
// bytes ahead of the write position - at distance 0 (an old distance no
// match has filled, or a long match of distance rank value and low bits 0)
// it copies those at the write position onto themselves, and from a
// distance that a RAR 2.0 entry of the same solid archive left in the
// history it may come from nearly the whole ring back - so no byte past
// the match may change.
template <bool Fast>
static inline void CopyItem(Rar15Loop* l, int32_t distance, int32_t length) {
    if (!Fast) {
        // The output window's own copy: the general kind is the rare path
        // where the fast kind exists, and the stubs stay small.
        Out.WinPos = l->Win.Pos;
        SaveCursor(&l->Bc);
        CopyMatch(distance, length);
        LoadCursor(&l->Bc);
        LoadWindowCursor(&l->Win);
        return;
    }
    // The destination reaches neither the chunk's end nor, with the word
    // beyond it, the ring's (the fast steps' bound).
    l->Win.Pos = CopyMatchInRoom(Window, l->Win.Pos, distance, length, Out.RingMask);
}

static inline void PushDistance(MatchHistoryState* h, int32_t distance) {
    h->OldDistances[h->OldDistanceIndex] = distance;
    h->OldDistanceIndex = (h->OldDistanceIndex + 1) & 3;
}

// A new match: into the ring, remembered for repeats, copied.
template <bool Fast>
static inline void NewMatch(Rar15Loop* l, int32_t distance, int32_t length) {
    MatchHistoryState* const h = l->History;
    PushDistance(h, distance);
    h->LastDistance = distance;
    h->LastLength = length;
    CopyItem<Fast>(l, distance, length);
}

template <bool Fast>
static inline void ReadFlagByte(Rar15Loop* l) {
    Rar15State* const st = l->State;
    uint32_t r = TableIndex(DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10));
    st->FlagBits = UseRank(st->FlagRanks, st->FlagNextSlot, r, RankReorderAbove);
}

// The next flag, most significant first; a new flag byte when the current
// one is used up.
template <bool Fast>
static inline uint32_t TakeFlag(Rar15Loop* l) {
    Rar15State* const st = l->State;
    if (--st->FlagBitsLeft < 0) {
        ReadFlagByte<Fast>(l);
        st->FlagBitsLeft = 7;
    }
    uint32_t flag = (st->FlagBits >> 7) & 1;
    st->FlagBits <<= 1;
    return flag;
}

// In LiteralMode symbol 0 escapes: a bit 1 ends the mode, a bit 0 starts a
// match of 3 or 4 bytes that leaves every table, average and the history
// alone.
template <bool Fast>
static inline void DecodeLiteral(Rar15Loop* l) {
    Rar15State* const st = l->State;
    uint32_t average = st->LiteralAverage;
    const uint16_t* code = Rar15Codes.Rank4;
    int32_t lookupBits = 10;
    if (average <= 0x75FF) code = Rar15Codes.Rank3;
    if (average <= 0x5DFF) code = Rar15Codes.Rank2;
    if (average <= 0x35FF) {
        lookupBits = 12;
        code = average > 0x0DFF ? Rar15Codes.Rank1 : Rar15Codes.Rank0;
    }
    uint32_t s = DecodeFixed<Fast>(l, code, lookupBits);
    uint32_t rank;
    if (st->LiteralMode) {
        if (s == 0) {
            if (Get<Fast>(l, 1)) {
                st->LiteralRun = 0;
                st->LiteralMode = 0;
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
        if (st->LiteralRun >= 16 && st->FlagBitsLeft == 0) st->LiteralMode = 1;
        st->LiteralRun++;
    }
    average += rank;
    st->LiteralAverage = average - (average >> 8);
    st->LiteralWeight += 16;
    if (st->LiteralWeight > 255) {
        st->LongMatchWeight >>= 1;
        st->LiteralWeight = 0x90;
    }
    PutLiteral<Fast>(l, (uint8_t)UseRank(st->LiteralRanks, st->LiteralNextSlot, rank, LiteralReorderAbove));
}

// Symbols 0-8: a new match of 2 to 10 bytes, its distance by rank; 9: the
// last match again; 10-13: one of the four last distances with a coded
// length (10 with length code 255 switches the short code set instead);
// 14, in set 1 only: a far match from 0x8000 on.  After two repeats every
// short match starts with a bit that, when 1, repeats once more.
template <bool Fast>
static inline void DecodeShortMatch(Rar15Loop* l) {
    Rar15State* const st = l->State;
    MatchHistoryState* const h = l->History;
    st->LiteralRun = 0;
    if (st->RepeatCount == 2) {
        if (Get<Fast>(l, 1)) {
            CopyItem<Fast>(l, h->LastDistance, h->LastLength);
            return;
        }
        st->RepeatCount = 0;
    }
    const uint16_t* code = Rar15Codes.Short[st->ShortCodeSet * 2 + (st->ShortLengthAverage >= 37)];
    uint32_t s = DecodeFixed<Fast>(l, code, 8);
    if (s <= 8) {
        uint32_t average = st->ShortLengthAverage + s;
        st->ShortLengthAverage = average - (average >> 4);
        st->RepeatCount = 0;
        uint32_t r = TableIndex(DecodeFixed<Fast>(l, Rar15Codes.Rank2, 10));
        uint8_t* ranks = st->ShortDistanceRanks;
        uint32_t d = ranks[r];
        if (r > 0) {
            ranks[r] = ranks[r - 1];
            ranks[r - 1] = (uint8_t)d;
        }
        NewMatch<Fast>(l, (int32_t)d + 1, (int32_t)s + 2);
        return;
    }
    if (s == 9) {
        st->RepeatCount++;
        CopyItem<Fast>(l, h->LastDistance, h->LastLength);
        return;
    }
    st->RepeatCount = 0;
    if (s == 14) {
        // Not pushed into the ring.
        int32_t length = (int32_t)DecodeFixed<Fast>(l, Rar15Codes.Length2, 12) + 5;
        int32_t distance = 0x8000 + (int32_t)Get<Fast>(l, 15);
        h->LastLength = length;
        h->LastDistance = distance;
        CopyItem<Fast>(l, distance, length);
        return;
    }
    int32_t distance = h->OldDistances[(h->OldDistanceIndex - (int32_t)(s - 9)) & 3];
    int32_t length = (int32_t)DecodeFixed<Fast>(l, Rar15Codes.Length1, 12) + 2;
    if (length == 257 && s == 10) {
        st->ShortCodeSet ^= 1;
        return;
    }
    length += (distance > 256) + (distance >= (int32_t)st->DistanceThreshold);
    NewMatch<Fast>(l, distance, length);
}

template <bool Fast>
static inline void DecodeLongMatch(Rar15Loop* l) {
    Rar15State* const st = l->State;
    st->LiteralRun = 0;
    st->LongMatchWeight += 16;
    if (st->LongMatchWeight > 255) {
        st->LiteralWeight >>= 1;
        st->LongMatchWeight = 0x90;
    }
    uint32_t lengthAverage = st->LongLengthAverage;
    uint32_t c;
    if (lengthAverage >= 64) {
        c = DecodeFixed<Fast>(l, lengthAverage >= 122 ? Rar15Codes.Length2 : Rar15Codes.Length1, 12);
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
    st->LongLengthAverage = average - (average >> 5);

    uint32_t distanceAverage = st->DistanceAverage;
    const uint16_t* code = Rar15Codes.Rank2;
    int32_t lookupBits = 10;
    if (distanceAverage <= 0x28FF) {
        lookupBits = 12;
        code = distanceAverage > 0x6FF ? Rar15Codes.Rank1 : Rar15Codes.Rank0;
    }
    uint32_t r = DecodeFixed<Fast>(l, code, lookupBits);
    distanceAverage += r;
    st->DistanceAverage = distanceAverage - (distanceAverage >> 8);
    uint32_t high = UseRank(st->DistanceRanks, st->DistanceNextSlot, TableIndex(r), RankReorderAbove);
    int32_t distance = (int32_t)(high * 128 + Get<Fast>(l, 7));

    uint32_t score = st->NearMatchScore;
    int32_t threshold = (int32_t)st->DistanceThreshold;
    // Selections rather than branches: the outcomes follow the data.
    uint32_t near = (score + 1) - ((score + 1) >> 8);
    uint32_t far = score - (score > 0);
    uint32_t next = c == 0 && distance <= threshold ? near : far;
    st->NearMatchScore = c == 1 || c == 4 ? score : next;
    int32_t length = (int32_t)c + 3 + (distance >= threshold) + ((distance <= 256) << 3);
    bool farThreshold = (score > 0xB0) | ((st->LiteralAverage >= 0x2A00) & (lengthAverage < 64));
    st->DistanceThreshold = farThreshold ? 0x7F00 : 0x2001;
    NewMatch<Fast>(l, distance, length);
}

// Flag 1 stands for the item the weights favour (a long match when the
// long-match weight is above the literal weight, else a literal), flags
// 0 then 1 for the other one, flags 0 then 0 for a short match.
template <bool Fast>
static inline void DecodeItem(Rar15Loop* l) {
    Rar15State* const st = l->State;
    if (st->LiteralMode) {
        DecodeLiteral<Fast>(l);
        return;
    }
    bool longFavoured = st->LongMatchWeight > st->LiteralWeight;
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

// Items of the fast kind while the chunk and the block allow them, with
// every step inlined: no calls in the per-item path.
__attribute__((flatten)) static void FastItems(Rar15Loop* l) {
    l->InPos = Bits.BlockPos;
    const int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
    while (l->Win.ChunkEnd - l->Win.Pos >= Rar15MaxItemOutput + 8 && l->InPos <= inLimit) {
        CursorRefill(&l->Bc, Bits.Block, &l->InPos);
        DecodeItem<true>(l);
    }
    Bits.BlockPos = l->InPos;
}

// The output window ends the entry once UNP_SIZE bytes are out, with the
// end test it runs itself (StartOutputWindow's endSignal true): the
// decoder has no end mark of its own.  Only the archive's solid flag
// decides whether the state and the window carry over.
void UnpackRar15(const EntryInfo* entry) {
    int keep = (ArchiveFlags & RarSolidArchive) != 0;
    ResetRar15State(keep);
    StartOutputWindow(entry->UnpackedSize, true, keep ? Out.ChunkStart : 0);
    Rar15Loop l;
    l.State = &Rar15;
    l.History = &MatchHistory;
    LoadCursor(&l.Bc);
    LoadWindowCursor(&l.Win);
    ReadFlagByte<false>(&l);
    Rar15.FlagBitsLeft = 8;
    for (;;) {
        if constexpr (WideCursor) FastItems(&l);
        DecodeItem<false>(&l);
    }
}
