// The platform services over POSIX, for the host build.
//
// Windows-form paths are mapped at the system-call boundary (drive Z: is the
// POSIX root).  Hidden, system and archive live in the user extended
// attribute "user.dosattr"; read-only is the absence of write bits (and, as on
// Windows, a read-only file cannot be opened for writing, even by root).
// Times are real conversions between MS-DOS, FILETIME and Unix time, with
// local time taken from the TZ environment.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host_ui.h"
#include "platform/platform.h"
#include "shell/progress.h"
#include "shell/sfx_state.h"

// One counter serves every open file: PlatCreateFile restarts it and PlatWrite adds to it, so
// Host.WriteFailAfter counts from the latest creation.
static long long BytesWrittenToFile = 0;

// ---- paths ----

std::string HostToPosix(const std::string& w) {
    // Any drive letter maps to the POSIX root, so "Z:\a\b" first becomes "//a/b" and then "/a/b".
    // Without a drive the result stays relative, unless the text itself begins with a separator.
    std::string s = w;
    size_t start = 0;
    bool absolute = false;
    if (s.size() >= 2 && isalpha((unsigned char)s[0]) && s[1] == ':') {
        start = 2;
        absolute = true;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = start; i < s.size(); i++) {
        // The second byte of a double-byte character is part of the name.
        if (PlatIsLeadByte((uint8_t)s[i]) && i + 1 < s.size()) {
            // In code page 932 a second byte may be 0x5C, the code of a backslash; turning it into
            // '/' would split the name.
            out += s[i];
            out += s[++i];
        } else {
            out += s[i] == '\\' ? '/' : s[i];
        }
    }
    if (absolute) {
        // Collapse the leading separators of "Z:\..." into one.
        size_t k = 0;
        while (k + 1 < out.size() && out[k + 1] == '/') k++;
        out.erase(0, k);
    }
    // An empty path means the current directory here, so callers that must refuse empty text test
    // it before converting.
    if (out.empty()) out = ".";
    return out;
}

// Takes an absolute path: "/home/a" gives "Z:\home\a". The empty path gives the root, "Z:\".
std::string HostToWindows(const std::string& p) {
    std::string out = "Z:";
    for (char c : p) out += c == '/' ? '\\' : c;
    if (out == "Z:") out += '\\';
    return out;
}

// ---- files ----

PlatFile PlatOpenRead(const char* name) {
    if (Host.OpenReadFails) return PlatNoFile;
    int fd = open(HostToPosix(name).c_str(), O_RDONLY);
    if (fd < 0) return PlatNoFile;
    struct stat st;
    // POSIX lets a directory be opened for reading, so it has to be refused by its type.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return PlatNoFile;
    }
    return fd;
}

// As on Windows, a created file has the archive attribute.
PlatFile PlatCreateFile(const char* name, int onlyNew) {
    if (!Host.CreateFailsFor.empty() && strstr(name, Host.CreateFailsFor.c_str())) return PlatNoFile;
    std::string p = HostToPosix(name);
    struct stat st;
    // The write bits are tested by hand because open() as root would ignore them. With onlyNew,
    // O_EXCL below still refuses a file that appears after this test.
    if (stat(p.c_str(), &st) == 0 && (onlyNew || S_ISDIR(st.st_mode) || !(st.st_mode & 0222))) return PlatNoFile;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | (onlyNew ? O_EXCL : O_TRUNC), 0644);
    if (fd < 0) return PlatNoFile;
    unsigned char archive = 0x20;
    // The result is ignored, so creation also works on a file system without user attributes.
    setxattr(p.c_str(), "user.dosattr", &archive, 1, 0);
    BytesWrittenToFile = 0;
    return fd;
}

// Repeats short reads until count bytes or the end of the file. Reaching the end is a success with
// *done below count; only a read error returns 0, and *done then still tells how much arrived.
int PlatRead(PlatFile file, void* dest, int32_t count, int32_t* done) {
    Host.FileReads++;
    int32_t total = 0;
    while (total < count) {
        ssize_t r = read((int)file, (char*)dest + total, (size_t)(count - total));
        if (r < 0) {
            if (errno == EINTR) continue;
            *done = total;
            return 0;
        }
        if (r == 0) break;
        total += (int32_t)r;
    }
    *done = total;
    return 1;
}

// A write cut short by Host.WriteFailAfter returns 1 with *done below count, while a real write
// error returns 0. Callers therefore have to compare *done as well as the result.
int PlatWrite(PlatFile file, const void* src, int32_t count, int32_t* done) {
    int32_t allowed = count;
    // With a limit of 100 and 80 bytes already written, a write of 50 is cut to 20, and later ones
    // to 0.
    if (Host.WriteFailAfter >= 0 && BytesWrittenToFile + count > Host.WriteFailAfter)
        allowed = (int32_t)(Host.WriteFailAfter - BytesWrittenToFile);
    int32_t total = 0;
    while (total < allowed) {
        ssize_t r = write((int)file, (const char*)src + total, (size_t)(allowed - total));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        total += (int32_t)r;
    }
    BytesWrittenToFile += total;
    *done = total;
    return total == allowed;
}

uint32_t PlatSeek(PlatFile file, int32_t distance, int fromCurrent) {
    // Positions are limited to 31 bits, which keeps 0xFFFFFFFF free as the failure value.
    if (!fromCurrent && distance < 0) return 0xFFFFFFFFu;
    off_t r = lseek((int)file, distance, fromCurrent ? SEEK_CUR : SEEK_SET);
    if (r < 0 || r > 0x7FFFFFFF) return 0xFFFFFFFFu;
    return (uint32_t)r;
}

uint32_t PlatFileSize(PlatFile file) {
    struct stat st;
    if (fstat((int)file, &st) != 0) return 0xFFFFFFFFu;
    return (uint32_t)st.st_size;
}

int PlatClose(PlatFile file) { return close((int)file) == 0; }

int PlatDeleteFile(const char* name) { return unlink(HostToPosix(name).c_str()) == 0; }

// ---- attributes ----

uint32_t HostReadAttributes(const std::string& p) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return PlatInvalidAttributes;
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) a |= PlatAttrDirectory;
    if (!(st.st_mode & 0222)) a |= 0x01;
    unsigned char x = 0;
    // A file without the attribute makes getxattr return -1 and adds no bits. The mask 0x26 admits
    // only hidden, system and archive, as read-only and directory come from the mode.
    if (getxattr(p.c_str(), "user.dosattr", &x, 1) == 1) a |= x & 0x26;
    // Normal stands for the absence of all other attributes, so it is returned only alone.
    return a ? a : PlatAttrNormal;
}

uint32_t PlatGetAttributes(const char* name) { return HostReadAttributes(HostToPosix(name)); }

int PlatSetAttributes(const char* name, uint32_t attributes) {
    std::string p = HostToPosix(name);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return 0;
    // Normal clears everything, even when other bits are given with it.
    if (attributes & PlatAttrNormal) attributes = 0;
    mode_t mode = st.st_mode & 07777;
    // Read-only removes all three write bits, but clearing it gives back only the owner's: 0664
    // becomes 0444 and then 0644.
    mode = (attributes & 0x01) ? (mode & ~0222) : (mode | 0200);
    if (chmod(p.c_str(), mode) != 0) return 0;
    unsigned char x = (unsigned char)(attributes & 0x26);
    if (x) {
        // A file system without user attributes (tmpfs on older kernels)
        // keeps only read-only; that is a limit of the host, not a failure.
        if (setxattr(p.c_str(), "user.dosattr", &x, 1, 0) != 0 && errno != ENOTSUP && errno != EPERM) return 0;
    } else {
        // With none of the three bits left the attribute is dropped; it may not have existed, so
        // the result does not matter.
        removexattr(p.c_str(), "user.dosattr");
    }
    return 1;
}

// ---- times ----

static const int64_t UnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

// Joins the two halves into a signed count of 100 ns units, so that differences from the Unix
// epoch can go negative.
static int64_t Ft(const PlatFileTime* t) { return (int64_t)((uint64_t)t->High << 32 | t->Low); }
static void SetFt(PlatFileTime* t, int64_t v) {
    t->Low = (uint32_t)(uint64_t)v;
    t->High = (uint32_t)((uint64_t)v >> 32);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
static int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Division rounds down for negative years too, so yoe stays within 0 to 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = (unsigned)(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0 for March, 31 for
    // April, 306 for January.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2000-03-01 era is 5 and doe is 0, giving 730485 - 719468 = 11017.
    return era * 146097 + (int64_t)doe - 719468;
}

// The inverse of DaysFromCivil, through the same March-based years.
static void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 11016 has doe 146096, the last of its
    // era: (146096 - 100 + 4 - 1) / 365 is 399, and the steps below arrive at 2000-02-29.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t yy = (int64_t)yoe + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (int)(yy + (*m <= 2));
}

static bool ValidDate(int y, unsigned m, unsigned d) {
    static const unsigned Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes Days.
    if (m < 1 || m > 12 || d < 1) return false;
    unsigned limit = Days[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
    return d <= limit;
}

// Broken-down calendar time, as the MS-DOS date and time words give it.
struct HostSystemTime {
    // DayOfWeek takes no part in the conversion; the date alone decides.
    uint16_t Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};

// Applies no time zone: the result is local or universal as the input was. Fields out of range
// return 0 and leave *out untouched.
static int SystemTimeToFileTime(const HostSystemTime* s, PlatFileTime* out) {
    if (!ValidDate(s->Year, s->Month, s->Day) || s->Year < 1601 || s->Hour > 23 || s->Minute > 59 ||
        s->Second > 59 || s->Milliseconds > 999)
        return 0;
    int64_t secs = DaysFromCivil(s->Year, s->Month, s->Day) * 86400 + s->Hour * 3600 + s->Minute * 60 + s->Second;
    SetFt(out, secs * 10000000 + s->Milliseconds * 10000 + UnixEpochAsFileTime);
    return 1;
}

int PlatDosDateTimeToFileTime(uint16_t date, uint16_t time, PlatFileTime* out) {
    // The date word holds 7 bits of years since 1980, 4 of month and 5 of day: 0x5821 is
    // 2024-01-01. The time word counts seconds in twos, so its values 30 and 31 become 60 and 62
    // and are refused, as is a date of 0 with its month 0.
    HostSystemTime s = {(uint16_t)(1980 + (date >> 9)), (uint16_t)((date >> 5) & 15), 0, (uint16_t)(date & 31),
                        (uint16_t)(time >> 11), (uint16_t)((time >> 5) & 63), (uint16_t)((time & 31) * 2), 0};
    return SystemTimeToFileTime(&s, out);
}

int PlatFileTimeToDosDateTime(const PlatFileTime* in, uint16_t* date, uint16_t* time) {
    int64_t secs = (Ft(in) - UnixEpochAsFileTime) / 10000000;
    if (Ft(in) < UnixEpochAsFileTime) return 0;
    int64_t days = secs / 86400, rest = secs % 86400;
    int y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    // Seven bits of year reach from 1980 to 2107. Within that range an odd second is rounded down
    // below: 12:00:05 is stored as 12:00:04.
    if (y < 1980 || y > 2107) return 0;
    *date = (uint16_t)((y - 1980) << 9 | m << 5 | d);
    *time = (uint16_t)((rest / 3600) << 11 | ((rest / 60) % 60) << 5 | (rest % 60) / 2);
    return 1;
}

// Local and universal time differ by the zone's offset at that moment.
int PlatFileTimeToLocalFileTime(const PlatFileTime* utc, PlatFileTime* local) {
    int64_t v = Ft(utc) - UnixEpochAsFileTime;
    // Rounds down for times before 1970 as well: v = -1 gives second -1, not 0.
    int64_t secs = v >= 0 ? v / 10000000 : -((-v + 9999999) / 10000000);
    time_t t = (time_t)secs;
    struct tm tm;
    if (!localtime_r(&t, &tm)) return 0;
    // Shifting the original value, instead of rebuilding it from secs, keeps the fraction of a
    // second.
    SetFt(local, Ft(utc) + (int64_t)tm.tm_gmtoff * 10000000);
    return 1;
}

// Splits the local time into calendar fields and lets mktime find the zone offset valid then; the
// offset is subtracted from the original value, so the fraction survives here too.
int PlatLocalFileTimeToFileTime(const PlatFileTime* local, PlatFileTime* utc) {
    int64_t v = Ft(local) - UnixEpochAsFileTime;
    int64_t secs = v >= 0 ? v / 10000000 : -((-v + 9999999) / 10000000);
    // Rounding down keeps rest within 0 to 86399: second -1 is day -1 with rest 86399.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rest = secs - days * 86400;
    int y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = (int)m - 1;
    tm.tm_mday = (int)d;
    tm.tm_hour = (int)(rest / 3600);
    tm.tm_min = (int)(rest / 60 % 60);
    tm.tm_sec = (int)(rest % 60);
    // A negative value makes mktime decide itself whether daylight saving time applies.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // mktime returns -1 on failure but also for the last second before 1970 UTC, so -1 is accepted
    // when the local year is 1969.
    if (t == (time_t)-1 && !(tm.tm_year == 69)) return 0;
    SetFt(utc, Ft(local) - (int64_t)tm.tm_gmtoff * 10000000);
    return 1;
}

int PlatSetLastWriteTime(PlatFile file, const PlatFileTime* lastWrite) {
    if (Host.SetFileTimeFails) return 0;
    int64_t v = Ft(lastWrite) - UnixEpochAsFileTime;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is.
    ts[0].tv_nsec = UTIME_OMIT;
    int64_t secs = v >= 0 ? v / 10000000 : -((-v + 9999999) / 10000000);
    ts[1].tv_sec = (time_t)secs;
    // The nanoseconds may not be negative, hence the rounding down above: v = -1 becomes second -1
    // plus 999999900 ns.
    ts[1].tv_nsec = (long)((v - secs * 10000000) * 100);
    return futimens((int)file, ts) == 0;
}

// ---- directories and paths ----

int PlatCreateDirectory(const char* path) { return mkdir(HostToPosix(path).c_str(), 0755) == 0; }

int PlatSetCurrentDirectory(const char* path) {
    // HostToPosix would turn empty text into ".", and the call would succeed without changing
    // anything.
    if (!*path) return 0;
    return chdir(HostToPosix(path).c_str()) == 0;
}

uint32_t PlatGetCurrentDirectory(uint32_t size, char* buf) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    std::string w = HostToWindows(cwd);
    // A buffer too small is left untouched and the needed size, terminator included, is returned;
    // on success the terminator is not counted. A result of at least size thus means that it did
    // not fit.
    if (w.size() + 1 > size) return (uint32_t)w.size() + 1;
    memcpy(buf, w.c_str(), w.size() + 1);
    return (uint32_t)w.size();
}

// Absolute form of path: drive, current directory for relative text, '.'
// and '..' resolved, separators collapsed, a trailing backslash kept.
uint32_t PlatGetFullPathName(const char* path, uint32_t size, char* buf) {
    // Works on the text alone apart from the current directory: the path need not exist and
    // symbolic links are not followed.
    if (Host.FullPathFails || !*path) return 0;
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    std::string full;
    if (p.size() >= 2 && isalpha((unsigned char)p[0]) && p[1] == ':') {
        // A separator is always put after the drive, so "Z:a" is taken from the root; a doubled
        // one only yields an empty part, dropped below.
        full = p.substr(0, 2) + "\\" + p.substr(2);
    } else {
        char dir[4096];
        if (!getcwd(dir, sizeof dir)) return 0;
        full = p[0] == '\\' ? "Z:" + p : HostToWindows(dir) + "\\" + p;
    }
    bool trailing = full.back() == '\\' && full.size() > 3;
    std::string drive = full.substr(0, 2);
    std::vector<std::string> parts;
    size_t i = 2;
    // Equality is allowed so that i may stand at the end after a final separator, giving one last
    // empty part. "Z:\a\.\b\..\c\" leaves the parts a and c and becomes "Z:\a\c\".
    while (i <= full.size()) {
        size_t j = full.find('\\', i);
        if (j == std::string::npos) j = full.size();
        std::string c = full.substr(i, j - i);
        if (c == "..") {
            // A ".." at the root has nothing to remove and is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    std::string out = drive + "\\";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out += '\\';
        out += parts[k];
    }
    // The root already ends in a backslash and gets no second one.
    if (trailing && !parts.empty()) out += '\\';
    if (out.size() + 1 > size) return (uint32_t)out.size() + 1;
    memcpy(buf, out.c_str(), out.size() + 1);
    return (uint32_t)out.size();
}

int PlatGetDiskFreeSpace(uint32_t* bps, uint64_t* freeBytes) {
    if (Host.FreeSpaceFails) return 0;
    // The product is formed in 64 bits: 8 sectors of 512 bytes in 2000000 clusters are 8192000000
    // bytes, more than 32 bits hold.
    if (Host.FreeSpaceGiven) {
        *bps = Host.BytesPerSector;
        *freeBytes = (uint64_t)Host.SectorsPerCluster * Host.FreeClusters * Host.BytesPerSector;
        return 1;
    }
    struct statvfs v;
    // The query is about the file system of the current directory, so the caller's directory
    // decides the answer.
    if (statvfs(".", &v) != 0) return 0;
    *bps = 512;
    *freeBytes = (uint64_t)v.f_bavail * v.f_frsize;
    return 1;
}

uint32_t PlatGetModuleFileName(char* buf, uint32_t size) {
    const std::string& m = Host.ModuleFileName;
    // There is no room even for the terminator, and size - 1 below would wrap around.
    if (size == 0) return 0;
    uint32_t n = (uint32_t)m.size();
    if (n >= size) n = size - 1;  // truncated, as the Win32 call does
    memcpy(buf, m.data(), n);
    buf[n] = 0;
    return n;
}

// ---- memory and text ----

void* PlatAlloc(uint32_t size) { return malloc(size); }
void PlatFree(void* block) { free(block); }
int PlatCompareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }
// The conversion a test gave (Host.OemToAnsi), else none.
void PlatOemToAnsi(char* text, uint32_t count) {
    // Only a full table of 256 bytes is used, so every byte value below has an entry.
    if (Host.OemToAnsi.size() != 256) return;
    // The cast matters where char is signed: bytes from 0x80 up would give a negative index.
    for (uint32_t i = 0; i < count; i++) text[i] = Host.OemToAnsi[(uint8_t)text[i]];
}

int PlatIsLeadByte(uint8_t c) {
    // Under page 932 the bytes 0xA0 to 0xDF between the two ranges stand alone. With any other
    // setting no byte is a lead byte.
    return Host.AnsiCodePage == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}
