// Extraction of one LHA file entry: method dispatch, CRC check.
#include "lha/lha_extract.h"

#include "lha/crc16.h"
#include "lha/lha_decoders.h"
#include "lha/lha_locator.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/little_endian.h"
#include "shell/output_files.h"
#include "shell/output_window.h"

// The supported methods: the three letters in the low bytes, what decodes
// them in the high byte.
enum { Stored, Lh1, Lh5, Lh6, Lzs, Lz5 };
#define SFX_METHOD(a, b, c, how) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(how) << 24)
static const uint32_t LhaMethods[8] = {
    SFX_METHOD('l', 'h', '0', Stored), SFX_METHOD('l', 'h', '1', Lh1), SFX_METHOD('l', 'h', '4', Lh5),
    SFX_METHOD('l', 'h', '5', Lh5),    SFX_METHOD('l', 'h', '6', Lh6), SFX_METHOD('l', 'z', 's', Lzs),
    SFX_METHOD('l', 'z', '5', Lz5),    SFX_METHOD('l', 'z', '4', Stored),
};
#undef SFX_METHOD

// How the method of the three letters at m decodes, or -1 when it is not
// supported.
static int FindMethod(const uint8_t* m) {
    uint32_t letters = Le16(m) | (uint32_t)m[2] << 16;
    for (int i = 0; i < 8; i++)
        if ((LhaMethods[i] & 0xFFFFFF) == letters) return (int)(LhaMethods[i] >> 24);
    return -1;
}

// The message of a refused method, for LhaEntryAction and the extraction.
static inline const char* VersionNotSupported(void) { return "Version not supported."; }

EntryAction LhaEntryAction(const EntryInfo* entry, bool first) {
    EntryAction action = {ActionExtract, 0, 0, false};
    int method = FindMethod(entry->Method);
    if (first && IsHiddenLhaEntry(entry)) action.Kind = ActionSkip;
    else if (entry->IsDirectory) action.Kind = ActionCreateDirectory;
    else if (method < 0) action = {ActionRefuse, LhaRefusesMethod, VersionNotSupported(), false};
    else action.Stored = method == Stored;
    return action;
}

// The method is looked up before the abort point is armed so that an
// unsupported one returns at once; everything after arming leaves only
// through RaiseAbort.
int ExtractLhaEntry(const EntryInfo* entry) {
    static int method;
    method = FindMethod(entry->Method);
    int32_t code = ArmAbortPoint();
    if (code == 0) {
        if (method < 0) {
            ShowError(VersionNotSupported());
            return 0;
        }
        StartBitReader(entry);
        if (entry->PackedSize < 0 || entry->UnpackedSize < 0) RaiseAbort(AbortDamaged);
        InitCrc16();
        // Each of them ends through RaiseAbort.  Tests rather than a
        // table of jumps, whose addresses the stub would relocate.
        if (method == Stored) CopyStored(entry);
        if (method == Lh1) UnpackLh1(entry);
        if (method == Lzs) UnpackLzs(entry);
        if (method == Lz5) UnpackLz5(entry);
        if (method == Lh6) UnpackLh5(entry, true);
        UnpackLh5(entry, false);
    }
    switch (code) {
    case AbortFinished:
        if (entry->HasCrc && entry->Crc != GetCrc16()) break;
        return 1;
    case AbortWriteFailed:
        ShowError("Cannot write the file.");
        return 0;
    case LhaAbortCancelled:
        return 0;
    default:
        break;
    }
    ShowError("The archive is damaged.");
    return 0;
}
