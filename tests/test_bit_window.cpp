// Bit reader and output window: exact bit delivery across refills and
// blocks, the zero fill and exhaustion at the end of the packed data, the
// end test, chunking, match copies and the stored copy.
#include <gtest/gtest.h>

#include <random>

#include "decoder_harness.h"

namespace {

// The bit at position pos of data, most significant bit of each byte first.
uint32_t RefBits(const Bytes& data, uint64_t pos, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, pos++) {
        uint32_t bit = pos / 8 < data.size() ? ((uint8_t)data[pos / 8] >> (7 - pos % 8)) & 1 : 0;
        v = (v << 1) | bit;
    }
    return v;
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n, 0);
    for (auto& c : b) c = (char)rng();
    return b;
}

}  // namespace

// Random mixes of GetBits, PeekBits and partial SkipBits over data that
// spans several 8 KiB blocks (with an odd length, so the last refill takes a
// single byte) deliver exactly the reference bits; at the very end PeekBits
// zero-fills and GetBits raises AbortDamaged.
TEST(BitReader, DeliversExactBitsAcrossBlocksUntilTheEnd) {
    for (uint32_t seed = 1; seed <= 3; seed++) {
        Bytes data = RandomBytes(3 * BitBlockSize + 2 * seed + 1, seed);
        uint64_t total = (uint64_t)data.size() * 8;
        DecoderStream s;
        OpenStream(&s, "bits", data);
        std::mt19937 rng(seed * 77);
        uint64_t pos = 0;
        int32_t code = UnderAbort([&] {
            while (pos + 16 <= total) {
                int n = (int)(rng() % 17);
                if (rng() % 2) {
                    ASSERT_EQ(GetBits(n), RefBits(data, pos, n)) << "at bit " << pos;
                    pos += n;
                } else {
                    ASSERT_EQ(PeekBits(n), RefBits(data, pos, n)) << "at bit " << pos;
                    int m = n ? (int)(rng() % (n + 1)) : 0;
                    SkipBits(m);
                    pos += m;
                }
            }
            int rest = (int)(total - pos);
            ASSERT_EQ(PeekBits(16), RefBits(data, pos, 16));  // zero fill past the end
            ASSERT_EQ(GetBits(rest), RefBits(data, pos, rest));
            ASSERT_EQ(PeekBits(5), 0u);
            GetBits(1);
            ADD_FAILURE() << "GetBits past the end returned";
        });
        EXPECT_EQ(code, AbortDamaged);
        CloseStream(&s);
    }
}

// Packed data is read in blocks of 8 KiB (the last one shorter), each only
// when the bits asked for are neither buffered nor left in the block.  The
// count of unread whole bytes does not depend on how many the buffer took.
TEST(BitReader, ReadsABlockOnlyWhenItsBitsAreNeeded) {
    Bytes data = RandomBytes(2 * BitBlockSize + 100, 4);
    DecoderStream s;
    OpenStream(&s, "blocks", data);
    int32_t code = UnderAbort([&] {
        EXPECT_EQ(ArchiveInput.Cursor, 0);
        const int32_t total = (int32_t)data.size();
        EXPECT_EQ(UnreadPackedBytes(), total);
        GetBits(1);
        EXPECT_EQ(ArchiveInput.Cursor, BitBlockSize);
        EXPECT_EQ(UnreadPackedBytes(), total - 1);
        for (int i = 1; i < BitBlockSize * 8; i += 16) GetBits(i + 16 <= BitBlockSize * 8 ? 16 : 15);
        EXPECT_EQ(ArchiveInput.Cursor, BitBlockSize);  // the first block is used up exactly
        EXPECT_EQ(UnreadPackedBytes(), total - BitBlockSize);
        EXPECT_EQ(PeekBits(0), 0u);
        EXPECT_EQ(ArchiveInput.Cursor, BitBlockSize);
        GetBits(3);
        EXPECT_EQ(ArchiveInput.Cursor, 2 * BitBlockSize);
        EXPECT_EQ(UnreadPackedBytes(), total - BitBlockSize - 1);
        for (int i = 3; i < BitBlockSize * 8; i += 16) GetBits(i + 16 <= BitBlockSize * 8 ? 16 : 13);
        EXPECT_EQ(ArchiveInput.Cursor, 2 * BitBlockSize);
        GetBits(16);
        EXPECT_EQ(ArchiveInput.Cursor, 2 * BitBlockSize + 100);
    });
    EXPECT_EQ(code, 0);
    CloseStream(&s);
}

// PeekBits(16) with 3 bits left gives them followed by 13 zero bits; the
// zero fill may be peeked but not consumed.
TEST(BitReader, ZeroFillCanBePeekedButNotSkipped) {
    struct Case { int Skip; int32_t Code; } cases[] = {{3, 0}, {4, AbortDamaged}};
    for (const Case& c : cases) {
        DecoderStream s;
        OpenStream(&s, "zerofill", Bytes("\xB5", 1));  // 10110101
        int32_t code = UnderAbort([&] {
            GetBits(5);
            EXPECT_EQ(PeekBits(16), 0xA000u);  // 101 then zeros
            SkipBits(c.Skip);
        });
        EXPECT_EQ(code, c.Code) << "skip " << c.Skip;
        CloseStream(&s);
    }
}

// The end test accepts at most 8 unread packed bits, counted over the bit
// buffer, the block and the bytes not yet read; an empty entry runs it
// inside StartOutputWindow.
TEST(OutputWindow, EndTestAllowsAtMostEightBitsLeft) {
    struct Case { int PackedBytes; int Consumed; int32_t Code; } cases[] = {
        {0, 0, AbortFinished}, {1, 0, AbortFinished}, {2, 0, AbortDamaged},
        {3, 16, AbortFinished}, {3, 15, AbortDamaged}, {3, 24, AbortFinished},
        {BitBlockSize + 1, BitBlockSize * 8, AbortFinished},
        {BitBlockSize + 2, BitBlockSize * 8, AbortDamaged},
    };
    for (const Case& c : cases) {
        DecoderStream s;
        OpenStream(&s, "endtest", Bytes(c.PackedBytes, '\x55'));
        int32_t code = UnderAbort([&] {
            for (int left = c.Consumed; left > 0; left -= 8) GetBits(left < 8 ? left : 8);
            StartOutputWindow(0, true, 0);
            ADD_FAILURE() << "StartOutputWindow of 0 bytes returned";
        });
        EXPECT_EQ(code, c.Code) << c.PackedBytes << " bytes, " << c.Consumed << " bits used";
        EXPECT_EQ(CloseStream(&s), "");
    }
}

// Chunks of 64 KiB: an entry of exactly 65,536 bytes is one flush, 65,537
// bytes a second chunk of one byte.  Every flush advances DoneBytes and the
// file receives exactly the bytes produced.
TEST(OutputWindow, FlushesWholeChunksAndTheRest) {
    for (int32_t size : {65536, 65537, 3 * 65536 + 5}) {
        DecoderStream s;
        OpenStream(&s, "chunks", "", size);
        Bytes expect;
        int32_t code = UnderAbort([&] {
            StartOutputWindow(size, true, 0);
            for (int32_t i = 0; i < size; i++) {
                uint8_t b = (uint8_t)(i * 7 + i / 300);
                expect += (char)b;
                PutByte(b);
            }
            ADD_FAILURE() << "output complete but PutByte returned";
        });
        EXPECT_EQ(code, AbortFinished);
        EXPECT_EQ(Sfx().DoneBytes, size);
        EXPECT_EQ((int)Host.ProgressPositions.size(), (size + 65535) / 65536);
        EXPECT_EQ(Crc16, Crc16Of(expect));
        EXPECT_TRUE(CloseStream(&s) == expect) << size;
    }
}

// Matches: distance 1 repeats the last byte; a source before window position
// 0 continues from the end of the window (the dictionary a decoder put
// there); a match crossing a chunk boundary keeps reading from the window
// after the flush; a match past UnpackedSize writes what fits, then
// AbortDamaged.
TEST(OutputWindow, CopyMatchRepeatsWrapsAndStopsAtTheSize) {
    {
        DecoderStream s;
        OpenStream(&s, "match", "", 17);
        int32_t code = UnderAbort([&] {
            StartOutputWindow(17, true, 0);
            for (int i = 0; i < 6; i++) Window[LhaFormat.WindowSize - 6 + i] = (uint8_t)('a' + i);
            CopyMatch(4, 6);  // c d e f, then the copied c d
            PutByte('x');
            CopyMatch(1, 10);
        });
        EXPECT_EQ(code, AbortFinished);
        EXPECT_EQ(CloseStream(&s), "cdefcdx" + std::string(10, 'x'));
    }
    {
        int32_t size = 70000;
        DecoderStream s;
        OpenStream(&s, "match_chunk", "", size);
        Bytes expect;
        int32_t code = UnderAbort([&] {
            StartOutputWindow(size, true, 0);
            for (int i = 0; i < 65530; i++) {
                expect += (char)(i % 251);
                PutByte((uint8_t)(i % 251));
            }
            // 300 bytes from 1000 back, across the flush at 65,536.
            for (int i = 0; i < 300; i++) expect += expect[expect.size() - 1000];
            CopyMatch(1000, 300);
            // The full 65,536 back is the byte at WinPos itself.
            for (int i = 0; i < size - 65830; i++) expect += expect[expect.size() - 65536];
            CopyMatch(65536, size - 65830);
        });
        EXPECT_EQ(code, AbortFinished);
        EXPECT_TRUE(CloseStream(&s) == expect);
    }
    {
        DecoderStream s;
        OpenStream(&s, "match_over", "", 5);
        int32_t code = UnderAbort([&] {
            StartOutputWindow(5, true, 0);
            PutByte('y');
            CopyMatch(1, 10);
        });
        EXPECT_EQ(code, AbortDamaged);
        EXPECT_EQ(CloseStream(&s), "yyyyy");
    }
}

// rarsfx's ring of 1 MiB: an entry starts at any position (a solid entry
// where the previous one ended), its chunks of at most 64 KiB end at the
// ring's end and go on at 0, matches reach back across the ring's end and
// into the previous entry, and a complete output raises
// AbortOutputComplete instead of running the end test when asked to.
TEST(OutputWindow, RarRingChunksStartAnywhereAndNeverCrossTheEnd) {
    const int32_t ring = RarFormat.WindowSize;
    ASSERT_EQ(ring, 1 << 20);
    // Flushes: one per chunk; a chunk from ring - 100 holds only 100 bytes.
    struct Case { int32_t Start, Size; bool EndSignal; int32_t Code; int Flushes; } cases[] = {
        {0, 70000, true, AbortFinished, 2},
        {ring - 100, 70000, false, AbortOutputComplete, 3},
        {ring - 65536, 65537, true, AbortFinished, 2},
        {ring - 300, 300, true, AbortFinished, 1},
        {12345, 0, false, AbortOutputComplete, 0},
        {12345, 0, true, AbortFinished, 0},
    };
    for (const Case& c : cases) {
        DecoderStream s;
        OpenStream(&s, "ring", "", c.Size);
        RunFormat = &RarFormat;
        // The previous entry's last 300 bytes lie just before Start.
        Bytes expect;
        for (int i = 0; i < 300; i++) Window[(c.Start - 300 + i) & (ring - 1)] = (uint8_t)(i * 13 + 1);
        int32_t head = c.Size < 300 ? c.Size : 300;
        for (int i = 0; i < head; i++) expect += (char)(i * 13 + 1);
        for (int32_t i = head; i < c.Size; i++) expect += (char)(i % 253);
        int32_t code = UnderAbort([&] {
            StartOutputWindow(c.Size, c.EndSignal, c.Start);
            CopyMatch(300, head);
            for (int32_t i = head; i < c.Size; i++) PutByte((uint8_t)(i % 253));
            ADD_FAILURE() << "output complete but the window returned";
        });
        EXPECT_EQ(code, c.Code) << c.Start;
        EXPECT_EQ((int)Host.ProgressPositions.size(), c.Flushes) << c.Start;
        EXPECT_EQ(Sfx().DoneBytes, c.Size);
        EXPECT_EQ(Out.ChunkStart, (c.Start + c.Size) & (ring - 1)) << c.Start;
        EXPECT_TRUE(CloseStream(&s) == expect) << c.Start;
    }
}

// Stored copy: packed and unpacked sizes must agree before anything is
// written; otherwise 64 KiB pieces go straight to the file with CRC and
// DoneBytes, ending with AbortFinished.  Data missing from the archive is
// damage.
TEST(OutputWindow, CopyStored) {
    Bytes data = RandomBytes(150000, 9);
    struct Case { int32_t Packed, Unpacked; int32_t Code; size_t Written; } cases[] = {
        {150000, 150000, AbortFinished, 150000},
        {150000, 149999, AbortDamaged, 0},
        {0, 0, AbortFinished, 0},
        {160000, 160000, AbortDamaged, 131072},  // the archive ends early
    };
    for (const Case& c : cases) {
        DecoderStream s;
        OpenStream(&s, "stored", data, c.Unpacked, c.Packed);
        int32_t code = UnderAbort([&] { CopyStored(&s.Entry); });
        EXPECT_EQ(code, c.Code) << c.Packed << "/" << c.Unpacked;
        Bytes out = CloseStream(&s);
        EXPECT_EQ(out.size(), c.Written);
        EXPECT_TRUE(out == data.substr(0, c.Written));
        if (c.Code == AbortFinished) {
            EXPECT_EQ(Crc16, Crc16Of(out));
            EXPECT_EQ(Sfx().DoneBytes, c.Unpacked);
        }
    }
}
