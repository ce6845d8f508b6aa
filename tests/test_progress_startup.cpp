// Progress arithmetic, the suggested and accepted target directory, and the
// setup launch.
#include <gtest/gtest.h>
#include <unistd.h>

#include "shell/abort.h"
#include "shell/progress.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"
#include "shell/startup.h"
#include "test_support.h"

namespace {

// The result is 1000 * done / total, rounded down: 2000000000 of 2100000000 is 952.38 and gives
// 952. That product needs far more than 32 bits, so plain int32_t arithmetic would overflow. A
// total of 0 gives 0 instead of a division by zero, and done beyond total (7 of 6) is held at
// 1000.
TEST(Progress, PermilleStaysInsideSigned32Bits) {
    struct Case { int32_t done, total, position; } cases[] = {
        {0, 0, 0},           {5, 0, 0},
        {999999, 1000000, 999},  {1000000, 1000000, 1000},
        {1500000, 3000000, 500}, {2000000000, 2100000000, 952},
        {7, 6, 1000},        {0x7FFFFFFF, 0x7FFFFFFF, 1000},
        {1, 3, 333},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.position, ProgressPosition(c.done, c.total)) << c.done << "/" << c.total;
}

TEST(Progress, ConfirmedCancelRaisesOnlyWithAnOpenOutput) {
    HostReset();
    Host.CancelAtPump = 1;
    EXPECT_EQ(0, PumpMessages());  // no output open: reported through the result
    EXPECT_EQ(1, Sfx().CancelConfirmed);
    EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, Shown());

    HostReset();
    Host.CancelAtPump = 1;
    Host.CancelAnswer = IdNo;
    EXPECT_EQ(1, PumpMessages());
    EXPECT_EQ(0, Sfx().Failed);

    // The cancel code is the active format's: -4 in lhasfx, -5 in rarsfx.
    for (const SfxFormat* f : {&LhaFormat, &RarFormat}) {
        HostReset();
        RunFormat = f;
        Host.CancelAtPump = 2;
        Sfx().OutputOpen = 1;
        int32_t code = ArmAbortPoint();
        if (code == 0) {
            PumpMessages();
            PumpMessages();
            FAIL() << "pump returned after a confirmed cancel";
        }
        EXPECT_EQ(f == &LhaFormat ? -4 : -5, code);
    }
}

// Checks the progress rule on what a run recorded: the bar only moves
// forward and ends at last; in a run without message boxes the dialog's
// settings but the last are at least ProgressInterval apart.
void ExpectBoundedUpdates(int32_t last, bool withoutBoxes = true) {
    ASSERT_FALSE(Host.ProgressPositions.empty());
    EXPECT_EQ(last, Host.ProgressPositions.back());
    for (size_t i = 1; i < Host.ProgressPositions.size(); i++) {
        EXPECT_LT(Host.ProgressPositions[i - 1], Host.ProgressPositions[i]) << i;
        if (withoutBoxes && i + 1 < Host.ProgressPositions.size())
            EXPECT_GE(Host.ProgressTicks[i] - Host.ProgressTicks[i - 1], (uint32_t)ProgressInterval) << i;
    }
    for (size_t i = 1; withoutBoxes && i < Host.ShownPathTicks.size(); i++)
        EXPECT_GE(Host.ShownPathTicks[i] - Host.ShownPathTicks[i - 1], (uint32_t)ProgressInterval) << i;
}

bool PathShown(const std::string& suffix) {
    for (const std::string& p : Host.ShownPaths)
        if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
    return false;
}

// A 16 MiB entry between 150 small ones on each side.
Bytes BigAmongSmall(void) {
    std::vector<LhaEntrySpec> entries;
    for (int i = 0; i < 301; i++) {
        char name[16];
        snprintf(name, sizeof name, "f%03d.txt", i);
        entries.push_back(i == 150 ? Stored("big.bin", Bytes(16 << 20, 'b')) : Stored(name, Bytes(100, 'a' + i % 26)));
    }
    return MakeLhaArchive(entries);
}

TEST(Progress, UpdatesAreBoundedByTimeAndTheBarEndsFull) {
    static const Bytes archive = BigAmongSmall();
    // The clock runs 1 ms per reading: the whole run takes some hundreds of
    // readings, 256 flushes of the big entry among them.
    HostReset();
    Host.TickStep = 1;
    uint32_t first = Host.Tick;
    StubRun o = RunStubIn("progress_bounded", archive);
    ASSERT_EQ(0, o.Exit);
    ASSERT_EQ(301u, o.Files.size());
    uint32_t span = Host.Tick - first;
    EXPECT_LT(span, 2000u);
    ExpectBoundedUpdates(1000);
    EXPECT_LE(Host.ProgressPositions.size(), span / ProgressInterval + 2);
    EXPECT_LE(Host.ShownPaths.size(), span / ProgressInterval + 2);
    // The first entry is shown at once, the big one because it takes longer
    // than the interval; most small ones are never shown.
    EXPECT_TRUE(PathShown("\\f000.txt")) << Host.ShownPaths[0];
    EXPECT_TRUE(PathShown("\\big.bin"));

    // A slow run (30 ms per reading) still moves the bar about every
    // interval, not later than the first flush after it.
    HostReset();
    Host.TickStep = 30;
    o = RunStubIn("progress_slow", archive);
    ASSERT_EQ(0, o.Exit);
    ExpectBoundedUpdates(1000);
    EXPECT_GT(Host.ProgressPositions.size(), 50u);
    for (size_t i = 1; i + 1 < Host.ProgressTicks.size(); i++)
        EXPECT_LE(Host.ProgressTicks[i] - Host.ProgressTicks[i - 1], (uint32_t)ProgressInterval + 4 * 30) << i;
}

TEST(Progress, MessagesNameTheirEntryAndAStoppedRunShowsWhereItStopped) {
    // A clock that stands still: after the first setting nothing is shown
    // for time's sake.
    std::vector<LhaEntrySpec> entries = {Stored("a.txt", Bytes(4000, 'a')), Stored("b.txt", Bytes(4000, 'b')),
                                         Stored("bad.txt", Bytes(4000, 'c')), Stored("c.txt", Bytes(4000, 'd'))};
    entries[2].Crc = 0x1234;
    Bytes archive = MakeLhaArchive(entries);

    // Going on after the damaged entry: the error names bad.txt on the path
    // line, and the bar still ends at 1000.
    HostReset();
    Host.TickStep = 0;
    StubRun o = RunStubIn("progress_error", archive);
    EXPECT_EQ(0, o.Exit);
    ASSERT_EQ(2u, Host.ShownPaths.size());
    EXPECT_TRUE(PathShown("\\a.txt"));
    EXPECT_TRUE(PathShown("\\bad.txt"));
    ExpectBoundedUpdates(1000, false);

    // Stopping there: the bar stands where the run stopped (the damaged
    // entry's bytes counted), set for the error box although no time has
    // passed.
    HostReset();
    Host.TickStep = 0;
    Host.AnswerSequence = {IdYes};
    o = RunStubIn("progress_stopped", archive);
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(std::vector<int32_t>{750}, Host.ProgressPositions);

    // A cancel question likewise names the entry being written (the pumps:
    // 1 to 5 before each header of the first pass and at its end, 6 before
    // a.txt's header, 7 the target directory made, 8 a.txt's flush, 9
    // before b.txt's header, 10 b.txt's flush).
    HostReset();
    Host.TickStep = 0;
    Host.CancelAtPump = 10;
    o = RunStubIn("progress_cancel", archive);
    EXPECT_EQ(1, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, o.Messages);
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, o.Files);
    EXPECT_TRUE(PathShown("\\b.txt"));
}

void SetDir(const char* dir) {
    strcpy(Sfx().TargetDir, dir);
}

TEST(Startup, SuggestionAppendsTheProgramBaseNameOnce) {
    struct Case { const char* module; const char* dir; const char* result; } cases[] = {
        {"E:\\Dl\\Tools.1.2.exe", "D:\\Work", "D:\\Work\\Tools.1.2"},
        {"E:\\Dl\\Tools.1.2.exe", "D:\\", "D:\\Tools.1.2"},
        {"E:\\Dl\\Tools.1.2.exe", "D:\\Work\\Tools.1.2", "D:\\Work\\Tools.1.2"},
        {"E:\\Dl\\Tools.1.2.exe", "D:\\Work\\tools.1.2", "D:\\Work\\tools.1.2\\Tools.1.2"},
        {"D:\\Dl\\Pack.exe", "D:\\Dl", "D:\\Dl\\Pack"},
        {"D:\\Dl\\Pack.exe", "D:\\Dl\\Pack", "D:\\Dl\\Pack"},
        {"D:\\Dl\\Pack", "D:\\Dl", "D:\\Dl\\Pack"},
    };
    for (const Case& c : cases) {
        HostReset();
        Host.ModuleFileName = c.module;
        SetDir(c.dir);
        SuggestTargetDir();
        EXPECT_STREQ(c.result, Sfx().TargetDir) << c.module << " in " << c.dir;
    }
    // A suggestion that would not fit the edit box (259 characters) is left
    // out: D:\ and 251 characters with \Pack make 259.
    for (size_t n : {251, 252, 254}) {
        HostReset();
        Host.ModuleFileName = "D:\\Pack.exe";
        std::string longDir = "D:\\" + std::string(n, 'd');
        SetDir(longDir.c_str());
        SuggestTargetDir();
        EXPECT_EQ(n == 251 ? longDir + "\\Pack" : longDir, Sfx().TargetDir) << n;
    }
}

TEST(Startup, AcceptedDirectoryIsAbsoluteWithABackslash) {
    std::string dir = ScratchDir("accept");
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(dir.c_str()));
    HostReset();
    EXPECT_EQ(1, AcceptTargetDir("sub"));
    EXPECT_EQ(HostToWindows(dir) + "\\sub\\", Sfx().TargetDir);
    EXPECT_EQ((int32_t)strlen(Sfx().TargetDir), Sfx().TargetDirLen);
    EXPECT_EQ(1, AcceptTargetDir("Z:\\"));
    EXPECT_STREQ("Z:\\", Sfx().TargetDir);
    EXPECT_EQ(3, Sfx().TargetDirLen);
    EXPECT_TRUE(Host.Shown.empty());

    EXPECT_EQ(0, AcceptTargetDir(""));
    Host.FullPathFails = true;
    EXPECT_EQ(0, AcceptTargetDir("sub"));
    Host.FullPathFails = false;
    EXPECT_EQ(0, AcceptTargetDir(("Z:\\" + std::string(300, 'x')).c_str()));
    EXPECT_EQ(std::vector<std::string>(3, "Error: Incorrect path."), Shown());
    ASSERT_EQ(0, chdir(saved));
}

TEST(Startup, SetupStartsInItsOwnDirectoryOnlyAfterYes) {
    struct Case { const char* path; int answer; int failed; const char* dir; } cases[] = {
        {"D:\\Out\\SETUP.EXE", IdYes, 0, "D:\\Out"},
        {"D:\\SETUP.EXE", IdYes, 0, "D:\\"},
        {"D:\\Out\\sub\\setup.exe", IdYes, 0, "D:\\Out\\sub"},
        {"D:\\Out\\SETUP.EXE", IdNo, 0, nullptr},
        {"D:\\Out\\SETUP.EXE", IdYes, 1, nullptr},  // no offer after a failure
    };
    for (const Case& c : cases) {
        HostReset();
        Host.DefaultAnswer = c.answer;
        Sfx().Failed = c.failed;
        Sfx().SetupPath = (char*)Alloc((int32_t)strlen(c.path) + 1);
        strcpy(Sfx().SetupPath, c.path);
        OfferSetup();
        EXPECT_EQ(nullptr, Sfx().SetupPath);
        EXPECT_EQ(c.failed ? 0u : 1u, Host.Shown.size());
        if (!c.failed) {
            EXPECT_EQ("Execute: Do you want to execute setup now?", Shown()[0]);
        }
        EXPECT_EQ(c.dir ? c.path : "", Host.StartedProgram);
        EXPECT_EQ(c.dir ? c.dir : "", Host.StartedDir);
    }
}

}  // namespace
