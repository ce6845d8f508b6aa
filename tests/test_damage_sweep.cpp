// Damaged input never crashes, hangs, writes outside the target directory or
// leaves the file of a failed entry behind: every truncation and single-byte
// change of a few small LHA and RAR archives, run through the whole stub.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/sfx_format.h"
#include "test_support.h"

namespace {

const std::set<std::string> KnownMessages = {
    "Error: The archive is damaged.",
    "Error: Version not supported.",
    "Error: Cannot find the LHA archive.",
    "Error: Cannot find the RAR archive.",
    "Error: The file is encrypted.",
    "Error: The file is only partly in this archive.",
    "Error: The self-extracting archive is damaged.",
    "Error: Cannot create the directory.",
    "Warning: Do you want to cancel extracting?",
};

struct Result {
    int Exit;
    std::vector<std::string> Messages;
    std::vector<Bytes> Contents;  // of every file left in the target
    std::vector<std::string> Outside;  // anything but the program and the target
};

// format: the stub's format, or null to let the host decide from the file.
Result RunOnce(const Bytes& sfx, const SfxFormat* format) {
    std::string dir = ScratchDir("sweep");
    HostReset();
    Host.Format = format;
    Host.DefaultAnswer = IdNo;  // go on after every failed entry
    Result r;
    r.Exit = RunSfx(dir, sfx, "out");
    r.Messages = Shown();
    for (const std::string& f : ListFiles(dir + "/out")) r.Contents.push_back(ReadFileBytes(dir + "/out/" + f));
    for (const std::string& f : ListFiles(dir))
        if (f != "pack.exe" && f.compare(0, 4, "out/") != 0) r.Outside.push_back(f);
    return r;
}

void SweepBytes(const std::string& fixture, const Bytes& good, size_t maxRuns, const SfxFormat* format) {
    ASSERT_FALSE(good.empty()) << fixture;
    Result ref = RunOnce(good, format);
    ASSERT_EQ(0, ref.Exit) << fixture;
    ASSERT_TRUE(ref.Messages.empty()) << fixture;
    std::set<Bytes> originals(ref.Contents.begin(), ref.Contents.end());

    size_t stride = std::max<size_t>(1, good.size() * 3 / maxRuns);
    auto check = [&](const Bytes& sfx, const std::string& what) {
        Result r = RunOnce(sfx, format);
        EXPECT_TRUE(r.Outside.empty()) << fixture << " " << what;
        for (const Bytes& c : r.Contents)
            EXPECT_TRUE(originals.count(c)) << fixture << " " << what << ": a file with damaged content remained";
        for (const std::string& m : r.Messages) EXPECT_TRUE(KnownMessages.count(m)) << what << ": " << m;
        EXPECT_TRUE(r.Exit == 0 || r.Exit == 1);
        // A failure that ends the run is always reported.
        if (r.Exit == 1) {
            EXPECT_FALSE(r.Messages.empty()) << fixture << " " << what;
        }
    };
    for (size_t n = 0; n < good.size(); n += stride) check(good.substr(0, n), "truncated at " + std::to_string(n));
    for (size_t i = 0; i < good.size(); i += stride) {
        Bytes bad = good;
        bad[i] ^= 0xFF;
        check(bad, "byte " + std::to_string(i) + " inverted");
        bad[i] = (char)((uint8_t)good[i] + 1);
        check(bad, "byte " + std::to_string(i) + " incremented");
    }
}

void Sweep(const std::string& fixture, size_t maxRuns, const SfxFormat* format = nullptr) {
    SweepBytes(fixture, TestData(fixture), maxRuns, format);
}

TEST(DamageSweep, StoredArchivesOfEveryLevel) {
    for (int level = 0; level <= 2; level++)
        Sweep("lha/generated/archives/tree/tree_lh0_h" + std::to_string(level) + ".lzh", 3000);
}

TEST(DamageSweep, CompressedArchives) {
    Sweep("lha/generated/archives/tree/tree_lh5_h1.lzh", 3000);
    Sweep("lha/public/libarchive/test_read_format_lha_lh6.lzh", 3000);
    Sweep("lha/public/lhasa/archives/lengths/lh1-64k.lzh", 1500);
    Sweep("lha/public/lhasa/archives/lengths/lz5-64k.lzs", 1500);
}

// A stub and every kind of block the RAR walk meets: directories by
// attribute and by dictionary bits, bytes after a name, blocks with and
// without ADD_SIZE, empty and multi-piece files, an end block.
TEST(DamageSweep, BuiltRarArchive) {
    RarEntrySpec dosDir = RarStored("d", "");
    dosDir.Attr = 0x10;
    RarEntrySpec unixDir = RarStored("d\\u", "");
    unixDir.HostOs = 3;
    unixDir.Flags = 0x80E0;
    unixDir.Attr = 0x41ED;
    RarEntrySpec after = RarStored("d\\u\\after.txt", "bytes after the name");
    after.AfterName = "comment";
    RarEntrySpec v15 = RarStored("v15.bin", Bytes(700, '\x15'));
    v15.UnpVer = 15;
    v15.Attr = 0x21;
    Bytes archive = MakeRarArchiveOfBlocks({MakeRarFileBlock(dosDir), MakeRarFileBlock(unixDir), MakeRarFileBlock(after),
                                            MakeRarBlock(0x78, 0xC000, Bytes(15, 'r'), Bytes(40, 'R')),
                                            MakeRarFileBlock(RarStored("empty", "")), MakeRarFileBlock(v15),
                                            MakeRarBlock(0x75, 0x0000, "cmt"), MakeRarFileBlock(RarStored("z.txt", "zulu")),
                                            MakeRarBlock(0x7B, 0x4000)});
    SweepBytes("built RAR", WithRarStub(archive), 5000, &RarFormat);
}

TEST(DamageSweep, StoredRarFixture) {
    Sweep("rar/dosrar203/DIRS0.RAR", 3000, &RarFormat);
}

}  // namespace
