// The two passes of the driver over LHA headers: the total size, then the
// extraction of every directory and file.
#include "lha/crc16.h"
#include "lha/lha_header.h"
#include "shell/archive_input.h"
#include "shell/extract_driver.h"
#include "shell/output_files.h"

void MakeFormatTables(void) { MakeCrc16Table(); }

int ExtractFormatEntry(const EntryInfo* entry) { return ExtractLhaEntry(entry); }

void UpdateDataCrc(const uint8_t* bytes, int32_t count) { UpdateCrc16(bytes, count); }

static void ReportDamaged(void) {
    if (!Sfx.Failed) {
        ShowError("The archive is damaged.");
        Sfx.Failed = 1;
    }
}

// The offset of the header after an entry whose header starts at position.
// A negative packed size would step backwards (and could walk the same
// headers forever), so it is damage, as is a position past 32 bits.
static int NextPosition(int32_t position, const EntryInfo* e, int32_t* next) {
    int64_t p = (int64_t)position + e->HeaderSize + e->PackedSize;
    if (e->PackedSize < 0 || p > 0x7FFFFFFF) return 0;
    *next = (int32_t)p;
    return 1;
}

// Reads the header at the current position, whose entry starts at position:
// 1 with e and *next filled; 0 when the pass ends, at the end of the archive
// or after damage has been reported.
static int NextHeader(EntryInfo* e, int32_t position, int32_t* next) {
    HeaderOutcome outcome = ReadLhaHeader(e);
    if (outcome == EndOfArchive) return 0;
    if (outcome == HeaderDamaged || !NextPosition(position, e, next)) {
        ReportDamaged();
        return 0;
    }
    return 1;
}

// The output path of an entry: in the directory part every '\' and 0xFF
// becomes '/' and one leading '/' is dropped; the name part follows.  Null
// when the path cannot be allocated.
static char* EntryOutputPath(const EntryInfo* e) {
    int32_t dirLen = e->DirLen;
    int32_t length = dirLen + e->NameLen;
    if (length == 0) return BuildOutputPath(0, 0, true);
    uint8_t* stored = (uint8_t*)Alloc(length);
    if (!stored) return 0;
    for (int32_t i = 0; i < dirLen; i++) {
        uint8_t c = e->DirPart[i];
        stored[i] = (c == '\\' || c == 0xFF) ? '/' : c;
    }
    CopyBytes(stored + dirLen, e->NamePart, e->NameLen);
    int32_t skip = (dirLen > 0 && stored[0] == '/') ? 1 : 0;
    char* path = BuildOutputPath(stored + skip, length - skip, true);
    Free(stored);
    return path;
}

void RunFormatPasses(void) {
    int32_t start = FindLhaArchive();
    if (Sfx.Failed) return;

    // First pass: the total size of the files.
    EntryInfo e;
    int32_t position = start;
    int32_t next;
    while (NextHeader(&e, position, &next)) {
        if (!e.IsDirectory) Sfx.TotalBytes = AddBytes(Sfx.TotalBytes, e.UnpackedSize);
        position = next;
        if (!ArchiveSeek(e.PackedSize, 1)) break;
    }
    if (Sfx.Failed) return;

    if (!CheckFreeSpace()) return;
    if (!ArchiveSeek(start, 0)) return;
    position = start;

    // Second pass: directories and files.
    while (NextHeader(&e, position, &next)) {
        // The header lies in the decoders' window: the path is taken out
        // before anything is extracted.
        char* path = EntryOutputPath(&e);
        if (!ProcessEntry(path, &e)) return;
        position = next;
        ArchiveEmpty();
        if (!ArchiveSeek(position, 0)) return;
    }
}
