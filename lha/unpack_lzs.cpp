// -lzs- and -lz5-: plain LZSS.  A match names an absolute position in the
// format's ring (2,048 or 4,096 bytes) and a length.  The ring lives in the
// 64 KiB window: the next output byte has ring position
// (WinPos + R - F) mod R, F being the longest match, and the ring's initial
// content sits just before window position 0.
#include "lha/lha_decoders.h"
#include "lha/match_copy.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

enum {
    LzsRing = 2048,
    LzsLongest = 17,
    Lz5Ring = 4096,
    Lz5Longest = 18
};

// The distance back from the next output byte (at winPos) to ring
// position p.  A position naming the next output byte itself gives 0; a
// ring of R bytes still holds there the byte written R bytes ago (or the
// initial content), so that is what the match copies: distance R.
static inline int32_t RingDistance(int32_t winPos, int32_t p, int32_t ring, int32_t longest) {
    int32_t d = (winPos - p - longest) & (ring - 1);
    return d ? d : ring;
}

// One -lzs- item through the bit reader and the output window themselves.
__attribute__((noinline)) static void PlainLzsItem(void) {
    if (GetBits(1)) {
        PutByte((uint8_t)GetBits(8));
        return;
    }
    int32_t p = (int32_t)GetBits(11);
    int32_t length = (int32_t)GetBits(4) + 2;
    CopyMatch(RingDistance(Out.WinPos, p, LzsRing, LzsLongest), length);
}

// The two kinds of step of the -lzs- fast path, at out, a whole ring or
// more into the window.  Each returns the output position after its items
// and adds 9 for each literal to *literalBits9.  Nothing in them branches
// on the flag bits, which data of many short items mispredicts: literal
// bytes are stored in any case, and the match, or the next step,
// overwrites those that were none; where no match follows, the match is
// one of 0 bytes.
//
// LzsFastStep takes up to four literals, then a match unless there were
// four, from the at least 52 bits at the top of the cursor: the flags of
// the literals give their count k (a literal takes 9 bits, so the first
// match flag stands at bit 9k), and all four literal bytes go out in one
// store.  LzsFastPair takes a literal, a match, or a literal and a match,
// from the at least 25 bits there: two of them take no more bits than one
// LzsFastStep, and data of few literals needs fewer of them.

// The end of a step: the match at out from the bits at the top of m when
// match is all ones (otherwise a copy of 0 bytes), after literalBits bits
// of literals.  Only a match from less than a word back takes the whole
// match copy.
static inline uint8_t* LzsFastMatch(BitCursor* bc, uint8_t* win, uint8_t* out, uint64_t m,
                                    int32_t literalBits, intptr_t match) {
    // Hidden from the optimiser, which would otherwise bring the branch back.
    __asm__("" : "+r"(match));
    intptr_t p = (intptr_t)(m >> 52);  // its flag bit above drops out of the ring mask
    intptr_t length = (intptr_t)((m >> 48) & 15) + 2;
    // RingDistance without its branch.
    intptr_t distance = ((out - win - p - LzsLongest - 1) & (LzsRing - 1)) + 1;
    if (__builtin_expect(((distance - 8) & match) < 0, 0)) {
        CursorSkip(bc, literalBits + 16);
        int32_t pos = (int32_t)(out - win);
        return win + CopyLhaMatch(win, pos, (int32_t)distance, (int32_t)length, false);
    }
    CursorSkip(bc, literalBits + (16 & (int32_t)match));
    return CopyLhaWords(out, out - distance, (int32_t)(length & match), false);
}

static inline uint8_t* LzsFastStep(BitCursor* bc, uint8_t* win, uint8_t* out,
                                   int32_t* literalBits9) {
    const uint64_t flags = (uint64_t)0x8040201 << 36;  // bits 0, 9, 18, 27 from the top
    uint64_t b = (uint64_t)bc->Buf;
    int32_t literalBits = __builtin_clzll((~b & flags) | (uint64_t)1 << 27);  // 9k
    uint32_t bytes = (uint32_t)((b >> 55) & 0xFF) | (uint32_t)((b >> 38) & 0xFF00) |
                     (uint32_t)((b >> 21) & 0xFF0000) | (uint32_t)((b >> 4) & 0xFF000000);
    __builtin_memcpy(out, &bytes, 4);
    *literalBits9 += literalBits;
    intptr_t match = (intptr_t)(literalBits - 36) >> 31;  // all ones when a match follows
    return LzsFastMatch(bc, win, out + (literalBits >> 3), b << literalBits, literalBits, match);
}

static inline uint8_t* LzsFastPair(BitCursor* bc, uint8_t* win, uint8_t* out,
                                   int32_t* literalBits9) {
    uint64_t b = (uint64_t)bc->Buf;
    intptr_t literal = (intptr_t)((int64_t)b >> 63);  // all ones for a literal
    int32_t literalBits = 9 & (int32_t)literal;
    *out = (uint8_t)(b >> 55);
    *literalBits9 += literalBits;
    uint64_t m = b << literalBits;
    intptr_t match = ~(intptr_t)((int64_t)m >> 63);  // all ones when a match follows
    return LzsFastMatch(bc, win, out - literal, m, literalBits, match);
}

// The fast path's loop, one copy for each kind of step (Pairs: two
// LzsFastPair a refill, else one LzsFastStep): from out while the
// block holds a whole word at *inPos for the refill (which leaves at least
// 56 bits in the cursor) and out is at most outLimit; each returns the
// output position reached and adds 9 for each literal to *literalBits9.
// Out of line, each with its own registers; they are called once a block
// or chunk.
template <bool Pairs>
__attribute__((noinline)) static uint8_t* LzsFastLoop(BitCursor* cursor, int32_t* inPos,
                                                      uint8_t* out, const uint8_t* outLimit,
                                                      int32_t* literalBits9) {
    uint8_t* const win = Window;
    const int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
    BitCursor bc = *cursor;
    int32_t in = *inPos, literals = 0;
    while (in <= inLimit && out <= outLimit) {
        CursorRefill(&bc, Bits.Block, &in);
        if (Pairs) {
            out = LzsFastPair(&bc, win, out, &literals);
            out = LzsFastPair(&bc, win, out, &literals);
        } else {
            out = LzsFastStep(&bc, win, out, &literals);
        }
    }
    *cursor = bc;
    *inPos = in;
    *literalBits9 += literals;
    return out;
}

// The stubs' form of the fast path (32-bit buffer): one item a refill,
// which leaves at least 24 bits in the cursor where an item takes at most
// 16, from out while the block holds a whole word at *inPos and out is at
// most outLimit; returns the output position reached.  From a whole ring
// into the window on, so every match source lies inside it.  Out of line,
// with its own registers; it is called once a block or chunk.
__attribute__((noinline)) static uint8_t* LzsNarrowLoop(BitCursor* cursor, int32_t* inPos, uint8_t* out,
                                                        const uint8_t* outLimit) {
    uint8_t* const win = Window;
    const int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
    BitCursor bc = *cursor;
    int32_t in = *inPos;
    while (in <= inLimit && out <= outLimit) {
        if (bc.Count < 16) CursorRefillInLoop(&bc, Bits.Block, &in);
        BitWord b = bc.Buf;
        if (b >> (BitWordBits - 1)) {
            *out++ = (uint8_t)(b >> (BitWordBits - 9));
            CursorSkip(&bc, 9);
            continue;
        }
        int32_t p = (int32_t)(b >> (BitWordBits - 12)) & (LzsRing - 1);
        int32_t length = ((int32_t)(b >> (BitWordBits - 16)) & 15) + 2;
        CursorSkip(&bc, 16);
        int32_t distance = RingDistance((int32_t)(out - win), p, LzsRing, LzsLongest);
        if (distance >= 8) out = CopyLhaWords(out, out - distance, length, false);
        else out = CopyLhaBytes(win, out, distance, length);
    }
    *cursor = bc;
    *inPos = in;
    return out;
}

// -lzs-: one flag bit per item; 1 is a literal byte (8 bits), 0 a match of
// an 11-bit ring position and a 4-bit length of 2 to 17.  The ring starts
// as spaces.
//
// With a 64-bit buffer most items take the fast path, from a whole ring
// into the window on, so that every match source lies inside it, while
// the chunk has room for the longest step plus the copy's overrun.  Its
// kind of step follows the data: LzsFastStep where a quarter or more of
// the output was literals since the last choice (made after each 4,096
// bytes or more of the fast path), LzsFastPair otherwise; with the stubs'
// 32 bits LzsNarrowLoop takes one item a refill.  The first items of each
// pass through the window and the last bytes of a chunk or of a block of
// packed data go one at a time.
void UnpackLzs(const EntryInfo* entry) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    for (int32_t i = LhaWindowSize - LzsRing; i < LhaWindowSize; i++) Window[i] = ' ';
    BitCursor bc;
    LoadCursor(&bc);
    WindowCursor w;
    LoadWindowCursor(&w);
    uint8_t* const win = Window;
    // The fast path's literals (9 each) and output since the last choice of
    // its kind of step.
    int32_t literalBits9 = 0, made = 0;
    bool manyLiterals = true;
    for (;;) {
        if (BitWordBits < 64 && w.Pos >= LzsRing) {
            int32_t inPos = Bits.BlockPos;
            uint8_t* out = LzsNarrowLoop(&bc, &inPos, win + w.Pos,
                                         win + w.ChunkEnd - MatchCopyOverrun - LzsLongest);
            Bits.BlockPos = inPos;
            w.Pos = (int32_t)(out - win);
        }
        if (BitWordBits >= 64 && w.Pos >= LzsRing) {
            if (made >= 4096) {
                manyLiterals = literalBits9 * 4 >= made * 9;  // a quarter literals or more
                literalBits9 = made = 0;
            }
            int32_t inPos = Bits.BlockPos;
            uint8_t* out = win + w.Pos;
            // Room for the longest step: three literals and a match, or
            // two literals and two matches.
            const uint8_t* room = win + w.ChunkEnd - MatchCopyOverrun;
            if (manyLiterals)
                out = LzsFastLoop<false>(&bc, &inPos, out, room - (3 + LzsLongest), &literalBits9);
            else
                out = LzsFastLoop<true>(&bc, &inPos, out, room - 2 * (1 + LzsLongest), &literalBits9);
            Bits.BlockPos = inPos;
            made += (int32_t)(out - win) - w.Pos;
            w.Pos = (int32_t)(out - win);
        }

        // One item from the cursor, which holds the at most 16 bits it
        // takes unless the block is near its end; then the plain way.  The
        // stubs take the plain way for every item the fast path leaves:
        // those of the first ring and at the ends of chunks and blocks.
        if (BitWordBits < 64 || !CursorFillInLoop(&bc, 16)) {
            SaveCursor(&bc);
            Out.WinPos = w.Pos;
            PlainLzsItem();
            LoadCursor(&bc);
            LoadWindowCursor(&w);
            continue;
        }
        BitWord b = bc.Buf;
        if (b >> (BitWordBits - 1)) {
            CursorSkip(&bc, 9);
            CursorPutByte(&bc, &w, (uint8_t)(b >> (BitWordBits - 9)));
            continue;
        }
        int32_t p = (int32_t)(b >> (BitWordBits - 12)) & (LzsRing - 1);
        int32_t length = (int32_t)(b >> (BitWordBits - 16)) & 15;
        CursorSkip(&bc, 16);
        CursorCopyMatch(&bc, &w, RingDistance(w.Pos, p, LzsRing, LzsLongest), length + 2, true);
    }
}

// The -lz5- ring's initial content in window order (ring positions 4,078
// and up, then 0 to 4,077): 18 zero bytes, 13 copies of each byte value,
// the values ascending, then descending, 128 zeros and 110 spaces.  Real
// -lz5- archives expect ring positions 4,078 to 4,095 to start as zeros:
// their first matches may read them (at the start, ring position 4,078
// names the next output byte, which copies the ring byte there).
static void FillLz5Dictionary(void) {
    uint8_t* d = Window + LhaWindowSize - Lz5Ring;
    for (int32_t k = 0; k < 18; k++) *d++ = 0;
    for (int32_t v = 0; v < 256; v++)
        for (int32_t k = 0; k < 13; k++) *d++ = (uint8_t)v;
    for (int32_t v = 0; v < 256; v++) d[v] = d[511 - v] = (uint8_t)v;
    d += 512;
    for (int32_t k = 0; k < 128; k++) *d++ = 0;
    while (d < Window + LhaWindowSize) *d++ = ' ';
}

// One -lz5- group the plain way, through the bit reader and the output
// window themselves: the flag byte, then each item.  Serves where the
// fast path cannot: near the end of a block of packed data or of a chunk.
__attribute__((noinline)) static void PlainLz5Group(void) {
    uint32_t flags = GetBits(8);
    for (int32_t k = 0; k < 8; k++, flags >>= 1) {
        uint32_t b1 = GetBits(8);
        if (flags & 1) {
            PutByte((uint8_t)b1);
        } else {
            uint32_t b2 = GetBits(8);
            int32_t p = (int32_t)(b1 | ((b2 & 0xF0) << 4));
            CopyMatch(RingDistance(Out.WinPos, p, Lz5Ring, Lz5Longest), (int32_t)(b2 & 0x0F) + 3);
        }
    }
}

// -lz5-: a flag byte for each group of eight items, least significant bit
// first; each item's first byte is read before its flag is looked at.  A
// literal is that byte; a match adds a second byte: the ring position's
// low 8 bits come from the first, its high 4 bits from the second's high
// nibble, the length 3 to 18 from its low nibble.
//
// Every field is a whole byte, so the bit buffer only ever holds whole
// bytes of the block, the last ones before the block position.  Most
// groups take the fast path: the buffer's bytes are given back to the
// block and whole groups are read straight from it while it holds the
// longest group (17 bytes) and the chunk has room for the largest output
// (8 matches of 18 bytes, plus the copy's overrun).  Otherwise - the last
// bytes of a block or of a chunk, or a buffer still holding bytes of the
// previous block - one group goes the plain way.
void UnpackLz5(const EntryInfo* entry) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    FillLz5Dictionary();
    const int32_t groupBytes = 17, fastRoom = 8 * Lz5Longest + MatchCopyOverrun;
    uint8_t* const win = Window;
    for (;;) {
        int32_t held = Bits.BitCount >> 3;
        if (held <= Bits.BlockPos) {
            const uint8_t* in = Bits.Block + Bits.BlockPos - held;
            const uint8_t* const inLast = Bits.Block + Bits.BlockLen - groupBytes;
            int32_t pos = Out.WinPos;
            const int32_t posLast = Out.ChunkEnd - fastRoom;
            while (in <= inLast && pos <= posLast) {
                uint32_t flags = *in++;
                for (int32_t k = 0; k < 8; k++, flags >>= 1) {
                    uint32_t b1 = *in++;
                    if (flags & 1) {
                        win[pos++] = (uint8_t)b1;
                        continue;
                    }
                    uint32_t b2 = *in++;
                    int32_t p = (int32_t)(b1 | ((b2 & 0xF0) << 4));
                    pos = CopyLhaMatch(win, pos, RingDistance(pos, p, Lz5Ring, Lz5Longest),
                                       (int32_t)(b2 & 0x0F) + 3, false);
                }
            }
            Bits.BlockPos = (int32_t)(in - Bits.Block);
            Bits.BitBuffer = 0;
            Bits.BitCount = 0;
            Out.WinPos = pos;
        }
        PlainLz5Group();
    }
}
