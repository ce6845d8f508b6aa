// The host platform layer: time conversions against known values in fixed
// zones, DOS attributes kept in the file system, and Windows-form paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/platform.h"
#include "shell/sfx_state.h"
#include "test_support.h"

namespace {

// Sets TZ for the lifetime of the object.
struct Zone {
    explicit Zone(const char* tz) {
        setenv("TZ", tz, 1);
        // The C library need not reread TZ on its own; tzset makes the new zone count for the
        // conversions that follow.
        tzset();
    }
    // Goes back to UTC, not to the value found on entry, so Zones must not be nested: the end of
    // an inner one would leave the outer one in UTC.
    ~Zone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// The cast comes first so that the high half is shifted in 64 bits.
uint64_t Value(const PlatFileTime& t) { return (uint64_t)t.High << 32 | t.Low; }

TEST(HostTime, DosDateTimeToFileTimeKnownValues) {
    // A date packs year - 1980, month and day in 7, 4 and 5 bits: 0x4B2F is 37, 9, 15. A time
    // packs hour, minute and seconds / 2 in 5, 6 and 5 bits: 0xBF7D is 23, 59, 29, hence 23:59:58.
    // File times count 100 ns ticks from 1601, so Unix seconds are scaled by 10000000 and moved up
    // by the ticks to 1970.
    struct Case { uint16_t date, time; uint64_t fileTime; } cases[] = {
        {0x0021, 0x0000, 116444736000000000ull + 315532800ull * 10000000},  // 1980-01-01 00:00:00
        {0x4B2F, 0x6000, 116444736000000000ull + 1505476800ull * 10000000},  // 2017-09-15 12:00:00
        {0x285D, 0xBF7D, 116444736000000000ull + 951868798ull * 10000000},  // 2000-02-29 23:59:58
    };
    for (const Case& c : cases) {
        PlatFileTime ft;
        ASSERT_EQ(1, PlatDosDateTimeToFileTime(c.date, c.time, &ft)) << c.date;
        EXPECT_EQ(c.fileTime, Value(ft)) << c.date;
        uint16_t d, t;
        // The way back is exact because the seconds in the table are even; DOS times have
        // two-second steps.
        ASSERT_EQ(1, PlatFileTimeToDosDateTime(&ft, &d, &t));
        EXPECT_EQ(c.date, d);
        EXPECT_EQ(c.time, t);
    }
    PlatFileTime ft;
    EXPECT_EQ(0, PlatDosDateTimeToFileTime(0, 0, &ft));       // month 0, day 0
    // The day fits its five bits, so only a check against the month's length rejects it; rolling
    // over to 2 March would be wrong.
    EXPECT_EQ(0, PlatDosDateTimeToFileTime(0x2C5E, 0, &ft));  // 2002-02-30
    EXPECT_EQ(0, PlatDosDateTimeToFileTime(0x0021, 0xC000, &ft));  // hour 24
    const uint64_t epoch = 116444736000000000ull;  // 1970-01-01 00:00:00
    ft.Low = (uint32_t)epoch;
    ft.High = (uint32_t)(epoch >> 32);
    uint16_t d, t;
    EXPECT_EQ(0, PlatFileTimeToDosDateTime(&ft, &d, &t));  // before 1980
}

TEST(HostTime, LocalTimeFollowsTheZone) {
    // 2017-07-14 02:40:00 UTC and 2017-01-14 02:40:00 UTC.
    const uint64_t summer = 116444736000000000ull + 1500000000ull * 10000000;
    const uint64_t winter = summer - 181ull * 86400 * 10000000;
    // POSIX zone strings count hours west of UTC, so EST5 gives -5 and CET-1 gives +1. The two CET
    // rows show that daylight saving follows the date converted, not the day of the run; July is
    // standard time in the NZST row.
    struct Case { const char* tz; uint64_t utc; int64_t offsetHours; } cases[] = {
        {"UTC", summer, 0},
        {"EST5", summer, -5},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 2},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 1},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", summer, 12},
    };
    for (const Case& c : cases) {
        Zone zone(c.tz);
        PlatFileTime utc = {(uint32_t)c.utc, (uint32_t)(c.utc >> 32)}, local, back;
        ASSERT_EQ(1, PlatFileTimeToLocalFileTime(&utc, &local)) << c.tz;
        EXPECT_EQ((int64_t)c.utc + c.offsetHours * 3600 * 10000000, (int64_t)Value(local)) << c.tz;
        ASSERT_EQ(1, PlatLocalFileTimeToFileTime(&local, &back)) << c.tz;
        EXPECT_EQ(c.utc, Value(back)) << c.tz;
    }
}

TEST(HostAttributes, KeptInTheFileSystem) {
    std::string dir = ScratchDir("attributes");
    std::string f = dir + "/f";
    WriteFileBytes(f, "x");
    std::string w = HostToWindows(f);
    EXPECT_EQ(PlatAttrNormal, PlatGetAttributes(w.c_str()));
    // Each value must replace the one before, not add to it: 0x26 after 0x27 has to clear the
    // read-only bit alone.
    for (uint32_t a : {0x01u, 0x02u, 0x04u, 0x20u, 0x27u, 0x26u}) {
        ASSERT_EQ(1, PlatSetAttributes(w.c_str(), a));
        EXPECT_EQ(a, PlatGetAttributes(w.c_str())) << a;
    }
    // Read-only is the write bits; such a file cannot be created anew.
    ASSERT_EQ(1, PlatSetAttributes(w.c_str(), 0x01));
    struct stat st;
    ASSERT_EQ(0, stat(f.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 0222);
    EXPECT_EQ(PlatNoFile, PlatCreateFile(w.c_str(), 0));
    // The file must be writable again for the replacement at the end of the test.
    ASSERT_EQ(1, PlatSetAttributes(w.c_str(), PlatAttrNormal));
    EXPECT_EQ(PlatAttrNormal, PlatGetAttributes(w.c_str()));
    EXPECT_EQ(PlatAttrDirectory, PlatGetAttributes(HostToWindows(dir).c_str()));
    EXPECT_EQ(PlatInvalidAttributes, PlatGetAttributes((w + "missing").c_str()));

    // As on Windows: a file created only where none is fails on an existing
    // one, and a created file has exactly the archive attribute.
    EXPECT_EQ(PlatNoFile, PlatCreateFile(w.c_str(), 1));
    EXPECT_EQ(PlatNoFile, PlatCreateFile(HostToWindows(dir).c_str(), 1));
    PlatFile fresh = PlatCreateFile((w + "new").c_str(), 1);
    ASSERT_NE(PlatNoFile, fresh);
    PlatClose(fresh);
    EXPECT_EQ(0x20u, PlatGetAttributes((w + "new").c_str()));
    // Set beforehand so that reading 0x20 below proves that replacing a file resets its
    // attributes.
    ASSERT_EQ(1, PlatSetAttributes(w.c_str(), 0x02));
    PlatFile replaced = PlatCreateFile(w.c_str(), 0);
    ASSERT_NE(PlatNoFile, replaced);
    PlatClose(replaced);
    EXPECT_EQ(0x20u, PlatGetAttributes(w.c_str()));
}

TEST(HostPaths, WindowsFormMapsToPosix) {
    EXPECT_EQ("/tmp/a/b", HostToPosix("Z:\\tmp\\a\\b"));
    EXPECT_EQ("/", HostToPosix("Z:\\"));
    EXPECT_EQ("rel/x", HostToPosix("rel\\x"));
    EXPECT_EQ("Z:\\tmp\\a", HostToWindows("/tmp/a"));
    EXPECT_EQ("Z:\\", HostToWindows("/"));
    char buf[MaxPath];
    // The result is the length without the terminating null. Here "." vanishes and ".." takes "b"
    // with it, leaving eight characters.
    EXPECT_EQ(8u, PlatGetFullPathName("Z:\\a\\.\\b\\..\\c\\d", MaxPath, buf));
    EXPECT_STREQ("Z:\\a\\c\\d", buf);
    // Forward slashes are converted and doubled ones merged, but the trailing separator stays and
    // counts towards the seven.
    EXPECT_EQ(7u, PlatGetFullPathName("Z:/x//y/", MaxPath, buf));
    EXPECT_STREQ("Z:\\x\\y\\", buf);
}

}  // namespace
