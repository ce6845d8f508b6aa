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
    strcpy(Sfx().TargetDir, dir);
    Sfx().TargetDirLen = (int32_t)strlen(dir);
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
        // The punctuation a name may hold stays; below 0x20 it may not.
        {" !#$%&'()+,-.;=@[]^`{}~x", "D:\\Out\\ !#$%&'()+,-.;=@[]^`{}~x"},
        {"\x1f \x7f", "D:\\Out\\_ \x7f"},
        {"caf\xe9\x7f", "D:\\Out\\caf\xe9\x7f"},
        // Device names would open the device instead of a file.
        {"CON", "D:\\Out\\_CON"},
        {"con.txt", "D:\\Out\\_con.txt"},
        {"a/aux/b", "D:\\Out\\a\\_aux\\b"},
        {"Lpt9.log", "D:\\Out\\_Lpt9.log"},
        {"com1", "D:\\Out\\_com1"},
        {"nul ", "D:\\Out\\_nul"},
        {"COM0", "D:\\Out\\_COM0"},
        {"lpt0.txt", "D:\\Out\\_lpt0.txt"},
        {"COM10", "D:\\Out\\COM10"},
        {"CONSOLE", "D:\\Out\\CONSOLE"},
        {"xcon", "D:\\Out\\xcon"},
        {"conin$", "D:\\Out\\_conin$"},
        {"CONOUT$.log", "D:\\Out\\_CONOUT$.log"},
        {"Clock$/x", "D:\\Out\\_Clock$\\x"},
        {"CONIN", "D:\\Out\\CONIN"},
        {"CLOCK$$", "D:\\Out\\CLOCK$$"},
        {"COM\xb9", "D:\\Out\\_COM\xb9"},
        {"lpt\xb2.txt", "D:\\Out\\_lpt\xb2"".txt"},
        {"LPT\xb3 ", "D:\\Out\\_LPT\xb3"},
        {"COM\xb4", "D:\\Out\\COM\xb4"},
        {"COM#", "D:\\Out\\COM#"},
        {"lpt#.txt", "D:\\Out\\lpt#.txt"},
        // Without a double-byte code page 0x81 is a character like any other.
        {"..\x81", "D:\\Out\\..\x81"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, Built(c.stored)) << c.stored;
}

TEST(OutputPath, DeviceNamesAreCheckedAfterTheOemConversion) {
    // OEM bytes of code page 850 that become the superscripts 1, 2, 3.
    SetTarget("D:\\Out\\");
    Host.OemToAnsi.resize(256);
    for (int c = 0; c < 256; c++) Host.OemToAnsi[c] = (char)c;
    Host.OemToAnsi[0xFB] = '\xb9';
    Host.OemToAnsi[0xFD] = '\xb2';
    Host.OemToAnsi[0xFC] = '\xb3';
    EXPECT_EQ("D:\\Out\\_COM\xb2", Built("COM\xfd"));
    EXPECT_EQ("D:\\Out\\_LPT\xb9"".txt", Built("LPT\xfb.txt"));
    EXPECT_EQ("D:\\Out\\d\\_com\xb3", Built("d/com\xfc"));
    // A name the stub does not convert (RAR from Win32) keeps its bytes.
    char* p = BuildOutputPath((const uint8_t*)"COM\xfd", 4, false);
    EXPECT_STREQ("D:\\Out\\COM\xfd", p);
    Free(p);
}

TEST(OutputPath, ComponentsAreCheckedAsADoubleByteCodePageReadsThem) {
    // Code page 932: a lead byte (0x81-0x9F, 0xE0-0xFC) and the byte after
    // it are one character; one without its second byte would be dropped
    // or changed on the way to the system, so it is replaced first and the
    // dot and device checks see the result.
    SetTarget("D:\\Out\\");
    Host.AnsiCodePage = 932;
    struct Case { const char* stored; const char* path; } cases[] = {
        {"..\x81", "D:\\Out\\.._"},
        {"..\x81/x", "D:\\Out\\.._\\x"},
        {"NUL\x81", "D:\\Out\\NUL_"},
        {"COM1\xe0.txt", "D:\\Out\\COM1_.txt"},
        {"a\x81 .", "D:\\Out\\a_"},
        {"\x81", "D:\\Out\\_"},
        // Whole characters stay, also one whose second byte is a backslash
        // or '|' (which the system does not read as such) or a dot-like
        // byte.
        {"\x83\x41\x83\x43", "D:\\Out\\\x83\x41\x83\x43"},
        {"\x95\\.txt", "D:\\Out\\\x95\\.txt"},
        {"0\x83\\", "D:\\Out\\0\x83\\"},
        {"d/\x83\\/f\x83|", "D:\\Out\\d\\\x83\\\\f\x83|"},
        // A lead byte before a byte that cannot follow it is replaced, and
        // so is that byte when it is invalid.
        {"a\x81:", "D:\\Out\\a__"},
        {"\x81\x81", "D:\\Out\\\x81\x81"},
        {"\x81\x81\x81", "D:\\Out\\\x81\x81_"},
        // The second byte of a character is not a lead byte.
        {"\x81\x9f\x81", "D:\\Out\\\x81\x9f_"},
        // A byte below 0x40, 0x7F or 0xFF is never a second byte.
        {"\x81\x7f", "D:\\Out\\_\x7f"},
        {"\x81\xff", "D:\\Out\\_\xff"},
        {"\x81" "a", "D:\\Out\\\x81" "a"},
        // Half-width katakana (0xA1-0xDF) are single bytes.
        {"\xb1\xb2", "D:\\Out\\\xb1\xb2"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, Built(c.stored)) << c.stored;
}

TEST(OutputPath, LastSeparatorReadsDoubleByteCharacters) {
    struct Case { const char* path; int32_t single, cp932; } cases[] = {
        {"C:\\a\\b", 4, 4},
        {"abc", -1, -1},
        {"C:\\\x83\\", 4, 2},          // ends in a character whose second byte is '\'
        {"C:\\\x83\\\\x", 5, 5},
        {"\x81\\\x81\\", 3, -1},
        {"\x81\x81\\", 2, 2},          // the second byte 0x81 is no lead byte
        {"a\\\x83", 1, 1},             // a lone lead byte at the end
    };
    for (const Case& c : cases) {
        HostReset();
        EXPECT_EQ(c.single, LastSeparator(c.path, (int32_t)strlen(c.path))) << c.path;
        Host.AnsiCodePage = 932;
        EXPECT_EQ(c.cp932, LastSeparator(c.path, (int32_t)strlen(c.path))) << c.path;
    }
}

TEST(OutputPath, ValidNameCharacters) {
    for (int c = 0; c < 256; c++) {
        bool invalid = c < 0x20 || strchr("\"*/:<>?\\|", c) != nullptr;
        EXPECT_EQ(!invalid, IsValidNameChar((uint8_t)c)) << c;
    }
}

std::vector<char> Buffer(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    return buf;
}

TEST(MakeDirs, CreatesEntersAndProbes) {
    std::string dir = ScratchDir("makedirs");
    std::string w = HostToWindows(dir);
    SetTarget("Z:\\");
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));

    // Whole path, create: every missing level is created, the deepest one
    // that existed is entered.
    std::string whole = w + "\\a\\b\\c";
    std::vector<char> buf = Buffer(whole);
    EXPECT_EQ(MakeDirsCreated, MakeDirs(buf.data(), MakeWholePath));
    EXPECT_EQ(whole, std::string(buf.data()));  // the path is restored
    EXPECT_TRUE(IsDir(dir + "/a/b/c"));
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(dir, std::string(cwd));
    // Again: it is there and is entered.
    EXPECT_EQ(MakeDirsExisted, MakeDirs(buf.data(), MakeWholePath));
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(dir + "/a/b/c", std::string(cwd));

    // Parents only: the last component (a file name) is never created.
    std::string file = w + "\\p\\q\\file.txt";
    buf = Buffer(file);
    EXPECT_EQ(MakeDirsExisted, MakeDirs(buf.data(), MakeParentsOnly));
    EXPECT_EQ(file, std::string(buf.data()));
    EXPECT_TRUE(IsDir(dir + "/p/q"));
    EXPECT_FALSE(FileExists(dir + "/p/q/file.txt"));

    // Probe: nothing is created; the deepest existing directory is entered.
    std::string probe = w + "\\a\\b\\x\\y";
    buf = Buffer(probe);
    EXPECT_EQ(MakeDirsCreated, MakeDirs(buf.data(), ProbeWholePath));
    EXPECT_EQ(probe, std::string(buf.data()));
    EXPECT_FALSE(FileExists(dir + "/a/b/x"));
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(dir + "/a/b", std::string(cwd));
    EXPECT_EQ(0, Sfx().Failed);
    buf = Buffer(w + "\\a");
    EXPECT_EQ(MakeDirsExisted, MakeDirs(buf.data(), ProbeWholePath));
    EXPECT_TRUE(Host.Shown.empty());

    // A file in the way: "Cannot create the directory.", the path restored.
    WriteFileBytes(dir + "/blocker", "x");
    std::string blocked = w + "\\blocker\\sub\\deeper";
    buf = Buffer(blocked);
    EXPECT_EQ(0, MakeDirs(buf.data(), MakeWholePath));
    EXPECT_EQ(blocked, std::string(buf.data()));
    EXPECT_EQ(1, Sfx().Failed);
    EXPECT_EQ(std::vector<std::string>{"Error: Cannot create the directory."}, Shown());
    ASSERT_EQ(0, chdir(saved));
}

TEST(MakeDirs, DirectoryNamesEndingInASecondByteBackslash) {
    // Code page 932: 0x83 0x5C is one character; a directory named with it,
    // and one below it, are made whole, and nothing named by its first
    // byte alone appears.
    std::string dir = ScratchDir("makedirs_932");
    std::string w = HostToWindows(dir);
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    SetTarget("Z:\\");
    Host.AnsiCodePage = 932;
    std::string path = w + "\\0\x83\\\\\x83\\\\f.txt";
    std::vector<char> buf = Buffer(path);
    EXPECT_EQ(MakeDirsExisted, MakeDirs(buf.data(), MakeParentsOnly));
    EXPECT_EQ(path, std::string(buf.data()));
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(IsDir(dir + "/0\x83\\/\x83\\"));
    EXPECT_FALSE(FileExists(dir + "/0\x83\\/\x83\\/f.txt"));
    EXPECT_EQ((std::vector<std::string>{}), ListFiles(dir));
    EXPECT_FALSE(IsDir(dir + "/0\x83"));
    ASSERT_EQ(0, chdir(saved));
}

TEST(MakeDirs, APathTheSystemCannotHoldFailsBeforeAnythingIsCreated) {
    std::string dir = ScratchDir("makedirs_long");
    std::string w = HostToWindows(dir);
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    std::string base = w + "\\new";
    for (bool parentsOnly : {false, true}) {
        for (size_t length : {(size_t)MaxPath, (size_t)MaxPath + 1, (size_t)40000}) {
            SetTarget("Z:\\");
            std::string path = base;
            while (path.size() < length) path += "\\d";
            path.resize(length);
            std::vector<char> buf = Buffer(path);
            EXPECT_EQ(0, MakeDirs(buf.data(), parentsOnly ? MakeParentsOnly : MakeWholePath)) << length;
            EXPECT_EQ(path, std::string(buf.data()));
            EXPECT_EQ(std::vector<std::string>{"Error: Cannot create the directory."}, Shown()) << length;
            EXPECT_FALSE(FileExists(dir + "/new")) << length;
        }
    }
    // One character less fits: 259 characters and the NUL.
    SetTarget("Z:\\");
    std::string path = base;
    while (path.size() < MaxPath - 1) path += "\\d";
    path.resize(MaxPath - 1);
    if (path.back() == '\\') path.back() = 'e';
    std::vector<char> buf = Buffer(path);
    EXPECT_EQ(MakeDirsCreated, MakeDirs(buf.data(), MakeWholePath));
    EXPECT_TRUE(IsDir(HostToPosix(path)));
    ASSERT_EQ(0, chdir(saved));
}

TEST(MakeDirs, CancelIsLiveWhileDirectoriesAreCreated) {
    std::string dir = ScratchDir("makedirs_cancel");
    std::string w = HostToWindows(dir);
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    // The queue is served before each directory is created: a cancel
    // confirmed at the third stops before the third is made.
    for (int answer : {IdYes, IdNo}) {
        SetTarget("Z:\\");
        Host.CancelAtPump = 3;
        Host.CancelAnswer = answer;
        std::string path = w + "\\" + std::to_string(answer) + "\\b\\c\\d";
        std::vector<char> buf = Buffer(path);
        EXPECT_EQ(answer == IdYes ? 0 : MakeDirsCreated, MakeDirs(buf.data(), MakeWholePath));
        EXPECT_EQ(path, std::string(buf.data()));
        EXPECT_EQ(std::vector<std::string>{"Warning: Do you really want to cancel?"}, Shown());
        EXPECT_EQ(answer == IdYes, Sfx().CancelConfirmed == 1);
        EXPECT_EQ(answer == IdNo, IsDir(HostToPosix(path)));
        EXPECT_EQ(answer == IdYes ? 3 : 4, Host.PumpCount);
        EXPECT_TRUE(IsDir(dir + "/" + std::to_string(answer) + "/b"));
    }
    ASSERT_EQ(0, chdir(saved));
}

}  // namespace
