// The archive input's buffer arithmetic: one file read per 512 bytes for
// small reads, direct reads above 512, seeks inside the buffer without a
// system call, and failures reported or raised.
#include <gtest/gtest.h>

#include "shell/abort.h"
#include "shell/archive_input.h"
#include "test_support.h"

namespace {

std::string MakeInput(const std::string& name, size_t size) {
    std::string dir = ScratchDir(name);
    Bytes data(size, 0);
    for (size_t i = 0; i < size; i++) data[i] = (char)(i * 7 + 3);
    WriteFileBytes(dir + "/in.bin", data);
    HostReset();
    EXPECT_EQ(1, ArchiveOpen(HostToWindows(dir + "/in.bin").c_str()));
    return dir;
}

TEST(ArchiveInput, SingleBytesCostOneFileReadPer512AndEndOfFileFails) {
    MakeInput("single", 1300);
    uint8_t b = 0;
    for (int i = 0; i < 1300; i++) {
        ASSERT_EQ(1, ArchiveRead(&b, 1));
        ASSERT_EQ((uint8_t)(i * 7 + 3), b);
    }
    EXPECT_EQ(3, Host.FileReads);  // 512 + 512 + 276
    EXPECT_EQ(0, ArchiveRead(&b, 1));
    EXPECT_EQ(1, Sfx().Failed);
    EXPECT_EQ(std::vector<std::string>{"Error: The archive is damaged."}, Shown());
    ArchiveClose();
}

TEST(ArchiveInput, ReadsAcrossTheBufferEdge) {
    struct Case {
        int32_t count;
        long long fileReads;   // after the first 412 bytes were read
        int32_t bufferStart, bufferEnd;
    } cases[] = {
        {600, 1, 512, 1024},   // 100 from the buffer, refill, 500 from it
        {700, 1, 1112, 1112},  // 100 from the buffer, 600 read directly
    };
    for (const Case& c : cases) {
        MakeInput("edge", 4000);
        uint8_t buf[1000];
        ASSERT_EQ(1, ArchiveRead(buf, 412));
        long long before = Host.FileReads;
        ASSERT_EQ(1, ArchiveRead(buf, c.count));
        EXPECT_EQ(c.fileReads, Host.FileReads - before) << c.count;
        EXPECT_EQ(c.bufferStart, ArchiveInput.BufferStart) << c.count;
        EXPECT_EQ(c.bufferEnd, ArchiveInput.BufferEnd) << c.count;
        EXPECT_EQ(412 + c.count, ArchiveInput.Cursor);
        for (int i = 0; i < c.count; i++) ASSERT_EQ((uint8_t)((412 + i) * 7 + 3), buf[i]);
        ArchiveClose();
    }
}

TEST(ArchiveInput, SeeksInsideTheBufferOnlyMoveTheCursor) {
    MakeInput("seek", 2000);
    uint8_t b[8];
    for (int i = 0; i < 7; i++) ASSERT_EQ(1, ArchiveRead(b, 1));
    ASSERT_EQ(1, ArchiveSeek(-7, 1));
    EXPECT_EQ(0, ArchiveInput.Cursor);
    EXPECT_EQ(512, ArchiveInput.BufferEnd);
    ASSERT_EQ(1, ArchiveSeek(512, 0));  // exactly BufferEnd counts as inside
    EXPECT_EQ(512, ArchiveInput.Cursor);
    EXPECT_EQ(0, ArchiveInput.BufferStart);
    EXPECT_EQ(1, Host.FileReads);
    ASSERT_EQ(1, ArchiveRead(b, 1));
    EXPECT_EQ((uint8_t)(512 * 7 + 3), b[0]);
    // Outside the buffer the file pointer moves and the buffer empties.
    ASSERT_EQ(1, ArchiveSeek(1500, 0));
    EXPECT_EQ(1500, ArchiveInput.BufferStart);
    EXPECT_EQ(1500, ArchiveInput.BufferEnd);
    ASSERT_EQ(1, ArchiveRead(b, 1));
    EXPECT_EQ((uint8_t)(1500 * 7 + 3), b[0]);
    EXPECT_EQ(0, Sfx().Failed);
    ArchiveClose();
}

TEST(ArchiveInput, ShortDirectReadFailsAndRaisesWhileAnOutputIsOpen) {
    MakeInput("short", 1000);
    static uint8_t buf[2000];
    EXPECT_EQ(0, ArchiveRead(buf, 1500));
    EXPECT_EQ(1, Sfx().Failed);
    EXPECT_EQ(1u, Host.Shown.size());

    // With an output file open the failure abandons the entry silently.
    Sfx().Failed = 0;
    Host.Shown.clear();
    ASSERT_EQ(1, ArchiveSeek(0, 0));
    Sfx().OutputOpen = 1;
    int32_t code = ArmAbortPoint();
    if (code == 0) {
        ArchiveRead(buf, 1500);
        FAIL() << "read past the end returned";
    }
    Sfx().OutputOpen = 0;
    EXPECT_EQ(AbortDamaged, code);
    EXPECT_TRUE(Host.Shown.empty());
    EXPECT_EQ(0, Sfx().Failed);
    ArchiveClose();
}

TEST(ArchiveInput, AbortZeroArrivesAsFinished) {
    int32_t code = ArmAbortPoint();
    if (code == 0) RaiseAbort(0);
    EXPECT_EQ(AbortFinished, code);
}

}  // namespace
