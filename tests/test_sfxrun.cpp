// The sfxrun program's interface: options, the message lines on standard
// error and the exit code.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
              "Execute: Do you want to execute setup now?\n"
              "sfxrun: 2 files, 0 directories extracted; 1 entry failed; 0 kept\n",
              r.Errors);
    EXPECT_EQ("a", ReadFileBytes(dir + "/pack/a.txt"));

    // Yes to everything: the run stops at the failed entry.
    r = Sfxrun(dir, "--target out --answer yes pack.exe");
    EXPECT_EQ(1, r.Exit);
    EXPECT_EQ("Error: The archive is damaged.\nWarning: Do you want to cancel extracting?\n"
              "sfxrun: 1 file, 0 directories extracted; 1 entry failed; 0 kept\n",
              r.Errors);

    // One answer per question: replace a.txt (yes), go on (no), start setup
    // (yes).
    WriteFileBytes(dir + "/answers", "yes\nno\nyes\n");
    r = Sfxrun(dir, "--target out --answers answers pack.exe");
    EXPECT_EQ(0, r.Exit);
    std::string out = HostToWindows(dir) + "\\out";
    EXPECT_EQ("Warning: Do you want to replace the file\\n" + out + "\\a.txt?\n"
              "Error: The archive is damaged.\nWarning: Do you want to cancel extracting?\n"
              "Execute: Do you want to execute setup now?\n"
              "sfxrun: start " + out + "\\SETUP.EXE in " + out + "\n"
              "sfxrun: 2 files, 0 directories extracted; 1 entry failed; 0 kept\n",
              r.Errors);

    EXPECT_EQ(2, Sfxrun(dir, "--answer maybe pack.exe").Exit);
    EXPECT_EQ(2, Sfxrun(dir, "").Exit);
}

TEST(Sfxrun, FileAndTargetAreTakenFromTheCurrentDirectory) {
    std::string dir = ScratchDir("sfxrun_relative");
    mkdir((dir + "/sub").c_str(), 0755);
    WriteFileBytes(dir + "/pack.exe", MakeLhaArchive({Stored("a.txt", "a")}));
    Ran r = Sfxrun(dir + "/sub", "--target ../out ../pack.exe");
    EXPECT_EQ(0, r.Exit) << r.Errors;
    EXPECT_EQ("a", ReadFileBytes(dir + "/out/a.txt"));

    // A FILE that cannot be read is a usage error: nothing runs.
    struct Case { const char* args; const char* errors; } cases[] = {
        {"nothere.exe", "sfxrun: cannot open nothere.exe: No such file or directory\n"},
        {"../sub", "sfxrun: cannot open ../sub: Is a directory\n"},
        {"--answers nothere ../pack.exe", "sfxrun: cannot open nothere: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        r = Sfxrun(dir + "/sub", c.args);
        EXPECT_EQ(2, r.Exit) << c.args;
        EXPECT_EQ(c.errors, r.Errors) << c.args;
    }
    EXPECT_EQ(std::vector<std::string>{}, ListFiles(dir + "/sub"));
}

TEST(Sfxrun, EndLineCountsTheEntriesAndStrictFailsOnAnyFailedOne) {
    std::string dir = ScratchDir("sfxrun_strict");
    LhaEntrySpec d;
    d.Method = "lhd";
    d.Name = "d/";
    LhaEntrySpec refused = Stored("new.bin", "x");
    refused.Method = "lh7";
    WriteFileBytes(dir + "/mixed.exe",
                   MakeLhaArchive({d, Stored("d/a.txt", "a"), Stored("b.txt", "b"), refused, Stored("c.txt", "c")}));
    WriteFileBytes(dir + "/clean.exe", MakeLhaArchive({d, Stored("d/a.txt", "a")}));
    const std::string mixed = "sfxrun: 2 files, 1 directory extracted; 1 entry failed; 1 kept\n";
    const std::string clean = "sfxrun: 1 file, 1 directory extracted; 0 entries failed; 0 kept\n";
    struct Case { const char* args; int exit; std::string endLine; } cases[] = {
        {"mixed.exe", 0, mixed},
        {"--strict mixed.exe", 1, mixed},
        {"--strict clean.exe", 0, clean},
        // No to replacing b.txt, Yes to stopping at the refused entry:
        // c.txt is never reached.
        {"--answers no_then_yes mixed.exe", 1, "sfxrun: 1 file, 1 directory extracted; 1 entry failed; 1 kept\n"},
    };
    WriteFileBytes(dir + "/no_then_yes", "no\nyes\n");
    int n = 0;
    for (const Case& c : cases) {
        // Each run into a new directory that already holds b.txt.
        std::string out = "out" + std::to_string(n++);
        mkdir((dir + "/" + out).c_str(), 0755);
        WriteFileBytes(dir + "/" + out + "/b.txt", "kept");
        Ran r = Sfxrun(dir, "--target " + out + " " + c.args);
        EXPECT_EQ(c.exit, r.Exit) << c.args;
        ASSERT_GE(r.Errors.size(), c.endLine.size()) << c.args;
        EXPECT_EQ(c.endLine, r.Errors.substr(r.Errors.size() - c.endLine.size())) << c.args << "\n" << r.Errors;
        EXPECT_EQ("kept", ReadFileBytes(dir + "/" + out + "/b.txt"));
    }
}

// A real RAR 2.03 archive of five stored files (one empty, one of 6 bytes),
// and what it extracts to.
const char* const StoredRar = "rar/dosrar203/M0.RAR";
const std::vector<std::string> StoredRarFiles = {"BINARY.BIN 32768", "EMPTY.TXT 0", "RANDOM.BIN 8192",
                                                 "TEXT.TXT 24000", "TINY.TXT 6"};

// The files extracted into dir, "name size" each.
std::vector<std::string> ExtractedSizes(const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& f : ListFiles(dir))
        out.push_back(f + " " + std::to_string(ReadFileBytes(dir + "/" + f).size()));
    return out;
}

// A stub of 1024 bytes with the RAR stub's mark ("ROVE" at offset 28 of an
// MS-DOS header), balanced again after the mark; body is copied to offset
// 64 (so it can hold lookalikes of headers).
Bytes RarStub(const Bytes& body = "") {
    Bytes s = BalancedStub(1024);
    s.replace(0, 2, "MZ");
    s.replace(28, 4, "ROVE");
    s.replace(64, body.size(), body);
    uint32_t x = 0;
    for (size_t i = 0; i < s.size(); i += 4)
        if (i != 512)
            x ^= (uint32_t)(uint8_t)s[i] | (uint32_t)(uint8_t)s[i + 1] << 8 | (uint32_t)(uint8_t)s[i + 2] << 16 |
                 (uint32_t)(uint8_t)s[i + 3] << 24;
    for (int k = 0; k < 4; k++) s[512 + k] = (char)(x >> (8 * k));
    return s;
}

TEST(Sfxrun, FormatOptionPicksTheFormatWhateverTheFileHolds) {
    std::string dir = ScratchDir("sfxrun_format");
    WriteFileBytes(dir + "/m0.rar", TestData(StoredRar));
    WriteFileBytes(dir + "/pack.lzh", MakeLhaArchive({Stored("a.txt", "a")}));

    Ran r = Sfxrun(dir, "--format rar --target rar m0.rar");
    EXPECT_EQ(0, r.Exit);
    EXPECT_EQ("sfxrun: 5 files, 0 directories extracted; 0 entries failed; 0 kept\n", r.Errors);
    EXPECT_EQ(StoredRarFiles, ExtractedSizes(dir + "/rar"));
    EXPECT_EQ("tiny\r\n", ReadFileBytes(dir + "/rar/TINY.TXT"));

    // Each format's reader on the other's archive finds nothing it knows.
    r = Sfxrun(dir, "--format lha --target lha m0.rar");
    EXPECT_EQ(1, r.Exit);
    const std::string nothing = "sfxrun: 0 files, 0 directories extracted; 0 entries failed; 0 kept\n";
    EXPECT_EQ("Error: The archive is damaged.\n" + nothing, r.Errors);
    r = Sfxrun(dir, "--format rar --target rar2 pack.lzh");
    EXPECT_EQ(1, r.Exit);
    EXPECT_EQ("Error: Cannot find the RAR archive.\n" + nothing, r.Errors);

    // Usage errors: nothing runs.
    for (const char* args : {"--format zip m0.rar", "--format RAR m0.rar", "--format '' m0.rar", "--format",
                             "missing.rar", "--format rar missing.rar"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(2, Sfxrun(dir, std::string(args) + " --target unused").Exit);
    }
    EXPECT_FALSE(FileExists(dir + "/unused"));
}

TEST(Sfxrun, WithoutFormatTheFileDecides) {
    std::string dir = ScratchDir("sfxrun_detect");
    Bytes rar = TestData(StoredRar);
    Bytes lha = MakeLhaArchive({Stored("a.txt", "a"), Stored("d/b.txt", "bb")});
    // An LHA header lookalike ("-lh0-" two bytes in) in front of the marker
    // would make the file LHA by the order of the two; the mark decides.
    Bytes lookalike = "xx-lh0-";
    struct Case {
        const char* Name;
        Bytes File;
        std::vector<std::string> Files;
    } cases[] = {
        {"bare.rar", rar, StoredRarFiles},
        {"rarstub.exe", RarStub() + rar, StoredRarFiles},
        {"marked.exe", RarStub(lookalike) + rar, StoredRarFiles},
        {"bare.lzh", lha, {"a.txt 1", "d/b.txt 2"}},
        {"lhastub.exe", BalancedStub(1024) + lha, {"a.txt 1", "d/b.txt 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(dir + "/" + c.Name, c.File);
        std::string target = std::string("out_") + c.Name;
        Ran r = Sfxrun(dir, "--target " + target + " " + c.Name);
        EXPECT_EQ(0, r.Exit);
        EXPECT_EQ("sfxrun: " + std::to_string(c.Files.size()) +
                      " files, 0 directories extracted; 0 entries failed; 0 kept\n",
                  r.Errors);
        EXPECT_EQ(c.Files, ExtractedSizes(dir + "/" + target));
    }
}

}  // namespace
