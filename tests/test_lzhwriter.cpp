// The LHA writer against the stub's own header reader and decoders: every
// archive it makes is extracted by the host build of the stub and must give
// back the same bytes, names, times and attributes.  The data stresses the
// encoder (empty and tiny files, sizes around the dictionary and chunk
// sizes, runs, periods at and past the farthest distance, incompressible
// data, many small files); single blocks are checked against the decoder
// directly where the block coder's special cases live.
#include <gtest/gtest.h>

#include <random>

#include "decoder_harness.h"
#include "lha/crc16.h"
#include "lha/lha_decoders.h"
#include "lha/lha_header.h"
#include "shell/archive_input.h"
#include "lzhwriter/block_coder.h"
#include "lzhwriter/huffman_lengths.h"
#include "lzhwriter/lzh_writer.h"

namespace {

struct Item {
    std::string Path;
    Bytes Data;
    bool Directory = false;
    int64_t Time = 1700000000;  // 2023-11-14 22:13:20 UTC
    uint8_t Attributes = 0x20;
};

// The archive of items with options, and the method each entry got.
Bytes Pack(const std::string& name, const std::vector<Item>& items, const LzhWriterOptions& options,
           std::vector<std::string>* methods = nullptr) {
    std::string path = ScratchDir(name + "_pack") + "/a.lzh";
    FILE* f = fopen(path.c_str(), "wb+");
    EXPECT_TRUE(f != nullptr);
    std::string error;
    LzhArchive* a = LzhOpenArchive(f, options, &error);
    EXPECT_TRUE(a != nullptr) << error;
    for (const Item& it : items) {
        LzhMemoryReader in(it.Data.data(), it.Data.size());
        bool ok = it.Directory ? LzhAddDirectory(a, it.Path, it.Time, it.Attributes)
                               : LzhAddFile(a, it.Path, &in, it.Time, it.Attributes);
        EXPECT_TRUE(ok) << LzhError(a);
        if (methods) methods->push_back(LzhLastMethod(a));
    }
    EXPECT_TRUE(LzhCloseArchive(a));
    fclose(f);
    return ReadFileBytes(path);
}

Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n, '\0');
    for (char& c : b) c = (char)rng();
    return b;
}

// Words from a small vocabulary with spaces and line breaks: text whose
// matches have all lengths and distances.
Bytes TextLike(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 800; i++) {
        std::string w;
        for (int k = 1 + (int)(rng() % 9); k > 0; k--) w += (char)('a' + rng() % 26);
        words.push_back(w);
    }
    Bytes b;
    while (b.size() < n) {
        b += words[std::min(rng() % 800, rng() % 800)];
        b += rng() % 12 ? " " : "\r\n";
    }
    b.resize(n);
    return b;
}

// A random block of period bytes repeated up to n bytes.
Bytes Periodic(size_t period, size_t n, uint32_t seed) {
    Bytes block = RandomBytes(period, seed), b;
    while (b.size() < n) b += block;
    b.resize(n);
    return b;
}

// Extracts archive with the stub flow and compares every file with items.
void ExpectRoundTrip(const std::string& name, const Bytes& archive, const std::vector<Item>& items,
                     const std::string& what) {
    HostReset();
    StubRun o = RunStubIn(name, archive);
    EXPECT_EQ(0, o.Exit) << what;
    EXPECT_EQ(std::vector<std::string>{}, o.Messages) << what;
    std::vector<std::string> expected;
    for (const Item& it : items)
        if (!it.Directory) expected.push_back(it.Path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, o.Files) << what;
    for (const Item& it : items) {
        if (it.Directory) {
            EXPECT_TRUE(IsDir(o.Out + "/" + it.Path)) << what << " " << it.Path;
        } else if (FileExists(o.Out + "/" + it.Path)) {
            EXPECT_TRUE(ReadFileBytes(o.Out + "/" + it.Path) == it.Data) << what << " " << it.Path;
        }
    }
}

struct DataCase {
    const char* Name;
    Bytes Data;
    // Entries coded (not stored) at every level; false: either is fine.
    bool MustShrink;
};

std::vector<DataCase> StressData() {
    return {
        {"empty", "", false},
        {"one_byte", "x", false},
        {"two_bytes", "xx", false},
        {"text_8191", TextLike(8191, 1), true},
        {"text_8192", TextLike(8192, 2), true},
        {"text_8193", TextLike(8193, 3), true},
        {"text_32767", TextLike(32767, 4), true},
        {"text_32768", TextLike(32768, 5), true},
        {"text_32769", TextLike(32769, 6), true},
        // Longest-length matches at distance 1, blocks of few symbols.
        {"run_zeros", Bytes(300000, '\0'), true},
        {"run_then_text", Bytes(70000, 'a') + TextLike(20000, 7) + Bytes(1000, 'b'), true},
        // Periods at the farthest distance of -lh5- and of -lh6-, and one
        // byte past each.
        {"period_8192", Periodic(8192, 60000, 8), true},
        {"period_8193", Periodic(8193, 60000, 9), false},
        {"period_32768", Periodic(32768, 140000, 10), false},
        {"period_32769", Periodic(32769, 140000, 11), false},
        {"random", RandomBytes(100000, 12), false},
        // Past a chunk boundary (256 KiB): matches across it, blocks ending
        // with it.
        {"text_chunks", TextLike(600000, 13), true},
    };
}

TEST(LzhWriter, StressDataRoundTripsAtEveryMethodAndLevel) {
    std::vector<DataCase> cases = StressData();
    for (int method : {5, 6}) {
        for (int level = 1; level <= 9; level++) {
            LzhWriterOptions options;
            options.Method = method;
            options.Level = level;
            options.HeaderLevel = level % 2 ? 2 : 1;
            std::vector<Item> items;
            for (const DataCase& c : cases) items.push_back({c.Name, c.Data});
            std::vector<std::string> methods;
            std::string what = "lh" + std::to_string(method) + " level " + std::to_string(level);
            Bytes archive = Pack("stress", items, options, &methods);
            ExpectRoundTrip("stress", archive, items, what);
            ASSERT_EQ(cases.size(), methods.size());
            for (size_t i = 0; i < cases.size(); i++) {
                if (cases[i].MustShrink) {
                    EXPECT_EQ("lh" + std::to_string(method), methods[i]) << what << " " << cases[i].Name;
                }
                if (cases[i].Data.size() < 3 || cases[i].Name == std::string("random")) {
                    EXPECT_EQ("lh0", methods[i]) << what << " " << cases[i].Name;
                }
            }
        }
    }
}

TEST(LzhWriter, MatchesReachTheFarthestDistanceOfEachMethod) {
    // A random block repeated at the farthest distance is found again: the
    // archive is about one copy of it.  One byte farther is out of reach of
    // -lh5- (stored), within reach of -lh6-.
    struct {
        int Method;
        size_t Period;
        bool Shrinks;
    } cases[] = {{5, 8192, true}, {5, 8193, false}, {6, 8193, true}, {6, 32768, true}, {6, 32769, false}};
    for (const auto& c : cases) {
        LzhWriterOptions options;
        options.Method = c.Method;
        options.Level = 6;
        Bytes data = Periodic(c.Period, 4 * c.Period + 100, 20);
        std::vector<std::string> methods;
        Bytes archive = Pack("far", {{"f", data}}, options, &methods);
        std::string what = "lh" + std::to_string(c.Method) + " period " + std::to_string(c.Period);
        if (c.Shrinks) EXPECT_LT(archive.size(), c.Period * 13 / 10) << what;
        else EXPECT_EQ("lh0", methods[0]) << what;
        ExpectRoundTrip("far", archive, {{"f", data}}, what);
    }
}

TEST(LzhWriter, TreesNamesTimesAndAttributesAtBothHeaderLevels) {
    for (int headerLevel : {1, 2}) {
        std::vector<Item> items = {
            {"docs", "", true, 1600000000, 0x10},
            {"docs/readme.txt", TextLike(5000, 30), false, 1600000002, 0x20},
            {"docs/deep/er/still/x.bin", RandomBytes(300, 31), false, 1234567890, 0x21},
            {"hidden.dat", "h", false, 1500000000, 0x22},
            {"empty", "", false, 1500000000, 0x20},
            {std::string(200, 'n') + ".txt", "long name", false, 1500000000, 0x20},
        };
        // Many small files in one directory.
        for (int i = 0; i < 300; i++) items.push_back({"many/f" + std::to_string(i), TextLike(i % 40, 100 + i)});
        LzhWriterOptions options;
        options.HeaderLevel = headerLevel;
        Bytes archive = Pack("tree", items, options);
        std::string what = "header level " + std::to_string(headerLevel);
        ExpectRoundTrip("tree", archive, items, what);
        HostReset();
        StubRun o = RunStubIn("tree", archive);
        EXPECT_EQ(1600000002, MTime(o.Out + "/docs/readme.txt")) << what;
        EXPECT_EQ(1234567890, MTime(o.Out + "/docs/deep/er/still/x.bin")) << what;
        EXPECT_EQ(0x01u, HostReadAttributes(o.Out + "/docs/deep/er/still/x.bin") & 0x01) << what;
        EXPECT_EQ(0x02u, HostReadAttributes(o.Out + "/hidden.dat") & 0x02) << what;
    }
}

// Every header of archive as the stub's header reader delivers it:
// "dir|name|method|packed|unpacked|attributes", until the end mark.
std::vector<std::string> ReadHeaders(const Bytes& archive) {
    std::string dir = ScratchDir("headers");
    WriteFileBytes(dir + "/a.lzh", archive);
    HostReset();
    MakeCrc16Table();
    EXPECT_EQ(1, ArchiveOpen(HostToWindows(dir + "/a.lzh").c_str()));
    std::vector<std::string> out;
    for (;;) {
        EntryInfo e{};
        HeaderOutcome r = ReadLhaHeader(&e);
        if (r != HeaderOk) {
            EXPECT_EQ(EndOfArchive, r);
            EXPECT_EQ((int32_t)archive.size() - 1, ArchiveInput.Cursor) << "the end mark is the last byte";
            break;
        }
        out.push_back(std::string((const char*)e.DirPart, e.DirLen) + "|" + std::string((const char*)e.NamePart, e.NameLen) +
                      "|" + std::string((const char*)e.Method, 3) + "|" + std::to_string(e.PackedSize) + "|" +
                      std::to_string(e.UnpackedSize) + "|" + std::to_string(e.Attributes));
        ArchiveSeek(e.PackedSize, 1);
    }
    ArchiveClose();
    return out;
}

TEST(LzhWriter, HeadersReadBackFieldByField) {
    // Names that need an extended header in level 1 (past 230 bytes), and
    // every name length around a level-2 total size with a low byte of 0
    // (which would read as the end mark).
    std::string sep(1, (char)0xFF);
    for (int headerLevel : {1, 2}) {
        std::vector<Item> items = {{"top", "", true, 1600000000, 0x10},
                                   {"top/sub", "", true, 1600000000, 0x12},
                                   {"top/sub/" + std::string(300, 'L'), "xyz", false, 1600000000, 0x21}};
        std::vector<std::string> expected = {"|top|lhd|0|0|16", "top" + sep + "|sub|lhd|0|0|18",
                                             "top" + sep + "sub" + sep + "|" + std::string(300, 'L') + "|lh0|3|3|33"};
        for (int n = 200; n < 236; n++) {
            items.push_back({std::string(n, 'n'), "abc"});
            expected.push_back("|" + std::string(n, 'n') + "|lh0|3|3|32");
        }
        LzhWriterOptions options;
        options.HeaderLevel = headerLevel;
        EXPECT_EQ(expected, ReadHeaders(Pack("headers", items, options))) << "header level " << headerLevel;
    }
}

TEST(LzhWriter, OutputDependsOnlyOnTheInputAndOptions) {
    Bytes data = TextLike(700000, 40) + RandomBytes(5000, 41) + TextLike(300000, 42);
    for (int level : {1, 6, 9}) {
        Bytes first;
        for (int threads : {1, 3, 8}) {
            LzhWriterOptions options;
            options.Level = level;
            options.Method = 6;
            options.Threads = threads;
            Bytes archive = Pack("threads", {{"f", data}}, options);
            if (first.empty()) first = archive;
            EXPECT_TRUE(archive == first) << "level " << level << " threads " << threads;
        }
    }
}

TEST(LzhWriter, HigherLevelsAreSmaller) {
    Bytes data = TextLike(400000, 50);
    size_t sizes[10] = {0};
    for (int level : {1, 6, 9}) {
        LzhWriterOptions options;
        options.Level = level;
        sizes[level] = Pack("levels", {{"f", data}}, options).size();
    }
    EXPECT_LT(sizes[6], sizes[1]);
    EXPECT_LT(sizes[9], sizes[6]);
}

// ---------------------------------------------------------------- single blocks

// Decodes one block written by WriteBlock, as the entry's whole stream.
Bytes DecodeBlock(const std::vector<LzhSymbol>& symbols, int method, size_t unpacked, int32_t* code) {
    BlockCounts counts;
    ClearCounts(&counts);
    CountSymbols(&counts, symbols.data(), (int)symbols.size());
    std::vector<uint8_t> buf(symbols.size() * 6 + 4096);
    BitOutput out;
    StartBits(&out, buf.data(), buf.size());
    WriteBlock(&out, symbols.data(), (int)symbols.size(), counts, *LzhMethodFor(method));
    uint64_t bits = BitsWritten(&out);
    size_t bytes = FinishBits(&out);
    EXPECT_EQ(bits, BlockBits(counts, *LzhMethodFor(method)));
    DecoderStream s;
    OpenStream(&s, "block", Bytes((const char*)buf.data(), bytes), (int32_t)unpacked);
    *code = UnderAbort([&] { UnpackLh5(&s.Entry, method == 6); });
    return CloseStream(&s);
}

// What the symbols stand for (matches before the start copy spaces).
Bytes Expand(const std::vector<LzhSymbol>& symbols) {
    Bytes b;
    for (const LzhSymbol& s : symbols) {
        if (s.Code < 256) {
            b += (char)s.Code;
            continue;
        }
        for (int i = 0; i < s.Code - 253; i++) b += (int)b.size() > s.Back ? b[b.size() - s.Back - 1] : ' ';
    }
    return b;
}

TEST(LzhBlocks, SpecialCasesDecode) {
    struct Case {
        const char* Name;
        std::vector<LzhSymbol> Symbols;
    };
    std::vector<Case> cases;
    cases.push_back({"one literal", {{'A', 0}}});
    cases.push_back({"one symbol many times", std::vector<LzhSymbol>(5000, LzhSymbol{'z', 0})});
    cases.push_back({"one match symbol", std::vector<LzhSymbol>(300, LzhSymbol{509, 0})});
    cases.push_back({"two symbols, no matches", {{'a', 0}, {'b', 0}, {'a', 0}}});
    {
        // Literal counts of a Fibonacci sequence: an unlimited code would
        // need lengths far past 16 bits.
        std::vector<LzhSymbol> fib;
        uint32_t a = 1, b = 1;
        for (int s = 0; s < 22; s++) {  // 46,367 symbols
            for (uint32_t k = 0; k < a; k++) fib.push_back({(uint16_t)s, 0});
            uint32_t c = a + b;
            a = b;
            b = c;
        }
        std::shuffle(fib.begin(), fib.end(), std::mt19937(3));
        cases.push_back({"fibonacci literals", fib});
    }
    {
        // Matches of every length and every position symbol, one of each
        // distance's extremes, and the most distant of both methods.
        std::vector<LzhSymbol> all;
        for (int i = 0; i < 40000; i++) all.push_back({(uint16_t)(i * 7 % 256), 0});
        for (int len = 3; len <= 256; len++) all.push_back({(uint16_t)(len + 253), (uint16_t)(len * 31 % 8192)});
        for (int s = 0; s < 14; s++) all.push_back({300, (uint16_t)(s < 2 ? s : (1u << (s - 1)))});
        all.push_back({400, 8191});
        cases.push_back({"every length and position symbol", all});
    }
    for (int method : {5, 6}) {
        for (const Case& c : cases) {
            Bytes expect = Expand(c.Symbols);
            int32_t code = 0;
            Bytes got = DecodeBlock(c.Symbols, method, expect.size(), &code);
            EXPECT_EQ(AbortFinished, code) << c.Name << " lh" << method;
            EXPECT_TRUE(got == expect) << c.Name << " lh" << method;
        }
    }
    // -lh6-: the farthest distance, 32,768.
    std::vector<LzhSymbol> far(33000, LzhSymbol{'q', 0});
    far.push_back({260, 32767});
    int32_t code = 0;
    EXPECT_TRUE(DecodeBlock(far, 6, Expand(far).size(), &code) == Expand(far));
    EXPECT_EQ(AbortFinished, code);
}

TEST(HuffmanLengths, LimitedCompleteAndOptimalWhenNoLimitBinds) {
    // Kraft sum exactly 1 and no code past the limit, for skewed counts
    // that need folding and for flat ones that do not.
    uint32_t fib[40];
    fib[0] = fib[1] = 1;
    for (int i = 2; i < 40; i++) fib[i] = fib[i - 1] + fib[i - 2];
    uint32_t flat[300];
    for (int i = 0; i < 300; i++) flat[i] = 1000 + i;
    struct {
        const uint32_t* Freq;
        int Count, Limit;
    } cases[] = {{fib, 40, 16}, {fib, 30, 16}, {fib, 20, 7}, {flat, 300, 16}, {flat, 256, 8}};
    for (const auto& c : cases) {
        uint8_t len[LzhMaxAlphabet];
        int used = HuffmanLengths(c.Freq, c.Count, c.Limit, len);
        EXPECT_EQ(c.Count, used);
        uint64_t kraft = 0;
        int longest = 0;
        for (int s = 0; s < c.Count; s++) {
            kraft += 1ull << (32 - len[s]);
            longest = std::max<int>(longest, len[s]);
        }
        EXPECT_EQ(1ull << 32, kraft) << c.Count << " " << c.Limit;
        EXPECT_LE(longest, c.Limit);
    }
    // Unlimited Fibonacci counts give the textbook depths 1, 2, ..., n-1, n-1.
    uint8_t len[LzhMaxAlphabet];
    HuffmanLengths(fib, 12, 16, len);
    for (int s = 0; s < 12; s++) EXPECT_EQ(s < 2 ? 11 : 12 - s, len[s]) << s;
}

}  // namespace
