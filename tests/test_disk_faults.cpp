// Disk and permission faults on real file systems: a small tmpfs that fills
// up, the free-space question on it, a read-only target, a file where a
// directory must go, paths too long for the system.  Mounting needs root;
// without it those tests are skipped with a message.
#include <errno.h>
#include <string.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/sfx_state.h"
#include "test_support.h"

namespace {

const char* const CannotCreate = "Error: Cannot create the directory.";
const char* const CannotWrite = "Error: Cannot write the file.";
const char* const CancelQuestion = "Warning: Do you want to cancel extracting?";
const char* const SpaceQuestion =
    "Warning: There is not enough space on the data carrier.\nDo you want extract the archive anyway?";

// A tmpfs of the given size (and options) on dir for the life of the
// record; Mounted() is false when it could not be made (not root).
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& dir, const std::string& options) : dir_(dir) {
        mkdir(dir.c_str(), 0755);
        mounted_ = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = geteuid() == 0 ? strerror(errno) : "not root";
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

#define NEED_MOUNT(fs)                                                                         \
    if (!(fs).Mounted()) GTEST_SKIP() << "a small tmpfs cannot be mounted (" << (fs).Error()    \
                                      << "): run the tests as root to see real disk faults"

enum Format { Lha, Rar };

Bytes Archive(Format f, const std::vector<std::pair<std::string, Bytes>>& files) {
    std::vector<LhaEntrySpec> lha;
    std::vector<RarEntrySpec> rar;
    for (const auto& file : files) {
        lha.push_back(Stored(file.first, file.second));
        rar.push_back(RarStored(file.first, file.second));
    }
    return f == Lha ? MakeLhaArchive(lha) : WithRarStub(MakeRarArchive(rar));
}

const char* Name(Format f) { return f == Lha ? "LHA" : "RAR"; }

TEST(DiskFaults, AFullFileSystemGivesCannotWriteAndLeavesNoPartialFile) {
    for (Format f : {Lha, Rar}) {
        std::string dir = ScratchDir("full");
        SmallFileSystem fs(dir + "/out", "size=256k");
        NEED_MOUNT(fs);
        // The free space is too small for the total: Yes goes on anyway.
        // a.txt fits, big.bin does not; No to stopping goes on to c.txt.
        HostReset();
        Host.Answers.push_back({"Warning", "not enough space", IdYes});
        Bytes sfx = Archive(f, {{"a.txt", "first"}, {"big.bin", Bytes(1 << 20, 'B')}, {"c.txt", "last"}});
        EXPECT_EQ(0, RunSfx(dir, sfx, "out")) << Name(f);
        EXPECT_EQ((std::vector<std::string>{SpaceQuestion, CannotWrite, CancelQuestion}), Shown()) << Name(f);
        EXPECT_EQ((std::vector<std::string>{"a.txt", "c.txt"}), ListFiles(dir + "/out")) << Name(f);
        EXPECT_EQ("first", ReadFileBytes(dir + "/out/a.txt"));
    }
}

TEST(DiskFaults, TheFreeSpaceQuestionOnASmallFileSystem) {
    for (Format f : {Lha, Rar}) {
        std::string dir = ScratchDir("space");
        SmallFileSystem fs(dir + "/disk", "size=1m");
        NEED_MOUNT(fs);
        // The target lies below the mount point and does not exist yet: the
        // probe finds the drive from its deepest existing directory.  2 MiB
        // on 1 MiB asks, and No stops before anything is made.
        HostReset();
        EXPECT_EQ(1, RunSfx(dir, Archive(f, {{"a.bin", Bytes(1 << 20, 'a')}, {"b.bin", Bytes(1 << 20, 'b')}}),
                            "disk/new/out"))
            << Name(f);
        EXPECT_EQ(std::vector<std::string>{SpaceQuestion}, Shown()) << Name(f);
        EXPECT_FALSE(FileExists(dir + "/disk/new")) << Name(f);
        // 100 KB fits: no question.
        HostReset();
        EXPECT_EQ(0, RunSfx(dir, Archive(f, {{"a.bin", Bytes(100000, 'a')}}), "disk/new/out")) << Name(f);
        EXPECT_EQ(std::vector<std::string>{}, Shown()) << Name(f);
        EXPECT_EQ(100000u, ReadFileBytes(dir + "/disk/new/out/a.bin").size());
    }
}

TEST(DiskFaults, AReadOnlyTarget) {
    for (Format f : {Lha, Rar}) {
        std::string dir = ScratchDir("readonly");
        // Root writes into any directory whatever its mode: a read-only
        // file system shows the fault then; others get a directory without
        // write permission.
        bool root = geteuid() == 0;
        SmallFileSystem fs(dir + "/out", "size=64k,mode=0755");
        if (root) {
            NEED_MOUNT(fs);
            ASSERT_EQ(0, mount("tmpfs", (dir + "/out").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"))
                << strerror(errno);
        } else {
            chmod((dir + "/out").c_str(), 0555);
        }
        HostReset();
        EXPECT_EQ(0, RunSfx(dir, Archive(f, {{"a.txt", "a"}, {"sub/b.txt", "b"}}), "out")) << Name(f);
        // a.txt cannot be created (no message of its own), sub cannot be made.
        EXPECT_EQ((std::vector<std::string>{CancelQuestion, CannotCreate, CancelQuestion}), Shown()) << Name(f);
        EXPECT_EQ(std::vector<std::string>{}, ListFiles(dir + "/out")) << Name(f);
        if (!root) chmod((dir + "/out").c_str(), 0755);
    }
}

TEST(DiskFaults, AFileInTheWayOfADirectory) {
    for (Format f : {Lha, Rar}) {
        std::string dir = ScratchDir("in_the_way");
        mkdir((dir + "/out").c_str(), 0755);
        WriteFileBytes(dir + "/out/sub", "a file");
        // A file below it and a directory entry of the same name.
        Bytes sfx;
        if (f == Lha) {
            LhaEntrySpec d;
            d.Method = "lhd";
            d.Name = "sub/";
            sfx = MakeLhaArchive({Stored("sub/x.txt", "x"), d, Stored("y.txt", "y")});
        } else {
            RarEntrySpec d = RarStored("sub", "");
            d.Attr = 0x10;
            d.Flags = 0x80E0;
            sfx = WithRarStub(MakeRarArchive({RarStored("sub\\x.txt", "x"), d, RarStored("y.txt", "y")}));
        }
        HostReset();
        EXPECT_EQ(0, RunSfx(dir, sfx, "out")) << Name(f);
        EXPECT_EQ((std::vector<std::string>{CannotCreate, CancelQuestion, CannotCreate, CancelQuestion}), Shown())
            << Name(f);
        EXPECT_EQ("a file", ReadFileBytes(dir + "/out/sub")) << Name(f);
        EXPECT_TRUE(FileExists(dir + "/out/y.txt")) << Name(f);
    }
}

TEST(DiskFaults, PathsLongerThanTheSystemHolds) {
    // The output path of a file or directory of 260 characters or more
    // fails with "Cannot create the directory." before anything is made;
    // one of 259 is extracted.
    for (Format f : {Lha, Rar}) {
        std::string dir = ScratchDir("long_path");
        std::string out = HostToWindows(dir) + "\\out\\";
        std::string first(200, 'p');
        for (size_t length : {(size_t)MaxPath - 1, (size_t)MaxPath, (size_t)MaxPath + 40}) {
            std::string name = first + "/" + std::string(length - out.size() - first.size() - 1, 'n');
            HostReset();
            LhaEntrySpec e = Stored(name, "long");
            e.Level = 2;
            Bytes sfx = f == Lha ? MakeLhaArchive({e}) : WithRarStub(MakeRarArchive({RarStored(name, "long")}));
            EXPECT_EQ(0, RunSfx(dir, sfx, "out")) << Name(f) << " " << length;
            if (length < MaxPath) {
                EXPECT_EQ(std::vector<std::string>{}, Shown()) << Name(f);
                EXPECT_EQ("long", ReadFileBytes(dir + "/out/" + name));
            } else {
                EXPECT_EQ((std::vector<std::string>{CannotCreate, CancelQuestion}), Shown()) << Name(f) << " " << length;
                EXPECT_FALSE(FileExists(dir + "/out/" + first)) << Name(f) << " " << length;
            }
            ScratchDir("long_path");
        }
    }
}

}  // namespace
