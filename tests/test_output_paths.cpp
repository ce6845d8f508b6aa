// Safe output paths and directory creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/output_files.h"
#include "test_support.h"

namespace {

std::string Built(const std::string& stored) {
    char* p = BuildOutputPath((const uint8_t*)stored.data(), (int32_t)stored.size(), true);
    std::string s = p;
    Free(p);
    return s;
}

void SetTarget(const char* dir) {
    HostReset();
    strcpy(Sfx.TargetDir, dir);
    Sfx.TargetDirLen = (int32_t)strlen(dir);
}

TEST(OutputPath, StoredPathsStayUnderTheTargetDirectory) {
    SetTarget("D:\\Out\\");
    struct Case { const char* stored; const char* path; } cases[] = {
        {"../x", "D:\\Out\\NONAME\\x"},
        {"a//b/c.txt", "D:\\Out\\a\\NONAME\\b\\c.txt"},
        {"/lead", "D:\\Out\\NONAME\\lead"},
        {"a:b*c?.txt", "D:\\Out\\a_b_c_.txt"},
        {"dir/name. . ", "D:\\Out\\dir\\name"},
        {"...", "D:\\Out\\NONAME"},
        {"", "D:\\Out\\NONAME"},
        {"sub/", "D:\\Out\\sub"},
        {"x\\..\\y", "D:\\Out\\x_.._y"},
        {"t<a>b|c\"d\x01", "D:\\Out\\t_a_b_c_d_"},
        {"caf\xe9\x7f", "D:\\Out\\caf\xe9\x7f"},
        // Device names would open the device instead of a file.
        {"CON", "D:\\Out\\_CON"},
        {"con.txt", "D:\\Out\\_con.txt"},
        {"a/aux/b", "D:\\Out\\a\\_aux\\b"},
        {"Lpt9.log", "D:\\Out\\_Lpt9.log"},
        {"com1", "D:\\Out\\_com1"},
        {"nul ", "D:\\Out\\_nul"},
        {"COM0", "D:\\Out\\COM0"},
        {"COM10", "D:\\Out\\COM10"},
        {"CONSOLE", "D:\\Out\\CONSOLE"},
        {"xcon", "D:\\Out\\xcon"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, Built(c.stored)) << c.stored;
}

TEST(OutputPath, ValidNameCharacters) {
    for (int c = 0; c < 256; c++) {
        bool invalid = c < 0x20 || strchr("\"*/:<>?\\|", c) != nullptr;
        EXPECT_EQ(!invalid, IsValidNameChar((uint8_t)c)) << c;
    }
}

TEST(MakeDirs, CreatesEntersAndProbes) {
    std::string dir = ScratchDir("makedirs");
    std::string w = HostToWindows(dir);
    SetTarget("Z:\\");
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));

    // Whole path, create: every missing level is created and the last entered.
    std::string whole = w + "\\a\\b\\c";
    std::vector<char> buf(whole.begin(), whole.end());
    buf.push_back(0);
    EXPECT_EQ(1, MakeDirs(buf.data(), false, false));
    EXPECT_EQ(whole, std::string(buf.data()));  // the path is restored
    EXPECT_TRUE(FileExists(dir + "/a/b/c"));

    // Parents only: the last component (a file name) is never created.
    std::string file = w + "\\p\\q\\file.txt";
    buf.assign(file.begin(), file.end());
    buf.push_back(0);
    EXPECT_EQ(1, MakeDirs(buf.data(), true, false));
    EXPECT_TRUE(FileExists(dir + "/p/q"));
    EXPECT_FALSE(FileExists(dir + "/p/q/file.txt"));

    // Probe: nothing is created; the deepest existing directory is entered.
    std::string probe = w + "\\a\\b\\x\\y";
    buf.assign(probe.begin(), probe.end());
    buf.push_back(0);
    EXPECT_EQ(1, MakeDirs(buf.data(), false, true));
    EXPECT_FALSE(FileExists(dir + "/a/b/x"));
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(dir + "/a/b", std::string(cwd));
    EXPECT_EQ(0, Sfx.Failed);

    // A file in the way: "Cannot create the directory."
    WriteFileBytes(dir + "/blocker", "x");
    std::string blocked = w + "\\blocker\\sub";
    buf.assign(blocked.begin(), blocked.end());
    buf.push_back(0);
    EXPECT_EQ(0, MakeDirs(buf.data(), false, false));
    EXPECT_EQ(1, Sfx.Failed);
    EXPECT_EQ(std::vector<std::string>{"Error: Cannot create the directory."}, Shown());
    ASSERT_EQ(0, chdir(saved));
}

}  // namespace
