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

void RunFormatPasses(void) {
    int32_t start = FindLhaArchive();
    if (Sfx.Failed) return;

    // First pass: the total size of the files.
    EntryInfo e;
    int32_t position = start;
    for (;;) {
        HeaderOutcome outcome = ReadLhaHeader(&e);
        if (outcome == EndOfArchive) break;
        if (outcome == HeaderDamaged) {
            ReportDamaged();
            return;
        }
        if (!e.IsDirectory) Sfx.TotalBytes = AddBytes(Sfx.TotalBytes, e.UnpackedSize);
        int32_t next;
        if (!NextPosition(position, &e, &next)) {
            ReportDamaged();
            return;
        }
        position = next;
        if (!ArchiveSeek(e.PackedSize, 1)) break;
    }
    if (Sfx.Failed) return;

    if (!CheckFreeSpace()) return;
    if (!ArchiveSeek(start, 0)) return;
    position = start;

    // Second pass: directories and files.
    for (;;) {
        HeaderOutcome outcome = ReadLhaHeader(&e);
        if (outcome == EndOfArchive) return;
        if (outcome == HeaderDamaged) {
            ReportDamaged();
            return;
        }
        int32_t next;
        if (!NextPosition(position, &e, &next)) {
            ReportDamaged();
            return;
        }
        // The header lies in the decoders' window: take the path out before
        // anything is extracted.  In the directory part every '\' and 0xFF
        // becomes '/', and one leading '/' is dropped.
        int32_t dirLen = e.DirLen;
        int32_t length = dirLen + e.NameLen;
        char* path;
        {
            uint8_t* stored = (uint8_t*)Alloc(length);
            for (int32_t i = 0; i < dirLen && stored; i++) {
                uint8_t c = e.DirPart[i];
                stored[i] = (c == '\\' || c == 0xFF) ? '/' : c;
            }
            int32_t skip = (stored && dirLen > 0 && stored[0] == '/') ? 1 : 0;
            if (stored) CopyBytes(stored + dirLen, e.NamePart, e.NameLen);
            path = (stored || length == 0) ? BuildOutputPath(stored + skip, length - skip, true) : 0;
            Free(stored);
        }
        if (!ProcessEntry(path, &e)) return;
        position = next;
        ArchiveEmpty();
        if (!ArchiveSeek(position, 0)) return;
    }
}
