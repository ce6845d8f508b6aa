// rarsfx's steps of the extraction driver: the marker at start-up, CRC-32
// tables, the locator, file blocks as entries with their names and output
// paths, the skip to the packed data, the entry extraction and the stop
// after a failed entry of a solid archive.
#include "rar/crc32.h"
#include "rar/rar_blocks.h"
#include "rar/rar_extract.h"
#include "rar/unpack_rar15.h"
#include "rar/unpack_rar20.h"
#include "shell/abort.h"
#include "shell/archive_input.h"
#include "shell/output_files.h"
#include "shell/sfx_format.h"

// The fixed part of the current file block.
static RarFileHeader Header;

// The file block at or after position.  HEAD_SIZE + PACK_SIZE leads to the
// next block; the name is read by RarOutputPath in the second pass.
static int ReadRarEntry(EntryInfo* e, int32_t position, int32_t* entryStart) {
    // The header's address in a register: its fields are then short
    // offsets from it rather than absolute addresses.
    uint8_t* h = InRegister(Header);
    int32_t p = ReadRarFileHeader(h, position);
    if (p < 0) return 0;
    *entryStart = p;
    e->DirPart = e->NamePart = 0;
    e->DirLen = e->NameLen = 0;
    e->HeaderSize = (int32_t)Le16(h + RarHeadSize);
    e->PackedSize = (int32_t)Le32(h + RarPackSize);
    e->UnpackedSize = (int32_t)Le32(h + RarUnpSize);
    e->DosDateTime = Le32(h + RarFtime);
    e->Attributes = Le32(h + RarAttr);
    e->Crc = Le32(h + RarFileCrc);
    e->HasCrc = true;
    e->IsDirectory = IsRarDirectoryEntry(h);
    e->Method[0] = h[RarMethod];
    e->Method[1] = e->Method[2] = 0;
    e->UnpackVersion = h[RarUnpVer];
    e->HostOs = h[RarHostOs];
    e->Flags = (uint16_t)Le16(h + RarHeadFlags);
    return 1;
}

// The name (checked with the header) up to its first zero byte (later
// archivers put a Unicode form of the name behind one), '\' turned into
// '/' (but not the second byte of a double-byte character: the system's
// lead bytes stand for those of the OEM code page too, as where either is
// a double-byte code page both are the same), converted from the OEM code
// page unless the entry was written on Win32 (HOST_OS 2).  NameLen stays
// NAME_SIZE: the header's rest follows all of its bytes.
static int RarOutputPath(EntryInfo* e, char** path) {
    uint8_t* name = ReadRarEntryName(Header);
    if (!name) return 0;
    int32_t size = (int32_t)Le16(Header + RarNameSize);
    int32_t n = 0;
    while (n < size && name[n]) n++;
    for (int32_t i = 0; i < n; i++) {
        if (PlatIsLeadByte(name[i])) i++;
        else if (name[i] == '\\') name[i] = '/';
    }
    e->NamePart = name;
    e->NameLen = size;
    *path = BuildOutputPath(name, n, e->HostOs != 2);
    Free(name);
    e->NamePart = 0;
    return 1;
}

// The header may hold bytes after the name; the packed data follows them.
static int SkipRestOfHeader(const EntryInfo* e) {
    return ArchiveSeek(e->HeaderSize - e->NameLen - RarFileHeaderSize, 1);
}

static void UpdateRarCrc(const uint8_t* bytes, int32_t count) { UpdateCrc32(bytes, count); }

// In a solid archive every entry builds on the one before, so after a
// failed entry nothing more can be extracted.
static int StopInSolidArchive(void) { return (ArchiveFlags & RarSolidArchive) != 0; }

// Set-up: the CRC-32 table, then the fixed codes of the RAR 1.5 decoder.
static void MakeRarTables(void) {
    MakeCrc32Table();
    BuildRar15Codes();
    MakeRar20Slots();
}

static void ResetRar(void) {
    ArchiveFlags = 0;
    ClearRar15State();
    ClearRar20State();
    RarMarker[0] = 0x53;
}

const SfxFormat RarFormat = {
    CompleteRarMarker,   // StartUp
    MakeRarTables,       // MakeTables
    LocateRarArchive,    // Locate
    ReadRarEntry,        // ReadEntry
    RarOutputPath,       // OutputPath
    SkipRestOfHeader,    // BeforeExtract
    ExtractRarEntry,     // ExtractEntry
    UpdateRarCrc,        // UpdateDataCrc
    StopInSolidArchive,  // StopAfterFailure
    ResetRar,            // Reset
    RarAbortCancelled,
    1 << 20,             // WindowSize
};
