// Finding the archive behind the stub: 512-byte boundaries, the scan limit,
// the empty archive, the stub's XOR balance and the hidden "!" entry.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

Bytes Archive() {
    LhaEntrySpec e;
    e.Name = "file.txt";
    e.Data = "contents of the file\n";
    return MakeLhaArchive({e});
}

struct Outcome {
    int Exit;
    std::vector<std::string> Messages;
    std::vector<std::string> Files;
};

Outcome RunStub(const std::string& name, const Bytes& sfx) {
    std::string dir = ScratchDir(name);
    HostReset();
    int rc = RunSfx(dir, sfx, "out");
    return {rc, Shown(), ListFiles(dir + "/out")};
}

const std::vector<std::string> Extracted = {"file.txt"};
const std::vector<std::string> Nothing = {};

TEST(LhaLocator, ArchiveAtABoundaryBehindABalancedStub) {
    struct Case { size_t stub; size_t filler; } cases[] = {
        {0, 0}, {512, 0}, {1024, 0}, {4000, 96}, {65536, 0}, {60000, 5536},
    };
    for (const Case& c : cases) {
        Bytes sfx = BalancedStub(c.stub) + Bytes(c.filler, 0) + Archive();
        Outcome o = RunStub("boundary", sfx);
        EXPECT_EQ(0, o.Exit) << c.stub;
        EXPECT_EQ(Nothing, o.Messages) << c.stub;
        EXPECT_EQ(Extracted, o.Files) << c.stub;
    }
}

TEST(LhaLocator, ArchivesItDoesNotFind) {
    // Not on a 512-byte boundary: the scan runs on to the end of the file
    // (an archive without an end mark: a final 0 would be taken for an
    // empty archive, and the XOR would then fail).
    Bytes noEnd = Archive();
    noEnd.pop_back();
    Outcome o = RunStub("offset", BalancedStub(1028) + noEnd);
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"Error: The archive is damaged."}, o.Messages);
    EXPECT_EQ(Nothing, o.Files);
    // Past 65,536: the scan gives up at its limit.
    o = RunStub("far", BalancedStub(65536 + 512) + Archive());
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"Error: Cannot find the LHA archive."}, o.Messages);
    // A file without any candidate, its last byte not 0.
    o = RunStub("none", BalancedStub(2048) + "x");
    EXPECT_EQ(std::vector<std::string>{"Error: The archive is damaged."}, o.Messages);
}

TEST(LhaLocator, EmptyArchivesExtractNothingQuietly) {
    for (const Bytes& sfx : {BalancedStub(1024) + Bytes(1, 0), BalancedStub(4096, 0x33) + Bytes(1, 0), Bytes(1, 0)}) {
        Outcome o = RunStub("empty", sfx);
        EXPECT_EQ(0, o.Exit);
        EXPECT_EQ(Nothing, o.Messages);
        EXPECT_EQ(Nothing, o.Files);
    }
}

TEST(LhaLocator, AnyChangedStubByteIsDamage) {
    Bytes good = BalancedStub(2048) + Archive();
    for (size_t at : {0, 1, 2, 3, 1000, 2047}) {
        Bytes bad = good;
        bad[at] ^= 0x10;
        Outcome o = RunStub("xor", bad);
        EXPECT_EQ(1, o.Exit) << at;
        EXPECT_EQ(std::vector<std::string>{"Error: The self-extracting archive is damaged."}, o.Messages) << at;
        EXPECT_EQ(Nothing, o.Files);
    }
}

TEST(LhaLocator, HiddenBangEntryIsSkipped) {
    LhaEntrySpec bang;
    bang.Name = "!";
    bang.Data = "stub notes";
    LhaEntrySpec bangInDir = bang;
    bangInDir.Name = "x/!";
    LhaEntrySpec notBang = bang;
    notBang.Name = "!read.me";
    Bytes stub = BalancedStub(512);
    struct Case { LhaEntrySpec first; std::vector<std::string> files; } cases[] = {
        {bang, {"file.txt"}},
        {bangInDir, {"file.txt"}},
        {notBang, {"!read.me", "file.txt"}},
    };
    for (const Case& c : cases) {
        Bytes sfx = stub + MakeLhaHeader(c.first) + c.first.Data + Archive();
        Outcome o = RunStub("bang", sfx);
        EXPECT_EQ(0, o.Exit) << c.first.Name;
        EXPECT_EQ(c.files, o.Files) << c.first.Name;
    }
}

TEST(LhaLocator, FalseCandidatesInTheStubArePassedOver) {
    // Dashes at offsets 2 and 6 after a boundary, with a first byte of 0
    // (the header reader calls it the end of the archive).
    Bytes stub = BalancedStub(2048, 0x11);
    Bytes fake = Bytes(1, 0) + "x-lh0-x";
    Bytes patched = stub;
    patched.replace(1024, fake.size(), fake);
    // Rebalance: the last word absorbs the change.
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= patched.size() - 4; i += 4)
        x ^= (uint32_t)(uint8_t)patched[i] | (uint32_t)(uint8_t)patched[i + 1] << 8 |
             (uint32_t)(uint8_t)patched[i + 2] << 16 | (uint32_t)(uint8_t)patched[i + 3] << 24;
    for (int k = 0; k < 4; k++) patched[patched.size() - 4 + k] = (char)(x >> (8 * k));
    Outcome o = RunStub("false", patched + Archive());
    EXPECT_EQ(0, o.Exit);
    EXPECT_EQ(Extracted, o.Files);
    // A candidate that fails the header checks otherwise stops the run.
    Bytes bad = patched;
    bad[1024] = 30;  // a size byte: checksum now wrong, S != 26
    o = RunStub("false2", bad + Archive());
    EXPECT_EQ(std::vector<std::string>{"Error: The archive is damaged."}, o.Messages);
}

}  // namespace
