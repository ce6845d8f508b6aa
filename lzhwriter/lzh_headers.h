// LHA entry headers of levels 1 and 2 as this writer makes them.
#ifndef LZH_HEADERS_H
#define LZH_HEADERS_H

#include <stdint.h>

#include <string>

struct LzhHeaderFields {
    char Method[4];        // "lh0", "lh5", "lh6" or "lhd"
    uint32_t Packed;       // packed data bytes (extended headers not counted)
    uint32_t Unpacked;
    uint16_t Crc;          // CRC-16 of the unpacked data
    int64_t UnixTime;      // last-write time, seconds since 1970 UTC
    uint8_t Attributes;    // MS-DOS attributes
    std::string Dir;       // directory part, '/' between components, no trailing '/'
    std::string Name;      // file name (empty for a directory entry)
};

// The header bytes of an entry at header level 1 or 2 (level 2: header
// CRC, name, directory and attribute extended headers; level 1: the name in
// the base header when it fits, the local MS-DOS time).  Its size depends
// only on the level, directory and name.  Returns "" when the names do not
// fit the level's size fields.
std::string MakeLzhHeader(const LzhHeaderFields& fields, int level);

#endif
