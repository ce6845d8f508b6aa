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
        {"archive", FuzzArchive}, {"decoder", FuzzDecoder}, {"rar", FuzzRarArchive}};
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

}  // namespace
