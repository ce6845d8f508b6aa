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

// The rules rarsfx refuses a file entry by, each written once for both
// RarEntryAction and the extraction, which check them in this order (an
// encrypted split entry is reported as encrypted), and the messages the
// extraction shows.  The extraction tests them one after the other rather
// than gathering RarRefuses... bits, which costs the stub bytes.
static inline bool IsEncrypted(const EntryInfo* entry) { return (entry->Flags & RarRefusesEncrypted) != 0; }
static inline uint32_t SplitBits(const EntryInfo* entry) {
    return entry->Flags & (RarRefusesSplitBefore | RarRefusesSplitAfter);
}
static inline bool RefusesVersion(const EntryInfo* entry) {
    return entry->UnpackVersion != 15 && entry->UnpackVersion != 20;
}
static inline bool RefusesMethod(uint8_t method) { return method < '0' || method > '5'; }
static inline const char* EncryptedMessage(void) { return "The file is encrypted."; }
static inline const char* SplitMessage(void) { return "The file is only partly in this archive."; }
static inline const char* VersionMessage(void) { return "Version not supported."; }

EntryAction RarEntryAction(const EntryInfo* entry) {
    EntryAction action = {ActionExtract, 0, 0, entry->Method[0] == '0'};
    uint32_t reasons = SplitBits(entry);
    if (IsEncrypted(entry)) reasons |= RarRefusesEncrypted;
    if (RefusesVersion(entry)) reasons |= RarRefusesVersion;
    if (RefusesMethod(entry->Method[0])) reasons |= RarRefusesMethod;
    const char* message = IsEncrypted(entry) ? EncryptedMessage() : SplitBits(entry) ? SplitMessage() : VersionMessage();
    if (entry->IsDirectory) action = {ActionCreateDirectory, 0, 0, false};
    else if (reasons) action = {ActionRefuse, reasons, message, false};
    return action;
}

// Everything after arming leaves through RaiseAbort or one of the
// refusals, which return before any byte is written.
int ExtractRarEntry(const EntryInfo* entry) {
    int32_t code = ArmAbortPoint();
    if (code == 0) {
        if (IsEncrypted(entry)) RaiseAbort(AbortEncrypted);
        if (SplitBits(entry)) {
            ShowError(SplitMessage());
            return 0;
        }
        uint8_t method = entry->Method[0];
        // Both tests with | rather than ||: the code of the one condition
        // they stand for.
        if (RefusesVersion(entry) | RefusesMethod(method)) {
            ShowError(VersionMessage());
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
        ShowError(EncryptedMessage());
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
