#include "lzhwriter/lzh_headers.h"

#include <time.h>

#include "lzhwriter/lzh_crc16.h"

static void Put16(std::string* b, uint32_t v) {
    *b += (char)v;
    *b += (char)(v >> 8);
}
static void Put32(std::string* b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
static void Set16(std::string* b, size_t at, uint32_t v) {
    (*b)[at] = (char)v;
    (*b)[at + 1] = (char)(v >> 8);
}

// The directory as stored: components ended by 0xFF, the separator LHA
// headers use.
static std::string StoredDir(const std::string& dir) {
    if (dir.empty()) return dir;
    std::string s = dir + '/';
    for (char& c : s)
        if (c == '/') c = (char)0xFF;
    return s;
}

// Appends an extended header: type, data, and the size field of the next
// (0 until the next is appended).  Returns the offset of that size field.
static size_t PutExtended(std::string* b, size_t sizeField, uint8_t type, const std::string& data) {
    Set16(b, sizeField, (uint32_t)(data.size() + 3));
    *b += (char)type;
    *b += data;
    size_t next = b->size();
    Put16(b, 0);
    return next;
}

// MS-DOS time (low half) and date (high half) of a Unix time in local time;
// before 1980 gives 1980-01-01 00:00:00.
static uint32_t DosTimeOf(int64_t unixTime) {
    time_t t = (time_t)unixTime;
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) return 0x00210000;
    uint32_t date = (uint32_t)((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    uint32_t clock = (uint32_t)(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | clock;
}

static std::string AttributeData(uint8_t attributes) {
    std::string a;
    Put16(&a, attributes);
    return a;
}

static std::string Level2(const LzhHeaderFields& f) {
    std::string b;
    Put16(&b, 0);  // total size, set below
    b += '-';
    b += f.Method;
    b += '-';
    Put32(&b, f.Packed);
    Put32(&b, f.Unpacked);
    Put32(&b, f.UnixTime < 0 ? 0 : f.UnixTime > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)f.UnixTime);
    b += (char)f.Attributes;
    b += (char)2;
    Put16(&b, f.Crc);
    b += 'M';
    size_t field = b.size();
    Put16(&b, 0);
    field = PutExtended(&b, field, 0x00, std::string(2, '\0'));
    size_t crcAt = field - 2;
    if (!f.Name.empty()) field = PutExtended(&b, field, 0x01, f.Name);
    if (!f.Dir.empty()) field = PutExtended(&b, field, 0x02, StoredDir(f.Dir));
    field = PutExtended(&b, field, 0x40, AttributeData(f.Attributes));
    // A total size with a low byte of 0 reads as the archive's end mark:
    // one byte after the final size field avoids it.
    if ((b.size() & 0xFF) == 0) b += '\0';
    if (b.size() > 0xFFFF) return "";
    Set16(&b, 0, (uint32_t)b.size());
    Set16(&b, crcAt, LzhCrc16(0, (const uint8_t*)b.data(), b.size()));
    return b;
}

static std::string Level1(const LzhHeaderFields& f) {
    // The base name goes into the base header when the header's one-byte
    // size holds it; a longer one into an extended header.
    bool baseName = f.Name.size() <= 230;
    std::string name = baseName ? f.Name : "";
    std::string b;
    b += (char)(25 + name.size());
    b += '\0';  // checksum, set below
    b += '-';
    b += f.Method;
    b += '-';
    Put32(&b, 0);  // packed size with the extended headers, set below
    Put32(&b, f.Unpacked);
    Put32(&b, DosTimeOf(f.UnixTime));
    b += (char)f.Attributes;
    b += (char)1;
    b += (char)name.size();
    b += name;
    Put16(&b, f.Crc);
    b += 'M';
    size_t base = b.size();
    size_t field = base;
    Put16(&b, 0);
    if (!baseName) field = PutExtended(&b, field, 0x01, f.Name);
    if (!f.Dir.empty()) field = PutExtended(&b, field, 0x02, StoredDir(f.Dir));
    field = PutExtended(&b, field, 0x40, AttributeData(f.Attributes));
    uint64_t extended = b.size() - (base + 2);
    for (std::string part : {f.Name, f.Dir})
        if (part.size() > 0xFFF0) return "";
    if ((uint64_t)f.Packed + extended > 0x7FFFFFFF) return "";
    std::string packed;
    Put32(&packed, (uint32_t)(f.Packed + extended));
    b.replace(7, 4, packed);
    uint8_t sum = 0;
    for (size_t i = 2; i < base + 2; i++) sum = (uint8_t)(sum + (uint8_t)b[i]);
    b[1] = (char)sum;
    return b;
}

std::string MakeLzhHeader(const LzhHeaderFields& fields, int level) {
    return level == 1 ? Level1(fields) : Level2(fields);
}
