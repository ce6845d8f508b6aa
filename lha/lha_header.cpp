// LHA headers of levels 0, 1 and 2.
//
// The header is read into the output window's memory (64 KiB): level 0 and 1
// base headers are at most 257 bytes, level-1 extended headers may reach
// offset 65,535 and level-2 headers are at most 65,535 bytes, so every offset
// used below is checked against the bytes actually read before it is used.
#include "lha/lha_header.h"

#include "lha/crc16.h"
#include "shell/archive_input.h"
#include "shell/little_endian.h"
#include "shell/output_window.h"
#include "shell/sfx_state.h"

// Bytes of the archive after the current position.
// Out of line: each use would name two absolute addresses.
__attribute__((noinline)) static int32_t BytesLeft(void) { return ArchiveInput.FileSize - ArchiveInput.Cursor; }
static bool IsSeparator(uint8_t c) { return c == '\\' || c == '/' || c == 0xFF; }

// What the extended headers of one header have said so far, and the entry
// they fill.  After Entry two words, zero to begin with: no extended header
// has its data at offset 0, so 0 stands for "no header CRC".
struct ExtendedState {
    EntryInfo* Entry;    // the entry they fill
    int32_t CrcOffset;   // offset of the header CRC's two bytes, or 0
    uint8_t OsId;
    bool HasDirHeader;
    uint8_t Attribute;   // the base header's, unless an extended header gave one
};

// Applies the extended header whose type byte is at H[o + 2] and whose size
// is sz (>= 3, all sz bytes inside the buffer).  0 for damage.
static int ApplyExtended(uint8_t* H, int32_t o, int32_t sz, EntryInfo* e, ExtendedState* x) {
    const uint8_t* data = H + o + 3;
    int32_t len = sz - 3;
    switch (H[o + 2]) {
    case 0x00:
        if (sz < 5 || x->CrcOffset) return 0;
        x->CrcOffset = o + 3;
        return 1;
    case 0x01:
        if (e->NameLen > 0) return 0;
        e->NamePart = data;
        e->NameLen = len;
        return 1;
    case 0x02:
        if (e->DirLen > 0) return 0;
        e->DirPart = data;
        e->DirLen = len;
        x->HasDirHeader = true;
        return 1;
    case 0x40:
        if (sz < 4) return 0;
        if (x->OsId == 'M') {
            x->Attribute = data[0];
        }
        return 1;
    default:
        return 1;
    }
}

// Makes the length bytes at p directory and name, cut after the last
// separator (all name when there is none); with trim, one trailing
// separator is dropped first.  The bytes are read as characters of the
// OEM code page, the one the names are converted from: the second byte of
// a double-byte character (which may be '\') is not a separator.  The
// system's lead bytes stand for the OEM code page's: where either is a
// double-byte code page, both are the same.
static void SplitAt(EntryInfo* e, const uint8_t* p, int32_t length, bool trim) {
    int32_t i = 0;  // after the last separator
    for (int32_t k = 0; k < length; k++) {
        if (IsSeparator(p[k])) {
            if (trim && k == length - 1) length--;
            else i = k + 1;
        } else if (PlatIsLeadByte(p[k])) {
            k++;
        }
    }
    e->DirPart = p;
    e->DirLen = i;
    e->NamePart = p + i;
    e->NameLen = length - i;
}

// The file's Unix time as local MS-DOS date and time (1980-01-01 00:00:00
// when the conversion fails, as for any time before 1980).
static uint32_t UnixToDosTime(uint32_t unixTime) {
    // File times count 100 ns from 1601-01-01; 1970-01-01 is this many.
    const uint64_t UnixEpoch = 116444736000000000ull;
    uint64_t t = UnixEpoch + (uint64_t)unixTime * 10000000u;
    PlatFileTime ft = {(uint32_t)t, (uint32_t)(t >> 32)}, local;
    uint16_t date, time;
    if (PlatFileTimeToLocalFileTime(&ft, &local) && PlatFileTimeToDosDateTime(&local, &date, &time))
        return (uint32_t)date << 16 | time;
    return 0x00210000;
}

// Offsets of the fields every level has (the first 21 bytes), those of
// levels 0 and 1 after them, and those of level 2.
enum {
    FirstBytes = 21,          // read before the level is known
    AtSize = 0,               // levels 0 and 1: S; level 2: T (16 bits)
    AtChecksum = 1,           // levels 0 and 1
    AtMethod = 2,             // "-" and three letters and "-"
    AtPackedSize = 7,
    AtUnpackedSize = 11,
    AtTime = 15,              // MS-DOS date and time; level 2: Unix time
    AtAttributes = 19,
    AtLevel = 20,
    AtNameLength = 21,        // levels 0 and 1: n, then the stored path
    AtName = 22,
    AtLevel2Crc = 21,         // level 2: the data CRC
    AtLevel2Os = 23,
    AtLevel2Extended = 24,    // level 2: the first extended header's size
    MinLevel2Size = 26,       // T below this: the archive has ended
    MinLevel01Size = 20,      // S below this: the archive has ended
    // Levels 0 and 1: S - n from which the data CRC, the OS identifier and
    // (level 1) the extended headers are present.
    Level0CrcRoom = 22,
    Level1CrcRoom = 24,
    Level1OsRoom = 25,
    Level1ExtendedRoom = 22,
    Level0NoCrcRoom = 20,     // the only smaller S - n a level-0 header may have
    ExtendedEnd = 0xFFFE,     // level-1 extended headers end before this offset
    EndMark = 0x1A            // MS-DOS end of file, written after the last entry
};

// The method between its dashes into e, and whether it is a directory's;
// false when a dash is missing.
static bool TakeMethod(const uint8_t* H, EntryInfo* e) {
    if (H[AtMethod] != '-' || H[AtMethod + 4] != '-') return false;
    CopyBytes(e->Method, H + AtMethod + 1, 3);
    e->IsDirectory = Le32(H + AtMethod) == ('-' | 'l' << 8 | 'h' << 16 | (uint32_t)'d' << 24);
    return true;
}

// The chain of extended headers in the header buffer whose first size
// field is at offset o: each header sz bytes, its type byte after the two
// size bytes, its last two bytes the next one's size.  A level-2 chain
// (endFrom > 0) is in the buffer already, every header must end by
// endFrom + 1, and it ends with a size of zero at an offset from endFrom on.
// A level-1 chain (endFrom 0) ends at the first zero size, every header
// must end by ExtendedEnd, and each is read into place after its size,
// which must not pass the end of the archive.  The offset of the final zero
// size, or -1 for damage.
static int32_t ExtendedChain(int32_t o, int32_t endFrom, ExtendedState* x) {
    EntryInfo* e = x->Entry;
    uint8_t* H = InRegister(Window);
    int32_t limit = endFrom ? endFrom + 1 : ExtendedEnd;
    for (;;) {
        int32_t sz = (int32_t)Le16(H + o);
        if (sz == 0 && o >= endFrom) return o;
        if (o + sz > limit || sz < 3) return -1;
        if (endFrom == 0 && (sz > BytesLeft() || !ArchiveRead(H + o + 2, sz))) return -1;
        if (!ApplyExtended(H, o, sz, e, x)) return -1;
        o += sz;
    }
}

// The rest of a level-2 header, all T bytes of it in H: the extended
// headers inside them, usually one of them the header CRC's, and the data
// CRC.  Archivers of some systems write no header CRC; the data CRC then
// still checks every byte of the entry, as after a level-0 header without
// one.
static HeaderOutcome ReadLevel2(uint8_t* H, ExtendedState* x) {
    x->OsId = H[AtLevel2Os];
    // The chain ends with a zero size at most one byte before T.
    if (ExtendedChain(AtLevel2Extended, (int32_t)Le16(H + AtSize) - 3, x) < 0) return HeaderDamaged;
    x->Entry->HasCrc = true;
    x->Entry->Crc = Le16(H + AtLevel2Crc);
    return HeaderOk;
}

// The rest of a level-0 or level-1 header, its S + 2 bytes of base header
// in H: for level 1 (with room for the fields it adds) the extended headers
// read one by one after it; then the data CRC, where there is room for it.
// Sets *level to 0 for a level-1 header read as level 0, *headerSize, and
// *extTotal to the extended headers' bytes, which the packed size counts.
static HeaderOutcome ReadLevel01(uint8_t* H, ExtendedState* x, int* level, int32_t* headerSize,
                                 int32_t* extTotal) {
    EntryInfo* e = x->Entry;
    int32_t S = H[AtSize];
    int32_t n = H[AtNameLength];
    int32_t room = S - n;
    e->NamePart = H + AtName;
    e->NameLen = n;
    int32_t crcRoom = Level1CrcRoom;
    if (*level == 1 && room >= Level1ExtendedRoom) {
        if (room >= Level1OsRoom) x->OsId = H[AtName + 2 + n];
        int32_t o = ExtendedChain(S, 0, x);
        if (o < 0) return HeaderDamaged;
        *extTotal = o - S;
        *headerSize = o + 2;
    } else {
        if (room < Level0NoCrcRoom || room == Level0NoCrcRoom + 1) return HeaderDamaged;
        *level = 0;
        crcRoom = Level0CrcRoom;
    }
    e->HasCrc = room >= crcRoom;
    e->Crc = e->HasCrc ? Le16(H + AtName + n) : 0xFFFFFFFFu;
    return HeaderOk;
}

// Directory and name of a header read as level 0: a directory entry's one
// trailing separator dropped, then the split.
static void Level0Names(EntryInfo* e) { SplitAt(e, e->NamePart, e->NameLen, e->IsDirectory); }

// Directory and name of a header read as level 1 or 2: the split unless a
// directory extended header was given; a directory entry without a name
// takes the last component of its directory.  0 when the name stays empty.
static int ExtendedNames(EntryInfo* e, const ExtendedState* x) {
    if (!x->HasDirHeader) SplitAt(e, e->NamePart, e->NameLen, false);
    if (e->NameLen == 0 && e->IsDirectory) SplitAt(e, e->DirPart, e->DirLen, true);
    return e->NameLen != 0;
}

HeaderOutcome ReadLhaHeader(EntryInfo* e) {
    // The buffer's address in a register: the fields are then short
    // offsets from it rather than absolute addresses, each of which would
    // cost the stub four bytes and a relocation.
    uint8_t* H = InRegister(Window);
    if (BytesLeft() < FirstBytes) return EndOfArchive;
    if (!ArchiveRead(H, FirstBytes)) return HeaderDamaged;
    if (H[AtSize] == 0) return EndOfArchive;
    int level = H[AtLevel];
    if (level > 2) return H[AtSize] == EndMark ? EndOfArchive : HeaderDamaged;

    // The base header: level 2 has T bytes in all, checked later by the
    // header CRC; levels 0 and 1 have S + 2, checked by their sum.  Below
    // the smallest size the archive has ended.
    int32_t headerSize = H[AtSize] + 2, least = MinLevel01Size + 2;
    if (level == 2) {
        headerSize = (int32_t)Le16(H + AtSize);
        least = MinLevel2Size;
    }
    if (headerSize < least) return EndOfArchive;
    bool sound = headerSize - FirstBytes <= BytesLeft() && ArchiveRead(H + FirstBytes, headerSize - FirstBytes);
    if (sound && level < 2) {
        uint32_t sum = 0;
        for (int32_t i = 2; i < headerSize; i++) sum += H[i];
        sound = (uint8_t)sum == H[AtChecksum];
    }
    if (!sound) return level < 2 && headerSize == EndMark + 2 && !Sfx().Failed ? EndOfArchive : HeaderDamaged;

    e->DirPart = e->NamePart = H;
    e->DirLen = e->NameLen = 0;
    if (!TakeMethod(H, e)) return HeaderDamaged;
    ExtendedState x = {e, 0, 0, false, H[AtAttributes]};
    int32_t extTotal = 0;
    HeaderOutcome outcome = level == 2 ? ReadLevel2(H, &x) : ReadLevel01(H, &x, &level, &headerSize, &extTotal);
    if (outcome != HeaderOk) return outcome;

    // Directory and name; level 0 now also stands for a level-1 header
    // read as level 0.
    if (level == 0) {
        Level0Names(e);
    } else if (!ExtendedNames(e, &x)) {
        return HeaderDamaged;
    }

    // The header CRC, over the stored bytes with its own field taken as zero.
    if (x.CrcOffset) {
        uint32_t stored = Le16(H + x.CrcOffset);
        H[x.CrcOffset] = H[x.CrcOffset + 1] = 0;
        InitCrc16();
        UpdateCrc16(H, headerSize);
        if (GetCrc16() != stored) return HeaderDamaged;
    }

    // The fixed fields, with what the extended headers changed.
    e->HeaderSize = headerSize;
    e->PackedSize = (int32_t)(Le32(H + AtPackedSize) - (uint32_t)extTotal);
    e->UnpackedSize = (int32_t)Le32(H + AtUnpackedSize);
    uint32_t time = Le32(H + AtTime);
    e->DosDateTime = level == 2 ? UnixToDosTime(time) : time;
    e->Attributes = x.Attribute;
    e->UnpackVersion = 0;
    e->HostOs = 0;
    e->Flags = 0;
    return HeaderOk;
}
