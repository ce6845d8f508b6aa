// LHA headers of levels 0, 1 and 2.
//
// The header is read into the output window's memory (64 KiB): level 0 and 1
// base headers are at most 257 bytes, level-1 extended headers may reach
// offset 65,535 and level-2 headers are at most 65,535 bytes, so every offset
// used below is checked against the bytes actually read before it is used.
#include "lha/lha_header.h"

#include "lha/crc16.h"
#include "shell/archive_input.h"
#include "shell/output_window.h"

static uint32_t Le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
static uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
static void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static bool IsSeparator(uint8_t c) { return c == '\\' || c == '/' || c == 0xFF; }

// What the extended headers of one header have said so far.
struct ExtendedState {
    uint8_t OsId;
    int32_t CrcOffset;   // offset of the header CRC's two bytes, or -1
    bool HasDirHeader;
    bool HasAttribute;
    uint8_t Attribute;
};

// Applies the extended header whose type byte is at H[o + 2] and whose size
// is sz (>= 3, all sz bytes inside the buffer).  0 for damage.
static int ApplyExtended(uint8_t* H, int32_t o, int32_t sz, EntryInfo* e, ExtendedState* x) {
    const uint8_t* data = H + o + 3;
    int32_t len = sz - 3;
    switch (H[o + 2]) {
    case 0x00:
        if (sz < 5 || x->CrcOffset >= 0) return 0;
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
            x->HasAttribute = true;
            x->Attribute = data[0];
        }
        return 1;
    default:
        return 1;
    }
}

// Cuts a name without a directory part after its last separator.
static void SplitName(EntryInfo* e) {
    if (e->DirLen != 0 || e->NameLen == 0) return;
    int32_t i = e->NameLen;
    while (i > 0 && !IsSeparator(e->NamePart[i - 1])) i--;
    if (i == 0) return;
    e->DirPart = e->NamePart;
    e->DirLen = i;
    e->NamePart += i;
    e->NameLen -= i;
}

static bool IsLhd(const EntryInfo* e) {
    return e->Method[0] == 'l' && e->Method[1] == 'h' && e->Method[2] == 'd';
}

// The file's Unix time as local MS-DOS date and time (1980-01-01 00:00:00
// when the conversion fails, as for any time before 1980).
static uint32_t UnixToDosTime(uint32_t unixTime) {
    PlatSystemTime epoch = {1970, 1, 0, 1, 0, 0, 0, 0};
    PlatFileTime ft, local;
    PlatSystemTimeToFileTime(&epoch, &ft);
    uint64_t t = ((uint64_t)ft.High << 32 | ft.Low) + (uint64_t)unixTime * 10000000u;
    ft.Low = (uint32_t)t;
    ft.High = (uint32_t)(t >> 32);
    uint16_t date, time;
    if (PlatFileTimeToLocalFileTime(&ft, &local) && PlatFileTimeToDosDateTime(&local, &date, &time))
        return (uint32_t)date << 16 | time;
    return 0x00210000;
}

HeaderOutcome ReadLhaHeader(EntryInfo* e) {
    uint8_t* H = Window;
    int64_t F = ArchiveInput.FileSize;
    if ((int64_t)ArchiveInput.Cursor + 21 > F) return EndOfArchive;
    if (!ArchiveRead(H, 21)) return HeaderDamaged;
    if (H[0] == 0) return EndOfArchive;
    int level = H[20];
    if (level > 2) return H[0] == 26 ? EndOfArchive : HeaderDamaged;

    e->DirPart = e->NamePart = H;
    e->DirLen = e->NameLen = 0;
    ExtendedState x = {0, -1, false, false, 0};
    int32_t headerSize;
    int32_t extTotal = 0;
    bool extended = level != 0;  // read as level 1 or 2 (with extended headers)

    if (level == 2) {
        int32_t T = (int32_t)Le16(H);
        if (T < 26) return EndOfArchive;
        if ((int64_t)ArchiveInput.Cursor + T - 21 > F) return HeaderDamaged;
        if (!ArchiveRead(H + 21, T - 21)) return HeaderDamaged;
        if (H[2] != '-' || H[6] != '-') return HeaderDamaged;
        CopyBytes(e->Method, H + 3, 3);
        x.OsId = H[23];
        int32_t o = 24;
        for (;;) {
            int32_t sz = (int32_t)Le16(H + o);
            if (sz == 0 && o >= T - 3) break;
            if (o + sz > T - 2 || sz < 3) return HeaderDamaged;
            if (!ApplyExtended(H, o, sz, e, &x)) return HeaderDamaged;
            o += sz;
        }
        headerSize = T;
    } else {
        int32_t S = H[0];
        if (S < 20) return EndOfArchive;
        bool fits = (int64_t)ArchiveInput.Cursor + S - 19 <= F;
        bool sound = fits && ArchiveRead(H + 21, S - 19);
        if (sound) {
            uint32_t sum = 0;
            for (int32_t i = 2; i < S + 2; i++) sum += H[i];
            sound = (uint8_t)sum == H[1];
        }
        if (!sound) return S == 26 && !Sfx.Failed ? EndOfArchive : HeaderDamaged;
        if (H[2] != '-' || H[6] != '-') return HeaderDamaged;
        CopyBytes(e->Method, H + 3, 3);
        int32_t n = H[21];
        if (level == 1 && S - n >= 22) {
            e->NamePart = H + 22;
            e->NameLen = n;
            if (S - n >= 25) x.OsId = H[24 + n];
            int32_t o = S;
            for (;;) {
                int32_t sz = (int32_t)Le16(H + o);
                if (sz == 0) break;
                if (o + sz > 0xFFFE || sz < 3 || (int64_t)ArchiveInput.Cursor + sz > F) return HeaderDamaged;
                if (!ArchiveRead(H + o + 2, sz)) return HeaderDamaged;
                if (!ApplyExtended(H, o, sz, e, &x)) return HeaderDamaged;
                o += sz;
            }
            extTotal = o - S;
            headerSize = o + 2;
        } else {
            if (S - n < 20 || S - n == 21) return HeaderDamaged;
            extended = false;
            level = 0;
            e->NamePart = H + 22;
            e->NameLen = n;
            headerSize = S + 2;
        }
    }

    // Directory and name.
    if (!extended) {
        if (IsLhd(e) && e->NameLen > 0 && IsSeparator(e->NamePart[e->NameLen - 1])) e->NameLen--;
        SplitName(e);
    } else {
        if (!x.HasDirHeader) SplitName(e);
        if (e->NameLen == 0 && IsLhd(e)) {
            int32_t d = e->DirLen;
            if (d > 0 && IsSeparator(e->DirPart[d - 1])) d--;
            int32_t s = d;
            while (s > 0 && !IsSeparator(e->DirPart[s - 1])) s--;
            e->NamePart = e->DirPart + s;
            e->NameLen = d - s;
            e->DirLen = s;
        }
        if (e->NameLen == 0) return HeaderDamaged;
        if (level == 2 && x.CrcOffset < 0) return HeaderDamaged;
    }

    // The data CRC.
    int32_t n = H[21];
    if (level == 2) {
        e->HasCrc = true;
        e->Crc = Le16(H + 21);
    } else {
        int32_t S = H[0];
        e->HasCrc = S - n >= (level == 1 ? 24 : 22);
        e->Crc = e->HasCrc ? Le16(H + 22 + n) : 0xFFFFFFFFu;
    }

    // The header CRC, over the stored bytes with its own field taken as zero.
    if (x.CrcOffset >= 0) {
        uint32_t stored = Le16(H + x.CrcOffset);
        H[x.CrcOffset] = H[x.CrcOffset + 1] = 0;
        InitCrc16();
        UpdateCrc16(H, headerSize);
        if (GetCrc16() != stored) return HeaderDamaged;
    }

    // Final values of the fixed fields.
    if (extTotal) PutLe32(H + 7, Le32(H + 7) - (uint32_t)extTotal);
    if (x.HasAttribute) H[19] = x.Attribute;
    if (level == 2) PutLe32(H + 15, UnixToDosTime(Le32(H + 15)));

    e->HeaderSize = headerSize;
    e->PackedSize = (int32_t)Le32(H + 7);
    e->UnpackedSize = (int32_t)Le32(H + 11);
    e->DosDateTime = Le32(H + 15);
    e->Attributes = H[19];
    e->IsDirectory = IsLhd(e);
    e->UnpackVersion = 0;
    e->HostOs = 0;
    e->Flags = 0;
    return HeaderOk;
}
