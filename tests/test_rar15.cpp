// The RAR 1.5 decoder: the fixed codes against their check values; every
// RAR 1.5 entry of the shared fixtures (genuine DOS RAR 1.50/1.53 and
// public 1.54 archives) through the whole stub, bit for bit; hand-made
// streams for the adaptive rules that decide what the bits mean; damaged
// and random streams.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "decoder_harness.h"
#include "rar/match_history.h"
#include "rar/unpack_rar15.h"

namespace {

const std::string Damaged = "Error: The archive is damaged.";
const std::string CancelQuestion = "Warning: Do you want to cancel extracting?";
const std::vector<std::string> DamagedAndGoOn = {Damaged, CancelQuestion};

uint32_t Le16(const Bytes& b, size_t at) { return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8; }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// ---- The fixed codes ----

// The code of symbol s in a fixed code, as '0'/'1' text, read back from the
// lookup (the first index holding s, cut to its length).
std::string CodeOf(int32_t code, int32_t s) {
    static bool built = (BuildRar15Codes(), true);
    (void)built;
    int32_t bits;
    const uint16_t* lookup = Rar15Lookup(code, &bits);
    for (int32_t i = 0; i < 1 << bits; i++) {
        if ((lookup[i] >> 4) != s) continue;
        int32_t length = lookup[i] & 15;
        std::string text;
        for (int32_t k = bits - 1; k >= bits - length; k--) text += (char)('0' + ((i >> k) & 1));
        return text;
    }
    ADD_FAILURE() << "no symbol " << s << " in code " << code;
    return "";
}

std::string Binary(uint32_t value, int bits) {
    std::string text;
    for (int k = bits - 1; k >= 0; k--) text += (char)('0' + ((value >> k) & 1));
    return text;
}

TEST(Rar15Codes, CheckValues) {
    BuildRar15Codes();
    struct Case {
        int32_t Code, Symbol;
        std::string Bits;
    };
    std::vector<Case> cases = {{LengthCode1, 0, "00"},   {LengthCode1, 1, "01"},   {LengthCode1, 2, "100"},
                               {LengthCode1, 3, "1010"}, {LengthCode1, 4, "1011"}, {RankCode4, 255, "111111110"},
                               {RankCode4, 256, "111111111"}};
    for (int32_t s = 32; s <= 255; s++) cases.push_back({LengthCode1, s, Binary(0xF20 + (s - 32), 12)});
    for (int32_t s = 0; s <= 254; s++) cases.push_back({RankCode4, s, Binary(s, 8)});
    // The short-match codes symbol by symbol ("" : no such symbol).
    const char* const shortCodes[15][4] = {
        {"0", "00", "0", "00"},
        {"101", "010", "1010", "010"},
        {"1101", "011", "1101", "011"},
        {"1110", "101", "1110", "1010"},
        {"11110", "1101", "11110", "1101"},
        {"111110", "1110", "111110", "1110"},
        {"1111110", "11110", "1111110", "11110"},
        {"11111110", "111110", "11111110", "111110"},
        {"11111111", "111111", "11111111", "111111"},
        {"1100", "1100", "1100", "1100"},
        {"1000", "1000", "1000", "1000"},
        {"10010", "10010", "10010", "10010"},
        {"100110", "100110", "100110", "100110"},
        {"100111", "100111", "100111", "100111"},
        {"", "", "1011", "1011"},
    };
    for (int32_t s = 0; s < 15; s++)
        for (int32_t c = 0; c < 4; c++)
            if (*shortCodes[s][c]) cases.push_back({ShortCodeA + c, s, shortCodes[s][c]});
    for (const Case& c : cases) EXPECT_EQ(c.Bits, CodeOf(c.Code, c.Symbol)) << "code " << c.Code << " symbol " << c.Symbol;
}

// Every lookup entry holds a code no longer than the lookup, whose range
// of indexes it fills exactly; the symbols cover the whole alphabet, in
// increasing order along the indexes for the canonical codes.
TEST(Rar15Codes, EveryCodeCompleteAndCanonical) {
    BuildRar15Codes();
    for (int32_t c = 0; c < Rar15CodeCount; c++) {
        int32_t bits;
        const uint16_t* lookup = Rar15Lookup(c, &bits);
        const int32_t symbols = c <= LengthCode2 ? 256 : c <= RankCode4 ? 257 : c < ShortCodeC ? 14 : 15;
        std::vector<bool> seen(symbols);
        int32_t previous = -1;
        for (int32_t i = 0; i < 1 << bits;) {
            int32_t s = lookup[i] >> 4, length = lookup[i] & 15;
            ASSERT_TRUE(length >= 1 && length <= bits && s < symbols) << "code " << c << " index " << i;
            ASSERT_EQ(0, i % (1 << (bits - length))) << "code " << c << " index " << i;
            for (int32_t k = 0; k < 1 << (bits - length); k++) ASSERT_EQ(lookup[i], lookup[i + k]) << c;
            EXPECT_FALSE(seen[s]) << "code " << c << " symbol " << s << " twice";
            seen[s] = true;
            if (c <= RankCode4) {
                EXPECT_EQ(previous + 1, s) << "code " << c;
            }
            previous = s;
            i += 1 << (bits - length);
        }
        for (int32_t s = 0; s < symbols; s++) EXPECT_TRUE(seen[s]) << "code " << c << " lacks " << s;
    }
}

TEST(Rar15State, FullResetAndKeep) {
    ClearRar15State();
    MatchHistory.OldDistances[2] = 7;
    MatchHistory.LastLength = 9;
    Window[0xF0000] = Window[0xFFFFF] = 0x55;
    Window[0xEFFFF] = 0x66;
    ResetRar15State(0);
    // Spot checks of every table and counter.
    EXPECT_EQ(0x6100, Rar15.LiteralRanks[0x61]);
    EXPECT_EQ(0x0000, Rar15.FlagRanks[0]);
    EXPECT_EQ(0xFF00, Rar15.FlagRanks[1]);
    EXPECT_EQ(0xFE00, Rar15.FlagRanks[2]);
    EXPECT_EQ(0x0100, Rar15.FlagRanks[255]);
    EXPECT_EQ(0x0007, Rar15.DistanceRanks[0]);
    EXPECT_EQ(0x2106, Rar15.DistanceRanks[33]);
    EXPECT_EQ(0xFF00, Rar15.DistanceRanks[255]);
    EXPECT_EQ(224, Rar15.DistanceNextSlot[0]);
    EXPECT_EQ(32, Rar15.DistanceNextSlot[6]);
    EXPECT_EQ(0, Rar15.DistanceNextSlot[7]);
    EXPECT_EQ(0, Rar15.DistanceNextSlot[200]);
    EXPECT_EQ(0, Rar15.LiteralNextSlot[0]);
    EXPECT_EQ(0, Rar15.FlagNextSlot[0]);
    EXPECT_EQ(77, Rar15.ShortDistanceRanks[77]);
    EXPECT_EQ(0x3500u, Rar15.LiteralAverage);
    EXPECT_EQ(0x2001u, Rar15.DistanceThreshold);
    EXPECT_EQ(0x80u, Rar15.LiteralWeight);
    EXPECT_EQ(0x80u, Rar15.LongMatchWeight);
    EXPECT_EQ(0, MatchHistory.OldDistances[2]);
    EXPECT_EQ(0, MatchHistory.LastLength);
    EXPECT_EQ(0, Window[0xF0000]);
    EXPECT_EQ(0, Window[0xFFFFF]);
    EXPECT_EQ(0x66, Window[0xEFFFF]);  // only the last 64 KiB
    Window[0xEFFFF] = 0;

    // keep 1 clears the flag state, LiteralMode and RepeatCount only.
    Rar15.FlagBits = 0xA5;
    Rar15.FlagBitsLeft = 3;
    Rar15.LiteralMode = 1;
    Rar15.RepeatCount = 2;
    Rar15.LiteralRun = 12;
    Rar15.ShortCodeSet = 1;
    Rar15.LiteralRanks[0] = 0x4103;
    MatchHistory.LastDistance = 44;
    ResetRar15State(1);
    EXPECT_EQ(0u, Rar15.FlagBits);
    EXPECT_EQ(0, Rar15.FlagBitsLeft);
    EXPECT_EQ(0u, Rar15.LiteralMode);
    EXPECT_EQ(0u, Rar15.RepeatCount);
    EXPECT_EQ(12, Rar15.LiteralRun);
    EXPECT_EQ(1u, Rar15.ShortCodeSet);
    EXPECT_EQ(0x4103, Rar15.LiteralRanks[0]);
    EXPECT_EQ(44, MatchHistory.LastDistance);
}

// ---- Running archives ----

struct Outcome {
    int Exit;
    std::vector<std::string> Messages;
    std::vector<std::string> Files;
    std::string Out;
};

Outcome Extract(const std::string& name, const Bytes& archive) {
    HostReset();
    Host.Format = &RarFormat;
    std::string dir = ScratchDir(name);
    int rc = RunSfx(dir, archive, "out");
    return {rc, Shown(), ListFiles(dir + "/out"), dir + "/out"};
}

// A file block of the archive, as the test's own walk reads it.
struct Block {
    std::string Name;
    uint32_t Flags, Packed, Unpacked, Crc, Attr;
    uint8_t HostOs, UnpVer, Method;
};

// The file blocks of an archive that starts with its marker.
std::vector<Block> FileBlocks(const Bytes& a) {
    std::vector<Block> out;
    size_t p = 7 + Le16(a, 7 + 5);
    while (p + 7 <= a.size()) {
        uint32_t flags = Le16(a, p + 3), headSize = Le16(a, p + 5);
        if ((uint8_t)a[p + 2] == 0x74) {
            Block b;
            b.Flags = flags;
            b.Packed = Le32(a, p + 7);
            b.Unpacked = Le32(a, p + 11);
            b.HostOs = (uint8_t)a[p + 15];
            b.Crc = Le32(a, p + 16);
            b.UnpVer = (uint8_t)a[p + 24];
            b.Method = (uint8_t)a[p + 25];
            b.Attr = Le32(a, p + 28);
            Bytes name = a.substr(p + 32, Le16(a, p + 26));
            b.Name = name.substr(0, name.find('\0'));
            for (char& c : b.Name)
                if (c == '\\') c = '/';
            out.push_back(b);
            p += headSize + b.Packed;
        } else {
            p += headSize + ((flags & 0x8000) ? Le32(a, p + 7) : 0);
        }
    }
    return out;
}

// The fixture manifest of dosrar15: the input's SHA-256 by archive and
// entry name.
std::map<std::string, std::string> InputDigests() {
    std::istringstream in(TestData("rar/dosrar15/MANIFEST.tsv"));
    std::map<std::string, std::string> digests;
    std::string line;
    std::getline(in, line);  // column names: archive maker entry name ... input_sha256 (15th)
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '\t')) cells.push_back(cell);
        std::string name = cells[3];
        for (char& c : name)
            if (c == '\\') c = '/';
        digests[cells[0] + "|" + name] = cells[14];
    }
    return digests;
}

// Every RAR 1.5 archive of the shared fixtures: each compressed entry of
// UNP_VER 15 is extracted, with the size and CRC-32 of its header, and for
// the DOS RAR archives with the SHA-256 of the archiver's input; stored
// entries and directories come out too; a run shows no message, apart from
// the refusal of encrypted entries.
TEST(Rar15Fixtures, EveryEntryBitForBit) {
    std::vector<std::string> archives;
    {
        std::istringstream in(TestData("rar/dosrar15/ARCHIVES.tsv"));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) archives.push_back("dosrar15/" + line.substr(0, line.find('\t')));
    }
    ASSERT_EQ(30u, archives.size());
    for (const char* ext : {"rar-research/1.54_audio_dos_names_unpack15.rar", "rar-research/1.54_audio_win_names_unpack15.rar",
                            "rar-research/1.54_readme_154_normal.rar", "rar-research/1.54_readme_154_store_solid.rar",
                            "rar-research/1.54_readme_154_password.rar", "sharpcompress/Rar15.rar",
                            "rarfile/rar15-comment.rar", "rarfile/rar15-comment-lock.rar"})
        archives.push_back(std::string("ext/") + ext);
    const std::map<std::string, std::string> digests = InputDigests();
    int decoded = 0, compared = 0;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        Bytes a = TestData("rar/" + archive);
        ASSERT_FALSE(a.empty());
        Outcome o = Extract("fixture", a);
        std::vector<std::string> messages;
        for (const Block& b : FileBlocks(a)) {
            bool directory = b.Unpacked == 0 && (b.Attr & 0x10);
            if (b.Flags & 0x0004) {
                messages.push_back("Error: The file is encrypted.");
                messages.push_back(CancelQuestion);
                continue;
            }
            if (directory) continue;
            ASSERT_EQ(15, b.UnpVer) << b.Name;
            Bytes out = ReadFileBytes(o.Out + "/" + b.Name);
            ASSERT_TRUE(FileExists(o.Out + "/" + b.Name)) << b.Name;
            EXPECT_EQ(b.Unpacked, out.size()) << b.Name;
            EXPECT_EQ(b.Crc, Crc32Of(out)) << b.Name;
            if (b.Method != '0') decoded++;
            size_t slash = archive.find('/');
            auto digest = digests.find(archive.substr(slash + 1) + "|" + b.Name);
            if (archive.compare(0, slash, "dosrar15") == 0) {
                ASSERT_NE(digests.end(), digest) << b.Name;
                EXPECT_EQ(digest->second, Sha256Hex(out)) << b.Name;
                compared++;
            }
        }
        EXPECT_EQ(messages, o.Messages);
        EXPECT_EQ(0, o.Exit);
    }
    // Every file of the DOS RAR archives, 278 of them compressed, and the
    // public archives' 11 compressed files.
    EXPECT_EQ(326, compared);
    EXPECT_EQ(278 + 11, decoded);
}

// ---- Hand-made streams ----
//
// Each stream is written code by code; the comments follow the state the
// decoder holds.  A fresh state: flag byte v has rank (256 - v) mod 256; a
// literal's first use has its value as rank, after which it sits at the
// front (the first new literal at rank 0, the next at rank 1, ...); the
// literal code is RankCode1 while LiteralAverage is 0x0E00..0x35FF; short
// matches use ShortCodeA; long matches use the unary length code and
// RankCode0 for the distance rank, whose values are the ranks; the
// window's last 64 KiB, where matches from before the first byte read,
// are zero.

struct Stream {
    BitWriter W;
    Stream& Bits(const char* bits) {
        W.Put(bits);
        return *this;
    }
    Stream& Value(uint32_t v, int bits) {
        W.Put(v, bits);
        return *this;
    }
    Stream& Sym(int32_t code, int32_t s) { return Bits(CodeOf(code, s).c_str()); }
    // A flag byte by its rank (-1: none, the current one goes on).
    Stream& Flags(int32_t rank) { return rank < 0 ? *this : Sym(RankCode2, rank); }
    // A long match of unary length code c (c < 8), distance rank r and
    // low bits.
    Stream& Long(int32_t c, int32_t r, uint32_t low) {
        for (int32_t i = 0; i < c; i++) Bits("0");
        return Bits("1").Sym(RankCode0, r).Value(low, 7);
    }
    // Flag byte 0xFF (rank 1 in a fresh state), then "abcdefgh": ranks
    // 0x61..0x68; LiteralAverage passes 0x35FF after the sixth.
    Stream& EightLiterals() {
        Flags(1);
        for (int32_t r = 0x61; r <= 0x66; r++) Sym(RankCode1, r);
        return Sym(RankCode2, 0x67).Sym(RankCode2, 0x68);
    }
    Bytes Finish() { return W.Finish(); }
};

RarEntrySpec Entry15(const std::string& name, const Bytes& packed, const Bytes& expect, uint8_t method = '3') {
    RarEntrySpec e;
    e.Name = name;
    e.Data = packed;
    e.Unpacked = (int64_t)expect.size();
    e.FileCrc = Crc32Of(expect);
    e.UnpVer = 15;
    e.Method = method;
    return e;
}

Bytes Zeros(size_t n) { return Bytes(n, '\0'); }

struct StreamCase {
    const char* What;
    Bytes Packed, Expect;
};

void ExpectDecodes(const StreamCase& c) {
    Outcome o = Extract("stream", MakeRarArchive({Entry15("f", c.Packed, c.Expect)}));
    EXPECT_EQ(std::vector<std::string>{}, o.Messages) << c.What;
    EXPECT_EQ(c.Expect, ReadFileBytes(o.Out + "/f")) << c.What;
}

TEST(Rar15Streams, FlagsLiteralsAndShortMatches) {
    StreamCase cases[] = {
        {"fresh flag rank 1 is 0xFF: eight literals; the literal code follows the average",
         Stream().EightLiterals().Finish(), "abcdefgh"},
        {"after 0xFF has moved to the front, 0x00 is at rank 1: four short matches",
         Stream()
             .EightLiterals()
             .Flags(1)
             .Bits("0").Sym(RankCode2, 7)     // length 2, distance 8: "ab"
             .Bits("101").Sym(RankCode2, 2)   // length 3, distance 3: "hab"
             .Bits("1100")                    // the last match again: "hab"
             .Bits("1101").Sym(RankCode2, 15) // length 4, distance 16: "abcd"
             .Finish(),
         "abcdefghabhabhababcd"},
        {"weights 0x80/0x80: 1 is a literal, 01 a long match; once the long-match weight is ahead, the "
         "other way round",
         Stream()
             .Flags(148)        // 0x6C: 01 1 01 1 00
             .Long(0, 0, 1)     // 01: long match, distance 1, length 11 (zeros)
             .Long(0, 0, 3)     // 1: now a long match, distance 3, length 11
             .Sym(RankCode1, 'z')  // 01: a literal
             .Long(0, 0, 1)     // 1: long match, distance 1, length 11
             .Finish(),
         Zeros(22) + "z" + Bytes(11, 'z')},
        {"after two repeats every short match starts with a bit; 1 repeats once more",
         Stream()
             .Flags(64)  // 0xC0: 1 1 00 00 00
             .Sym(RankCode1, 'a').Sym(RankCode1, 'b')
             .Bits("0").Sym(RankCode2, 1)  // length 2, distance 2: "ab"
             .Bits("1100").Bits("1100")    // two repeats: "ab" "ab"
             .Flags(64)                    // 0x00 took 0xC0's rank: 00 00 00 00
             .Bits("1").Bits("1")          // repeat bits: "ab" "ab"
             .Bits("0").Bits("0").Sym(RankCode2, 1)  // a new match, distance 1 (rank 1 now): "bb"
             .Bits("1100")                 // a plain repeat again: "bb"
             .Finish(),
         "abababababab" "bbbb"},
        {"symbol 10 with length code 255 switches to ShortCodeC: symbol 14 is a far match, 1010 symbol 1",
         Stream()
             .EightLiterals()
             .Flags(1)
             .Bits("1000").Sym(LengthCode1, 255)  // no copy
             .Bits("1011").Sym(LengthCode2, 0).Value(0, 15)  // 5 bytes from 0x8000 back
             .Bits("1010").Sym(RankCode2, 12)  // length 3, distance 13: "abc"
             .Bits("1100")                     // repeat: "def"
             .Finish(),
         "abcdefgh" + Zeros(5) + "abcdef"},
        {"symbols 11 and 12 take older distances; 11 with length code 255 is a match of 257",
         Stream()
             .EightLiterals()
             .Flags(1)
             .Bits("0").Sym(RankCode2, 0)          // length 2, distance 1: "hh"
             .Bits("1000").Sym(LengthCode1, 0)     // the last distance, length 2
             .Bits("10010").Sym(LengthCode1, 255)  // the one before, length 257
             .Bits("100110").Sym(LengthCode1, 1)   // the one before that (1 too), length 3
             .Finish(),
         "abcdefgh" + Bytes(264, 'h')},
        {"in ShortCodeA 1011 is symbol 1 (three bits) and a rank code starting with 1",
         Stream()
             .EightLiterals()
             .Flags(1)
             .Bits("101").Sym(RankCode2, 53)  // code 10000000: distance 54, from the zeroed end
             .Bits("0").Sym(RankCode2, 10)    // length 2, distance 11: "ab"
             .Finish(),
         "abcdefgh" + Zeros(3) + "ab"},
        {"an old distance no match has filled is 0: the bytes at the write position stay",
         Stream()
             .Flags(32)  // 0xE0: 1 1 1 00
             .Sym(RankCode1, 'a').Sym(RankCode1, 'b').Sym(RankCode1, 'c')
             .Bits("100111").Sym(LengthCode1, 0)  // the oldest distance: 0, length 2
             .Finish(),
         "abc" + Zeros(2)},
    };
    for (const StreamCase& c : cases) ExpectDecodes(c);
}

// Streams this short decode with the general steps only: the fast ones
// need 8 bytes of packed data ahead and room for the longest item in the
// chunk.  Here a short match at distance 8 runs in the fast steps, which
// copy it in words; the next match, at distance 0 (an old distance no match
// has filled), copies the bytes at the write position onto themselves: they
// must still be what the window held there (zeros), not the bytes the word
// copy wrote past its match.  A match of 256 and short matches follow, for
// the room and the packed bytes ahead.
TEST(Rar15Streams, FastStepsLeaveTheBytesPastAMatch) {
    Stream s;
    s.EightLiterals().Flags(1);            // 0x00, now at rank 1
    s.Bits("0").Sym(RankCode2, 7);         // length 2, distance 8: "ab"
    s.Bits("100111").Sym(LengthCode1, 0);  // the oldest distance, 0; length 2
    s.Bits("0").Sym(RankCode2, 0);         // length 2, distance 1
    s.Bits("1000").Sym(LengthCode1, 254);  // the last distance (1), length 256
    // 0x00 again (rank 1, then at the front) for four short matches each.
    for (int32_t rank : {1, 0, 0, 0, 0, 0})
        for (int i = 0; i < 4; i++) s.Flags(i == 0 ? rank : -1).Bits("0").Sym(RankCode2, 0);
    ExpectDecodes({"fast steps", s.Finish(), "abcdefgh" "ab" + Zeros(2 + 2 + 256 + 6 * 4 * 2)});
}

// A long match first, then the literal 'x' (flags 0x50: 01 01, the long
// match having put its weight ahead): the zeros it copies from before the
// first byte show its length.
TEST(Rar15Streams, LongMatchLengths) {
    struct Case {
        const char* What;
        const char* LengthBits;  // the unary length code
        int32_t Distance;
        size_t Length;
        uint32_t NearMatchScore;  // after the match
    } cases[] = {
        {"code 0 at distance 256: 3 + 8", "1", 256, 11, 1},
        {"code 0 at distance 257: 3", "1", 257, 3, 1},
        {"code 0 at distance 0x2000: 3", "1", 0x2000, 3, 1},
        {"code 0 at distance 0x2001, the threshold: 4", "1", 0x2001, 4, 1},
        {"code 0 beyond the threshold", "1", 0x2002, 4, 0},
        {"01 is code 1 (a code that leaves the score alone)", "01", 1, 12, 0},
        {"00000001 is code 7 (eight bits)", "00000001", 1, 18, 0},
        {"sixteen zeros are code 0 (sixteen bits)", "00000000" "00000000", 1, 11, 1},
        {"eight zeros and 00000101 are code 5", "00000000" "00000101", 1, 16, 0},
        {"eight zeros and 11111111 are code 255", "00000000" "11111111", 300, 258, 0},
    };
    for (const Case& c : cases) {
        Bytes packed = Stream()
                           .Flags(176)
                           .Bits(c.LengthBits)
                           .Sym(RankCode0, c.Distance >> 7)
                           .Value((uint32_t)c.Distance & 127, 7)
                           .Sym(RankCode1, 'x')
                           .Finish();
        StreamCase s = {c.What, packed, Zeros(c.Length) + "x"};
        ExpectDecodes(s);
        EXPECT_EQ(c.NearMatchScore, Rar15.NearMatchScore) << c.What;
        // LiteralAverage 0x3500 and a length average below 64.
        EXPECT_EQ(0x7F00u, Rar15.DistanceThreshold) << c.What;
    }
}

// LiteralMode starts with the last flag of a flag byte once 16 literals
// have gone before it: the seventeenth to twenty-third literals here sit
// inside a flag byte, so the twenty-fourth starts it.
TEST(Rar15Streams, LiteralMode) {
    Stream s;
    s.Flags(1).Sym(RankCode1, 'a');  // 0xFF, then 'a' at the front
    for (int i = 1; i < 8; i++) s.Sym(RankCode1, 0);
    for (int byte = 0; byte < 2; byte++) {
        s.Flags(0);  // 0xFF again
        for (int i = 0; i < 8; i++) s.Sym(RankCode1, 0);
    }
    // Literal codes are rank + 1, with no flags: 'a', then symbol 256 for
    // rank 255 (the literal 0xFF, untouched), 'a'.
    s.Sym(RankCode1, 1).Sym(RankCode1, 256).Sym(RankCode1, 1);
    // Escape, bit 0: a match of 3 + 1 bytes at distance 0 * 32 + 1; the
    // history stays as it was.
    s.Sym(RankCode1, 0).Bits("0").Bits("1").Sym(RankCode2, 0).Value(1, 5);
    // Escape, bit 1: the mode ends; the next flag reads a new flag byte.
    s.Sym(RankCode1, 0).Bits("1");
    // 0xFF, then 'b' (rank 0x62).
    s.Flags(0).Sym(RankCode1, 0x62);
    Bytes expect = Bytes(24, 'a') + "a\xff" "aaaaa" "b";
    ExpectDecodes({"literal mode", s.Finish(), expect});
    EXPECT_EQ(0u, Rar15.LiteralMode);
    EXPECT_EQ(1, Rar15.LiteralRun);
    EXPECT_EQ(0, MatchHistory.LastLength);
}

// Entry 1 writes "xyz"; entry 2 begins with a short match at distance 1
// from flag byte 0x00, which 0xFF's use has moved to rank 1.  Only the
// archive's solid flag carries the state over; the entry's own 0x0010 is
// not looked at.
TEST(Rar15Streams, SolidContinuation) {
    Bytes first = Stream().Flags(1).Sym(RankCode1, 'x').Sym(RankCode1, 'y').Sym(RankCode1, 'z').Finish();
    Bytes second = Stream().Flags(1).Bits("0").Sym(RankCode2, 0).Finish();
    struct Case {
        const char* What;
        uint16_t MainFlags, SecondFlags;
        bool Continues;
    } cases[] = {
        {"solid archive", 0x0008, 0x8000, true},
        {"solid archive, entry flagged solid", 0x0008, 0x8010, true},
        {"entry flagged solid in a plain archive", 0x0000, 0x8010, false},
    };
    for (const Case& c : cases) {
        RarEntrySpec b = Entry15("b", second, "zz");
        b.Flags = c.SecondFlags;
        Outcome o = Extract("solid", MakeRarArchive({Entry15("a", first, "xyz"), b, RarStored("c", "end")}, c.MainFlags));
        EXPECT_EQ("xyz", ReadFileBytes(o.Out + "/a")) << c.What;
        if (c.Continues) {
            EXPECT_EQ(std::vector<std::string>{}, o.Messages) << c.What;
            EXPECT_EQ("zz", ReadFileBytes(o.Out + "/b")) << c.What;
        } else {
            // Fresh, rank 1 is 0xFF and the bits decode to something else.
            EXPECT_EQ(DamagedAndGoOn, o.Messages) << c.What;
            EXPECT_FALSE(FileExists(o.Out + "/b")) << c.What;
        }
        EXPECT_EQ("end", ReadFileBytes(o.Out + "/c")) << c.What;
    }
}

// The method number does not change the algorithm.
TEST(Rar15Streams, EveryMethodTheSame) {
    Bytes packed = Stream().EightLiterals().Finish();
    for (uint8_t method = '1'; method <= '5'; method++) {
        Outcome o = Extract("method", MakeRarArchive({Entry15("f", packed, "abcdefgh", method)}));
        EXPECT_EQ(std::vector<std::string>{}, o.Messages) << method;
        EXPECT_EQ("abcdefgh", ReadFileBytes(o.Out + "/f")) << method;
    }
}

// ---- Damage ----

TEST(Rar15Damage, EndOfDataAndSymbolsWithoutEntry) {
    Bytes eight = Stream().EightLiterals().Finish();
    struct Case {
        const char* What;
        Bytes Packed, Expect;
        bool Sound;
    } cases[] = {
        {"empty entry, no packed data", "", "", true},
        {"empty entry, 8 bits", "\xff", "", true},
        {"empty entry, 16 bits", "\xff\xff", "", false},
        {"complete, the padding left", eight, "abcdefgh", true},
        {"complete, two bytes more", eight + Zeros(2), "abcdefgh", false},
        {"the last byte missing", eight.substr(0, eight.size() - 1), "abcdefgh", false},
        {"one byte too many expected", eight, "abcdefgh?", false},
        {"a match past the end", Stream().Flags(148).Long(0, 0, 1).Finish(), Zeros(5), false},
        {"flag byte rank 256", Stream().Flags(256).Finish(), "a", false},
        {"literal rank 256", Stream().Flags(1).Sym(RankCode1, 256).Finish(), "a", false},
        {"short-match distance rank 256", Stream().Flags(0).Bits("0").Sym(RankCode2, 256).Finish(), "aa", false},
        {"long-match distance rank 256", Stream().Flags(129).Bits("01").Sym(RankCode0, 256).Value(0, 7).Finish(),
         Zeros(11), false},
    };
    for (const Case& c : cases) {
        Outcome o = Extract("damage", MakeRarArchive({Entry15("f", c.Packed, c.Expect), RarStored("z", "end")}));
        if (c.Sound) {
            EXPECT_EQ(std::vector<std::string>{}, o.Messages) << c.What;
            EXPECT_EQ(c.Expect, ReadFileBytes(o.Out + "/f")) << c.What;
        } else {
            EXPECT_EQ(DamagedAndGoOn, o.Messages) << c.What;
            EXPECT_FALSE(FileExists(o.Out + "/f")) << c.What;
        }
        EXPECT_EQ("end", ReadFileBytes(o.Out + "/z")) << c.What;
    }
}

// Random packed data of random sizes, and real entries with a byte
// changed, cut short or given another size: each entry either comes out
// exactly right or ends with "The archive is damaged."; nothing else
// happens (the sanitizer build watches the memory).
TEST(Rar15Damage, RandomAndMutatedStreams) {
    std::mt19937 rng(1994);
    auto below = [&rng](uint32_t n) { return (uint32_t)(rng() % n); };
    // Real entries: the compressed files of a DOS RAR 1.50 archive.
    Bytes real = TestData("rar/dosrar15/rar150_attr_m3.rar");
    std::vector<RarEntrySpec> originals;
    {
        size_t p = 7 + Le16(real, 7 + 5);
        for (const Block& b : FileBlocks(real)) {
            size_t headSize = Le16(real, p + 5);
            RarEntrySpec e;
            e.Data = real.substr(p + headSize, b.Packed);
            e.Unpacked = b.Unpacked;
            e.FileCrc = b.Crc;
            e.UnpVer = 15;
            e.Method = b.Method;
            if (b.Method != '0') originals.push_back(e);
            p += headSize + b.Packed;
        }
    }
    ASSERT_GE(originals.size(), 3u);
    for (int round = 0; round < 40; round++) {
        std::vector<RarEntrySpec> entries;
        std::vector<Bytes> sound;  // the content when the entry is unchanged in effect
        for (int i = 0; i < 100; i++) {
            RarEntrySpec e;
            bool random = i % 2 == 0;
            if (random) {
                e.Data = Bytes(below(80), '\0');
                for (char& c : e.Data) c = (char)rng();
                e.Unpacked = 1 + below(400);
                e.FileCrc = rng();
                e.UnpVer = 15;
                e.Method = '3';
            } else {
                e = originals[below((uint32_t)originals.size())];
                switch (below(3)) {
                case 0: e.Data[below((uint32_t)e.Data.size())] ^= (char)(1 + below(255)); break;
                case 1: e.Data.resize(below((uint32_t)e.Data.size())); break;
                default: e.Unpacked += (int64_t)below(40) - 20; break;
                }
            }
            e.Name = "f" + std::to_string(i);
            entries.push_back(e);
        }
        Outcome o = Extract("random", MakeRarArchive(entries));
        size_t failed = 0;
        for (const std::string& m : o.Messages) failed += m == Damaged;
        EXPECT_EQ(failed * 2, o.Messages.size()) << "round " << round;  // each with its question
        // A changed entry may still come out whole (a changed bit the
        // decoder never reads), then with its right content (CRC-32).
        EXPECT_EQ(entries.size(), failed + o.Files.size()) << "round " << round;
        for (const std::string& f : o.Files) {
            const RarEntrySpec& e = entries[(size_t)std::stoi(f.substr(1))];
            Bytes out = ReadFileBytes(o.Out + "/" + f);
            EXPECT_EQ((size_t)e.Unpacked, out.size()) << f;
            EXPECT_EQ((uint32_t)e.FileCrc, Crc32Of(out)) << f;
        }
    }
}

}  // namespace
