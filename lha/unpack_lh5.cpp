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
    MinMatch = 3,
    LiteralRootBits = 9,  // the root widths requested for the two codes
    PositionRootBits = 7
};

// The tables of the current block.
struct Lh5State {
    int32_t PreTable, PreBits;
    int32_t LiteralTable, LiteralBits;
    int32_t PositionTable, PositionBits;
    int32_t Lengths[LiteralSymbols];
    // The main and position roots as the fast path reads them: always 9 and
    // 7 bits wide, as HuffWord, position leaves as distance entries.
    uint32_t LiteralFast[1 << LiteralRootBits];
    uint32_t PositionFast[1 << PositionRootBits];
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

// A final position table entry (HuffWord) as a distance entry: for bit count
// p the distance base - 1 for p = 0, 2^(p - 1) + 1 above - in the low 16
// bits, the code's bits in bits 16 to 23 as before, and the number of
// distance bits that follow the code (p - 1, or 0) in the top byte.
static inline uint32_t DistanceEntry(uint32_t x) {
    uint32_t p = x & 0xFFFF;
    uint32_t extra = p > 1 ? p - 1 : 0;
    uint32_t base = p > 1 ? (1u << extra) + 1 : p + 1;
    return base | (x & 0xFF0000) | extra << 24;
}

// Fills LiteralFast and PositionFast from the block's tables.  A root is
// never wider than requested (a complete code of at most 510 or 17 symbols
// has a code of at most 9 or 7 bits), and one that is narrower has no links
// (its longest code fits), so each of
// its entries is repeated for every index that begins with its own.  Links
// stay unchanged (>= HuffWordLink; a distance entry's top byte stays below
// 16).  Width 0 has two equal entries.
static void MakeFastRoots(void) {
    int32_t bits = Lh5.LiteralBits ? Lh5.LiteralBits : 1;
    for (int32_t i = 0; i < (1 << LiteralRootBits); i++)
        Lh5.LiteralFast[i] = HuffWord(HuffPool + Lh5.LiteralTable + (i >> (LiteralRootBits - bits)));
    bits = Lh5.PositionBits ? Lh5.PositionBits : 1;
    for (int32_t i = 0; i < (1 << PositionRootBits); i++) {
        uint32_t x = HuffWord(HuffPool + Lh5.PositionTable + (i >> (PositionRootBits - bits)));
        Lh5.PositionFast[i] = x >= HuffWordLink ? x : DistanceEntry(x);
    }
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
// Most symbols take the fast path, in batches that surely fit into the
// chunk: the window has room for the longest match plus a word of overrun
// before the chunk ends, so neither a literal nor a match checks room of its
// own.  While the block holds a whole word of packed data, a branch-free
// refill from it gives the cursor the bits of a symbol's codes - with a
// 64-bit buffer both codes of a match, with the stubs' 32 bits one code -
// and the distance bits are topped up the same way.  Everything else - the
// last bytes of a chunk or of a block of packed data, the block headers -
// goes through the exact general steps, so the result does not depend on
// the path taken.
//
// The loop is compiled once for lh4/lh5 and once for lh6, so that the
// method's constants are folded into it.  The window is already set up.
[[noreturn]] __attribute__((always_inline)) static inline void Lh5Loop(bool lh6) {
    int32_t positionSymbols = lh6 ? Lh6PositionSymbols : Lh5PositionSymbols;
    int32_t positionCountBits = lh6 ? 5 : 4;
    const bool wide = BitWordBits >= 64;
    // Bits a symbol needs before its first code: with a 64-bit buffer the
    // two codes of a match (at most 16 bits each), with 32 bits one code;
    // the distance's own bits are topped up separately.
    const int32_t fastBits = wide ? 32 : 16;
    // Longest match, and the word a fast copy may write past its end.
    const int32_t fastRoom = 256 + 8;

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

        // Batches of symbols that surely fit before fastEnd (each writes at
        // most 256 bytes), so that a symbol checks only its bits.
        int32_t inPos = Bits.BlockPos;
        int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
        uint8_t* const win = Window;
        for (;;) {
            int32_t room = w.ChunkEnd - fastRoom - w.Pos;
            if (room < 0) break;
            int32_t n = (room >> 8) + 1;
            if (n > blockLeft) n = blockLeft;
            blockLeft -= n;
            do {
                if (bc.Count < fastBits) {
                    if (inPos > inLimit) break;
                    CursorRefill(&bc, Bits.Block, &inPos);
                }
                uint32_t c = Lh5.LiteralFast[(uintptr_t)(bc.Buf >> (BitWordBits - LiteralRootBits))];
                if (c - HuffWordLiteral < HuffWordLink - HuffWordLiteral) {
                    CursorSkip(&bc, (int32_t)(c >> 16) & 0xFF);
                    win[w.Pos++] = (uint8_t)c;
                    continue;
                }
                if (__builtin_expect(c >= HuffWordLink, 0)) {
                    c = HuffFollowLink(&bc, c);
                    if (c >= HuffWordLiteral) {
                        CursorSkip(&bc, (int32_t)(c >> 16) & 0xFF);
                        win[w.Pos++] = (uint8_t)c;
                        continue;
                    }
                }
                CursorSkip(&bc, (int32_t)(c >> 16) & 0xFF);
                int32_t length = (int32_t)(c & 0xFFFF) - 256 + MinMatch;
                if (!wide && bc.Count < 16) {
                    if (inPos > inLimit) {
                        // Rare: finish this match with the exact steps.
                        Bits.BlockPos = inPos;
                        uint32_t p = CursorDecodeHuff(&bc, &positions);
                        if (p > 1) p = CursorGetBits(&bc, (int32_t)p - 1) + (1u << (p - 1));
                        CursorCopyMatch(&bc, &w, (int32_t)p + 1, length, !lh6);
                        inPos = Bits.BlockPos;
                        inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
                        continue;
                    }
                    CursorRefill(&bc, Bits.Block, &inPos);
                }
                // The distance entry of the code, then its distance bits.
                uint32_t x = Lh5.PositionFast[(uintptr_t)(bc.Buf >> (BitWordBits - PositionRootBits))];
                if (__builtin_expect(x >= HuffWordLink, 0)) x = DistanceEntry(HuffFollowLink(&bc, x));
                CursorSkip(&bc, (int32_t)(x >> 16) & 0xFF);
                int32_t extra = (int32_t)(x >> 24);
                if (bc.Count < 16) {
                    if (inPos > inLimit) {
                        Bits.BlockPos = inPos;
                        uint32_t low = CursorGetBits(&bc, extra);
                        CursorCopyMatch(&bc, &w, (int32_t)((x & 0xFFFF) + low), length, !lh6);
                        inPos = Bits.BlockPos;
                        inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord);
                        continue;
                    }
                    CursorRefill(&bc, Bits.Block, &inPos);
                }
                // (With no distance bits the shifted word is 0.)
                int32_t distance =
                    (int32_t)((x & 0xFFFF) + (uint32_t)((bc.Buf >> 1) >> (BitWordBits - 1 - extra)));
                CursorSkip(&bc, extra);
                uint8_t* d = win + w.Pos;
                if (__builtin_expect(distance >= 8 && distance <= w.Pos, 1)) {
                    const uint8_t* s = d - distance;
                    w.Pos += length;
                    if (!lh6) {
                        // Whole words, the first unconditionally, may run up
                        // to 7 bytes past the match: bytes the next output
                        // overwrites before the chunk is flushed, and which
                        // only a match from nearly 64 KiB back could read
                        // first.  (CopyWordsPast does the same; written
                        // out here it compiles to fewer instructions.)
                        Copy8(d, s);
                        while (length > 8) {
                            d += 8;
                            s += 8;
                            length -= 8;
                            Copy8(d, s);
                        }
                    } else if (length >= 8) {
                        // lh6 reaches the whole ring, so no byte past the
                        // match may change: the last word ends exactly at
                        // the match's end (its sources were final before).
                        CopyWordsExact(d, s, length);
                    } else if (length >= 4) {
                        Copy4(d, s);
                        Copy4(d + length - 4, s + length - 4);
                    } else {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                } else {
                    // The destination neither wraps nor reaches the chunk's
                    // end; the source may wrap.
                    int32_t from = w.Pos - distance;
                    w.Pos += length;
                    for (int32_t i = 0; i < length; i++) d[i] = win[(from + i) & LhaWindowMask];
                }
            } while (--n != 0);
            blockLeft += n;  // symbols of the batch not started
            if (n != 0 || blockLeft == 0) break;
        }
        Bits.BlockPos = inPos;
        if (blockLeft == 0) continue;

        // The general steps, each with its own checks.
        blockLeft--;
        uint32_t c = CursorDecodeHuff(&bc, &literals);
        if (c < 256) {
            CursorPutByte(&bc, &w, (uint8_t)c);
        } else {
            int32_t length = (int32_t)c - 256 + MinMatch;
            uint32_t p = CursorDecodeHuff(&bc, &positions);
            if (p > 1) p = CursorGetBits(&bc, (int32_t)p - 1) + (1u << (p - 1));
            // lh4 and lh5 reach at most 8,192 bytes back.
            CursorCopyMatch(&bc, &w, (int32_t)p + 1, length, !lh6);
        }
    }
}

void UnpackLh5(const EntryInfo* entry, bool lh6) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    for (int32_t i = 0; i < LhaWindowSize; i++) Window[i] = ' ';
    if (lh6) Lh5Loop(true);
    Lh5Loop(false);
}
