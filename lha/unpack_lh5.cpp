// -lh4-, -lh5- and -lh6-: LZ77 over the 64 KiB window, coded in blocks that
// each carry three canonical Huffman codes as code-length lists: a pre-code
// for the main code's lengths, the main code (literal bytes and match
// lengths) and the code of the distances' bit counts.
#include "lha/huff_table.h"
#include "lha/lha_decoders.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

enum {
    PreSymbols = 19,
    LiteralSymbols = 510,
    Lh5PositionSymbols = 14,
    Lh6PositionSymbols = 17,
    MinMatch = 3
};

// The tables of the current block.
struct Lh5State {
    int32_t PreTable, PreBits;
    int32_t LiteralTable, LiteralBits;
    int32_t PositionTable, PositionBits;
    int32_t Lengths[LiteralSymbols];
};
static Lh5State Lh5;

// Reads a directly coded length list for an alphabet of count symbols: the
// number of lengths in countBits bits, then each length in 3 bits, where 7
// continues in unary (one more per 1 bit up to a 0 bit).  After zeroRunAt
// lengths (0: never) a 2-bit count of zero lengths follows.  A number of 0
// announces a single symbol in countBits bits, decoded without consuming
// input.  Returns the table and sets *width.  Raises AbortDamaged for more
// lengths than the alphabet, a length above 16, a single symbol outside the
// alphabet and an invalid code (BuildHuffTable).
static int32_t ReadShortLengths(int32_t count, int32_t countBits, int32_t zeroRunAt,
                                int32_t* width) {
    int32_t n = (int32_t)GetBits(countBits);
    if (n == 0) {
        uint32_t symbol = GetBits(countBits);
        if (symbol >= (uint32_t)count) RaiseAbort(AbortDamaged);
        *width = 0;
        return MakeSingleHuffTable(symbol);
    }
    if (n > count) RaiseAbort(AbortDamaged);
    int32_t* lengths = Lh5.Lengths;
    int32_t i = 0;
    while (i < n) {
        int32_t len = (int32_t)GetBits(3);
        if (len == 7) {
            while (GetBits(1)) {
                if (++len > 16) RaiseAbort(AbortDamaged);
            }
        }
        lengths[i++] = len;
        if (i == zeroRunAt) {
            int32_t z = (int32_t)GetBits(2);
            // The run may reach past n, never past the alphabet.
            if (z > count - i) RaiseAbort(AbortDamaged);
            while (z-- > 0) lengths[i++] = 0;
        }
    }
    while (i < count) lengths[i++] = 0;
    *width = 7;
    return BuildHuffTable(lengths, count, width);
}

// Reads the 510 main-code lengths through the pre-code: symbol 0 is one zero
// length, 1 a run of 3 to 18 zeros (4 more bits), 2 a run of 20 to 531 (9
// more bits), 3 to 18 the lengths 1 to 16.  A number of 0 announces a single
// symbol in 9 bits.  Returns the table and sets *width.  Raises AbortDamaged
// for a number above 510, a zero run past 510 lengths, a single symbol
// outside the alphabet and an invalid code.
static int32_t ReadLiteralLengths(int32_t preTable, int32_t preBits, int32_t* width) {
    int32_t n = (int32_t)GetBits(9);
    if (n == 0) {
        uint32_t symbol = GetBits(9);
        if (symbol >= LiteralSymbols) RaiseAbort(AbortDamaged);
        *width = 0;
        return MakeSingleHuffTable(symbol);
    }
    if (n > LiteralSymbols) RaiseAbort(AbortDamaged);
    int32_t* lengths = Lh5.Lengths;
    int32_t i = 0;
    while (i < n) {
        int32_t c = (int32_t)DecodeHuff(preTable, preBits);
        if (c >= 3) {
            lengths[i++] = c - 2;
            continue;
        }
        int32_t run = c == 0 ? 1 : c == 1 ? (int32_t)GetBits(4) + 3 : (int32_t)GetBits(9) + 20;
        if (run > LiteralSymbols - i) RaiseAbort(AbortDamaged);
        while (run-- > 0) lengths[i++] = 0;
    }
    while (i < LiteralSymbols) lengths[i++] = 0;
    *width = 9;
    return BuildHuffTable(lengths, LiteralSymbols, width);
}

// Block header: the number of main-code symbols (0 means the tables stay in
// force to the end of the entry), then the three lists.  The pool holds only
// the current block's tables.
__attribute__((noinline)) static int32_t StartLh5Block(int32_t positionSymbols,
                                                      int32_t positionCountBits) {
    int32_t size = (int32_t)GetBits(16);
    HuffPoolUsed = 0;
    Lh5.PreTable = ReadShortLengths(PreSymbols, 5, 3, &Lh5.PreBits);
    Lh5.LiteralTable = ReadLiteralLengths(Lh5.PreTable, Lh5.PreBits, &Lh5.LiteralBits);
    Lh5.PositionTable =
        ReadShortLengths(positionSymbols, positionCountBits, 0, &Lh5.PositionBits);
    return size;
}

// Decodes the entry into the window until the output window ends it.  A
// main symbol below 256 is a literal; symbol c above is a match of c - 253
// bytes whose distance is coded as its bit count p (0: distance 1) and,
// for p >= 2, the p - 1 bits below the leading one.  The loop keeps the bit
// cursor and the window position in locals and hands them back before
// anything outside it runs (block header, flush, the general match copy).
//
// The loop is compiled once for lh4/lh5 and once for lh6, so that the
// method's constants are folded into it.  The window is already set up.
[[noreturn]] __attribute__((always_inline)) static inline void Lh5Loop(bool lh6) {
    int32_t positionSymbols = lh6 ? Lh6PositionSymbols : Lh5PositionSymbols;
    int32_t positionCountBits = lh6 ? 5 : 4;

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
        }
        blockLeft--;
        uint32_t c = CursorDecodeHuff(&bc, &literals);
        if (c < 256) {
            CursorPutByte(&bc, &w, (uint8_t)c);
            continue;
        }
        int32_t length = (int32_t)c - 256 + MinMatch;
        uint32_t p = CursorDecodeHuff(&bc, &positions);
        if (p > 1) p = CursorGetBits(&bc, (int32_t)p - 1) + (1u << (p - 1));
        // lh4 and lh5 reach at most 8,192 bytes back.
        CursorCopyMatch(&bc, &w, (int32_t)p + 1, length, !lh6);
    }
}

void UnpackLh5(const EntryInfo* entry, bool lh6) {
    StartOutputWindow(entry->UnpackedSize);
    for (int32_t i = 0; i < WindowSize; i++) Window[i] = ' ';
    if (lh6) Lh5Loop(true);
    Lh5Loop(false);
}
