// rarsfx over archives built byte by byte: CRC-32, the locator and the stub
// check, the marker held incomplete until start-up, the block walk and the
// blocks it refuses, names and paths, directory entries, the refusals of the
// entry extraction, the stop rule of solid archives, and cancelling.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "rar/crc32.h"
#include "rar/rar_blocks.h"
#include "shell/sfx_format.h"
#include "test_support.h"

namespace {

// A fresh script for a RAR run; tests set their answers and faults after it.
void ResetRar() {
    HostReset();
    Host.Format = &RarFormat;
}

const std::string Damaged = "Error: The archive is damaged.";
const std::string NotFound = "Error: Cannot find the RAR archive.";
const std::string StubDamaged = "Error: The self-extracting archive is damaged.";
const std::string CancelQuestion = "Warning: Do you want to cancel extracting?";
const std::vector<std::string> None;

// A stored entry that marks whether the walk reached the archive's end.
RarEntrySpec Last() { return RarStored("last.txt", "the end"); }

TEST(RarCrc32, CheckValueAndEveryLengthAndSplit) {
    MakeCrc32Table();
    InitCrc32();
    UpdateCrc32((const uint8_t*)"123456789", 9);
    EXPECT_EQ(0xCBF43926u, GetCrc32());
    // The eight-byte steps and (on the host, from 64 bytes) the folding
    // against the bitwise definition, at every length and start alignment,
    // fed whole and in two pieces.
    Bytes data;
    for (int i = 0; i < 700; i++) data += (char)(i * 131 + (i >> 3));
    for (size_t start = 0; start < 8; start++) {
        for (size_t n = 0; start + n <= data.size(); n += (n < 40 ? 1 : 37)) {
            const uint8_t* p = (const uint8_t*)data.data() + start;
            uint32_t want = Crc32Of(data.substr(start, n));
            InitCrc32();
            UpdateCrc32(p, (int32_t)n);
            EXPECT_EQ(want, GetCrc32()) << start << " " << n;
            InitCrc32();
            UpdateCrc32(p, (int32_t)(n / 3));
            UpdateCrc32(p + n / 3, (int32_t)(n - n / 3));
            EXPECT_EQ(want, GetCrc32()) << start << " " << n << " split";
        }
    }
}

TEST(RarMarker, HeldWithSUntilStartUpCompletesIt) {
    ResetRar();
    EXPECT_EQ(Bytes("Sar!\x1a\x07\x00", 7), Bytes((const char*)RarMarker, 7));
    RarFormat.StartUp();
    EXPECT_EQ(RarMarkerBlock(), Bytes((const char*)RarMarker, 7));
    // The locator scans for the completed marker only: an archive whose
    // marker starts with 'S' is not found.
    ResetRar();
    Bytes sfx = BalancedStub(512) + MakeRarArchive({RarStored("a.txt", "alpha")});
    Bytes withS = sfx;
    withS[512] = 'S';
    StubRun r = RunStubIn("marker_s", withS);
    EXPECT_EQ(std::vector<std::string>{NotFound}, r.Messages);
    ResetRar();
    r = RunStubIn("marker_r", sfx);
    EXPECT_EQ(None, r.Messages);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, r.Files);
}

// Where the stub ends and the marker begins, what follows it, and the stub's
// balance.
TEST(RarLocator, StubMarkerAndMainHeader) {
    const Bytes archive = MakeRarArchive({RarStored("a.txt", "alpha")});
    const Bytes marker = RarMarkerBlock();
    auto stubEndingWith = [](const Bytes& tail) {
        Bytes s = BalancedStub(512);
        s.replace(512 - tail.size(), tail.size(), tail);
        BalanceStub(&s, 0);
        return s;
    };
    auto flipped = [&](size_t at) {
        Bytes s = BalancedStub(512) + archive;
        s[at] ^= 0x01;
        return s;
    };
    struct Case {
        const char* what;
        Bytes sfx;
        std::vector<std::string> messages;
        bool extracted;
    } cases[] = {
        {"the stub alone", BalancedStub(512), {NotFound}, false},
        {"an empty file", "", {NotFound}, false},
        {"the marker alone", marker, {NotFound}, false},
        {"marker and 6 bytes", BalancedStub(512) + marker + Bytes(6, 0), {NotFound}, false},
        {"marker and 7 bytes", BalancedStub(512) + marker + Bytes(7, 0), {Damaged}, false},
        {"marker and 12 bytes", BalancedStub(512) + marker + Bytes(12, 0), {Damaged}, false},
        {"marker and a main header", BalancedStub(512) + marker + MakeRarMainHeader(), {}, false},
        {"no stub", archive, {}, true},
        {"a 512-byte stub", BalancedStub(512) + archive, {}, true},
        {"a 200 KiB stub", BalancedStub(200 * 1024) + archive, {}, true},
        {"a RAR stub", WithRarStub(archive), {}, true},
        {"first stub byte changed", flipped(0), {StubDamaged}, false},
        {"a middle stub byte changed", flipped(301), {StubDamaged}, false},
        {"the balance word changed", flipped(511), {StubDamaged}, false},
        {"false start R a R", stubEndingWith("Ra") + archive, {}, true},
        {"false start R R", stubEndingWith("R") + archive, {}, true},
        {"six marker bytes first", stubEndingWith(marker.substr(0, 6) + "\x01\x02") + archive, {}, true},
        {"marker 2 bytes after a balanced stub", BalancedStub(512) + Bytes(2, 0) + archive, {StubDamaged}, false},
        {"marker 1 byte after a balanced stub", BalancedStub(512) + Bytes(1, 0) + archive, {StubDamaged}, false},
        {"marker 3 bytes after a balanced stub", BalancedStub(512) + Bytes(3, 0) + archive, {StubDamaged}, false},
        {"main header with 40 more bytes",
         marker + MakeRarMainHeader(0, Bytes(40, 'x')) + MakeRarFileBlock(RarStored("a.txt", "alpha")), {}, true},
        {"main HEAD_SIZE 12", marker + MakeRarMainHeader(0, "", 12) + MakeRarFileBlock(RarStored("a.txt", "alpha")),
         {Damaged}, false},
        {"main HEAD_SIZE 0", marker + MakeRarMainHeader(0, "", 0) + MakeRarFileBlock(RarStored("a.txt", "alpha")),
         {Damaged}, false},
    };
    for (const Case& c : cases) {
        ResetRar();
        StubRun r = RunStubIn("locator", c.sfx);
        EXPECT_EQ(c.messages, r.Messages) << c.what;
        EXPECT_EQ(c.messages.empty() ? 0 : 1, r.Exit) << c.what;
        EXPECT_EQ(c.extracted ? std::vector<std::string>{"a.txt"} : None, r.Files) << c.what;
        if (c.extracted) {
            EXPECT_EQ("alpha", ReadFileBytes(r.Out + "/a.txt")) << c.what;
        }
    }
}

TEST(RarDetect, AStubMarkedAsRarRunsTheRarFlow) {
    HostReset();  // no format given: the host decides from the file
    StubRun r = RunStubIn("detect", WithRarStub(MakeRarArchive({RarStored("a.txt", "alpha")})));
    EXPECT_EQ(None, r.Messages);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, r.Files);
}

// Blocks other than file blocks are skipped with HEAD_SIZE, plus ADD_SIZE
// only when their flags announce it; a file block's own 0x8000 is ignored.
TEST(RarBlockWalk, OtherBlocksAreSkipped) {
    // Bytes 7..10 of a block without 0x8000 would be a huge ADD_SIZE.
    const Bytes lookalike("\xff\xff\xff\x7f" "body", 8);
    RarEntrySpec noFlags = RarStored("b.txt", "bravo");
    noFlags.Flags = 0;
    struct Case {
        const char* what;
        std::vector<Bytes> blocks;
    } cases[] = {
        {"recovery block with ADD_SIZE",
         {MakeRarBlock(0x78, 0xC000, Bytes(15, 'r'), Bytes(1000, 'R')), MakeRarFileBlock(RarStored("a.txt", "alpha"))}},
        {"comment block without ADD_SIZE", {MakeRarBlock(0x75, 0x0000, lookalike), MakeRarFileBlock(RarStored("a.txt", "alpha"))}},
        {"ADD_SIZE 0 at HEAD_SIZE 11", {MakeRarBlock(0x7A, 0x8000), MakeRarFileBlock(RarStored("a.txt", "alpha"))}},
        {"blocks between and after files",
         {MakeRarFileBlock(RarStored("a.txt", "alpha")), MakeRarBlock(0x77, 0x8000, Bytes(7, 'a'), Bytes(84, 'A')),
          MakeRarFileBlock(noFlags), MakeRarBlock(0x7B, 0x4000)}},
    };
    for (const Case& c : cases) {
        ResetRar();
        std::vector<Bytes> blocks = c.blocks;
        blocks.push_back(MakeRarFileBlock(Last()));
        StubRun r = RunStubIn("walk", WithRarStub(MakeRarArchiveOfBlocks(blocks)));
        EXPECT_EQ(None, r.Messages) << c.what;
        EXPECT_EQ(0, r.Exit) << c.what;
        ASSERT_FALSE(r.Files.empty()) << c.what;
        EXPECT_EQ("a.txt", r.Files.front()) << c.what;
        EXPECT_EQ("last.txt", r.Files.back()) << c.what;
        EXPECT_EQ("alpha", ReadFileBytes(r.Out + "/a.txt")) << c.what;
        EXPECT_EQ("the end", ReadFileBytes(r.Out + "/last.txt")) << c.what;
    }
}

// Blocks whose sizes do not fit their structure, data that runs past the
// end, and stray bytes after the last block all end the first pass: nothing
// is extracted, and the walk never loops.
TEST(RarBlockWalk, BlocksThatDoNotFitAreDamage) {
    RarEntrySpec shortHead = RarStored("s.txt", "x");
    RarEntrySpec zeroHead = shortHead;
    shortHead.HeadSize = 31;
    zeroHead.HeadSize = 0;
    zeroHead.Data = "";
    RarEntrySpec negativePack = RarStored("n.txt", "x");
    negativePack.Packed = 0x80000000;
    negativePack.Unpacked = 1;
    RarEntrySpec hugePack = negativePack;
    hugePack.Packed = 0x7FFFFFF0;
    RarEntrySpec pastEnd = RarStored("p.txt", "x");
    pastEnd.Packed = 1000;
    struct Case {
        const char* what;
        Bytes block;
        bool endOnly;  // stray bytes: only meaningful as the last block
    } cases[] = {
        {"block HEAD_SIZE 0", MakeRarBlock(0x7A, 0, "", "", 0), false},
        {"block HEAD_SIZE 6", MakeRarBlock(0x7A, 0, "", "", 6), false},
        {"ADD_SIZE block HEAD_SIZE 10", MakeRarBlock(0x78, 0x8000, "", "", 10), false},
        {"ADD_SIZE block HEAD_SIZE 7", MakeRarBlock(0x78, 0x8000, "", "", 7), false},
        {"negative ADD_SIZE", MakeRarBlock(0x78, 0x8000, "", "", -1, 0xFFFFFFF0), false},
        {"ADD_SIZE past 31 bits", MakeRarBlock(0x78, 0x8000, "", "", -1, 0x7FFFFFF0), false},
        {"ADD_SIZE past the end", MakeRarBlock(0x78, 0x8000, "", "", -1, 5000), false},
        {"file HEAD_SIZE 31", MakeRarFileBlock(shortHead), false},
        {"file HEAD_SIZE 0", MakeRarFileBlock(zeroHead), false},
        {"PACK_SIZE with the top bit", MakeRarFileBlock(negativePack), false},
        {"PACK_SIZE past 31 bits", MakeRarFileBlock(hugePack), false},
        {"PACK_SIZE past the end", MakeRarFileBlock(pastEnd), false},
        {"7 zero bytes", Bytes(7, 0), false},
        {"1 byte", Bytes(1, 0x7B), true},
        {"6 bytes", Bytes(6, 0x7B), true},
        {"a file header cut short", MakeRarFileBlock(RarStored("c.txt", "x")).substr(0, 20), true},
    };
    for (const Case& c : cases) {
        for (bool atEnd : {false, true}) {
            if (c.endOnly && !atEnd) continue;
            ResetRar();
            // A walk that looped would be stopped here by a cancel, which
            // the messages would then show.
            Host.CancelAtPump = 100;
            std::vector<Bytes> blocks = {MakeRarFileBlock(RarStored("a.txt", "alpha")), c.block};
            if (!atEnd) blocks.push_back(MakeRarFileBlock(Last()));
            StubRun r = RunStubIn("mend", WithRarStub(MakeRarArchiveOfBlocks(blocks)));
            EXPECT_EQ(std::vector<std::string>{Damaged}, r.Messages) << c.what << (atEnd ? " at the end" : "");
            EXPECT_EQ(1, r.Exit) << c.what;
            EXPECT_EQ(None, r.Files) << c.what;
            // One pump per block visited.
            EXPECT_LE(Host.PumpCount, 3) << c.what;
        }
    }
}

TEST(RarNames, PathsUnderTheTarget) {
    struct Case {
        Bytes stored;
        uint8_t hostOs;
        const char* file;
    } cases[] = {
        {"a\\b\\c.txt", 0, "a/b/c.txt"},
        {"\\top.txt", 0, "NONAME/top.txt"},
        {"\\\\two", 0, "NONAME/NONAME/two"},
        {"..\\..\\x", 0, "NONAME/NONAME/x"},
        {"a\\.\\b", 0, "a/NONAME/b"},
        {"CON\\aux.txt", 0, "_CON/_aux.txt"},
        {"lpt1", 2, "_lpt1"},
        {"a/b", 0, "a/b"},
        {"dir\\", 0, "dir"},
        {"we:ird*na?me. ", 0, "we_ird_na_me"},
        {"", 0, "NONAME"},
        // Later archivers put a Unicode form of the name behind a zero byte.
        {Bytes("nul\0x", 5), 0, "_nul"},
        {Bytes("a.txt\0\x04_B5\x80", 10), 2, "a.txt"},
        {Bytes("\0a.txt", 6), 0, "NONAME"},
        // The host has no OEM code page: names from every host keep their
        // bytes here (the conversion is the Windows layer's).
        {"\x81\xe9.txt", 0, "\x81\xe9.txt"},
        {"\x81\xe9.txt", 2, "\x81\xe9.txt"},
    };
    for (const Case& c : cases) {
        ResetRar();
        RarEntrySpec e = RarStored(c.stored, "data");
        e.HostOs = c.hostOs;
        StubRun r = RunStubIn("names", MakeRarArchive({e, Last()}));
        EXPECT_EQ(None, r.Messages) << c.stored;
        std::vector<std::string> files = {c.file, "last.txt"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, r.Files) << c.stored;
        EXPECT_EQ("data", ReadFileBytes(r.Out + "/" + c.file)) << c.stored;
    }
}

TEST(RarNames, ASecondByteBackslashIsNoSeparator) {
    // Code page 932, where 0x83 0x5C is one character, names from every
    // host: the character stays whole, the backslashes around it separate.
    struct Case { Bytes stored; const char* file; } cases[] = {
        {"0\x83\\.txt", "0\x83\\.txt"},
        {"\x83\\\\x.txt", "\x83\\/x.txt"},
        {"d\\0\x83\\\\\x83\\", "d/0\x83\\/\x83\\"},
        {Bytes("a\x83\0\\b", 5), "a_"},  // a lead byte before the zero byte ends the name
    };
    for (const Case& c : cases) {
        for (uint8_t hostOs : {0, 2}) {
            ResetRar();
            Host.AnsiCodePage = 932;
            RarEntrySpec e = RarStored(c.stored, "data");
            e.HostOs = hostOs;
            StubRun r = RunStubIn("names_932", MakeRarArchive({e}));
            EXPECT_EQ(None, r.Messages) << c.stored;
            EXPECT_EQ(std::vector<std::string>{c.file}, r.Files) << c.stored;
        }
    }
}

// The header check covers the fixed part and the name, or the whole header
// as later archivers compute it; bytes after the name are skipped before the
// data.  A failed check ends the run at once.
TEST(RarNames, HeaderCheckAndBytesAfterTheName) {
    RarEntrySpec after = RarStored("x.txt", "payload");
    after.AfterName = "EXTRA-BYTES";
    const uint32_t overName = Crc32Of(MakeRarFileBlock(after).substr(2, 30 + 5)) & 0xFFFF;
    const uint32_t overAll = Crc32Of(MakeRarFileBlock(after).substr(2, 30 + 5 + 11)) & 0xFFFF;
    RarEntrySpec wholeHeader = after;
    wholeHeader.HeadCrc = overAll;
    RarEntrySpec neither = after;
    neither.HeadCrc = overName ^ overAll ^ 0x5A5A;
    RarEntrySpec badCrc = RarStored("x.txt", "payload");
    badCrc.HeadCrc = overName ^ 0x0100;  // the same fixed part and name as after
    RarEntrySpec shortName = RarStored("name.txt", "payload");
    shortName.HeadSize = 32 + 7;  // one byte short of the name; CRC still matches
    shortName.Packed = 8;         // and the walk still finds the next block
    RarEntrySpec longName = RarStored(std::string(200, 'n'), "payload");
    struct Case {
        const char* what;
        RarEntrySpec entry;
        const char* content;  // null: the check fails
    } cases[] = {
        {"bytes after the name", after, "payload"},
        {"HEAD_CRC over the bytes after the name", wholeHeader, "payload"},
        {"a 200-byte name", longName, "payload"},
        {"NAME_SIZE + 32 > HEAD_SIZE", shortName, nullptr},
        {"HEAD_CRC mismatch", badCrc, nullptr},
        {"HEAD_CRC over neither", neither, nullptr},
    };
    for (const Case& c : cases) {
        ResetRar();
        Bytes sfx = MakeRarArchive({RarStored("first.txt", "1"), c.entry, Last()});
        StubRun r = RunStubIn("check", sfx);
        if (c.content) {
            EXPECT_EQ(None, r.Messages) << c.what;
            EXPECT_EQ(0, r.Exit) << c.what;
            ASSERT_EQ(3u, r.Files.size()) << c.what;
            EXPECT_EQ(c.content, ReadFileBytes(r.Out + "/" + c.entry.Name)) << c.what;
        } else {
            // No question: the run stops with what was extracted before.
            EXPECT_EQ(std::vector<std::string>{Damaged}, r.Messages) << c.what;
            EXPECT_EQ(1, r.Exit) << c.what;
            EXPECT_EQ(std::vector<std::string>{"first.txt"}, r.Files) << c.what;
        }
    }
}

// Directory entries: UNP_SIZE 0 and the directory attribute from a DOS,
// OS/2 or Win32 host, or UNP_VER 20 with all dictionary bits on any host;
// anything else is a file.
TEST(RarDirectories, WhichEntriesAreDirectories) {
    struct Case {
        uint8_t hostOs;
        uint8_t unpVer;
        uint16_t flags;
        uint32_t attr;
        Bytes data;
        bool dir;
    } cases[] = {
        {0, 20, 0x8000, 0x10, "", true},
        {1, 20, 0x8000, 0x10, "", true},
        {2, 20, 0x8000, 0x10, "", true},
        {2, 15, 0x8000, 0x30, "", true},
        {3, 20, 0x8000, 0x10, "", false},
        {3, 20, 0x8000, 0x41FD, "", false},
        {3, 20, 0x80E0, 0x41ED, "", true},
        {3, 15, 0x80E0, 0x41ED, "", false},
        {3, 20, 0x80C0, 0x41ED, "", false},
        {3, 20, 0x80A0, 0x41ED, "", false},
        {0, 20, 0x80E0, 0x20, "", true},
        {5, 20, 0x8000, 0x10, "", false},
        {0, 20, 0x8000, 0x10, "x", false},
        {3, 20, 0x80E0, 0x41ED, "x", false},
    };
    for (const Case& c : cases) {
        std::string what = "host " + std::to_string(c.hostOs) + " ver " + std::to_string(c.unpVer) + " flags " +
                           std::to_string(c.flags) + " attr " + std::to_string(c.attr) + " size " +
                           std::to_string(c.data.size());
        RarEntrySpec e = RarStored("d\\e", c.data);
        e.HostOs = c.hostOs;
        e.UnpVer = c.unpVer;
        e.Flags = c.flags;
        e.Attr = c.attr;
        ResetRar();
        StubRun r = RunStubIn("dirs", MakeRarArchive({e, Last()}));
        EXPECT_EQ(None, r.Messages) << what;
        EXPECT_EQ(c.dir, IsDir(r.Out + "/d/e")) << what;
        EXPECT_EQ(c.dir ? std::vector<std::string>{"last.txt"} : (std::vector<std::string>{"d/e", "last.txt"}), r.Files)
            << what;
        if (!c.dir) {
            EXPECT_EQ(c.data, ReadFileBytes(r.Out + "/d/e")) << what;
        }
        EXPECT_EQ(c.attr & 0x27, HostReadAttributes(r.Out + "/d/e") & 0x27) << what;
    }
}

// Stored entries of every size class: content, time, attributes, progress.
TEST(RarStored, ContentTimeAndAttributes) {
    Bytes big;
    for (int i = 0; i < 200001; i++) big += (char)(i * 7 + (i >> 9));
    struct Item { const char* name; Bytes data; uint32_t ftime; uint32_t attr; uint8_t unpVer; } items[] = {
        {"empty", "", 0x4B2F6000, 0x20, 20},
        {"one", "1", 0x20A2A4B5, 0x21, 20},  // 1996-05-02 20:37:42, read-only
        {"exact64k", Bytes(65536, 'k'), 0x4B2F6000, 0x22, 20},
        {"over64k", Bytes(65537, 'o'), 0x4B2F6000, 0x24, 15},
        {"big", big, 0x3C210000, 0x27, 15},  // 2010-01-01 00:00:00
    };
    std::vector<RarEntrySpec> entries;
    for (const Item& it : items) {
        RarEntrySpec e = RarStored(it.name, it.data);
        e.Ftime = it.ftime;
        e.Attr = it.attr;
        e.UnpVer = it.unpVer;
        entries.push_back(e);
    }
    ResetRar();
    StubRun r = RunStubIn("stored", WithRarStub(MakeRarArchive(entries)));
    EXPECT_EQ(None, r.Messages);
    EXPECT_EQ(0, r.Exit);
    EXPECT_EQ((std::vector<std::string>{"big", "empty", "exact64k", "one", "over64k"}), r.Files);
    for (const Item& it : items) {
        std::string p = r.Out + "/" + it.name;
        EXPECT_EQ(it.data, ReadFileBytes(p)) << it.name;
        EXPECT_EQ(DosToUnix(it.ftime), MTime(p)) << it.name;
        EXPECT_EQ(it.attr & 0x27, HostReadAttributes(p)) << it.name;
    }
    EXPECT_EQ(1000, Host.ProgressPositions.back());
}

// The refusals of the entry extraction, in their order; each refused file
// is deleted and the user may go on with the next entry.
TEST(RarRefusals, EveryRefusalDeletesTheFileAndAsks) {
    const char* const Encrypted = "Error: The file is encrypted.";
    const char* const Partly = "Error: The file is only partly in this archive.";
    const char* const Version = "Error: Version not supported.";
    auto entry = [](uint16_t flags, uint8_t unpVer, uint8_t method) {
        RarEntrySpec e = RarStored("f", "content");
        e.Flags = flags;
        e.UnpVer = unpVer;
        e.Method = method;
        return e;
    };
    RarEntrySpec badCrc = entry(0x8000, 20, '0');
    badCrc.FileCrc = Crc32Of("content") ^ 1;
    RarEntrySpec longer = entry(0x8000, 20, '0');
    longer.Unpacked = 8;
    RarEntrySpec shorter = entry(0x8000, 20, '0');
    shorter.Unpacked = 6;
    RarEntrySpec negative = entry(0x8000, 20, '0');
    negative.Unpacked = 0x80000000;
    struct Case {
        const char* what;
        RarEntrySpec e;
        const char* message;  // null: extracted
    } cases[] = {
        {"encrypted and split after", entry(0x8006, 20, '0'), Encrypted},
        {"encrypted, version 29, method 6", entry(0x8004, 29, '6'), Encrypted},
        {"split before", entry(0x8001, 20, '0'), Partly},
        {"split after", entry(0x8002, 20, '0'), Partly},
        {"split both ways, version 29", entry(0x0003, 29, '3'), Partly},
        {"version 26", entry(0x8000, 26, '0'), Version},
        {"version 29", entry(0x8000, 29, '3'), Version},
        {"version 14", entry(0x8000, 14, '0'), Version},
        {"method 6", entry(0x8000, 20, '6'), Version},
        {"method below 0", entry(0x8000, 20, '/'), Version},
        {"FILE_CRC differs", badCrc, "Error: The archive is damaged."},
        {"UNP_SIZE above PACK_SIZE", longer, "Error: The archive is damaged."},
        {"UNP_SIZE below PACK_SIZE", shorter, "Error: The archive is damaged."},
        {"UNP_SIZE with the top bit", negative, "Error: The archive is damaged."},
        {"stored, version 15", entry(0x8000, 15, '0'), nullptr},
        {"stored, version 20", entry(0x0000, 20, '0'), nullptr},
        {"stored, solid flag", entry(0x8010, 20, '0'), nullptr},
    };
    for (const Case& c : cases) {
        ResetRar();
        StubRun r = RunStubIn("refuse", MakeRarArchive({c.e, Last()}));
        EXPECT_EQ(0, r.Exit) << c.what;
        if (c.message) {
            EXPECT_EQ((std::vector<std::string>{c.message, CancelQuestion}), r.Messages) << c.what;
            EXPECT_EQ(std::vector<std::string>{"last.txt"}, r.Files) << c.what;
        } else {
            EXPECT_EQ(None, r.Messages) << c.what;
            EXPECT_EQ((std::vector<std::string>{"f", "last.txt"}), r.Files) << c.what;
            EXPECT_EQ("content", ReadFileBytes(r.Out + "/f")) << c.what;
        }
        // The progress still counts the refused entry.
        EXPECT_EQ(1000, Host.ProgressPositions.back()) << c.what;
    }
    // Yes to the question stops at the refused entry.
    ResetRar();
    Host.DefaultAnswer = IdYes;
    StubRun r = RunStubIn("refuse_yes", MakeRarArchive({RarStored("a", "1"), entry(0x8004, 20, '0'), Last()}));
    EXPECT_EQ(1, r.Exit);
    EXPECT_EQ((std::vector<std::string>{Encrypted, CancelQuestion}), r.Messages);
    EXPECT_EQ(std::vector<std::string>{"a"}, r.Files);
}

TEST(RarRefusals, FileSystemFaults) {
    const Bytes sfx = MakeRarArchive({RarStored("a.txt", Bytes(100000, 'a')), RarStored("b.txt", "b")});
    const std::string WriteFails = "Error: Cannot write the file.";
    struct Case {
        const char* what;
        void (*setup)();
        std::vector<std::string> messages;
        std::vector<std::string> files;
    } cases[] = {
        {"file time fails", [] { Host.SetFileTimeFails = true; },
         {WriteFails, CancelQuestion, WriteFails, CancelQuestion}, {}},
        {"write fails", [] { Host.WriteFailAfter = 70000; }, {WriteFails, CancelQuestion}, {"b.txt"}},
        {"create fails", [] { Host.CreateFailsFor = "a.txt"; }, {CancelQuestion}, {"b.txt"}},
    };
    for (const Case& c : cases) {
        ResetRar();
        c.setup();
        StubRun r = RunStubIn("faults", sfx);
        EXPECT_EQ(c.messages, r.Messages) << c.what;
        EXPECT_EQ(c.files, r.Files) << c.what;
        EXPECT_EQ(0, r.Exit) << c.what;
    }
}

// In a solid archive every entry builds on the one before, so the first
// failed entry ends the run without the question.
TEST(RarSolid, AFailedEntryStopsWithoutTheQuestion) {
    RarEntrySpec encrypted = RarStored("2.txt", "two");
    encrypted.Flags = 0x8014;
    RarEntrySpec badCrc = RarStored("2.txt", "two");
    badCrc.FileCrc = 1;
    for (const RarEntrySpec& bad : {encrypted, badCrc}) {
        std::vector<RarEntrySpec> entries = {RarStored("1.txt", "one"), bad, RarStored("3.txt", "three")};
        ResetRar();
        StubRun solid = RunStubIn("solid", MakeRarArchive(entries, 0x0008));
        EXPECT_EQ(1, solid.Exit);
        ASSERT_EQ(1u, solid.Messages.size());
        EXPECT_NE(CancelQuestion, solid.Messages[0]);
        EXPECT_EQ(std::vector<std::string>{"1.txt"}, solid.Files);

        ResetRar();
        StubRun plain = RunStubIn("not_solid", MakeRarArchive(entries, 0x0000));
        EXPECT_EQ(0, plain.Exit);
        EXPECT_EQ((std::vector<std::string>{solid.Messages[0], CancelQuestion}), plain.Messages);
        EXPECT_EQ((std::vector<std::string>{"1.txt", "3.txt"}), plain.Files);
    }
    // Main-header flags other than 0x0008 (volume, lock, recovery) change
    // nothing.
    ResetRar();
    StubRun r = RunStubIn("flags", MakeRarArchive({RarStored("1.txt", "one"), encrypted, Last()}, 0xFFF7));
    EXPECT_EQ((std::vector<std::string>{"Error: The file is encrypted.", CancelQuestion}), r.Messages);
    EXPECT_EQ(0, r.Exit);
}

TEST(RarSolid, AFileThatCannotBeCreatedIsNamedBeforeTheRunStops) {
    // The file DOC comes after a directory of that name: it cannot be
    // created.  In a solid archive the run stops there, and says why; in
    // another one the question whether to go on is the message.
    RarEntrySpec dir = RarStored("DOC\\API", "");
    dir.Attr = 0x10;
    std::vector<RarEntrySpec> entries = {RarStored("1.txt", "one"), dir, RarStored("DOC", "doc"),
                                         RarStored("3.txt", "three")};
    ResetRar();
    StubRun solid = RunStubIn("solid_in_the_way", MakeRarArchive(entries, 0x0008));
    EXPECT_EQ(1, solid.Exit);
    EXPECT_EQ(std::vector<std::string>{"Error: Cannot write the file."}, solid.Messages);
    ResetRar();
    StubRun plain = RunStubIn("plain_in_the_way", MakeRarArchive(entries, 0x0000));
    EXPECT_EQ(0, plain.Exit);
    EXPECT_EQ(std::vector<std::string>{CancelQuestion}, plain.Messages);
}

TEST(RarSolid, AKeptEntryIsDecodedAndTheNextOnesStillExtract) {
    // A solid archive of each decoder (RAR 2.0, RAR 1.5, RAR 2.0 with audio
    // blocks) extracted once, then again over files changed meanwhile,
    // answering the replace questions No, Yes, No, ... and Yes, No, Yes, ...:
    // every kept file stays as it was, every replaced one is the archive's.
    for (const char* name : {"dosrar203/SOLID3.RAR", "dosrar15/rar150_tree_m5_solid_r.rar", "dosrar203/WALKSMMF.RAR"}) {
        SCOPED_TRACE(name);
        Bytes archive = TestData(std::string("rar/") + name);
        std::string dir = ScratchDir("solid_kept");
        ResetRar();
        ASSERT_EQ(0, RunSfx(dir, archive, "out"));
        std::vector<std::string> files = ListFiles(dir + "/out");
        std::vector<Bytes> extracted;
        for (const std::string& f : files) extracted.push_back(ReadFileBytes(dir + "/out/" + f));
        for (int first : {IdNo, IdYes}) {
            for (const std::string& f : files) WriteFileBytes(dir + "/out/" + f, "old\n");
            ResetRar();
            // Questions come in the archive's order, which the shown paths give.
            for (size_t i = 0; i < files.size(); i++) Host.AnswerSequence.push_back(i % 2 ? IdNo + IdYes - first : first);
            EXPECT_EQ(0, RunSfx(dir, archive, "out"));
            std::vector<std::string> shown = Shown();
            EXPECT_EQ(files.size(), shown.size());
            std::vector<std::string> order;  // the files in the archive's order
            for (const std::string& path : Host.ShownPaths) {
                std::string rel = path.substr(std::string(Sfx().TargetDir).size());
                std::replace(rel.begin(), rel.end(), '\\', '/');
                if (std::find(files.begin(), files.end(), rel) != files.end()) order.push_back(rel);
            }
            ASSERT_EQ(files.size(), order.size());
            for (size_t i = 0; i < order.size(); i++) {
                EXPECT_EQ(0u, shown[i].find("Warning: Do you want to replace the file")) << shown[i];
                size_t k = std::find(files.begin(), files.end(), order[i]) - files.begin();
                bool kept = Host.AnswerSequence[i] == IdNo;
                EXPECT_EQ(kept ? Bytes("old\n") : extracted[k], ReadFileBytes(dir + "/out/" + order[i])) << order[i];
            }
        }
    }

    // The kept entry is checked as it is decoded: with a changed packed byte
    // it fails, the run stops (solid), and the kept file stays.
    Bytes archive = TestData("rar/dosrar203/SOLID3.RAR");
    archive[archive.find("BINARY.BIN") + 10 + 4000] ^= 0x20;
    std::string dir = ScratchDir("solid_kept_damaged");
    mkdir((dir + "/out").c_str(), 0755);
    WriteFileBytes(dir + "/out/BINARY.BIN", "old\n");
    WriteFileBytes(dir + "/out/RANDOM.BIN", "old\n");
    ResetRar();
    Host.AnswerSequence = {IdNo, IdYes};
    EXPECT_EQ(1, RunSfx(dir, archive, "out"));
    std::vector<std::string> shown = Shown();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(Damaged, shown[1]);
    EXPECT_EQ("old\n", ReadFileBytes(dir + "/out/BINARY.BIN"));
    EXPECT_EQ("old\n", ReadFileBytes(dir + "/out/RANDOM.BIN"));
    EXPECT_EQ((std::vector<std::string>{"BINARY.BIN", "RANDOM.BIN"}), ListFiles(dir + "/out"));
}

// The walk pumps messages before every block, so a cancel takes effect at
// the next block in either pass; while a file is written it deletes that
// file.
TEST(RarCancel, FirstPassOverALongArchive) {
    std::vector<Bytes> blocks;
    for (int i = 0; i < 300; i++) blocks.push_back(MakeRarBlock(0x7A, 0x8000, "", Bytes(i % 5, 'x')));
    for (int i = 0; i < 20; i++) blocks.push_back(MakeRarFileBlock(RarStored("f" + std::to_string(i), "x")));
    ResetRar();
    Host.CancelAtPump = 100;
    StubRun r = RunStubIn("cancel_walk", WithRarStub(MakeRarArchiveOfBlocks(blocks)));
    EXPECT_EQ(1, r.Exit);
    EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, r.Messages);
    EXPECT_EQ(None, r.Files);
    EXPECT_EQ(100, Host.PumpCount);  // nothing was walked after the cancel
}

TEST(RarCancel, SecondPassAndALargeEntry) {
    // Pumps: one per block and one at the end in the first pass (4); in the
    // second, one per block, one per directory created and one per 64 KiB
    // piece of a stored file: small 5, the directory out 6, small's piece 7;
    // big 8, then its 17 pieces 9 to 25; after 26, 27.
    Bytes big(16 * 65536 + 1, 'B');
    Bytes sfx = MakeRarArchive({RarStored("small.txt", "s"), RarStored("big.bin", big), RarStored("after", "a")});
    struct Case {
        int pump, answer, exit;
        std::vector<std::string> files;
    } cases[] = {
        {3, IdYes, 1, {}},
        {5, IdYes, 1, {}},
        {6, IdYes, 1, {}},  // while the target directory is created
        {8, IdYes, 1, {"small.txt"}},
        {11, IdYes, 1, {"small.txt"}},
        {25, IdYes, 1, {"small.txt"}},  // after big.bin's last piece: still deleted
        {26, IdYes, 1, {"big.bin", "small.txt"}},
        {11, IdNo, 0, {"after", "big.bin", "small.txt"}},
    };
    for (const Case& c : cases) {
        ResetRar();
        Host.CancelAtPump = c.pump;
        Host.CancelAnswer = c.answer;
        StubRun r = RunStubIn("cancel", sfx);
        EXPECT_EQ(c.exit, r.Exit) << c.pump;
        EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, r.Messages) << c.pump;
        EXPECT_EQ(c.files, r.Files) << c.pump;
        if (FileExists(r.Out + "/big.bin")) {
            EXPECT_EQ(big, ReadFileBytes(r.Out + "/big.bin")) << c.pump;
        }
    }
}

TEST(RarSetup, SetupExeInASubdirectoryIsOffered) {
    ResetRar();
    Host.DefaultAnswer = IdYes;
    std::string dir = ScratchDir("rar_setup");
    EXPECT_EQ(0, RunSfx(dir, MakeRarArchive({RarStored("disk1\\Setup.exe", "MZ"), RarStored("SETUP.EXE", "MZ")}), "out"));
    EXPECT_EQ(HostToWindows(dir) + "\\out\\disk1\\Setup.exe", Host.StartedProgram);
    EXPECT_EQ(std::vector<std::string>{"Execute: Do you want to execute setup now?"}, Shown());
}

}  // namespace
