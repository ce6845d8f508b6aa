// Extraction of one RAR file entry: the refusals in their order, the
// dispatch, the abort codes' outcomes and CRC-32.
#include "rar/rar_extract.h"

#include "rar/crc32.h"
#include "rar/unpack_rar15.h"
#include "rar/unpack_rar20.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_files.h"
#include "shell/output_window.h"

enum { RarEncrypted = 0x0004, RarSplitBefore = 0x0001, RarSplitAfter = 0x0002 };

// Everything after arming leaves through RaiseAbort or one of the refusals,
// which return before any byte is written.  The checks run in this order,
// so an encrypted split entry reports that it is encrypted.
int ExtractRarEntry(const EntryInfo* entry) {
    int32_t code = ArmAbortPoint();
    if (code == 0) {
        if (entry->Flags & RarEncrypted) RaiseAbort(AbortEncrypted);
        if (entry->Flags & (RarSplitBefore | RarSplitAfter)) {
            ShowError("The file is only partly in this archive.");
            return 0;
        }
        uint8_t method = entry->Method[0];
        if ((entry->UnpackVersion != 15 && entry->UnpackVersion != 20) || method < '0' || method > '5') {
            ShowError("Version not supported.");
            return 0;
        }
        StartBitReader(entry);
        if (entry->PackedSize < 0 || entry->UnpackedSize < 0) RaiseAbort(AbortDamaged);
        InitCrc32();
        // Stored whatever the version says.
        if (method == '0') CopyStored(entry);
        if (entry->UnpackVersion == 20) UnpackRar20(entry);
        UnpackRar15(entry);
    }
    switch (code) {
    case AbortOutputComplete:
        // A RAR 2.0 entry's output is complete; a table set may follow it.
        ReadTrailingTables();
        [[fallthrough]];
    case AbortFinished:
        if (GetCrc32() != entry->Crc) break;
        return 1;
    case AbortEncrypted:
        ShowError("The file is encrypted.");
        return 0;
    case AbortWriteFailed:
        ShowError("Cannot write the file.");
        return 0;
    case AbortDamaged:
        break;
    default:  // RarAbortCancelled: the user has confirmed; nothing to say
        return 0;
    }
    ShowError("The archive is damaged.");
    return 0;
}
