// The sfxrun program's interface: options, the message lines on standard
// error and the exit code.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include "test_support.h"

namespace {

struct Ran {
    int Exit;
    std::string Errors;
};

Ran Sfxrun(const std::string& dir, const std::string& args) {
    std::string cmd = "cd '" + dir + "' && '" SFXRUN "' " + args + " 2>&1 >/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Sfxrun, PrintsEveryMessageBoxAndReturnsTheExitCode) {
    std::string dir = ScratchDir("sfxrun");
    LhaEntrySpec bad = Stored("bad", "x");
    bad.Crc = 7;
    WriteFileBytes(dir + "/pack.exe", MakeLhaArchive({Stored("a.txt", "a"), bad, Stored("SETUP.EXE", "s")}));

    // Default: the suggested directory, every question answered No.
    Ran r = Sfxrun(dir, "pack.exe");
    EXPECT_EQ(0, r.Exit);
    EXPECT_EQ("Error: The archive is damaged.\nWarning: Do you want to cancel extracting?\n"
              "Execute: Do you want to execute setup now?\n",
              r.Errors);
    EXPECT_EQ("a", ReadFileBytes(dir + "/pack/a.txt"));

    // Yes to everything: the run stops at the failed entry.
    r = Sfxrun(dir, "--target out --answer yes pack.exe");
    EXPECT_EQ(1, r.Exit);
    EXPECT_EQ("Error: The archive is damaged.\nWarning: Do you want to cancel extracting?\n", r.Errors);

    // One answer per question: replace a.txt (yes), go on (no), start setup
    // (yes).
    WriteFileBytes(dir + "/answers", "yes\nno\nyes\n");
    r = Sfxrun(dir, "--target out --answers answers pack.exe");
    EXPECT_EQ(0, r.Exit);
    std::string out = HostToWindows(dir) + "\\out";
    EXPECT_EQ("Warning: Do you want to replace the file\\n" + out + "\\a.txt?\n"
              "Error: The archive is damaged.\nWarning: Do you want to cancel extracting?\n"
              "Execute: Do you want to execute setup now?\n"
              "sfxrun: start " + out + "\\SETUP.EXE in " + out + "\n",
              r.Errors);

    EXPECT_EQ(2, Sfxrun(dir, "--answer maybe pack.exe").Exit);
    EXPECT_EQ(2, Sfxrun(dir, "").Exit);
}

}  // namespace
