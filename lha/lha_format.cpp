// lhasfx's steps of the extraction driver: CRC-16 tables, the locator, LHA
// headers as entries and their output paths, the entry extraction.
#include "lha/crc16.h"
#include "lha/lha_decoders.h"
#include "lha/lha_extract.h"
#include "lha/lha_header.h"
#include "lha/lha_locator.h"
#include "shell/abort.h"
#include "shell/output_files.h"
#include "shell/progress.h"
#include "shell/sfx_format.h"

// One header at the current position, which is where its entry starts.
// Damage is reported here unless a message was already shown.  The message
// queue is served first, so that Cancel stays live over entries that never
// flush output (empty files, directories that exist); a cancel confirmed
// there ends the pass.
static int ReadLhaEntry(EntryInfo* e, int32_t position, int32_t* entryStart) {
    if (!PumpMessages()) return 0;
    HeaderOutcome outcome = ReadLhaHeader(e);
    if (outcome == EndOfArchive) return 0;
    if (outcome == HeaderDamaged) {
        ReportDamaged();
        return 0;
    }
    *entryStart = position;
    return 1;
}

// The output path of an entry: in the directory part every '\' and 0xFF
// becomes '/' (a '\' that is the second byte of a double-byte character
// stays, as the header reader reads it) and one leading '/' is dropped; the
// name part follows.  Names are always converted from the OEM code page.
static int LhaOutputPath(EntryInfo* e, char** path) {
    int32_t dirLen = e->DirLen;
    int32_t length = dirLen + e->NameLen;
    *path = 0;
    // A byte more, so that an entry without a name gets a block as well.
    uint8_t* stored = (uint8_t*)Alloc(length + 1);
    if (!stored) return 1;
    CopyBytes(stored, e->DirPart, dirLen);
    CopyBytes(stored + dirLen, e->NamePart, e->NameLen);
    for (int32_t i = 0; i < dirLen; i++) {
        uint8_t c = stored[i];
        if (PlatIsLeadByte(c)) i++;
        else if (c == '\\' || c == 0xFF) stored[i] = '/';
    }
    int32_t skip = (dirLen > 0 && stored[0] == '/') ? 1 : 0;
    *path = BuildOutputPath(stored + skip, length - skip, true);
    Free(stored);
    return 1;
}

// Every LHA decoder starts afresh for each entry, so there is no state to
// clear between runs.
const SfxFormat LhaFormat = {
    0,                // StartUp
    MakeCrc16Table,   // MakeTables
    FindLhaArchive,   // Locate
    ReadLhaEntry,     // ReadEntry
    LhaOutputPath,    // OutputPath
    0,                // BeforeExtract: the header reader stops at the data
    ExtractLhaEntry,  // ExtractEntry
    UpdateCrc16,      // UpdateDataCrc
    0,                // StopAfterFailure: always ask
    0,                // Reset
    LhaAbortCancelled,
    LhaWindowSize,
};
