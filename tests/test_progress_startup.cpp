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
    // The scripted cancel comes at the first pump. No answer is set here, and the confirmed result
    // below shows that the script then answers Yes.
    Host.CancelAtPump = 1;
    EXPECT_EQ(0, PumpMessages());  // no output open: reported through the result
    EXPECT_EQ(1, Sfx.CancelConfirmed);
    EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, Shown());

    HostReset();
    Host.CancelAtPump = 1;
    Host.CancelAnswer = IdNo;
    // A declined question lets the work go on: the pump returns 1 and the run is not marked as
    // failed.
    EXPECT_EQ(1, PumpMessages());
    EXPECT_EQ(0, Sfx.Failed);

    // The cancel code is the active format's: -4 in lhasfx, -5 in rarsfx.
    for (const SfxFormat* f : {&LhaFormat, &RarFormat}) {
        HostReset();
        Format = f;
        Host.CancelAtPump = 2;
        Sfx.OutputOpen = 1;
        // ArmAbortPoint comes back twice: first with 0 when armed, then with the cancel code when
        // the pump raises. The first pump must return normally, and the second, where the cancel
        // is scripted, must not return, so FAIL is reached only if nothing was raised.
        int32_t code = ArmAbortPoint();
        if (code == 0) {
            PumpMessages();
            PumpMessages();
            FAIL() << "pump returned after a confirmed cancel";
        }
        EXPECT_EQ(f == &LhaFormat ? -4 : -5, code);
    }
}

// Sets the string only and leaves TargetDirLen alone.
void SetDir(const char* dir) {
    strcpy(Sfx.TargetDir, dir);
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
        EXPECT_STREQ(c.result, Sfx.TargetDir) << c.module << " in " << c.dir;
    }
    // A suggestion that would not fit the edit box (259 characters) is left
    // out: D:\ and 251 characters with \Pack make 259.
    for (size_t n : {251, 252, 254}) {
        HostReset();
        Host.ModuleFileName = "D:\\Pack.exe";
        std::string longDir = "D:\\" + std::string(n, 'd');
        SetDir(longDir.c_str());
        SuggestTargetDir();
        // With n = 252 the result would be 3 + 252 + 5 = 260 characters, one too many, so the
        // directory stays unchanged.
        EXPECT_EQ(n == 251 ? longDir + "\\Pack" : longDir, Sfx.TargetDir) << n;
    }
}

TEST(Startup, AcceptedDirectoryIsAbsoluteWithABackslash) {
    std::string dir = ScratchDir("accept");
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    // A relative path is resolved against the current directory, so the expected result for "sub"
    // depends on this change.
    ASSERT_EQ(0, chdir(dir.c_str()));
    HostReset();
    EXPECT_EQ(1, AcceptTargetDir("sub"));
    EXPECT_EQ(HostToWindows(dir) + "\\sub\\", Sfx.TargetDir);
    EXPECT_EQ((int32_t)strlen(Sfx.TargetDir), Sfx.TargetDirLen);
    EXPECT_EQ(1, AcceptTargetDir("Z:\\"));
    EXPECT_STREQ("Z:\\", Sfx.TargetDir);
    EXPECT_EQ(3, Sfx.TargetDirLen);
    EXPECT_TRUE(Host.Shown.empty());

    EXPECT_EQ(0, AcceptTargetDir(""));
    Host.FullPathFails = true;
    EXPECT_EQ(0, AcceptTargetDir("sub"));
    Host.FullPathFails = false;
    EXPECT_EQ(0, AcceptTargetDir(("Z:\\" + std::string(300, 'x')).c_str()));
    // One message for each refusal: the empty path, the failed full-path call and the
    // 303-character path. They add up because the script is not reset in between.
    EXPECT_EQ(std::vector<std::string>(3, "Error: Incorrect path."), Shown());
    ASSERT_EQ(0, chdir(saved));
}

TEST(Startup, SetupStartsInItsOwnDirectoryOnlyAfterYes) {
    // The start directory is the path up to its last backslash, which is dropped except at a root:
    // "D:" alone would mean the current directory of that drive. A null dir means that nothing may
    // be started.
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
        Sfx.Failed = c.failed;
        Sfx.SetupPath = (char*)Alloc((int32_t)strlen(c.path) + 1);
        strcpy(Sfx.SetupPath, c.path);
        OfferSetup();
        // The pointer must be cleared in every case, also after No or an earlier failure.
        EXPECT_EQ(nullptr, Sfx.SetupPath);
        EXPECT_EQ(c.failed ? 0u : 1u, Host.Shown.size());
        if (!c.failed) {
            EXPECT_EQ("Execute: Do you want to execute setup now?", Shown()[0]);
        }
        EXPECT_EQ(c.dir ? c.path : "", Host.StartedProgram);
        EXPECT_EQ(c.dir ? c.dir : "", Host.StartedDir);
    }
}

}  // namespace
