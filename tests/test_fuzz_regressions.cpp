// Every input that ever made the fuzz targets fail, replayed through the same
// entry point; and a check that decoder inputs really reach the decoders.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fuzz/fuzz_entry.h"
#include "test_support.h"

namespace {

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Replay(FuzzMode mode, const Bytes& input) {
    std::string dir = ScratchDir("fuzz");
    return FuzzRunOne(mode, (const uint8_t*)input.data(), input.size(), dir);
}

TEST(FuzzRegressions, EverySavedInputKeepsTheInvariants) {
    const struct { const char* Sub; FuzzMode Mode; } kinds[] = {
        {"archive", FuzzArchive}, {"decoder", FuzzDecoder}, {"rar", FuzzRarArchive}, {"rar_decoder", FuzzRarDecoder},
        {"rar_blocks", FuzzRarBlocks}, {"writer", FuzzWriter}};
    size_t replayed = 0;
    for (const auto& k : kinds) {
        for (const std::string& file : FilesIn(std::string(SFX_FUZZ_REGRESSIONS) + "/" + k.Sub)) {
            Bytes input = ReadFileBytes(file);
            EXPECT_EQ("", Replay(k.Mode, input)) << file;
            replayed++;
        }
    }
    ASSERT_TRUE(FileExists(std::string(SFX_FUZZ_REGRESSIONS) + "/README.md")) << SFX_FUZZ_REGRESSIONS;
    if (replayed == 0) GTEST_SKIP() << "no saved inputs in " << SFX_FUZZ_REGRESSIONS;
}

// The first entry of a level-0 archive, as a decoder input: a clean run with
// the whole file, so the wrapper header is sound and every method selector
// names the decoder it should.
TEST(FuzzRegressions, DecoderInputsOfRealEntriesExtractCleanly) {
    const char* const fixtures[] = {
        "lha/decoders/zxtune_test_h0.lha",         // lh0
        "lha/decoders/jlha_matrix_lh1_h0.lzh",     // lh1
        "lha/decoders/lha_amiga_122_lh4.lzh",      // lh4
        "lha/decoders/lha_unix114i_h0_lh5.lzh",    // lh5
        "lha/decoders/lha_amiga_212_lh6.lzh",      // lh6
        "lha/decoders/generated_lzs_lzs.lzs",      // lzs
        "lha/decoders/lengths_lz5-64k.lzs",        // lz5
    };
    for (const char* name : fixtures) {
        Bytes a = TestData(name);
        ASSERT_GT(a.size(), 22u) << name;
        ASSERT_EQ(0, a[20]) << name << " is not level 0";
        size_t headerSize = (uint8_t)a[0] + 2;
        uint32_t packed = 0;
        for (int k = 0; k < 4; k++) packed |= (uint32_t)(uint8_t)a[7 + k] << (8 * k);
        ASSERT_LE(headerSize + packed, a.size()) << name;
        std::string method = a.substr(3, 3);
        int selector = -1;
        for (int s = 0; s < 8; s++)
            if (method == FuzzMethodFor((uint8_t)s)) selector = s;
        ASSERT_GE(selector, 0) << name << " " << method;

        Bytes input(1, (char)selector);
        input += a.substr(11, 4);  // unpacked size
        input += a.substr(headerSize, packed);
        EXPECT_EQ("", Replay(FuzzDecoder, input)) << name;
        EXPECT_EQ(0u, Host.Shown.size()) << name << ": " << (Host.Shown.empty() ? "" : Host.Shown[0].Text);
    }
}

// Writer inputs: every option byte over data with matches, and the check
// catches an archive that does not give the data back.
TEST(FuzzRegressions, WriterInputsRoundTripAtEveryOption) {
    Bytes data;
    for (int i = 0; i < 3000; i++) data += "abcabd"[i % 6] + std::to_string(i % 37);
    for (int options = 0; options < 128; options++) {
        Bytes input(1, (char)options);
        input += data.substr(0, 100 + options * 37);
        EXPECT_EQ("", Replay(FuzzWriter, input)) << options;
        EXPECT_EQ(0u, Host.Shown.size()) << options;
    }
    EXPECT_EQ("", Replay(FuzzWriter, ""));
}

// The RAR mode runs the RAR flow whatever the file looks like: behind a
// stub that the host alone would take for an LHA one, a real archive with
// directories and stored files extracts completely.
TEST(FuzzRegressions, RarInputsRunTheRarFlow) {
    Bytes stub = BalancedStub(512);
    stub.replace(100, 7, Bytes("\x20\x00-lh0-", 7));
    BalanceStub(&stub, 0);
    Bytes input = stub + TestData("rar/dosrar203/DIRS0.RAR");
    std::string outcome;
    std::string dir = ScratchDir("fuzz_rar");
    EXPECT_EQ("", FuzzRunOne(FuzzRarArchive, (const uint8_t*)input.data(), input.size(), dir, &outcome));
    EXPECT_EQ(0u, outcome.compare(0, 7, "exit 0\n")) << outcome.substr(0, 200);
    EXPECT_NE(std::string::npos, outcome.find("file /out/TREE/SUB1/DEEP/B.TXT 5000\n")) << outcome.substr(0, 200);
    EXPECT_NE(std::string::npos, outcome.find("dir /out/TREE/EMPTYDIR\n")) << outcome.substr(0, 200);
    // The same file in the archive mode goes to the LHA flow.
    EXPECT_EQ("", FuzzRunOne(FuzzArchive, (const uint8_t*)input.data(), input.size(), dir, &outcome));
    EXPECT_EQ(std::string::npos, outcome.find("B.TXT")) << outcome.substr(0, 200);
}

// The block mode puts the marker in front and makes every file header's
// check pass: a real archive whose first file header has a wrong HEAD_CRC
// extracts completely there, while the whole-file mode stops at it.
TEST(FuzzRegressions, RarBlockInputsPassTheHeaderCheck) {
    Bytes archive = TestData("rar/dosrar203/DIRS0.RAR");
    ASSERT_EQ(0u, archive.find("Rar!\x1a\x07\x00"));
    size_t first = 7 + ((uint8_t)archive[12] | (uint8_t)archive[13] << 8);
    ASSERT_EQ(0x74, (uint8_t)archive[first + 2]);
    const Bytes original = archive;
    archive[first] = (char)~archive[first];
    std::string dir = ScratchDir("fuzz_rar_blocks");
    std::string outcome;
    EXPECT_EQ("", FuzzRunOne(FuzzRarArchive, (const uint8_t*)archive.data(), archive.size(), dir, &outcome));
    EXPECT_EQ(0u, outcome.compare(0, 7, "exit 1\n")) << outcome.substr(0, 200);
    EXPECT_NE(std::string::npos, outcome.find("Error: The archive is damaged.\n")) << outcome.substr(0, 200);

    Bytes blocks = archive.substr(7);
    EXPECT_EQ("", FuzzRunOne(FuzzRarBlocks, (const uint8_t*)blocks.data(), blocks.size(), dir, &outcome));
    EXPECT_EQ(0u, outcome.compare(0, 7, "exit 0\n")) << outcome.substr(0, 200);
    EXPECT_NE(std::string::npos, outcome.find("file /out/TREE/SUB1/DEEP/B.TXT 5000\n")) << outcome.substr(0, 200);
    // The archive built is the archiver's own, byte for byte.
    EXPECT_EQ(original, FuzzRarBlocksArchive((const uint8_t*)blocks.data(), blocks.size()));
}

Bytes Le32(uint32_t v) {
    Bytes b;
    for (int k = 0; k < 4; k++) b += (char)(v >> (8 * k));
    return b;
}

// A RAR decoder input: archive flags, two entry kinds, sizes and CRCs, the
// first entry's share and the packed data.
Bytes RarDecoderInput(uint8_t flags, uint8_t kind1, uint32_t unp1, uint32_t crc1, uint8_t kind2, uint32_t unp2,
                      uint32_t crc2, const Bytes& data1, const Bytes& data2 = "") {
    Bytes in;
    in += (char)flags;
    in += (char)kind1;
    in += (char)kind2;
    in += Le32(unp1) + Le32(crc1) + Le32(unp2) + Le32(crc2) + Le32((uint32_t)data1.size());
    return in + data1 + data2;
}

// Real RAR 2.0 entries in the RAR decoder mode: with their FILE_CRCs they
// extract to the archiver's input (the same files stored in M0.RAR); a
// wrong FILE_CRC fails the entry and leaves no file, the other entry of a
// plain archive is still extracted; with the CRCs taken from the data both
// extract again.
TEST(FuzzRegressions, RarDecoderInputsOfRealEntriesExtractThem) {
    Bytes m3 = TestData("rar/dosrar203/M3.RAR"), m0 = TestData("rar/dosrar203/M0.RAR");
    ASSERT_EQ(41764u, m3.size());
    ASSERT_EQ(65191u, m0.size());
    Bytes text = m3.substr(60, 8211), binary = m3.substr(8271 + 42, 25130);  // method 3, UNP_VER 20
    Bytes textOut = m0.substr(60, 24000), binaryOut = m0.substr(24060 + 42, 32768);
    const uint32_t textCrc = 0x62892b6b, binaryCrc = 0x439c50d5;
    const uint8_t m3Kind = 2 << 2;
    const std::string f = "file /out/f 24000\n" + textOut + "\n", g = "file /out/g 32768\n" + binaryOut + "\n";
    const struct {
        uint8_t Flags;
        uint32_t TextCrc;
        bool TextOut;
        size_t Errors;
    } cases[] = {
        {FuzzRarTwoEntries, textCrc, true, 0},
        {FuzzRarTwoEntries, textCrc ^ 1, false, 1},
        {FuzzRarTwoEntries | FuzzRarLearnCrcs, textCrc ^ 1, true, 0},
    };
    std::string dir = ScratchDir("fuzz_rar_decoder");
    for (const auto& c : cases) {
        Bytes in = RarDecoderInput(c.Flags, m3Kind, 24000, c.TextCrc, m3Kind, 32768, binaryCrc, text, binary);
        std::string outcome;
        EXPECT_EQ("", FuzzRunOne(FuzzRarDecoder, (const uint8_t*)in.data(), in.size(), dir, &outcome));
        EXPECT_EQ(0u, outcome.compare(0, 7, "exit 0\n")) << outcome.substr(0, 200);
        size_t errors = 0;
        for (const HostMessageBox& m : Host.Shown) errors += m.Caption == "Error" && m.Text == "The archive is damaged.";
        EXPECT_EQ(c.Errors, errors) << (int)c.Flags;
        EXPECT_EQ(c.TextOut, outcome.find(f) != std::string::npos) << (int)c.Flags << outcome.substr(0, 200);
        EXPECT_NE(std::string::npos, outcome.find(g)) << (int)c.Flags << outcome.substr(0, 200);
    }
}

// The kept seeds of the RAR decoder target (fuzz/seeds) decode every entry
// they hold, solid continuations and audio data included.
TEST(FuzzRegressions, RarDecoderSeedsRunCleanly) {
    std::vector<std::string> seeds = FilesIn(std::string(SFX_FUZZ_REGRESSIONS) + "/../seeds/rar_decoder");
    EXPECT_GE(seeds.size(), 6u);
    for (const std::string& file : seeds) {
        Bytes input = ReadFileBytes(file);
        ASSERT_GT(input.size(), (size_t)FuzzRarData) << file;
        std::string outcome;
        std::string dir = ScratchDir("fuzz_rar_seed");
        EXPECT_EQ("", FuzzRunOne(FuzzRarDecoder, (const uint8_t*)input.data(), input.size(), dir, &outcome)) << file;
        EXPECT_EQ(0u, outcome.compare(0, 7, "exit 0\n")) << file;
        EXPECT_TRUE(Host.Shown.empty()) << file << ": " << (Host.Shown.empty() ? "" : Host.Shown[0].Text);
        int entries = input[FuzzRarFlags] & FuzzRarTwoEntries ? 2 : 1;
        for (int i = 0; i < entries; i++)
            EXPECT_NE(std::string::npos, outcome.find("entry " + std::to_string(i) + ": result 1,")) << file << " " << i;
    }
}

}  // namespace
