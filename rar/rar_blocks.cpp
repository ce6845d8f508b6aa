// The RAR archive behind the stub: locator, block walk, file headers.
#include "rar/rar_blocks.h"

#include "rar/crc32.h"
#include "rar/unpack_rar15.h"
#include "shell/archive_input.h"
#include "shell/progress.h"

uint16_t ArchiveFlags;
uint8_t RarMarker[7] = {0x53, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

void CompleteRarMarker(void) { RarMarker[0] = 0x52; }

enum { RarMainHeaderRead = 13, RarBlockHead = 7, RarAddSizeEnd = 11, RarHasAddSize = 0x8000 };

static int32_t Damaged(void) {
    ReportDamaged();
    return -1;
}

static int32_t NotFound(void) {
    ShowError("Cannot find the RAR archive.");
    Sfx().Failed = 1;
    return -2;
}

// The scan reads the file byte by byte from offset 0 and XORs every byte
// into its lane of a 32-bit word.  The accumulator starts with the marker's
// own lane value, so once a marker that starts at a multiple of 4 is read,
// its bytes cancel and the accumulator holds the XOR of the stub's words,
// which the balance word makes zero.  The marker has no 'R' after its first
// byte, so a mismatch restarts the match at the current byte.
int32_t LocateRarArchive(void) {
    int32_t size = ArchiveInput.FileSize;
    if (size <= 7) return NotFound();
    // The completed marker's lane value: its first four bytes as one word,
    // its last three XORed into the low lanes.  (As a constant it never
    // puts the marker's bytes into the stub.)
    uint32_t acc = ((uint32_t)'R' | 'a' << 8 | 'r' << 16 | (uint32_t)'!' << 24) ^ (0x1A | 0x07 << 8 | 0x00 << 16);
    int32_t count = 0;
    int32_t matched = 0;
    uint32_t lane = 0;
    while (matched < 7 && count + 7 < size) {
        uint8_t b;
        if (!ArchiveRead(&b, 1)) return -1;
        acc ^= (uint32_t)b << lane;
        lane = (lane + 8) & 31;
        count++;
        if (b == RarMarker[matched]) matched++;
        else matched = b == RarMarker[0] ? 1 : 0;
    }
    if (matched < 7) return NotFound();
    if (acc != 0) {
        ShowError("The self-extracting archive is damaged.");
        Sfx().Failed = 1;
        return -1;
    }

    uint8_t main[RarMainHeaderRead];
    if (!ArchiveRead(main, RarMainHeaderRead)) return -1;
    ArchiveFlags = (uint16_t)Le16(main + 3);
    int32_t headSize = (int32_t)Le16(main + 5);
    // A main header shorter than the bytes just read would put the first
    // block inside it.
    if (headSize < RarMainHeaderRead) return Damaged();
    if (!ArchiveSeek(headSize - RarMainHeaderRead, 1)) return -1;
    // The first entry of a solid archive starts the RAR 1.5 state afresh;
    // every later one continues it.
    if (ArchiveFlags & RarSolidArchive) ResetRar15State(0);
    return count + headSize;
}

// Blocks other than file blocks are skipped with their added data.  Every
// step must move forward by at least the bytes it read and stay inside 31
// bits, or a crafted archive could walk the same blocks for ever.
int32_t ReadRarFileHeader(RarFileHeader header, int32_t offset) {
    for (;;) {
        PumpMessages();
        if (Sfx().Failed) return -1;
        if (offset == ArchiveInput.FileSize) return -2;
        if (!ArchiveRead(header, RarBlockHead)) return -1;
        int32_t headSize = (int32_t)Le16(header + RarHeadSize);
        if (header[RarHeadType] == RarFileBlock) {
            if (!ArchiveRead(header + RarBlockHead, RarFileHeaderSize - RarBlockHead)) return -1;
            if (headSize < RarFileHeaderSize) return Damaged();
            return offset;
        }
        int64_t next;
        if (Le16(header + RarHeadFlags) & RarHasAddSize) {
            uint8_t add[4];
            if (!ArchiveRead(add, 4)) return -1;
            int32_t addSize = (int32_t)Le32(add);
            if (headSize < RarAddSizeEnd || addSize < 0) return Damaged();
            next = (int64_t)offset + headSize + addSize;
        } else {
            if (headSize < RarBlockHead) return Damaged();
            next = (int64_t)offset + headSize;
        }
        if (next > 0x7FFFFFFF) return Damaged();
        offset = (int32_t)next;
        if (!ArchiveSeek(offset, 0)) return -1;
    }
}

// The CRC-32 register continued over the count header bytes after the
// name, which are then read again from their start; 0 when they cannot be
// read (message shown).
static int CrcOverRest(int32_t count) {
    uint8_t piece[64];
    for (int32_t left = count; left > 0;) {
        int32_t n = left < (int32_t)sizeof piece ? left : (int32_t)sizeof piece;
        if (!ArchiveRead(piece, n)) return 0;
        UpdateCrc32(piece, n);
        left -= n;
    }
    return ArchiveSeek(-count, 1);
}

// Archivers of the 1.5 and 2.0 versions compute HEAD_CRC over the fixed
// part and the name only, even when bytes follow the name (a file
// comment); later ones over the whole header.  A header passes with either.
// The name ends at its first zero byte: later archivers put a second,
// Unicode form of the name behind one.
uint8_t* ReadRarEntryName(const RarFileHeader header) {
    int32_t nameSize = (int32_t)Le16(header + RarNameSize);
    int32_t headSize = (int32_t)Le16(header + RarHeadSize);
    uint8_t* name = (uint8_t*)Alloc(nameSize + 1);
    if (!name) {
        Sfx().Failed = 1;
        return 0;
    }
    name[nameSize] = 0;
    if (nameSize > 0 && !ArchiveRead(name, nameSize)) goto failed;
    {
        uint32_t stored = Le16(header + RarHeadCrc);
        bool fits = nameSize + RarFileHeaderSize <= headSize;
        InitCrc32();
        UpdateCrc32(header + RarHeadType, RarFileHeaderSize - RarHeadType);
        UpdateCrc32(name, nameSize);
        bool sound = (GetCrc32() & 0xFFFF) == stored;
        if (fits && !sound && headSize > nameSize + RarFileHeaderSize) {
            if (!CrcOverRest(headSize - nameSize - RarFileHeaderSize)) goto failed;
            sound = (GetCrc32() & 0xFFFF) == stored;
        }
        if (fits && sound) return name;
    }
    Damaged();
failed:
    Free(name);
    return 0;
}

bool IsRarDirectoryEntry(const RarFileHeader header) {
    if (Le32(header + RarUnpSize) != 0) return false;
    if ((Le32(header + RarAttr) & 0x10) && header[RarHostOs] <= 2) return true;
    return header[RarUnpVer] == 20 && (Le16(header + RarHeadFlags) & 0x00E0) == 0x00E0;
}
