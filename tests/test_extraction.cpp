// Whole runs of the stub over stored archives: real fixtures bit for bit with
// times and attributes, the questions the user is asked, failed entries,
// faults of the file system, the free-space check and the setup program.
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>
#include <time.h>

#include "test_support.h"

namespace {

Bytes Input(const std::string& name) {
    if (name == "zeros70000.bin") return Bytes(70000, 0);
    return TestData("lha/generated/inputs/" + name);
}

uint32_t Le32At(const Bytes& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
           (uint32_t)(uint8_t)b[at + 3] << 24;
}

TEST(StoredFixtures, EveryLevelAndStoredMethodExtractsBitForBit) {
    const char* names[] = {"empty.bin", "one.bin", "short.txt", "text100k.txt", "zeros70000.bin"};
    for (const char* method : {"lh0", "lz4"}) {
        for (int level = 0; level <= 2; level++) {
            std::string file = std::string("lha/generated/archives/matrix/") + method + "_h" + std::to_string(level) + ".lzh";
            Bytes archive = TestData(file);
            HostReset();
            StubRun o = RunStubIn("matrix", archive);
            EXPECT_EQ(0, o.Exit) << file;
            EXPECT_EQ(std::vector<std::string>{}, o.Messages) << file;
            ASSERT_EQ(5u, o.Files.size()) << file;
            // The time of each entry, read from its header: offset 15 holds
            // MS-DOS time (levels 0, 1) or Unix time (level 2).
            size_t at = 0;
            for (const char* n : names) {
                EXPECT_EQ(Input(n), ReadFileBytes(o.Out + "/" + n)) << file << " " << n;
                uint32_t stamp = Le32At(archive, at + 15);
                EXPECT_EQ(level == 2 ? (time_t)stamp : DosToUnix(stamp), MTime(o.Out + "/" + n)) << n;
                EXPECT_EQ(0x20u, HostReadAttributes(o.Out + "/" + n));
                size_t header = level == 2 ? (Le32At(archive, at) & 0xFFFF) : (uint8_t)archive[at] + 2u;
                at += header + Le32At(archive, at + 7);  // level 1: the packed size counts the extended headers
            }
            EXPECT_EQ(1000, Host.ProgressPositions.back());
        }
    }
}

TEST(StoredFixtures, DirectoriesNamesAndAttributes) {
    for (int level = 0; level <= 2; level++) {
        std::string file = "lha/generated/archives/tree/tree_lh0_h" + std::to_string(level) + ".lzh";
        HostReset();
        StubRun o = RunStubIn("tree", TestData(file));
        EXPECT_EQ(0, o.Exit) << file;
        EXPECT_EQ(std::vector<std::string>{}, o.Messages) << file;
        std::vector<std::string> expected = {"a/b/c.txt", "a/top.txt", "attr/hidden.txt", "attr/readonly.txt",
                                             "attr/rohidsys.txt", "odd/we_ird_na_me"};
        EXPECT_EQ(expected, o.Files) << file;
        EXPECT_TRUE(FileExists(o.Out + "/a/emptydir"));
        EXPECT_EQ(TestData("lha/generated/inputs/odd/we:ird*na?me."), ReadFileBytes(o.Out + "/odd/we_ird_na_me"));
        if (level == 0) {
            // Only the level-0 headers of this archiver carry attributes.
            EXPECT_EQ(0x01u, HostReadAttributes(o.Out + "/attr/readonly.txt"));
            EXPECT_EQ(0x02u, HostReadAttributes(o.Out + "/attr/hidden.txt"));
            EXPECT_EQ(0x27u, HostReadAttributes(o.Out + "/attr/rohidsys.txt"));
        }
    }
}

TEST(StoredFixtures, LongNamesInExtendedHeaders) {
    for (int level = 1; level <= 2; level++) {
        HostReset();
        StubRun o = RunStubIn("long", TestData("lha/generated/archives/edge/longname_lh0_h" + std::to_string(level) + ".lzh"));
        EXPECT_EQ(0, o.Exit);
        ASSERT_EQ(2u, o.Files.size());
        EXPECT_EQ("long/" + std::string(214, 'n'), o.Files[0]);
        EXPECT_EQ(TestData("lha/generated/inputs/long/" + std::string(214, 'n')), ReadFileBytes(o.Out + "/" + o.Files[0]));
    }
}

TEST(Refusal, UnsupportedMethodsAreRefusedEntryByEntry) {
    for (const char* method : {"lh2", "lh3", "lh7"}) {
        for (int level = 0; level <= 2; level++) {
            std::string file = std::string("lha/generated/archives/matrix/") + method + "_h" + std::to_string(level) + ".lzh";
            HostReset();
            StubRun o = RunStubIn("refuse", TestData(file));
            // Each of the five entries: the refusal, then the question (No).
            std::vector<std::string> expected;
            for (int i = 0; i < 5; i++) {
                expected.push_back("Error: Version not supported.");
                expected.push_back("Warning: Do you want to cancel extracting?");
            }
            EXPECT_EQ(expected, o.Messages) << file;
            EXPECT_EQ(0, o.Exit) << file;  // the user went on after every entry
            EXPECT_EQ(std::vector<std::string>{}, o.Files) << file;
        }
    }
    // Yes to the question stops at the first entry.
    HostReset();
    Host.DefaultAnswer = IdYes;
    StubRun o = RunStubIn("refuse", TestData("lha/generated/archives/matrix/lh7_h1.lzh"));
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(2u, o.Messages.size());
    // Letter case matters.
    LhaEntrySpec e;
    e.Method = "LH0";
    e.Name = "f";
    e.Data = "abc";
    HostReset();
    o = RunStubIn("case", MakeLhaArchive({e}));
    EXPECT_EQ("Error: Version not supported.", o.Messages.at(0));
}

TEST(Questions, ReplaceYesNoCancelAndTheAttributeLine) {
    Bytes sfx = MakeLhaArchive({Stored("a.txt", "new a"), Stored("b.txt", "new b")});
    struct Case { int answer; int exit; const char* a; size_t messages; } cases[] = {
        {IdYes, 0, "new a", 1},
        {IdNo, 0, "old a", 1},
        {IdCancelAnswer, 1, "old a", 1},
    };
    for (const Case& c : cases) {
        std::string dir = ScratchDir("replace");
        mkdir((dir + "/out").c_str(), 0755);
        WriteFileBytes(dir + "/out/a.txt", "old a");
        HostReset();
        // Cancel to the replace question stops without a further question
        // only when the user then says Yes: answer the follow-up with Yes.
        Host.Answers.push_back({"Warning", "Do you want to replace the file", c.answer});
        Host.Answers.push_back({"Warning", "Do you want to cancel extracting?", IdYes});
        int rc = RunSfx(dir, sfx, "out");
        EXPECT_EQ(c.exit, rc) << c.answer;
        std::vector<std::string> shown = Shown();
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ("Warning: Do you want to replace the file\n" + HostToWindows(dir) + "\\out\\a.txt?", shown[0]);
        EXPECT_EQ(c.a, ReadFileBytes(dir + "/out/a.txt")) << c.answer;
        EXPECT_EQ(c.exit == 0, FileExists(dir + "/out/b.txt")) << c.answer;
    }
    // A read-only existing file: the question says so; Yes overwrites and
    // the new file gets the entry's attributes.
    std::string dir = ScratchDir("readonly");
    mkdir((dir + "/out").c_str(), 0755);
    WriteFileBytes(dir + "/out/a.txt", "old a");
    chmod((dir + "/out/a.txt").c_str(), 0444);
    HostReset();
    Host.DefaultAnswer = IdYes;
    EXPECT_EQ(0, RunSfx(dir, sfx, "out"));
    ASSERT_EQ(1u, Host.Shown.size());
    EXPECT_NE(std::string::npos, Host.Shown[0].Text.find("?\nThe R, S or H attribute is set!"));
    EXPECT_EQ(0x23u, Host.Shown[0].Style);
    EXPECT_EQ("new a", ReadFileBytes(dir + "/out/a.txt"));
    EXPECT_EQ(0x20u, HostReadAttributes(dir + "/out/a.txt"));
}

TEST(Questions, KeptFileAdvancesTheProgressAtOnce) {
    std::string dir = ScratchDir("keep");
    mkdir((dir + "/out").c_str(), 0755);
    WriteFileBytes(dir + "/out/a.txt", "old");
    HostReset();
    Bytes sfx = MakeLhaArchive({Stored("a.txt", Bytes(3000, 'a')), Stored("b.txt", Bytes(1000, 'b'))});
    EXPECT_EQ(0, RunSfx(dir, sfx, "out"));
    ASSERT_GE(Host.ProgressPositions.size(), 2u);
    EXPECT_EQ(750, Host.ProgressPositions[0]);  // the kept file's 3000 of 4000 bytes
    EXPECT_EQ(1000, Host.ProgressPositions.back());
}

TEST(FailedEntries, AreDeletedAndTheUserMayGoOn) {
    LhaEntrySpec bad = Stored("bad.txt", "damaged data");
    bad.Crc = 0x1234;
    LhaEntrySpec sizes = Stored("sizes.txt", "abc");
    sizes.Unpacked = 4;  // stored entry whose sizes differ
    Bytes sfx = MakeLhaArchive({Stored("first.txt", "1"), bad, sizes, Stored("last.txt", "2")});
    HostReset();
    StubRun o = RunStubIn("failed", sfx);
    std::vector<std::string> expected = {
        "Error: The archive is damaged.", "Warning: Do you want to cancel extracting?",
        "Error: The archive is damaged.", "Warning: Do you want to cancel extracting?"};
    EXPECT_EQ(expected, o.Messages);
    EXPECT_EQ(0, o.Exit);
    EXPECT_EQ((std::vector<std::string>{"first.txt", "last.txt"}), o.Files);
    EXPECT_EQ(1000, Host.ProgressPositions.back());

    HostReset();
    Host.DefaultAnswer = IdYes;
    o = RunStubIn("failed", sfx);
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"first.txt"}, o.Files);
}

TEST(FailedEntries, FileSystemFaults) {
    Bytes sfx = MakeLhaArchive({Stored("a.txt", Bytes(100000, 'a')), Stored("b.txt", "b")});
    struct Case {
        const char* what;
        void (*setup)();
        std::vector<std::string> messages;
    } cases[] = {
        {"write fails", [] { Host.WriteFailAfter = 70000; },
         {"Error: Cannot write the file.", "Warning: Do you want to cancel extracting?"}},
        {"file time fails", [] { Host.SetFileTimeFails = true; },
         {"Error: Cannot write the file.", "Warning: Do you want to cancel extracting?",
          "Error: Cannot write the file.", "Warning: Do you want to cancel extracting?"}},
        {"create fails", [] { Host.CreateFailsFor = "a.txt"; }, {"Warning: Do you want to cancel extracting?"}},
    };
    for (const Case& c : cases) {
        HostReset();
        Host.DefaultAnswer = IdNo;
        c.setup();
        StubRun o = RunStubIn("faults", sfx);
        EXPECT_EQ(c.messages, o.Messages) << c.what;
        EXPECT_FALSE(FileExists(o.Out + "/a.txt")) << c.what;
        EXPECT_EQ(0, o.Exit) << c.what;
    }
    // A directory where the file should go: no question about replacing,
    // the creation fails silently.
    std::string dir = ScratchDir("dirblock");
    mkdir((dir + "/out").c_str(), 0755);
    mkdir((dir + "/out/a.txt").c_str(), 0755);
    HostReset();
    Host.DefaultAnswer = IdYes;
    EXPECT_EQ(1, RunSfx(dir, sfx, "out"));
    EXPECT_EQ(std::vector<std::string>{"Warning: Do you want to cancel extracting?"}, Shown());

    // A file where a directory entry should go: "Cannot create the
    // directory.", and the entry's attributes stay off the file in the way.
    LhaEntrySpec d;
    d.Method = "lhd";
    d.Name = "a.txt/";
    d.Attr = 0x07;
    dir = ScratchDir("fileblock");
    mkdir((dir + "/out").c_str(), 0755);
    WriteFileBytes(dir + "/out/a.txt", "in the way");
    HostReset();
    EXPECT_EQ(0, RunSfx(dir, MakeLhaArchive({d, Stored("b.txt", "b")}), "out"));
    EXPECT_EQ((std::vector<std::string>{"Error: Cannot create the directory.",
                                        "Warning: Do you want to cancel extracting?"}),
              Shown());
    EXPECT_EQ("in the way", ReadFileBytes(dir + "/out/a.txt"));
    EXPECT_EQ(PlatAttrNormal, HostReadAttributes(dir + "/out/a.txt"));
    EXPECT_EQ("b", ReadFileBytes(dir + "/out/b.txt"));
}

TEST(FreeSpace, WholeSectorsOfTheTotal) {
    Bytes sfx = MakeLhaArchive({Stored("a.txt", Bytes(1000, 'a')), Stored("b.txt", Bytes(25, 'b'))});
    // 1025 bytes need 3 sectors of 512 bytes.
    struct Case { uint32_t freeClusters, spc; int answer; int exit; size_t messages; } cases[] = {
        {3, 1, IdNo, 0, 0},
        {1, 2, IdNo, 1, 1},
        {1, 2, IdYes, 0, 1},
        // 2^30 clusters of 8 sectors, 4 TiB: more than 2^32 sectors free.
        {1u << 30, 8, IdNo, 0, 0},
        {0x80000000u, 2, IdNo, 0, 0},
    };
    for (const Case& c : cases) {
        HostReset();
        Host.FreeSpaceGiven = true;
        Host.BytesPerSector = 512;
        Host.SectorsPerCluster = c.spc;
        Host.FreeClusters = c.freeClusters;
        Host.DefaultAnswer = c.answer;
        StubRun o = RunStubIn("space", sfx);
        EXPECT_EQ(c.exit, o.Exit) << c.freeClusters;
        ASSERT_EQ(c.messages, o.Messages.size()) << c.freeClusters;
        if (c.messages) {
            EXPECT_EQ("Warning: There is not enough space on the data carrier.\nDo you want extract the archive anyway?",
                      o.Messages[0]);
        }
        EXPECT_EQ(c.exit ? 0u : 2u, o.Files.size());
    }
    // Nothing to write never asks.
    LhaEntrySpec d;
    d.Method = "lhd";
    d.Name = "only/dir/";
    HostReset();
    Host.FreeSpaceGiven = true;
    StubRun o = RunStubIn("space", MakeLhaArchive({d, Stored("empty", "")}));
    EXPECT_EQ(0, o.Exit);
    EXPECT_EQ(std::vector<std::string>{}, o.Messages);
    EXPECT_TRUE(FileExists(o.Out + "/only/dir"));
}

TEST(FreeSpace, TotalsPast2GiBAreCounted) {
    // Three entries claiming 0x7FFFFFF0 bytes each (6 GiB) on 3 GiB free:
    // the question comes although the 32-bit total stops at 2^31 - 1.  The
    // answer No ends the run before anything is written.
    std::vector<LhaEntrySpec> entries;
    for (const char* name : {"a", "b", "c"}) {
        LhaEntrySpec e = Stored(name, "x");
        e.Unpacked = 0x7FFFFFF0;
        entries.push_back(e);
    }
    HostReset();
    Host.FreeSpaceGiven = true;
    Host.SectorsPerCluster = 8;
    Host.FreeClusters = 3u << 18;  // 3 GiB in 4 KiB clusters
    StubRun o = RunStubIn("space_big", MakeLhaArchive(entries));
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"Warning: There is not enough space on the data carrier.\nDo you want extract the archive anyway?"},
              o.Messages);
    EXPECT_EQ(std::vector<std::string>{}, o.Files);
    // Two of them (4 GiB less 32 bytes) fit in 4 GiB: no question, and the
    // first message is the first entry's damage (its sizes differ).
    entries.pop_back();
    HostReset();
    Host.FreeSpaceGiven = true;
    Host.SectorsPerCluster = 8;
    Host.FreeClusters = 4u << 18;
    Host.DefaultAnswer = IdYes;
    o = RunStubIn("space_big", MakeLhaArchive(entries));
    EXPECT_EQ("Error: The archive is damaged.", o.Messages.at(0));
}

LhaEntrySpec LhaDir(const std::string& name, uint8_t attr) {
    LhaEntrySpec d;
    d.Method = "lhd";
    d.Name = name;
    d.Attr = attr;
    return d;
}

RarEntrySpec RarDir(const std::string& name, uint32_t attr) {
    RarEntrySpec d = RarStored(name, "");
    d.Attr = 0x10 | attr;
    d.Flags = 0x80E0;
    return d;
}

TEST(Directories, AnEntrysAttributesGoOnlyOntoADirectoryOfThisRun) {
    // out/mine was there before: it keeps its attributes.  new is made by
    // its entry and gets them; made is made by the file in it, before its
    // entry, which then finds it: its attributes apply only when the
    // target directory itself is new (everything under it is this run's).
    Bytes lha = MakeLhaArchive({LhaDir("mine/", 0x07), LhaDir("new/", 0x02), Stored("made/f", "f"), LhaDir("made/", 0x02)});
    Bytes rar = WithRarStub(MakeRarArchive({RarDir("mine", 0x07), RarDir("new", 0x02), RarStored("made\\f", "f"), RarDir("made", 0x02)}));
    for (const Bytes* sfx : {&lha, &rar}) {
        for (bool targetExists : {true, false}) {
            std::string dir = ScratchDir("dir_attributes");
            if (targetExists) {
                mkdir((dir + "/out").c_str(), 0755);
                mkdir((dir + "/out/mine").c_str(), 0755);
            }
            HostReset();
            EXPECT_EQ(0, RunSfx(dir, *sfx, "out"));
            EXPECT_TRUE(Host.Shown.empty());
            std::string out = dir + "/out";
            EXPECT_EQ(targetExists ? 0x10u : 0x17u, HostReadAttributes(out + "/mine")) << targetExists;
            EXPECT_EQ(0x12u, HostReadAttributes(out + "/new")) << targetExists;
            EXPECT_EQ(targetExists ? 0x10u : 0x12u, HostReadAttributes(out + "/made")) << targetExists;
            chmod((out + "/mine").c_str(), 0755);
        }
    }
}

TEST(Setup, FirstSetupExeAtAnyDepthIsOffered) {
    struct Case {
        std::vector<LhaEntrySpec> entries;
        const char* chosen;  // relative to the target, or null
    } cases[] = {
        {{Stored("sub/Setup.Exe", "1"), Stored("SETUP.EXE", "2")}, "sub\\Setup.Exe"},
        {{Stored("XSETUP.EXE", "1")}, nullptr},
        {{Stored("SETUP.EXE.txt", "1"), Stored("setup.exe", "2")}, "setup.exe"},
    };
    for (const Case& c : cases) {
        HostReset();
        Host.DefaultAnswer = IdYes;
        std::string dir = ScratchDir("setup");
        EXPECT_EQ(0, RunSfx(dir, MakeLhaArchive(c.entries), "out"));
        std::string out = HostToWindows(dir) + "\\out\\";
        if (c.chosen) {
            EXPECT_EQ(out + c.chosen, Host.StartedProgram);
            EXPECT_EQ(std::vector<std::string>{"Execute: Do you want to execute setup now?"}, Shown());
        } else {
            EXPECT_EQ("", Host.StartedProgram);
            EXPECT_TRUE(Host.Shown.empty());
        }
    }
    // Only a SETUP.EXE this run wrote is offered.  The answer No keeps a
    // SETUP.EXE that was there before: it is not the archive's and is not
    // offered, but a later one the run writes is.  One the run wrote and a
    // later failed entry of the same name deleted is forgotten.
    LhaEntrySpec damaged = Stored("sub/SETUP.EXE", "bad");
    damaged.Crc = 1;
    struct Kept {
        const char* what;
        std::vector<LhaEntrySpec> entries;
        int replace;       // the answer to the replace question
        const char* chosen;
    } kept[] = {
        {"kept", {Stored("SETUP.EXE", "new")}, IdNo, nullptr},
        {"kept, then a deeper one", {Stored("SETUP.EXE", "new"), Stored("d/setup.exe", "2")}, IdNo, "d\\setup.exe"},
        {"replaced", {Stored("SETUP.EXE", "new")}, IdYes, "SETUP.EXE"},
        {"own, then replaced", {Stored("sub/SETUP.EXE", "1"), Stored("sub/SETUP.EXE", "2")}, IdYes, "sub\\SETUP.EXE"},
        {"own, replaced by a failed one", {Stored("sub/SETUP.EXE", "1"), damaged}, IdYes, nullptr},
    };
    for (const Kept& c : kept) {
        std::string dir = ScratchDir("setup_kept");
        mkdir((dir + "/out").c_str(), 0755);
        WriteFileBytes(dir + "/out/SETUP.EXE", "old");
        HostReset();
        Host.Answers.push_back({"Warning", "replace", c.replace});
        Host.Answers.push_back({"Warning", "replace", c.replace});
        Host.Answers.push_back({"Warning", "cancel extracting", IdNo});
        Host.Answers.push_back({"Execute", "", IdYes});
        EXPECT_EQ(0, RunSfx(dir, MakeLhaArchive(c.entries), "out")) << c.what;
        EXPECT_EQ(c.chosen ? HostToWindows(dir) + "\\out\\" + c.chosen : "", Host.StartedProgram) << c.what;
    }
    // No offer after a failed run, even though SETUP.EXE was extracted.
    LhaEntrySpec bad = Stored("bad", "x");
    bad.Crc = 1;
    HostReset();
    Host.DefaultAnswer = IdYes;
    StubRun o = RunStubIn("setup_failed", MakeLhaArchive({Stored("SETUP.EXE", "1"), bad}));
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ("", Host.StartedProgram);
}

TEST(Cancel, ConfirmedDuringALargeEntryDeletesItAndStops) {
    Bytes sfx = MakeLhaArchive({Stored("small.txt", "s"), Stored("big.bin", Bytes(1 << 20, 'x')), Stored("after", "a")});
    // Pumps: 1 to 4 before each header of the first pass and its end; then
    // 5 before small.txt's header, 6 creating the directory out, 7
    // small.txt, 8 before big.bin's header, 9 to 24 big.bin's 16 chunks.
    struct Case { int pump; int answer; int exit; std::vector<std::string> files; } cases[] = {
        {11, IdYes, 1, {"small.txt"}},
        {11, IdNo, 0, {"after", "big.bin", "small.txt"}},
        {24, IdYes, 1, {"small.txt"}},  // the pump after big.bin's last chunk
    };
    for (const Case& c : cases) {
        HostReset();
        Host.CancelAtPump = c.pump;
        Host.CancelAnswer = c.answer;
        StubRun o = RunStubIn("cancel", sfx);
        EXPECT_EQ(c.exit, o.Exit) << c.pump;
        EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, o.Messages) << c.pump;
        EXPECT_EQ(c.files, o.Files) << c.pump;
    }
}

TEST(Cancel, LiveOverEntriesThatWriteNothing) {
    // Empty files and directories that exist flush nothing: the queue is
    // still served before every entry of both passes, so a cancel confirmed
    // at pump 120 (of the first pass's 101) stops the second pass at once.
    std::vector<LhaEntrySpec> empty, dirs;
    for (int i = 0; i < 100; i++) {
        empty.push_back(Stored("e" + std::to_string(i), ""));
        LhaEntrySpec d = Stored("d" + std::to_string(i) + "/", "");
        d.Method = "lhd";
        dirs.push_back(d);
    }
    std::string dir = ScratchDir("cancel_nothing");
    mkdir((dir + "/out").c_str(), 0755);
    for (int i = 0; i < 100; i++) mkdir((dir + "/out/d" + std::to_string(i)).c_str(), 0755);
    struct Case { const char* what; Bytes sfx; } cases[] = {
        {"empty files", MakeLhaArchive(empty)},
        {"existing directories", MakeLhaArchive(dirs)},
    };
    for (const Case& c : cases) {
        HostReset();
        Host.CancelAtPump = 120;
        EXPECT_EQ(1, RunSfx(dir, c.sfx, "out")) << c.what;
        EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, Shown()) << c.what;
        EXPECT_EQ(120, Host.PumpCount) << c.what;
        EXPECT_LT(Host.Outcome.Files + Host.Outcome.Directories, 20) << c.what;
    }
}

TEST(DoubleByteNames, ASecondByteBackslashIsNoSeparator) {
    // Code page 932, where 0x83 0x5C is one character: it stays whole in
    // names of level 0 and 2 headers, at the end of a name, before a
    // separator and in a directory entry, and a name that only ends in
    // SETUP.EXE is not the setup program.
    LhaEntrySpec dirEntry = Stored("e\x83\\\\", "");
    dirEntry.Method = "lhd";
    LhaEntrySpec level2 = Stored("d\\0\x83\\\\f\x83\\", "two");
    level2.Level = 2;
    HostReset();
    Host.AnsiCodePage = 932;
    Host.Answers.push_back({"Execute", "", IdYes});
    StubRun o = RunStubIn("sjis", MakeLhaArchive({Stored("0\x83\\.txt", "one"), Stored("\x83\\\\x.txt", "x"), level2,
                                                  dirEntry, Stored("\x83\\SETUP.EXE", "no"),
                                                  Stored("\x83\\\\SETUP.EXE", "yes")}));
    EXPECT_EQ(0, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"Execute: Do you want to execute setup now?"}, o.Messages);
    EXPECT_EQ((std::vector<std::string>{"0\x83\\.txt", "d/0\x83\\/f\x83\\", "\x83\\/SETUP.EXE", "\x83\\/x.txt",
                                        "\x83\\SETUP.EXE"}),
              o.Files);
    EXPECT_TRUE(IsDir(o.Out + "/e\x83\\"));
    EXPECT_EQ("two", ReadFileBytes(o.Out + "/d/0\x83\\/f\x83\\"));
    std::string out = HostToWindows(o.Out);
    EXPECT_EQ(out + "\\\x83\\\\SETUP.EXE", Host.StartedProgram);
    EXPECT_EQ(out + "\\\x83\\", Host.StartedDir);

    // Real archives of two Japanese archivers (level 2 with directory
    // headers, level 1 with '\' in the names): every file lands whole.
    std::vector<std::string> files;
    for (const char* f : {"01_test.txt", "02_test.txt", "03_test.txt", "11_data.bin", "12_data.bin", "13_data.bin",
                          "14_data.bin", "15_data.bin", "16_data.bin"})
        files.push_back(std::string("archive/01_simple/") + f);
    files.push_back("archive/02_complex/21_data.bin");
    files.push_back("archive/02_complex/22_data.bin");
    for (const char* d : {"0\x83\\", "\x83\\", "\x83\\" "0"})
        for (const char* f : {"0\x83\\.txt", "\x83\\.txt", "\x83\\" "0.txt"})
            files.push_back(std::string("archive/04_multibyte/") + d + "/" + f);
    std::sort(files.begin(), files.end());
    for (const char* name : {"archive_lhaunix_lh5.lzh", "archive_lhaca.lzh"}) {
        HostReset();
        Host.AnsiCodePage = 932;
        o = RunStubIn("sjis_real", TestData(std::string("lha/public/python-lhafile/") + name));
        EXPECT_EQ(0, o.Exit) << name;
        EXPECT_EQ(std::vector<std::string>{}, o.Messages) << name;
        EXPECT_EQ(files, o.Files) << name;
        EXPECT_EQ(" ", ReadFileBytes(o.Out + "/archive/04_multibyte/\x83\\" "0/\x83\\.txt")) << name;
    }
}

TEST(Paths, StoredPathsOfTheDriver) {
    struct Case { const char* stored; const char* file; } cases[] = {
        {"", "NONAME"},
        {"\\dir\\f", "dir/f"},
        {"//two", "NONAME/two"},
        {"a\xff" "b\xff" "c", "a/b/c"},
        {"../../escape", "NONAME/NONAME/escape"},
        {"CON/AUX.txt", "_CON/_AUX.txt"},
    };
    for (const Case& c : cases) {
        HostReset();
        StubRun o = RunStubIn("paths", MakeLhaArchive({Stored(c.stored, "data")}));
        EXPECT_EQ(0, o.Exit) << c.stored;
        EXPECT_EQ(std::vector<std::string>{c.file}, o.Files) << c.stored;
    }
}

TEST(Sizes, NegativeAndOverflowingSizesAreDamage) {
    LhaEntrySpec e = Stored("f", "abc");
    Bytes h = MakeLhaHeader(e);
    struct Case { uint32_t packed; const char* what; } cases[] = {
        {0xFFFFFFF0u, "negative packed size"},
        {0x7FFFFFF0u, "position past 32 bits"},
    };
    for (const Case& c : cases) {
        Bytes bad = h;
        for (int i = 0; i < 4; i++) bad[7 + i] = (char)(c.packed >> (8 * i));
        uint8_t sum = 0;
        for (int i = 2; i < (uint8_t)bad[0] + 2; i++) sum += (uint8_t)bad[i];
        bad[1] = (char)sum;
        HostReset();
        StubRun o = RunStubIn("sizes", bad + e.Data + Bytes(1, 0));
        EXPECT_EQ(1, o.Exit) << c.what;
        EXPECT_EQ(std::vector<std::string>{"Error: The archive is damaged."}, o.Messages) << c.what;
    }
}

TEST(Startup, TheProgramsOwnFileCannotBeOpened) {
    HostReset();
    Host.OpenReadFails = true;
    StubRun o = RunStubIn("noopen", MakeLhaArchive({Stored("f", "x")}));
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(1, Host.ProgressDialogs);
    EXPECT_EQ(std::vector<std::string>{"Error: Cannot open the archive."}, o.Messages);
    EXPECT_EQ(std::vector<std::string>{}, o.Files);
}

TEST(Startup, SuggestedDirectoryIsTheProgramsBaseName) {
    HostReset();
    std::string dir = ScratchDir("suggest");
    EXPECT_EQ(0, RunSfx(dir, MakeLhaArchive({Stored("f", "x")}), nullptr, "Pack.1.exe"));
    EXPECT_EQ(std::vector<std::string>{"f"}, ListFiles(dir + "/Pack.1"));
}

}  // namespace

namespace {

TEST(Times, AnInvalidDateKeepsTheTimeOfCreation) {
    LhaEntrySpec e;
    e.Name = "f";
    e.Data = "x";
    e.DosTime = 0;  // day 0 of month 0
    HostReset();
    std::string dir = ScratchDir("badtime");
    time_t before = time(nullptr);
    EXPECT_EQ(0, RunSfx(dir, MakeLhaArchive({e}), "out"));
    EXPECT_TRUE(Host.Shown.empty());
    struct stat st;
    ASSERT_EQ(0, stat((dir + "/out/f").c_str(), &st));
    EXPECT_GE(st.st_mtime, before - 1);
}

}  // namespace
