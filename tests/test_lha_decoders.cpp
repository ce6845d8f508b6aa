// The LHA decoders: every method against real archives made by other tools
// (content checked against the provenance records), hand-built streams for
// the dictionaries and the block and length-list rules, and damaged data,
// which must end in "The archive is damaged." with no file left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "decoder_harness.h"
#include "lha/lha_decoders.h"

namespace {

struct Outcome {
    int Exit;
    std::vector<std::string> Messages;
    std::vector<std::string> Files;
    std::string Out;
};

Outcome RunArchive(const std::string& name, const Bytes& sfx) {
    HostReset();
    std::string dir = ScratchDir(name);
    int rc = RunSfx(dir, sfx, "out");
    return {rc, Shown(), ListFiles(dir + "/out"), dir + "/out"};
}

const char DecoderData[] = "lha/decoders/";

// The provenance rows of the copied archives, by column name.
std::vector<std::map<std::string, std::string>> Provenance() {
    std::istringstream in(TestData(std::string(DecoderData) + "PROVENANCE.tsv"));
    std::vector<std::string> names;
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            cells.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (names.empty()) {
            names = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < names.size() && i < cells.size(); i++) row[names[i]] = cells[i];
        rows.push_back(row);
    }
    return rows;
}

bool Decoded(const std::string& method) {
    return method == "-lh1-" || method == "-lh4-" || method == "-lh5-" || method == "-lh6-" ||
           method == "-lzs-" || method == "-lz5-" || method == "-lh0-" || method == "-lz4-";
}

uint32_t Le32(const Bytes& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 |
           (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// The single entry of a level-0 archive, as an entry to rebuild.
LhaEntrySpec FirstEntry(const std::string& file) {
    Bytes a = TestData(std::string(DecoderData) + file);
    size_t header = (uint8_t)a[0] + 2u;
    LhaEntrySpec e;
    e.Method = a.substr(3, 3);
    e.Name = "f.bin";
    e.Data = a.substr(header, Le32(a, 7));
    e.Unpacked = (int32_t)Le32(a, 11);
    size_t crcAt = 22 + (uint8_t)a[21];  // after the name
    e.Crc = (uint8_t)a[crcAt] | (uint8_t)a[crcAt + 1] << 8;
    return e;
}

// A hand-built entry: method, packed bits, the expected output.
Bytes Entry(const std::string& method, const Bytes& packed, const Bytes& expect) {
    LhaEntrySpec e;
    e.Method = method;
    e.Name = "f.bin";
    e.Data = packed;
    e.Unpacked = (int32_t)expect.size();
    e.Crc = Crc16Of(expect);
    return MakeLhaArchive({e});
}

void ExpectDamaged(const Outcome& o, const std::string& what) {
    int damaged = 0;
    for (const std::string& m : o.Messages) damaged += m == "Error: The archive is damaged.";
    EXPECT_EQ(damaged, 1) << what << ": " << ::testing::PrintToString(o.Messages);
    EXPECT_EQ(o.Files, std::vector<std::string>{}) << what;
    EXPECT_EQ(o.Exit, 0) << what;  // the scripted user chose to go on
}

// lh5-family block header whose three lists each announce a single symbol.
void SingleSymbolBlock(BitWriter* w, uint32_t size, uint32_t pre, uint32_t literal,
                       uint32_t position, bool lh6) {
    w->Put(size, 16);
    w->Put(0, 5);
    w->Put(pre, 5);
    w->Put(0, 9);
    w->Put(literal, 9);
    w->Put(0, lh6 ? 5 : 4);
    w->Put(position, lh6 ? 5 : 4);
}

// A directly coded length: 3 bits, 7 and up continued in unary.
void PutShortLength(BitWriter* w, int len) {
    if (len < 7) {
        w->Put((uint32_t)len, 3);
        return;
    }
    w->Put(7, 3);
    for (int i = 7; i < len; i++) w->Put(1, 1);
    w->Put(0, 1);
}

}  // namespace

// Every entry of every copied archive extracts with the CRC-16, size and
// (where known) SHA-256 its provenance row gives: LHarc, LHA, Amiga, Atari,
// Unix and Mac tools and jlha; entries of 0 bytes, exactly 64 KiB, over
// 1 MiB; dictionaries reached before the first byte (-lh1-, -lzs-, -lz5-).
TEST(LhaDecoders, RealArchivesExtractAsRecorded) {
    std::map<std::string, std::vector<std::map<std::string, std::string>>> byArchive;
    for (auto& row : Provenance()) byArchive[row["copy"]].push_back(row);
    ASSERT_GE(byArchive.size(), 20u);
    for (auto& [file, rows] : byArchive) {
        Outcome o = RunArchive("real", TestData(DecoderData + file));
        EXPECT_EQ(o.Exit, 0) << file;
        EXPECT_EQ(o.Messages, std::vector<std::string>{}) << file;
        std::multimap<std::string, std::string> got;  // "size crc" -> SHA-256
        for (const std::string& f : o.Files) {
            Bytes data = ReadFileBytes(o.Out + "/" + f);
            char key[32];
            snprintf(key, sizeof key, "%zu %04x", data.size(), Crc16Of(data));
            got.insert({key, Sha256Hex(data)});
        }
        for (auto& row : rows) {
            if (!Decoded(row["method"])) continue;
            char key[32];
            snprintf(key, sizeof key, "%s %s", row["original"].c_str(), row["crc16"].c_str());
            auto it = got.find(key);
            ASSERT_NE(it, got.end()) << file << " entry " << row["entry"] << " (" << key << ")";
            if (!row["content_sha256"].empty()) {
                EXPECT_EQ(it->second, row["content_sha256"]) << file;
            }
            got.erase(it);
        }
    }
}

// Hand-built streams with known output: single-symbol blocks of size 0 (in
// force to the end) and 1 (a new header after each symbol), a first match
// copying the spaces before the data, a zero run reaching exactly 510
// lengths, a 15-symbol position list in -lh6-, a position list of one
// one-bit code; the -lh1- initial tree and
// its space-filled dictionary; the -lzs- and -lz5- initial dictionaries and
// their ring positions.
TEST(LhaDecoders, HandBuiltStreams) {
    struct Case { const char* Name; std::string Method; Bytes Packed; Bytes Expect; };
    std::vector<Case> cases;
    {
        BitWriter w;
        SingleSymbolBlock(&w, 0, 0, 'A', 0, false);
        cases.push_back({"block size 0", "lh5", w.Finish(), Bytes(70000, 'A')});
    }
    {
        BitWriter w;
        for (char c : std::string("HELLO")) SingleSymbolBlock(&w, 1, 0, (uint8_t)c, 0, true);
        cases.push_back({"block size 1", "lh6", w.Finish(), "HELLO"});
    }
    {
        BitWriter w;
        SingleSymbolBlock(&w, 2, 0, 256, 0, false);  // two matches of 3 at distance 1
        cases.push_back({"match before the data", "lh4", w.Finish(), "      "});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(2, 5);    // pre-code: only symbol 2, no bits
        w.Put(1, 9), w.Put(490, 9);  // one zero run of 510: no main codes
        w.Put(0, 4), w.Put(0, 4);
        cases.push_back({"zero run to 510", "lh5", w.Finish(), Bytes(5, '\0')});
    }
    {
        BitWriter w;
        for (int block = 0; block < 20; block++) {
            w.Put(1000, 16);
            w.Put(0, 5), w.Put(0, 5);  // pre-code: only symbol 0, one zero length
            w.Put(1, 9);               // main list of one 0 length: symbol 0
            w.Put(0, 4), w.Put(0, 4);
        }
        cases.push_back({"main lists of zero lengths", "lh5", w.Finish(), Bytes(20000, '\0')});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(0, 9), w.Put(256, 9);
        w.Put(15, 5);  // lengths 1, 2, ..., 14, 14
        for (int len = 1; len <= 14; len++) PutShortLength(&w, len);
        PutShortLength(&w, 14);
        w.Put("0 10 0");  // position symbols 0, 1, 0: distances 1, 2, 1
        cases.push_back({"lh6 15 positions", "lh6", w.Finish(), Bytes(9, ' ')});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(0, 9), w.Put(256, 9);  // every symbol a match of 3
        w.Put(2, 4);
        w.Put("000 001");  // position symbol 1 alone: the code 0, distance 2
        w.Put("0 0 0");
        cases.push_back({"single one-bit position code", "lh5", w.Finish(), Bytes(9, ' ')});
    }
    {
        BitWriter w;
        w.Put("00000000");
        cases.push_back({"lh1 symbol 116", "lh1", w.Finish(), "t"});
    }
    {
        BitWriter w;
        w.Put("10001100 000000000");  // symbol 256 (length 3), position 0
        cases.push_back({"lh1 match before the data", "lh1", w.Finish(), "   "});
    }
    Bytes thirteen = Bytes(13, '\0') + Bytes(5, '\1');
    cases.push_back({"lz5 0x00 0x0F", "lz5", Bytes("\x00\x00\x0F", 3), thirteen});
    cases.push_back({"lz5 0x00 0xD3", "lz5", Bytes("\x00\x00\xD3", 3), Bytes("\x00\x01\x02\x03\x04\x05", 6)});
    cases.push_back({"lz5 0x00 0xE0", "lz5", Bytes("\x00\x00\xE0", 3), "\xFF\xFE\xFD"});
    cases.push_back({"lz5 0x80 0xF2", "lz5", Bytes("\x00\x80\xF2", 3), "     "});
    cases.push_back({"lz5 distance 1", "lz5", Bytes("\x01Q\xEE\xF0", 4), "QQQQ"});
    cases.push_back({"lz5 ring positions 4,079 on", "lz5", Bytes("\x00\xEF\xFF", 3), Bytes(18, '\0')});
    cases.push_back({"lz5 eight literals", "lz5", "\xFF" "abcdefgh", "abcdefgh"});
    {
        BitWriter w;
        w.Put("0 00000000000 1111");
        cases.push_back({"lzs ring position 0", "lzs", w.Finish(), Bytes(17, ' ')});
    }
    {
        BitWriter w;
        w.Put("1 01000001 0 11111101111 0000");
        cases.push_back({"lzs distance 1", "lzs", w.Finish(), "AAA"});
    }
    for (const Case& c : cases) {
        Outcome o = RunArchive("crafted", Entry(c.Method, c.Packed, c.Expect));
        EXPECT_EQ(o.Messages, std::vector<std::string>{}) << c.Name;
        ASSERT_EQ(o.Files, std::vector<std::string>{"f.bin"}) << c.Name;
        EXPECT_TRUE(ReadFileBytes(o.Out + "/f.bin") == c.Expect) << c.Name;
    }
}

// Long -lh5-/-lh6- streams of single-symbol blocks - runs of one literal
// and runs of matches of one length and one distance bit count, the
// distance bits random - against a byte-by-byte model of the space-filled
// 64 KiB ring: short overlapping distances, sources that wrap at the start
// of the ring, distances up to the whole ring, matches and literals over
// chunk flushes and block headers at every position.
TEST(LhaDecoders, LongStreamsMatchAByteByByteModel) {
    std::mt19937 rng(99);
    for (bool lh6 : {false, true}) {
        int maxPosition = lh6 ? 16 : 13;
        BitWriter w;
        Bytes ring(LhaWindowSize, ' '), expect;
        while (expect.size() < 300000) {
            uint32_t count = 1 + rng() % 40;
            if (rng() % 3 == 0) {
                uint8_t b = (uint8_t)rng();
                SingleSymbolBlock(&w, count, 0, b, 0, lh6);
                for (uint32_t i = 0; i < count; i++) {
                    ring[expect.size() & LhaWindowMask] = (char)b;
                    expect += (char)b;
                }
                continue;
            }
            int length = rng() % 4 ? 3 + (int)(rng() % 14) : 3 + (int)(rng() % 254);
            int position = (int)(rng() % (maxPosition + 1));
            SingleSymbolBlock(&w, count, 0, (uint32_t)(253 + length), (uint32_t)position, lh6);
            for (uint32_t k = 0; k < count; k++) {
                int distance = 1;
                if (position > 0) {
                    int extra = position - 1;
                    uint32_t mask = (1u << extra) - 1;
                    uint32_t low = rng() % 4 == 0 ? (rng() % 2 ? mask : mask - (rng() % 8 & mask))
                                                  : rng() & mask;
                    w.Put(low, extra);
                    distance = (int)((1u << extra) + low) + 1;
                }
                for (int i = 0; i < length; i++) {
                    char b = ring[(expect.size() - distance) & LhaWindowMask];
                    ring[expect.size() & LhaWindowMask] = b;
                    expect += b;
                }
            }
        }
        DecoderStream s;
        OpenStream(&s, "model", w.Finish(), (int32_t)expect.size());
        int32_t code = UnderAbort([&] { UnpackLh5(&s.Entry, lh6); });
        EXPECT_EQ(code, AbortFinished) << lh6;
        EXPECT_TRUE(CloseStream(&s) == expect) << lh6;
    }
}

// A long -lzs- stream against a byte-by-byte model of the 2,048-byte ring
// of spaces, in stretches of 20,000 bytes of mostly literals, mostly
// matches and an even mix (so that the decoder changes its way of taking
// them): literal runs of every length up to a dozen, so that groups of up
// to four literals end anywhere and meet matches; matches of every length,
// from ring positions at random, a few bytes back (overlapping, and less
// than a word), and naming the next output byte itself; over several passes
// through the 64 KiB window, chunk flushes and blocks of packed data.
TEST(LhaDecoders, LzsStreamMatchesAByteByByteModel) {
    const int ring = 2048;
    std::mt19937 rng(7);
    BitWriter w;
    Bytes model(ring, ' '), expect;
    int next = ring - 17;  // ring position of the next output byte
    auto put = [&](char b) {
        model[next] = b;
        next = (next + 1) % ring;
        expect += b;
    };
    while (expect.size() < 300000) {
        int literalShare = (int)(expect.size() / 20000 % 3) * 4 + 1;  // of 10: 1, 5, 9
        if ((int)(rng() % 10) < literalShare) {
            for (int n = 1 + (int)(rng() % 12); n > 0; n--) {
                char b = (char)rng();
                w.Put(1, 1), w.Put((uint8_t)b, 8);
                put(b);
            }
            continue;
        }
        int length = rng() % 4 ? 2 + (int)(rng() % 16) : (rng() % 2 ? 2 : 17);
        int kind = (int)(rng() % 8), distance;
        if (kind == 0) distance = ring;                      // the next byte's own position
        else if (kind < 3) distance = 1 + (int)(rng() % 16);  // just behind
        else distance = 1 + (int)(rng() % ring);
        int position = (next - distance + ring) % ring;
        w.Put(0, 1), w.Put((uint32_t)position, 11), w.Put((uint32_t)(length - 2), 4);
        for (int i = 0; i < length; i++) put(model[(position + i) % ring]);
    }
    DecoderStream s;
    OpenStream(&s, "lzs model", w.Finish(), (int32_t)expect.size());
    int32_t code = UnderAbort([&] { UnpackLzs(&s.Entry); });
    EXPECT_EQ(code, AbortFinished);
    EXPECT_TRUE(CloseStream(&s) == expect);
}

namespace {

// Canonical codes of a length list: symbols by length, then by number.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
    std::vector<uint32_t> codes(lengths.size());
    uint32_t code = 0;
    for (int len = 1; len <= 16; len++) {
        for (size_t s = 0; s < lengths.size(); s++)
            if (lengths[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// A random complete code over `count` of the alphabet's symbols (count >=
// 2): a binary tree grown by splitting leaves, often the newest one so
// that chains of long codes (up to 16 bits) appear, its depths given to
// randomly chosen symbols.
std::vector<int> RandomLengths(std::mt19937* rng, int alphabet, int count) {
    std::vector<int> depths{0};
    while ((int)depths.size() < count) {
        size_t i = (*rng)() % 2 ? depths.size() - 1 : (*rng)() % depths.size();
        while (depths[i] == 16) i = (*rng)() % depths.size();
        int d = ++depths[i];
        depths.push_back(d);
    }
    std::vector<int> symbols(alphabet), lengths(alphabet, 0);
    for (int s = 0; s < alphabet; s++) symbols[s] = s;
    std::shuffle(symbols.begin(), symbols.end(), *rng);
    for (int k = 0; k < count; k++) lengths[symbols[k]] = depths[k];
    return lengths;
}

// A block header with the given main and position lengths: a fixed
// pre-code (symbols 0-12 of 4 bits, 13-18 of 5) that codes every main
// length on its own.
void CodedBlock(BitWriter* w, uint32_t size, const std::vector<int>& main,
                const std::vector<int>& positions, bool lh6) {
    std::vector<int> pre(19);
    for (int s = 0; s < 19; s++) pre[s] = s < 13 ? 4 : 5;
    std::vector<uint32_t> preCodes = CanonicalCodes(pre);
    w->Put(size, 16);
    w->Put(19, 5);
    for (int s = 0; s < 19; s++) {
        PutShortLength(w, pre[s]);
        if (s == 2) w->Put(0, 2);  // no zero run
    }
    w->Put((uint32_t)main.size(), 9);
    for (int len : main) {
        int c = len ? len + 2 : 0;
        w->Put(preCodes[c], pre[c]);
    }
    w->Put((uint32_t)positions.size(), lh6 ? 5 : 4);
    for (int len : positions) PutShortLength(w, len);
}

}  // namespace

// -lh5-/-lh6- streams of blocks with random complete codes - literals and
// matches in random order, codes from 1 to 16 bits, position codes inside
// and beyond the 7-bit root - against the byte-by-byte model of the ring.
// Every other block uses one fixed code for nothing but long steps: an
// 11-bit literal, then a match of an 11-bit code (of 16 bits in every
// second such block) whose position takes a 7-bit code and its most
// distance bits (22 in all with -lh6-), at every offset in the packed
// data.
TEST(LhaDecoders, MixedCodeBlocksMatchAByteByByteModel) {
    std::mt19937 rng(7);
    for (bool lh6 : {false, true}) {
        int positionCount = lh6 ? 17 : 14;
        BitWriter w;
        Bytes ring(LhaWindowSize, ' '), expect;
        auto emit = [&](char b) {
            ring[expect.size() & LhaWindowMask] = b;
            expect += b;
        };
        for (int block = 0; expect.size() < 400000; block++) {
            bool fixed = block % 2 == 1;
            std::vector<int> main(510, 0), positions(positionCount, 0);
            int longPosition = positionCount - 1;
            if (fixed) {
                // Literals 0-253 of 8 bits, 254 and 255 of 11, the lengths
                // 3-15 of 11, then 16-21 of 12, 13, 14, 15, 16 and 16 bits.
                for (int s = 0; s < 256; s++) main[s] = s < 254 ? 8 : 11;
                for (int k = 0; k < 13; k++) main[256 + k] = 11;
                for (int k = 0; k < 6; k++) main[269 + k] = 12 + (k < 5 ? k : 4);
                // Positions: a chain of codes of 1, 2, ... bits, the last
                // two equally long, where the longest position takes 7.
                for (int p = 0, len = 1; p < longPosition; p++, len++) {
                    if (len == 7) len++;
                    positions[p] = len < positionCount ? len : positionCount - 1;
                }
                positions[longPosition] = 7;
            } else {
                main = RandomLengths(&rng, 510, 2 + (int)(rng() % 509));
                positions = RandomLengths(&rng, positionCount, 2 + (int)(rng() % (positionCount - 1)));
            }
            std::vector<uint32_t> mainCodes = CanonicalCodes(main), posCodes = CanonicalCodes(positions);
            std::vector<int> coded, codedPositions;
            for (int s = 0; s < 510; s++)
                if (main[s]) coded.push_back(s);
            for (int p = 0; p < positionCount; p++)
                if (positions[p]) codedPositions.push_back(p);
            uint32_t size = fixed ? 2000 + rng() % 6000 : 1 + rng() % 3000;
            CodedBlock(&w, size, main, positions, lh6);
            for (uint32_t k = 0; k < size; k++) {
                int sym, position;
                if (fixed) {
                    sym = 254 + (int)(rng() % 2);
                    w.Put(mainCodes[sym], main[sym]);
                    emit((char)sym);
                    sym = block % 4 == 1 ? 256 + (int)(rng() % 13) : 273 + (int)(rng() % 2);
                    position = longPosition;
                    if (++k == size) break;  // no room in the block for the match
                } else {
                    sym = coded[rng() % coded.size()];
                    position = codedPositions[rng() % codedPositions.size()];
                }
                w.Put(mainCodes[sym], main[sym]);
                if (sym < 256) {
                    emit((char)sym);
                    continue;
                }
                w.Put(posCodes[position], positions[position]);
                int distance = 1;
                if (position > 0) {
                    int extra = position - 1;
                    uint32_t low = rng() % 2 ? (1u << extra) - 1 : rng() & ((1u << extra) - 1);
                    w.Put(low, extra);
                    distance = (int)((1u << extra) + low) + 1;
                }
                for (int i = 0; i < sym - 253; i++) emit(ring[(expect.size() - distance) & LhaWindowMask]);
            }
        }
        DecoderStream s;
        OpenStream(&s, "mixed", w.Finish(), (int32_t)expect.size());
        int32_t code = UnderAbort([&] { UnpackLh5(&s.Entry, lh6); });
        EXPECT_EQ(code, AbortFinished) << lh6;
        EXPECT_TRUE(CloseStream(&s) == expect) << lh6;
    }
}

// The -lh1- adaptive code as a plain model: the tree kept the slow,
// obvious way (every update from the leaf up through Parent, the rebuild
// by linear insertion), used here to encode.
struct LzhufModel {
    enum { N = 314, T = 2 * N - 1, R = T - 1 };
    uint16_t Freq[T + 1];
    int16_t Child[T];
    int16_t Parent[T + N];
    LzhufModel() {
        for (int s = 0; s < N; s++) Freq[s] = 1, Child[s] = (int16_t)(s + T), Parent[s + T] = (int16_t)s;
        for (int j = N, i = 0; j < T; j++, i += 2) {
            Freq[j] = (uint16_t)(Freq[i] + Freq[i + 1]);
            Child[j] = (int16_t)i;
            Parent[i] = Parent[i + 1] = (int16_t)j;
        }
        Freq[T] = 0xFFFF;
        Parent[R] = 0;
    }
    void Rebuild() {
        int j = 0;
        for (int i = 0; i < T; i++)
            if (Child[i] >= T) Freq[j] = (uint16_t)((Freq[i] + 1) / 2), Child[j] = Child[i], j++;
        for (int i = 0, n = N; n < T; i += 2, n++) {
            uint16_t f = (uint16_t)(Freq[i] + Freq[i + 1]);
            int k = n - 1;
            while (f < Freq[k]) k--;
            k++;
            for (int m = n; m > k; m--) Freq[m] = Freq[m - 1], Child[m] = Child[m - 1];
            Freq[k] = f;
            Child[k] = (int16_t)i;
        }
        for (int i = 0; i < T; i++) {
            int k = Child[i];
            Parent[k] = (int16_t)i;
            if (k < T) Parent[k + 1] = (int16_t)i;
        }
    }
    void Update(int s) {
        if (Freq[R] == 0x8000) Rebuild();
        int n = Parent[s + T];
        do {
            int k = ++Freq[n];
            if (k > Freq[n + 1]) {
                int l = n + 1;
                while (k > Freq[l + 1]) l++;
                Freq[n] = Freq[l];
                Freq[l] = (uint16_t)k;
                int i = Child[n];
                Parent[i] = (int16_t)l;
                if (i < T) Parent[i + 1] = (int16_t)l;
                int j = Child[l];
                Child[l] = (int16_t)i;
                Parent[j] = (int16_t)n;
                if (j < T) Parent[j + 1] = (int16_t)n;
                Child[n] = (int16_t)j;
                n = l;
            }
            n = Parent[n];
        } while (n != 0);
    }
    // Writes the code of s (root first) and counts it; returns its length.
    int Encode(BitWriter* w, int s) {
        std::vector<int> bits;
        for (int n = Parent[s + T]; n != R; n = Parent[n]) bits.push_back(n - Child[Parent[n]]);
        for (size_t i = bits.size(); i-- > 0;) w->Put((uint32_t)bits[i], 1);
        Update(s);
        return (int)bits.size();
    }
};

// An -lh1- stream encoded by the model.  It opens with nine symbols whose
// counts grow like Fibonacci numbers (300, 300, 600, ... 10,200, times
// 1.2), in a shuffled order, which leaves the unused symbols - all of
// weight 1 - at the bottom of a chain of nine levels, and then codes 200 of
// those: codes of 17 and 18 levels.  A skewed choice follows (a symbol of
// rank k with probability 2^-(k+1), ranks shuffled over literals and
// lengths), long enough for several rebuilds: swaps at every depth,
// matches with every position code length, near and far (into the spaces
// before the data at first), over chunk flushes and block ends.
TEST(LhaDecoders, Lh1MatchesAnAdaptiveTreeModel) {
    std::mt19937 rng(7);
    std::vector<int> rank(LzhufModel::N);
    for (int i = 0; i < LzhufModel::N; i++) rank[i] = i;
    std::shuffle(rank.begin(), rank.end(), rng);
    std::vector<int> symbols;
    const int chain[9] = {300, 300, 600, 900, 1500, 2400, 3900, 6300, 10200};
    for (int j = 0; j < 9; j++)
        for (int n = 0; n < chain[j] * 6 / 5; n++) symbols.push_back(rank[j]);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (int j = 100; j < 300; j++) symbols.push_back(rank[j]);
    while (symbols.size() < 180000) {
        int k = 0;
        while (k < LzhufModel::N - 1 && rng() % 2) k++;
        symbols.push_back(rank[k]);
    }
    LzhufModel model;
    BitWriter w;
    Bytes ring(4096, ' '), expect;
    int deepest = 0;
    for (int s : symbols) {
        deepest = std::max(deepest, model.Encode(&w, s));
        if (s < 256) {
            ring[expect.size() & 4095] = (char)s;
            expect += (char)s;
            continue;
        }
        // At the start only the 4,036 spaces before the data are defined.
        int reach = std::min<int>(4096, (int)expect.size() + 4036);
        int position = (int)(rng() % reach);
        int high = position >> 6, first, length;  // the prefix code of the upper 6 bits
        if (high < 1) first = 0, length = 3;
        else if (high < 4) first = 0x20 + (high - 1) * 16, length = 4;
        else if (high < 12) first = 0x50 + (high - 4) * 8, length = 5;
        else if (high < 24) first = 0x90 + (high - 12) * 4, length = 6;
        else if (high < 48) first = 0xC0 + (high - 24) * 2, length = 7;
        else first = 0xF0 + (high - 48), length = 8;
        w.Put((uint32_t)(first >> (8 - length)), length);
        w.Put((uint32_t)(position & 0x3F), 6);
        for (int i = 0; i < s - 253; i++) {
            char b = ring[(expect.size() - position - 1) & 4095];
            ring[expect.size() & 4095] = b;
            expect += b;
        }
    }
    ASSERT_GT(deepest, 16);
    DecoderStream st;
    OpenStream(&st, "lh1 model", w.Finish(), (int32_t)expect.size());
    int32_t code = UnderAbort([&] { UnpackLh1(&st.Entry); });
    EXPECT_EQ(code, AbortFinished);
    EXPECT_TRUE(CloseStream(&st) == expect);
}

// A -lzs- or -lz5- match naming the ring position of the next output byte
// copies what a ring of 2,048 or 4,096 bytes holds there: the byte that many
// back (here the initial spaces or zeros), never the window bytes being
// written.
TEST(LhaDecoders, RingPositionOfTheNextByte) {
    struct Case { const char* Method; Bytes Packed; Bytes Expect; } cases[] = {
        {"lzs", "", "A   "},
        {"lz5", Bytes("\x01" "A" "\xEF\xF0", 4), Bytes("A\0\0\0", 4)},  // ring position 4,079
    };
    BitWriter w;
    w.Put("1 01000001 0 11111110000 0001");  // 'A', then ring position 2,032
    cases[0].Packed = w.Finish();
    for (const Case& c : cases) {
        DecoderStream s;
        OpenStream(&s, "ring", c.Packed, (int32_t)c.Expect.size());
        for (int i = 0; i < LhaWindowSize; i++) Window[i] = 0xEE;
        int32_t code = UnderAbort([&] {
            if (c.Method[2] == 's') UnpackLzs(&s.Entry);
            UnpackLz5(&s.Entry);
        });
        EXPECT_EQ(code, AbortFinished) << c.Method;
        EXPECT_TRUE(CloseStream(&s) == c.Expect) << c.Method;
    }
}

// Length lists that break the rules: counts over the alphabets, a directly
// coded length of 17, a main zero run past 510, single symbols outside their
// alphabets, over-subscribed and incomplete codes, and the code that a
// single one-bit code leaves unused.
TEST(LhaDecoders, InvalidLengthListsAreDamage) {
    struct Case { const char* Name; std::string Method; Bytes Packed; };
    std::vector<Case> cases;
    auto single = [&](const char* name, const char* method, uint32_t pre, uint32_t lit, uint32_t pos) {
        BitWriter w;
        SingleSymbolBlock(&w, 0, pre, lit, pos, std::string(method) == "lh6");
        cases.push_back({name, method, w.Finish()});
    };
    single("pre-code symbol 19", "lh5", 19, 'A', 0);
    single("main symbol 510", "lh5", 0, 510, 0);
    single("lh5 position symbol 14", "lh5", 0, 256, 14);
    single("lh6 position symbol 17", "lh6", 0, 256, 17);
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(20, 5);  // 20 pre-code lengths
        cases.push_back({"pre-code count 20", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(511, 9);
        cases.push_back({"main count 511", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(0, 9), w.Put(256, 9);
        w.Put(15, 4);
        cases.push_back({"lh5 position count 15", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(1, 5);
        w.Put("111 1111111111 0");  // 7 and ten more: 17
        cases.push_back({"pre-code length 17", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(2, 5);
        w.Put(1, 9), w.Put(511, 9);  // a run of 531 from index 0
        cases.push_back({"zero run of 531", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(3, 5);
        w.Put("001 001 001 00");  // three 1-bit codes
        cases.push_back({"over-subscribed pre-code", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(0, 9), w.Put(256, 9);
        w.Put(2, 4);
        w.Put("001 010");  // lengths 1 and 2: incomplete
        cases.push_back({"incomplete positions", "lh5", w.Finish()});
    }
    {
        BitWriter w;
        w.Put(0, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(0, 9), w.Put(256, 9);
        w.Put(2, 4);
        w.Put("000 001");  // one one-bit code: 1 stands for no symbol
        w.Put("0 1");
        cases.push_back({"position code of no symbol", "lh5", w.Finish()});
    }
    for (const Case& c : cases) {
        Bytes packed = c.Packed + Bytes(16, '\0');
        Outcome o = RunArchive("lists", Entry(c.Method, packed, Bytes(100, ' ')));
        ExpectDamaged(o, c.Name);
    }
}

// Real streams of each method, truncated or with a changed byte, and an
// entry whose unpacked size is one more or one less than its data gives.
TEST(LhaDecoders, DamagedRealStreams) {
    const char* files[] = {"lharc113_lh1.lzh", "lha_amiga_122_lh4.lzh", "lha_unix114i_h0_lh5.lzh",
                           "lha_amiga_212_lh6.lzh", "generated_lzs_lzs.lzs", "lharc_atari_313a_lz5.lzh"};
    for (const char* file : files) {
        LhaEntrySpec good = FirstEntry(file);
        ASSERT_EQ(good.Unpacked, 18092) << file;
        size_t n = good.Data.size();
        struct Damage { const char* What; LhaEntrySpec Entry; };
        std::vector<Damage> damages;
        LhaEntrySpec e = good;
        e.Data = good.Data.substr(0, n / 2);
        damages.push_back({"truncated to half", e});
        e.Data = good.Data.substr(0, n - 2);
        damages.push_back({"truncated by 2 bytes", e});
        for (size_t at : {n / 5, n / 2, n - 3}) {
            e = good;
            e.Data[at] ^= 0x24;
            damages.push_back({"changed byte", e});
        }
        e = good;
        e.Unpacked = good.Unpacked - 1;
        damages.push_back({"one byte too many", e});
        e = good;
        e.Unpacked = good.Unpacked + 1;
        damages.push_back({"one byte missing", e});
        for (const Damage& d : damages) {
            Outcome o = RunArchive("damaged", MakeLhaArchive({d.Entry}));
            ExpectDamaged(o, std::string(file) + ": " + d.What);
        }
    }
}

// Random packed data for every decoder ends, by the end test or a failure,
// without reading or writing outside its buffers (run under the sanitizers)
// and never writes more than the unpacked size.
TEST(LhaDecoders, RandomDataEnds) {
    std::mt19937 rng(1234);
    for (int method = 0; method < 5; method++) {
        for (int round = 0; round < 40; round++) {
            Bytes packed(1 + rng() % 3000, 0);
            for (auto& c : packed) c = (char)rng();
            if (method < 2 && round % 2) {
                // A plausible block header start: a small block and pre-code count.
                packed[0] = 0;
                packed[2] = (char)(0x98 | (rng() & 7));
            }
            int32_t unpacked = (int32_t)(rng() % 200000);
            DecoderStream s;
            OpenStream(&s, "random", packed, unpacked);
            int32_t code = UnderAbort([&] {
                switch (method) {
                case 0: UnpackLh5(&s.Entry, false);
                case 1: UnpackLh5(&s.Entry, true);
                case 2: UnpackLh1(&s.Entry);
                case 3: UnpackLzs(&s.Entry);
                default: UnpackLz5(&s.Entry);
                }
            });
            EXPECT_TRUE(code == AbortFinished || code == AbortDamaged) << method << " " << code;
            EXPECT_LE((int32_t)CloseStream(&s).size(), unpacked);
        }
    }
}
