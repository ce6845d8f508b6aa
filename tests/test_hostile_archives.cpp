// Hostile archives of both formats, built by the tests' own writers: names
// that try to leave the target directory, entries that overwrite what the
// run extracted before, very deep and very long paths, sizes that the data
// cannot back.  Each run happens beside a canary directory, and everything
// around the target is listed before and after: nothing outside the target
// may change.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "shell/sfx_state.h"
#include "test_support.h"

namespace {

// Every file and directory under top (recursively), with a file's size and
// contents; top's subdirectory skip is left out.
std::map<std::string, std::string> Snapshot(const std::string& top, const std::string& skip) {
    std::map<std::string, std::string> out;
    std::vector<std::string> pending = {""};
    while (!pending.empty()) {
        std::string rel = pending.back();
        pending.pop_back();
        DIR* d = opendir((top + "/" + rel).c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string r = rel.empty() ? n : rel + "/" + n;
            if (r == skip) continue;
            struct stat st;
            if (lstat((top + "/" + r).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                out[r] = "dir " + std::to_string(st.st_mode & 07777);
                pending.push_back(r);
            } else {
                out[r] = "file " + std::to_string(st.st_mode & 07777) + " " + ReadFileBytes(top + "/" + r);
            }
        }
        closedir(d);
    }
    return out;
}

// A run of sfx in ScratchDir(name) beside a canary directory (a file, a
// subdirectory, a SETUP.EXE of its own); the whole scratch area of this
// test process, but for the target out, must look the same afterwards.
StubRun RunBesideCanary(const std::string& name, const Bytes& sfx) {
    std::string dir = ScratchDir(name);
    mkdir((dir + "/canary").c_str(), 0755);
    mkdir((dir + "/canary/sub").c_str(), 0755);
    WriteFileBytes(dir + "/canary/keep.txt", "canary");
    WriteFileBytes(dir + "/canary/SETUP.EXE", "not the archive's");
    WriteFileBytes(dir + "/pack.exe", sfx);
    std::string area = dir.substr(0, dir.rfind('/'));
    std::string skip = name + "/out";
    std::map<std::string, std::string> before = Snapshot(area, skip);
    int rc = RunSfx(dir, sfx, "out");
    std::map<std::string, std::string> after = Snapshot(area, skip);
    EXPECT_EQ(before, after) << name << ": something outside the target changed";
    EXPECT_EQ("", Host.StartedProgram);
    return {rc, Shown(), ListFiles(dir + "/out"), dir + "/out"};
}

enum Format { Lha, Rar };

// One file entry named name holding "evil", as an LHA level-2 entry (which
// holds names of any length) or a RAR 2.0 stored entry.
Bytes OneFile(Format f, const std::string& name) {
    if (f == Lha) {
        LhaEntrySpec e = Stored(name, "evil");
        e.Level = 2;
        return MakeLhaArchive({e});
    }
    return WithRarStub(MakeRarArchive({RarStored(name, "evil")}));
}

const char* const CannotCreate = "Error: Cannot create the directory.";
const char* const CancelQuestion = "Warning: Do you want to cancel extracting?";

TEST(HostileNames, StayInsideTheTargetInBothFormats) {
    std::string longComponent(300, 'c');
    std::string past260, past32k;
    while (past260.size() < 300) past260 += "abcdefgh/";
    while (past32k.size() < 33000) past32k += "d/";
    struct Case {
        std::string name;
        std::vector<std::string> lha, rar;  // the files out holds afterwards; "?" any
    } cases[] = {
        {"../evil", {"NONAME/evil"}, {"NONAME/evil"}},
        {"a/../../evil", {"a/NONAME/NONAME/evil"}, {"a/NONAME/NONAME/evil"}},
        {"a/b/..", {"a/b/NONAME"}, {"a/b/NONAME"}},
        {"..\\..\\evil", {"NONAME/NONAME/evil"}, {"NONAME/NONAME/evil"}},
        {"..", {"NONAME"}, {"NONAME"}},
        {"/abs/evil", {"abs/evil"}, {"NONAME/abs/evil"}},
        {"\\abs\\evil", {"abs/evil"}, {"NONAME/abs/evil"}},
        {"//two/evil", {"NONAME/two/evil"}, {"NONAME/NONAME/two/evil"}},
        {"C:/evil", {"C_/evil"}, {"C_/evil"}},
        {"C:evil", {"C_evil"}, {"C_evil"}},
        {"C:\\evil", {"C_/evil"}, {"C_/evil"}},
        {"\\\\server\\share\\evil", {"NONAME/server/share/evil"}, {"NONAME/NONAME/server/share/evil"}},
        {"a/..\\../\\evil", {"a/NONAME/NONAME/NONAME/evil"}, {"a/NONAME/NONAME/NONAME/evil"}},
        {std::string("ev\0il/x", 7), {"ev_il/x"}, {"ev"}},
        {"a\x01" "b\x1f/e\x7f", {"a_b_/e\x7f"}, {"a_b_/e\x7f"}},
        {"dir. . /evil. ", {"dir/evil"}, {"dir/evil"}},
        {". ./evil", {"NONAME/evil"}, {"NONAME/evil"}},
        {"con/aux.txt", {"_con/_aux.txt"}, {"_con/_aux.txt"}},
        {"CONIN$/CONOUT$", {"_CONIN$/_CONOUT$"}, {"_CONIN$/_CONOUT$"}},
        {"com1 .x/lpt\xb9", {"_com1 .x/_lpt\xb9"}, {"_com1 .x/_lpt\xb9"}},
        // Too long for the system: nothing is created.
        {longComponent + "/evil", {}, {}},
        {past260 + "evil", {}, {}},
        {past32k + "evil", {}, {}},
    };
    for (const Case& c : cases) {
        for (Format f : {Lha, Rar}) {
            HostReset();
            StubRun o = RunBesideCanary("hostile_name", OneFile(f, c.name));
            const std::vector<std::string>& files = f == Lha ? c.lha : c.rar;
            EXPECT_EQ(files, o.Files) << (f == Lha ? "LHA " : "RAR ") << c.name.substr(0, 60);
            if (files.empty()) {
                EXPECT_EQ((std::vector<std::string>{CannotCreate, CancelQuestion}), o.Messages) << c.name.substr(0, 60);
                EXPECT_FALSE(FileExists(o.Out)) << c.name.substr(0, 60);
            }
        }
    }
}

TEST(HostileNames, LhaSeparatorsOfTheDirectoryPart) {
    // 0xFF and '\' separate directories in an LHA directory part (level 1
    // writes the directory into its own header with 0xFF); a leading one is
    // dropped once.
    struct Case { std::string name; int level; std::vector<std::string> files; } cases[] = {
        {"a\xff..\xff..\xff" "evil", 0, {"a/NONAME/NONAME/evil"}},
        {"\xff\xff" "evil", 0, {"NONAME/evil"}},
        {"../../evil", 1, {"NONAME/NONAME/evil"}},
        {"\\..\\evil", 1, {"NONAME/evil"}},
    };
    for (const Case& c : cases) {
        LhaEntrySpec e = Stored(c.name, "evil");
        e.Level = c.level;
        HostReset();
        StubRun o = RunBesideCanary("hostile_ff", MakeLhaArchive({e}));
        EXPECT_EQ(c.files, o.Files) << c.name;
    }
}

TEST(HostileNames, ADirectoryRecordOfSeparatorsFailsAtOnce) {
    // 65,000 separators before the name: 64,999 components, a path of some
    // 455,000 characters.  It fails before any directory is made; the
    // directory entry form too.
    std::string name = std::string(65000, '/') + "f";
    LhaEntrySpec file = Stored(name, "x");
    file.Level = 2;
    LhaEntrySpec dir;
    dir.Method = "lhd";
    dir.Name = std::string(65000, '\xff') + "d/";
    dir.Level = 2;
    for (const LhaEntrySpec& e : {file, dir}) {
        HostReset();
        StubRun o = RunBesideCanary("hostile_separators", MakeLhaArchive({e}));
        EXPECT_EQ((std::vector<std::string>{CannotCreate, CancelQuestion}), o.Messages);
        EXPECT_FALSE(FileExists(o.Out));
    }
}

TEST(HostileNames, ThousandDeepDirectories) {
    // One entry 1,000 levels deep, then 1,000 directory entries each one
    // level deeper than the one before: those that fit in 260 characters
    // are made, the first that does not fails, and the answer Yes to the
    // question ends the run.
    std::string deep;
    for (int i = 0; i < 1000; i++) deep += "d/";
    for (Format f : {Lha, Rar}) {
        HostReset();
        StubRun o = RunBesideCanary("hostile_deep", OneFile(f, deep + "f"));
        EXPECT_EQ((std::vector<std::string>{CannotCreate, CancelQuestion}), o.Messages);
        EXPECT_FALSE(FileExists(o.Out));

        std::vector<LhaEntrySpec> lha;
        std::vector<RarEntrySpec> rar;
        std::string path;
        for (int i = 0; i < 1000; i++) {
            path += "d/";
            LhaEntrySpec d;
            d.Method = "lhd";
            d.Name = path;
            d.Level = 2;
            lha.push_back(d);
            RarEntrySpec r = RarStored(path.substr(0, path.size() - 1), "");
            r.Attr = 0x10;
            r.Flags = 0x80E0;
            rar.push_back(r);
        }
        HostReset();
        Host.Answers.push_back({"Warning", "cancel extracting", IdYes});
        o = RunBesideCanary("hostile_deep", f == Lha ? MakeLhaArchive(lha) : WithRarStub(MakeRarArchive(rar)));
        EXPECT_EQ(1, o.Exit);
        EXPECT_EQ((std::vector<std::string>{CannotCreate, CancelQuestion}), o.Messages);
        // The deepest directory made: its path is below 260 characters, one
        // level more would not be.
        std::string deepest = o.Out;
        int levels = 0;
        while (IsDir(deepest + "/d")) {
            deepest += "/d";
            levels++;
        }
        size_t length = HostToWindows(deepest).size();
        EXPECT_LT(length, (size_t)MaxPath);
        EXPECT_GE(length + 2, (size_t)MaxPath);
        EXPECT_GT(levels, 50);
    }
}

TEST(HostileEntries, LaterEntriesOverwritingEarlierOnes) {
    // The same name twice: the replace question; Yes takes the second
    // entry's data, No keeps the first's.  A second SETUP.EXE that fails
    // deletes the first one's file, and nothing is offered.
    for (Format f : {Lha, Rar}) {
        for (int answer : {IdYes, IdNo}) {
            Bytes sfx = f == Lha ? MakeLhaArchive({Stored("a.txt", "first"), Stored("a.txt", "second")})
                                 : WithRarStub(MakeRarArchive({RarStored("a.txt", "first"), RarStored("a.txt", "second")}));
            HostReset();
            Host.DefaultAnswer = answer;
            StubRun o = RunBesideCanary("hostile_twice", sfx);
            EXPECT_EQ(0, o.Exit);
            ASSERT_EQ(1u, o.Messages.size());
            EXPECT_EQ(0u, o.Messages[0].find("Warning: Do you want to replace the file\n"));
            EXPECT_EQ(answer == IdYes ? "second" : "first", ReadFileBytes(o.Out + "/a.txt"));
        }
        LhaEntrySpec badLha = Stored("SETUP.EXE", "bad");
        badLha.Crc = 1;
        RarEntrySpec badRar = RarStored("SETUP.EXE", "bad");
        badRar.FileCrc = 1;
        Bytes sfx = f == Lha ? MakeLhaArchive({Stored("SETUP.EXE", "good"), badLha})
                             : WithRarStub(MakeRarArchive({RarStored("SETUP.EXE", "good"), badRar}));
        HostReset();
        Host.Answers.push_back({"Warning", "replace", IdYes});
        Host.Answers.push_back({"Execute", "", IdYes});
        StubRun o = RunBesideCanary("hostile_setup", sfx);
        EXPECT_EQ(0, o.Exit);
        EXPECT_EQ((std::vector<std::string>{"Warning: Do you want to replace the file\n" + HostToWindows(o.Out) +
                                                "\\SETUP.EXE?",
                                            "Error: The archive is damaged.", CancelQuestion}),
                  o.Messages);
        EXPECT_EQ(std::vector<std::string>{}, o.Files);
    }
}

TEST(HostileEntries, SizesTheDataCannotBack) {
    // Entries claiming 2 GiB (and more in total) with a few bytes of data,
    // stored and compressed: each fails as damaged after the free-space
    // check, and no file is left.
    std::vector<LhaEntrySpec> lha;
    for (const char* method : {"lh0", "lh5", "lh1", "lzs"}) {
        LhaEntrySpec e = Stored(std::string("claim_") + method, Bytes("\x12\x34\x56\x78\x9a", 5));
        e.Method = method;
        e.Unpacked = 0x7FFFFFFF;
        lha.push_back(e);
    }
    std::vector<RarEntrySpec> rar;
    for (uint8_t method : {'0', '3'}) {
        for (uint8_t version : {15, 20}) {
            RarEntrySpec e = RarStored(std::string("claim_") + (char)method + std::to_string(version),
                                       Bytes("\x12\x34\x56\x78\x9a", 5));
            e.Method = method;
            e.UnpVer = version;
            e.Unpacked = 0x7FFFFFFF;
            rar.push_back(e);
        }
    }
    for (Format f : {Lha, Rar}) {
        HostReset();
        Host.FreeSpaceGiven = true;
        Host.FreeClusters = 1u << 30;
        StubRun o = RunBesideCanary("hostile_sizes", f == Lha ? MakeLhaArchive(lha) : WithRarStub(MakeRarArchive(rar)));
        EXPECT_EQ(0, o.Exit);
        std::vector<std::string> expected;
        for (size_t i = 0; i < (f == Lha ? lha.size() : rar.size()); i++) {
            expected.push_back("Error: The archive is damaged.");
            expected.push_back(CancelQuestion);
        }
        EXPECT_EQ(expected, o.Messages);
        EXPECT_EQ(std::vector<std::string>{}, o.Files);
        // Without the space for 8 GiB the user is asked first; No stops.
        HostReset();
        Host.FreeSpaceGiven = true;
        Host.FreeClusters = 1u << 20;
        o = RunBesideCanary("hostile_sizes", f == Lha ? MakeLhaArchive(lha) : WithRarStub(MakeRarArchive(rar)));
        EXPECT_EQ(1, o.Exit);
        EXPECT_EQ(1u, o.Messages.size());
        EXPECT_EQ(0u, o.Messages.at(0).find("Warning: There is not enough space"));
    }
}

}  // namespace
