// -lh4-, -lh5- and -lh6-: LZ77 over the 64 KiB window, coded in blocks that
// each carry three canonical Huffman codes as code-length lists: a pre-code
// for the main code's lengths, the main code (literal bytes and match
// lengths) and the code of the distances' bit counts.
#include "lha/huff_table.h"
#include "lha/lha_decoders.h"
#include "lha/match_copy.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

enum {
    PreSymbols = 19,
    LiteralSymbols = 510,
    Lh5PositionSymbols = 14,
    Lh6PositionSymbols = 17,
    MinMatch = 3,
    LiteralRootBits = HuffMainRootBits,  // the root widths requested for the two codes
    PositionRootBits = 7,
    // A position code in the root and its distance bits: at most 7 + 15.
    MaxPositionTotal = PositionRootBits + Lh6PositionSymbols - 2,
    // A PositionFast word: bits 0-7 the bits of the code and of the
    // distance bits after it together, bits 8-31 a signed base which plus
    // those bits read as one number is the distance.  A code longer than
    // the root has PositionLink: no bits and a base that no distance
    // reaches, so the distance comes out below 1.
    PositionLink = (int32_t)0x80000000u
};

// The tables of the current block.
struct Lh5State {
    int32_t PreTable, PreBits;
    int32_t LiteralTable, LiteralBits;
    int32_t PositionTable, PositionBits;
    int32_t Lengths[LiteralSymbols];
    // The main root as the fast path reads it, always LiteralRootBits wide
    // (9 bits with the stubs' 32-bit bit buffer, 11 with the host's 64-bit
    // one): the table's own root, or LiteralFast where that is narrower or
    // the buffer has 32 bits (see MakeFastRoots); and the position root as
    // the fast path reads it.
    const HuffTable* LiteralRoot;
    HuffTable LiteralFast[1 << LiteralRootBits];
    uint32_t PositionFast[1 << PositionRootBits];
};
static Lh5State Lh5;

// Reads a code-length list for an alphabet of count symbols: the number of
// lengths in countBits bits, then the lengths.  The main code's 510 come
// through the pre-code: symbol 0 is one zero length, 1 a run of 3 to 18
// zeros (4 more bits), 2 a run of 20 to 531 (9 more bits), 3 to 18 the
// lengths 1 to 16.  Every other list is coded directly: each length in 3
// bits, where 7 continues in unary (one more per 1 bit up to a 0 bit), and
// after zeroRunAt lengths (0: never) a 2-bit count of zero lengths follows.
// A number of 0 announces a single symbol in countBits bits, decoded
// without consuming input.  Returns the table and sets *width.  Raises
// AbortDamaged for more lengths than the alphabet, a length above 16, a
// zero run past the alphabet, a single symbol outside it and an invalid
// code (BuildHuffTable).  On the host each list gets its own copy, with
// its count folded in, so that no length asks which list it is in; the
// stubs keep one.
#if SFX_HOST_FORMS
__attribute__((always_inline)) inline
#endif
static int32_t ReadLengths(int32_t count, int32_t countBits, int32_t zeroRunAt, int32_t* width) {
    int32_t n = (int32_t)GetBits(countBits);
    if (n == 0) {
        uint32_t symbol = GetBits(countBits);
        if (symbol >= (uint32_t)count) RaiseAbort(AbortDamaged);
        *width = 0;
        return MakeSingleHuffTable(symbol);
    }
    if (n > count) RaiseAbort(AbortDamaged);
    const bool preCoded = count == LiteralSymbols;  // the main code's alphabet, no other
    int32_t* lengths = Lh5.Lengths;
    // All lengths 0 first: a zero run and the lengths after the n given
    // then only move i on.
    for (int32_t k = 0; k < count; k++) lengths[k] = 0;
    int32_t i = 0;
    while (i < n) {
        int32_t run;
        if (preCoded) {
            int32_t c = (int32_t)DecodeHuff(Lh5.PreTable, Lh5.PreBits);
            if (c >= 3) {
                lengths[i++] = c - 2;
                continue;
            }
            run = c == 0 ? 1 : c == 1 ? (int32_t)GetBits(4) + 3 : (int32_t)GetBits(9) + 20;
        } else {
            int32_t len = (int32_t)GetBits(3);
            if (len == 7) {
                while (GetBits(1)) {
                    if (++len > 16) RaiseAbort(AbortDamaged);
                }
            }
            lengths[i++] = len;
            if (i != zeroRunAt) continue;
            run = (int32_t)GetBits(2);
        }
        // The run may reach past n, never past the alphabet.
        if (run > count - i) RaiseAbort(AbortDamaged);
        i += run;
    }
    *width = preCoded ? LiteralRootBits : 7;
    return BuildHuffTable(lengths, count, width);
}

// Sets up the fast roots from the block's tables.  A root is never wider
// than requested (a complete code of at most 510 or 17 symbols has a code
// of at most 9 or 7 bits), and one that is narrower has no links (its
// longest code fits), so each of its entries is repeated for every index
// that begins with its own.  Width 0 has two equal entries.
//
// A position leaf of k code bits for bit count p has e = p - 1 distance
// bits (none for p < 2) and the distance b + the e bits, b being 1 for
// p = 0, 2 for p = 1 and 2^e + 1 above.  The k + e bits read as one number
// are (code << e) + those bits, and code is the first k bits of the root
// index, so the base b - (code << e) turns that number into the distance
// without masking.  (k + e is at most 22, so the base fits 24 bits.)
static void MakeFastRoots(void) {
    int32_t bits = Lh5.LiteralBits;
    Lh5.LiteralRoot = HuffPool + Lh5.LiteralTable;
    // The stubs copy the root in any case: at a fixed address the loop's
    // lookup needs no register for it, which the 486 has too few of.
    if (bits < LiteralRootBits || BitWordBits < 64) {
        if (bits == 0) bits = 1;
        for (int32_t i = 0; i < (1 << LiteralRootBits); i++)
            Lh5.LiteralFast[i] = Lh5.LiteralRoot[i >> (LiteralRootBits - bits)];
        Lh5.LiteralRoot = Lh5.LiteralFast;
    }
    // With 64 bits one code at a time: a leaf of k bits covers the
    // 2^(7 - k) slots that begin with its code, all with the same word; a
    // link covers one.  (The stubs keep the smaller form, slot by slot.)
    bits = Lh5.PositionBits ? Lh5.PositionBits : 1;
    for (int32_t i = 0; i < (1 << PositionRootBits);) {
        HuffTable e = HuffPool[Lh5.PositionTable + (i >> (PositionRootBits - bits))];
        uint32_t x = PositionLink;
        int32_t run = 1;
        if (!HuffIsLink(e)) {
            int32_t p = (int32_t)HuffSymbol(e), k = HuffBits(e);
            int32_t extra = p > 1 ? p - 1 : 0;
            int32_t base = p > 1 ? (1 << extra) + 1 : p + 1;
            x = (uint32_t)(base - ((i >> (PositionRootBits - k)) << extra)) << 8 | (uint32_t)(k + extra);
            if (BitWordBits >= 64) run = 1 << (PositionRootBits - k);
        }
        do Lh5.PositionFast[i++] = x;
        while (--run != 0);
    }
}

// Block header: the number of main-code symbols (0 means the tables stay in
// force to the end of the entry), then the three lists.  The pool holds only
// the current block's tables.
__attribute__((noinline)) static int32_t StartLh5Block(int32_t positionSymbols,
                                                      int32_t positionCountBits) {
    int32_t size = (int32_t)GetBits(16);
    HuffPoolUsed = 0;
    Lh5.PreTable = ReadLengths(PreSymbols, 5, 3, &Lh5.PreBits);
    Lh5.LiteralTable = ReadLengths(LiteralSymbols, 9, 0, &Lh5.LiteralBits);
    Lh5.PositionTable = ReadLengths(positionSymbols, positionCountBits, 0, &Lh5.PositionBits);
    return size;
}

// Consumes the bits in the low byte of a fast entry e (at most 31): the
// shift takes e whole, which the machine masks to the buffer's width
// anyway, so that the next lookup waits for no extraction.
SFX_LOOP_STEP void FastSkip(BitCursor* bc, uint32_t e) {
    bc->Buf <<= e & (BitWordBits - 1);
    bc->Count -= (int32_t)(e & 0xFF);
}

// CursorTopUp from the fast path's own pointer into the block, at which a
// whole word lies, without widening an index per refill.
SFX_LOOP_STEP void FastRefill(BitCursor* bc, const uint8_t** in) {
    CursorTopUp(bc, *in, in);
}

// The exact steps of a match whose length is known: the position code,
// its distance bits and the copy, each with its own checks.  The fast path
// falls back on it where its own assumptions do not hold; the block
// position is Bits.BlockPos on both sides.
static inline void ExactLh5Match(BitCursor* bc, WindowCursor* w, const HuffCursorTable* positions,
                                 int32_t length, bool lh6) {
    uint32_t p = CursorDecodeHuff(bc, positions);
    if (p > 1) p = CursorGetBits(bc, (int32_t)p - 1) + (1u << (p - 1));
    // lh4 and lh5 reach at most 8,192 bytes back.
    CursorCopyMatch(bc, w, (int32_t)p + 1, length, !lh6);
}

// ExactLh5Match from the fast path, whose window position is out and
// whose block position is in (inEnd the block's end): hands both over and
// takes them back, the block perhaps a new one.
static inline void FastPathExactMatch(BitCursor* bc, WindowCursor* w, uint8_t** out,
                                      const uint8_t** in, const uint8_t** inEnd,
                                      const HuffCursorTable* positions, int32_t length, bool lh6) {
    Bits.BlockPos = (int32_t)(*in - Bits.Block);
    w->Pos = (int32_t)(*out - Window);
    ExactLh5Match(bc, w, positions, length, lh6);
    *out = Window + w->Pos;
    *in = Bits.Block + Bits.BlockPos;
    *inEnd = Bits.Block + Bits.BlockLen;
}

// The fast path's state within a batch of steps: its own copy of the bit
// cursor, whose address no call outside the loop takes, so that it can
// live in registers; the block position and end; the window position; and
// with 64 bits the count of the steps' second symbols.
struct Lh5Batch {
    BitCursor Bc;
    const uint8_t* In;
    const uint8_t* InEnd;
    uint8_t* Out;
    int32_t Pairs;
};

// The rest of a fast step whose main code, a match of length, is consumed:
// the position from the fast root and the copy.  Where the root has a link
// for the position or the copy needs the exact steps, takes those and
// returns false: they may have read the next block, so the batch's bound
// on the input no longer holds and the batch ends.
SFX_LOOP_STEP bool FastLh5Match(Lh5Batch* b, WindowCursor* w, const HuffCursorTable* positions, int32_t length,
                                bool lh6) {
    if (BitWordBits < 64 && b->Bc.Count < MaxPositionTotal) FastRefill(&b->Bc, &b->In);
    uint32_t d = Lh5.PositionFast[(uintptr_t)(b->Bc.Buf >> (BitWordBits - PositionRootBits))];
    int32_t total = (int32_t)(d & 0xFF);
    // (With total 0 the shifted word is 0.)
    int32_t distance = ((int32_t)d >> 8) + (int32_t)((b->Bc.Buf >> 1) >> (BitWordBits - 1 - total));
    FastSkip(&b->Bc, d);
    const uint8_t* from = LhaWordSource(Window, b->Out, distance, length);
    if (__builtin_expect(from != 0, 1)) {
        b->Out = CopyLhaWords(b->Out, from, length, lh6);
    } else if (distance > 0) {
        b->Out = CopyLhaBytes(Window, b->Out, distance, length);
    } else {
        BitCursor bc = b->Bc;
        FastPathExactMatch(&bc, w, &b->Out, &b->In, &b->InEnd, positions, length, lh6);
        b->Bc = bc;
        return false;
    }
    return true;
}

// A literal's root or sub-table entry c: consumes its bits, writes its byte.
SFX_LOOP_STEP void FastLh5Literal(Lh5Batch* b, HuffTable c) {
    FastSkip(&b->Bc, c);
    *b->Out++ = (uint8_t)(c >> 8);
}

// The rest of a fast step whose root entry c is not a literal: a link's
// sub-table entry (a literal goes out at once), or the match.  False when
// the batch ends (FastLh5Match).
SFX_LOOP_STEP bool FastLh5Code(Lh5Batch* b, HuffTable c, WindowCursor* w, const HuffCursorTable* positions,
                               bool lh6) {
    if (__builtin_expect(c & HuffLinkBit, 0)) {
        c = HuffFollowLink(&b->Bc, c);
        if ((int32_t)c < 0) {
            FastLh5Literal(b, c);
            return true;
        }
    }
    FastSkip(&b->Bc, c);
    return FastLh5Match(b, w, positions, (int32_t)(c >> 8 & 0xFF) + MinMatch, lh6);
}

// The stubs' form of a batch (32-bit buffer): n (at least 1) steps of one
// symbol each, which refill from a whole word of the block when the cursor
// holds fewer bits than a code, and again before a position.  Returns the
// steps not started.
SFX_LOOP_STEP int32_t NarrowLh5Steps(Lh5Batch* b, int32_t n, WindowCursor* w, const HuffCursorTable* positions,
                                     bool lh6) {
    do {
        if (b->Bc.Count < 16) FastRefill(&b->Bc, &b->In);
        HuffTable c = Lh5.LiteralFast[(uintptr_t)(b->Bc.Buf >> (BitWordBits - LiteralRootBits))];
        if ((int32_t)c < 0) {  // a literal
            FastLh5Literal(b, c);
            continue;
        }
        if (!FastLh5Code(b, c, w, positions, lh6)) return n - 1;
    } while (--n != 0);
    return 0;
}

// The host's form of a batch (64-bit buffer): n (at least 1) steps, each
// of which refills without a test - the main code's lookup comes first,
// from the at least 12 bits the last refill left, so that the chain from
// one lookup to the next is load, shift, load and does not wait for the
// refill.  After a literal of the 11-bit root the bits suffice for one
// more symbol of the root in the same step, a literal or a match with its
// position; b->Pairs counts those second symbols.  Returns the steps not
// started.
SFX_LOOP_STEP int32_t WideLh5Steps(Lh5Batch* b, int32_t n, WindowCursor* w, const HuffCursorTable* positions,
                                   bool lh6) {
    const HuffTable* const literalRoot = Lh5.LiteralRoot;
    do {
        HuffTable c = literalRoot[(uintptr_t)(b->Bc.Buf >> (BitWordBits - LiteralRootBits))];
        FastRefill(&b->Bc, &b->In);
        if ((int32_t)c < 0) {  // a literal
            FastLh5Literal(b, c);
            // It took at most 11 of the refill's 56 bits: room for the next
            // symbol of the root (at most 11 + 22 bits with its position),
            // which then goes on without a lookup of its own.  A longer
            // code starts the next step.
            c = literalRoot[(uintptr_t)(b->Bc.Buf >> (BitWordBits - LiteralRootBits))];
            if ((int32_t)c < 0) {
                FastLh5Literal(b, c);
                b->Pairs++;
                continue;
            }
            if (c & HuffLinkBit) continue;
            b->Pairs++;
        }
        if (!FastLh5Code(b, c, w, positions, lh6)) return n - 1;
    } while (--n != 0);
    return 0;
}

// Decodes the entry into the window until the output window ends it.  A
// main symbol below 256 is a literal; symbol c above is a match of c - 253
// bytes whose distance is coded as its bit count p (0: distance 1) and,
// for p >= 2, the p - 1 bits below the leading one.  The loop keeps the bit
// cursor and the window position in locals and hands them back before
// anything outside it runs (block header, flush, the general match copy).
//
// Most symbols take the fast path, in batches that surely fit into the
// chunk and into the packed bytes left in the block: the window has room
// for the longest match plus the copy's overrun before the chunk ends, and
// every refill's word lies inside the block, so neither a literal nor a
// match checks room or input of its own.  A batch runs in the stubs' form
// (NarrowLh5Steps) or the host's (WideLh5Steps, whose main root is 11 bits
// wide, HuffMainRootBits, so that few codes need a link).  Everything else
// - the last bytes of a chunk or of a block of packed data, position codes
// longer than the root, the block headers - goes through the exact steps,
// so the result does not depend on the path taken.
//
// With the host's 64-bit buffer the loop is compiled once for lh4/lh5 and
// once for lh6, so that the method's constants are folded into it; the
// stubs' form takes lh6 at run time, in one copy.  The window is already
// set up.
[[noreturn]] __attribute__((always_inline)) static inline void Lh5Loop(bool lh6) {
    int32_t positionSymbols = lh6 ? Lh6PositionSymbols : Lh5PositionSymbols;
    int32_t positionCountBits = lh6 ? 5 : 4;
    const bool wide = BitWordBits >= 64;
    // The most a step of the fast path advances the block position, which
    // bounds a batch by the block's bytes so that no refill checks them.
    // With 64 bits a refill leaves at least 56 bits, a step (a symbol, or a
    // literal of the 11-bit root and the root symbol after it) takes at
    // most 16 + MaxPositionTotal = 38 or 11 + 11 + MaxPositionTotal = 44 of
    // them, leaving at least 12 for the next step's lookup, so the next
    // refill takes at most (63 - 12) / 8 = 6 bytes (the one before a batch
    // at most 7).  With 32 bits a step refills at most twice, before its
    // code and before its position, each time at most (31 - 0) / 8 = 3
    // bytes.
    const int32_t fastBytesPerStep = 6;
    // The most a step writes: with 64 bits a literal and the longest
    // match, with 32 bits the longest match.
    const int32_t fastStepBytes = wide ? 1 + 256 : 256;
    // A step's output, and the copy's overrun.
    const int32_t fastRoom = fastStepBytes + MatchCopyOverrun;

    // blockLeft counts down the current block's symbols.  A block of size 0
    // never runs out: it gets a count no entry can use up, since every
    // symbol produces at least one of at most 2^31 - 1 bytes.
    int32_t blockLeft = 0;
    HuffCursorTable literals, positions;
    BitCursor bc;
    LoadCursor(&bc);
    WindowCursor w;
    LoadWindowCursor(&w);
    for (;;) {
        if (blockLeft == 0) {
            SaveCursor(&bc);
            blockLeft = StartLh5Block(positionSymbols, positionCountBits);
            if (blockLeft == 0) blockLeft = 0x7FFFFFFF;
            LoadCursor(&bc);
            SetHuffCursorTable(&literals, Lh5.LiteralTable, Lh5.LiteralBits);
            SetHuffCursorTable(&positions, Lh5.PositionTable, Lh5.PositionBits);
            MakeFastRoots();
        }

        // Batches of steps that surely fit into the chunk (each writes at
        // most fastStepBytes), so that a symbol checks only its bits.  The
        // batch writes through out, which stands for w.Pos.
        const uint8_t* in = Bits.Block + Bits.BlockPos;
        const uint8_t* inEnd = Bits.Block + Bits.BlockLen;
        uint8_t* const win = Window;
        for (;;) {
            int32_t room = w.ChunkEnd - fastRoom - w.Pos;
            if (room < 0) break;
            int32_t n = (wide ? room / fastStepBytes : room >> 8) + 1;
            // n counts steps; with 64 bits a step may decode two symbols
            // (WideLh5Steps), and pairs counts those second symbols.
            int32_t symbols = wide ? blockLeft >> 1 : blockLeft;
            if (n > symbols) n = symbols;
            int32_t fed = (int32_t)(inEnd - in - (int32_t)sizeof(BitWord) - 1) / fastBytesPerStep;
            if (n > fed) n = fed;
            if (n <= 0) break;
            if (wide) FastRefill(&bc, &in);
            blockLeft -= n;
            Lh5Batch b = {bc, in, inEnd, win + w.Pos, 0};
            n = wide ? WideLh5Steps(&b, n, &w, &positions, lh6) : NarrowLh5Steps(&b, n, &w, &positions, lh6);
            bc = b.Bc;
            in = b.In;
            inEnd = b.InEnd;
            uint8_t* out = b.Out;
            int32_t pairs = b.Pairs;
            w.Pos = (int32_t)(out - win);
            blockLeft += n - pairs;  // symbols of the batch not started
            if (n != 0 || blockLeft == 0) break;
        }
        Bits.BlockPos = (int32_t)(in - Bits.Block);
        if (blockLeft == 0) continue;

        // The general steps, each with its own checks.
        blockLeft--;
        uint32_t c = CursorDecodeHuff(&bc, &literals);
        if (c < 256) {
            CursorPutByte(&bc, &w, (uint8_t)c);
        } else {
            ExactLh5Match(&bc, &w, &positions, (int32_t)c - 256 + MinMatch, lh6);
        }
    }
}

void UnpackLh5(const EntryInfo* entry, bool lh6) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    for (int32_t i = 0; i < LhaWindowSize; i++) Window[i] = ' ';
    if (BitWordBits < 64) Lh5Loop(lh6);  // the stubs: one loop for all three
    if (lh6) Lh5Loop(true);
    Lh5Loop(false);
}
