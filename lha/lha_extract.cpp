// Extraction of one LHA file entry: method dispatch, CRC check, file time.
#include "lha/lha_extract.h"

#include "lha/crc16.h"
#include "lha/lha_decoders.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_files.h"
#include "shell/output_window.h"

// The method names; the position is the method index.
static const char LhaMethods[11][4] = {"lh0", "lh1", "lh2", "lh3", "lh4", "lh5",
                                       "lh6", "lh7", "lzs", "lz5", "lz4"};

static int FindMethod(const uint8_t* m) {
    for (int i = 0; i < 11; i++)
        if (m[0] == (uint8_t)LhaMethods[i][0] && m[1] == (uint8_t)LhaMethods[i][1] &&
            m[2] == (uint8_t)LhaMethods[i][2])
            return i;
    return -1;
}

// The method is looked up before the abort point is armed so that an
// unsupported one returns at once; everything after arming leaves only
// through RaiseAbort.
int ExtractLhaEntry(const EntryInfo* entry) {
    static int method;
    method = FindMethod(entry->Method);
    int32_t code = ArmAbortPoint();
    if (code == 0) {
        if (method < 0 || method == 2 || method == 3 || method == 7) {
            ShowError("Version not supported.");
            return 0;
        }
        StartBitReader(entry);
        if (entry->PackedSize < 0 || entry->UnpackedSize < 0) RaiseAbort(AbortDamaged);
        InitCrc16();
        switch (method) {
        case 1: UnpackLh1(entry);
        case 4: case 5: UnpackLh5(entry, false);
        case 6: UnpackLh5(entry, true);
        case 8: UnpackLzs(entry);
        case 9: UnpackLz5(entry);
        default: CopyStored(entry);  // lh0, lz4
        }
    }
    switch (code) {
    case AbortFinished:
        if (entry->HasCrc && entry->Crc != GetCrc16()) break;
        if (SetOutputFileTime(entry->DosDateTime)) return 1;
        ShowError("Cannot write the file.");
        return 0;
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
