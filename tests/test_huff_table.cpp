// Huffman table builder: root widths, validation of the length lists, the
// decoding of every symbol (those of 256 and above too) with exactly its
// code length, the single-code and empty lists, and the fixed pool bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decoder_harness.h"
#include "lha/huff_table.h"

namespace {

typedef std::vector<int32_t> Lengths;

// Packed bits not yet consumed by the bit reader.
int64_t BitsLeft() {
    return Bits.BitCount + 8 * (int64_t)(Bits.BlockLen - Bits.BlockPos) + 8 * (int64_t)Bits.PackedLeft;
}

// Canonical codes: by length, then symbol number, counting up and shifting
// left at each longer length.
std::vector<uint32_t> CanonicalCodes(const Lengths& len) {
    std::vector<int> order;
    for (int s = 0; s < (int)len.size(); s++)
        if (len[s]) order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[a] < len[b]; });
    std::vector<uint32_t> code(len.size(), 0);
    uint32_t c = 0;
    for (size_t i = 0; i < order.size(); i++) {
        if (i) c = (c + 1) << (len[order[i]] - len[order[i - 1]]);
        code[order[i]] = c;
    }
    return code;
}

// Builds the table from len (root width root) in a fresh pool; the code
// raised, or 0 with *width set.
int32_t Build(const Lengths& len, int32_t root, int32_t* table, int32_t* width) {
    HuffPoolUsed = 0;
    *width = root;
    return UnderAbort([&] { *table = BuildHuffTable(len.data(), (int32_t)len.size(), width); });
}

// Lengths [1, 2, ..., 15, 16, 16] spread over 19 symbols (two without code).
Lengths Deep19() {
    Lengths len(19, 0);
    int slot[] = {4, 0, 17, 9, 2, 11, 6, 13, 1, 15, 7, 18, 3, 10, 5, 16, 12};
    for (int i = 0; i < 17; i++) len[slot[i]] = i < 16 ? i + 1 : 16;
    return len;
}

// 510 symbols: 3 of length 7, 499 of 9 and [10 .. 16, 16] in the last 9-bit
// slot, scattered over the alphabet.
Lengths Deep510() {
    Lengths kinds;
    for (int i = 0; i < 3; i++) kinds.push_back(7);
    for (int i = 0; i < 499; i++) kinds.push_back(9);
    for (int k = 10; k <= 16; k++) kinds.push_back(k);
    kinds.push_back(16);
    Lengths len(510, 0);
    for (int i = 0; i < 510; i++) len[(i * 7 + 100) % 510] = kinds[i];
    return len;
}

}  // namespace

TEST(HuffTable, RootWidthAndValidation) {
    struct Case { Lengths Len; int32_t Root; int32_t Code; int32_t Width; } cases[] = {
        {{1, 1}, 7, 0, 1},
        {{1, 2, 3, 3}, 7, 0, 3},      // lowered to the longest code
        {{2, 2, 2, 2}, 1, 0, 2},      // raised to the shortest code
        {{0, 1, 0}, 7, 0, 1},         // a single one-bit code
        {{0, 0, 0}, 9, 0, 0},         // no codes at all
        {{1, 1, 1}, 7, AbortDamaged, 0},  // over-subscribed
        {{1, 2}, 7, AbortDamaged, 0},     // incomplete
        {{2, 2, 2}, 7, AbortDamaged, 0},  // incomplete, longest above 1
        {{1, 2, 17, 17}, 7, AbortDamaged, 0},  // length above 16
    };
    for (const Case& c : cases) {
        DecoderStream s;
        OpenStream(&s, "huff", "");
        int32_t table = -1, width = 0;
        EXPECT_EQ(Build(c.Len, c.Root, &table, &width), c.Code) << ::testing::PrintToString(c.Len);
        if (c.Code == 0) {
            EXPECT_EQ(width, c.Width) << ::testing::PrintToString(c.Len);
        }
        CloseStream(&s);
    }
}

// {1, 2, 3, 3}: a root of 8 entries, four of them the one-bit symbol 0.
TEST(HuffTable, ShortCodesFillEveryRootSlotTheyPrefix) {
    DecoderStream s;
    OpenStream(&s, "huff_root", "");
    int32_t table = -1, width = 0;
    ASSERT_EQ(Build({1, 2, 3, 3}, 7, &table, &width), 0);
    ASSERT_EQ(HuffPoolUsed, 8);
    int zeros = 0;
    for (int i = 0; i < 8; i++) {
        HuffTable e = HuffPool[table + i];
        EXPECT_FALSE(HuffIsLink(e));
        if (HuffSymbol(e) == 0) {
            zeros++;
            EXPECT_EQ(HuffBits(e), 1);
            EXPECT_LT(i, 4);  // code 0: the index's first bit is 0
        }
    }
    EXPECT_EQ(zeros, 4);
    CloseStream(&s);
}

// Every symbol of each list decodes to itself and consumes exactly its code
// length, in a random order of symbols, whatever the root width; links and
// sub-tables carry the codes longer than the root; the symbols of 256 and
// above come back whole from their leaves.
TEST(HuffTable, EverySymbolDecodesWithItsCodeLength) {
    struct Case { const char* Name; Lengths Len; int32_t Root; } cases[] = {
        {"two", {1, 1}, 7},
        {"four", {1, 2, 3, 3}, 7},
        {"deep19/7", Deep19(), 7},
        {"deep19/9", Deep19(), 9},
        {"deep510/9", Deep510(), 9},
        {"deep510/7", Deep510(), 7},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> code = CanonicalCodes(c.Len);
        std::vector<int> seq;
        for (int s = 0; s < (int)c.Len.size(); s++)
            if (c.Len[s]) seq.insert(seq.end(), {s, s});
        std::shuffle(seq.begin(), seq.end(), std::mt19937(5));
        BitWriter w;
        for (int sym : seq) w.Put(code[sym], c.Len[sym]);
        DecoderStream s;
        OpenStream(&s, "huff_decode", w.Finish());
        int32_t table = -1, width = 0;
        ASSERT_EQ(Build(c.Len, c.Root, &table, &width), 0) << c.Name;
        int32_t code2 = UnderAbort([&] {
            for (int sym : seq) {
                int64_t before = BitsLeft();
                ASSERT_EQ(DecodeHuff(table, width), (uint32_t)sym) << c.Name;
                ASSERT_EQ(before - BitsLeft(), c.Len[sym]) << c.Name << " symbol " << sym;
            }
        });
        EXPECT_EQ(code2, 0) << c.Name;
        CloseStream(&s);
    }
}

// A single one-bit code decodes from bit 0; its unused partner code is
// damage.  The empty list and a single-symbol table yield their symbol
// without consuming anything.
TEST(HuffTable, DegenerateTables) {
    struct Case { Lengths Len; bool Single; const char* Bits; uint32_t Symbol; int Used; int32_t Code; } cases[] = {
        {{0, 1, 0}, false, "0", 1, 1, 0},
        {{0, 1, 0}, false, "1", 0, 0, AbortDamaged},
        {{0, 0, 0, 0}, false, "1", 0, 0, 0},
        {{}, true, "1", 300, 0, 0},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(c.Bits);
        DecoderStream s;
        OpenStream(&s, "huff_degenerate", w.Finish());
        int32_t table = -1, width = 7;
        HuffPoolUsed = 0;
        int64_t before = BitsLeft();
        uint32_t got = 0xFFFF;
        int32_t code = UnderAbort([&] {
            if (c.Single) {
                table = MakeSingleHuffTable(c.Symbol);
                width = 0;
            } else {
                table = BuildHuffTable(c.Len.data(), (int32_t)c.Len.size(), &width);
            }
            got = DecodeHuff(table, width);
        });
        EXPECT_EQ(code, c.Code) << c.Bits << " " << ::testing::PrintToString(c.Len);
        if (c.Code == 0) {
            EXPECT_EQ(got, c.Symbol);
            EXPECT_EQ(before - BitsLeft(), c.Used);
        }
        CloseStream(&s);
    }
}

// A 16-bit code whose last 8 bits are missing from the data is damage,
// although the zero fill lets the lookup resolve it.
TEST(HuffTable, CodeCutOffByTheEndOfTheData) {
    Lengths len = Deep19();
    std::vector<uint32_t> codes = CanonicalCodes(len);
    int longest = 0;
    for (int sym = 0; sym < 19; sym++)
        if (len[sym] == 16 && codes[sym] > codes[longest]) longest = sym;
    BitWriter w;
    w.Put(codes[longest] >> 8, 8);
    DecoderStream s;
    OpenStream(&s, "huff_cut", w.Finish());
    int32_t table = -1, width = 0;
    ASSERT_EQ(Build(len, 7, &table, &width), 0);
    EXPECT_EQ(UnderAbort([&] { DecodeHuff(table, width); }), AbortDamaged);
    CloseStream(&s);
}

// The length lists that take the most entries for each of a block's three
// tables: each takes what the pool's size reserves for it, and all three
// together fill the pool to the last entry.
TEST(HuffTable, LargestValidBlockFillsThePoolExactly) {
    auto counted = [](int count, std::vector<std::pair<int, int>> perLength) {
        Lengths len;
        for (auto [bits, n] : perLength) len.insert(len.end(), n, bits);
        len.resize(count, 0);
        std::shuffle(len.begin(), len.end(), std::mt19937(7));
        return len;
    };
    struct Case { const char* Name; Lengths Len; int32_t Root, Entries; } cases[] = {
        {"pre", counted(19, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {8, 3}, {9, 1}, {10, 1},
                             {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 2}}),
         7, HuffPoolPre},
        HuffMainRootBits == 11
            ? Case{"main", counted(510, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {12, 237}, {13, 1}, {14, 9},
                                         {15, 1}, {16, 258}}),
                   11, HuffPoolLiteral}
            : Case{"main", counted(510, {{1, 1}, {6, 1}, {10, 493}, {11, 1}, {12, 9}, {13, 1}, {14, 1},
                                         {15, 1}, {16, 2}}),
                   9, HuffPoolLiteral},
        {"position", counted(17, {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
                                  {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 2}}),
         7, HuffPoolPosition},
    };
    DecoderStream s;
    OpenStream(&s, "huff_largest", "");
    for (const Case& c : cases) {
        int32_t table = -1, width = 0;
        ASSERT_EQ(Build(c.Len, c.Root, &table, &width), 0) << c.Name;
        EXPECT_EQ(HuffPoolUsed, c.Entries) << c.Name;
    }
    HuffPoolUsed = 0;
    int32_t code = UnderAbort([&] {
        for (const Case& c : cases) {
            int32_t width = c.Root;
            BuildHuffTable(c.Len.data(), (int32_t)c.Len.size(), &width);
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(HuffPoolUsed, HuffPoolSize);
    CloseStream(&s);
}

// Tables are appended to the fixed pool; once the next one would not fit,
// building it is damage, and the pool is never overrun.
TEST(HuffTable, PoolBoundIsDamage) {
    DecoderStream s;
    OpenStream(&s, "huff_pool", "");
    Lengths len = Deep510();
    HuffPoolUsed = 0;
    int built = 0;
    int32_t code = UnderAbort([&] {
        for (;;) {
            int32_t width = 9;
            BuildHuffTable(len.data(), (int32_t)len.size(), &width);
            built++;
            ASSERT_LE(HuffPoolUsed, HuffPoolSize);
        }
    });
    EXPECT_EQ(code, AbortDamaged);
    EXPECT_GE(built, 1);
    EXPECT_LE(HuffPoolUsed, HuffPoolSize);
    CloseStream(&s);
}
