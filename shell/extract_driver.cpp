// The extraction driver: set-up, the free-space check and the handling of one
// entry in the second pass.  The passes themselves walk the format's headers
// (lha/lha_passes.cpp).
#include "shell/extract_driver.h"

#include "shell/archive_input.h"
#include "shell/output_files.h"
#include "shell/progress.h"

void ExtractAll(void) {
    PlatOpenProgressDialog();
    Sfx.OutputOpen = 0;
    Sfx.TotalBytes = 0;
    Sfx.DoneBytes = 0;
    MakeFormatTables();

    char savedDir[MaxPath];
    char program[MaxPath];
    uint32_t n = PlatGetCurrentDirectory(MaxPath, savedDir);
    if (n >= MaxPath) n = 0;
    savedDir[n] = 0;
    n = PlatGetModuleFileName(program, MaxPath);
    if (n >= MaxPath) n = MaxPath - 1;
    program[n] = 0;

    if (ArchiveOpen(program)) {
        if (!Sfx.Failed) RunFormatPasses();
        ArchiveClose();
    }
    if (savedDir[0]) PlatSetCurrentDirectory(savedDir);
}

int CheckFreeSpace(void) {
    // Probe: enter the deepest existing directory of the target path, so the
    // query below asks about the drive the files will land on.
    Sfx.TargetDir[Sfx.TargetDirLen - 1] = 0;
    MakeDirs(Sfx.TargetDir, false, true);
    Sfx.Failed = 0;
    Sfx.TargetDir[Sfx.TargetDirLen - 1] = '\\';

    uint32_t spc, bps, freeClusters, totalClusters;
    if (PlatGetDiskFreeSpace(&spc, &bps, &freeClusters, &totalClusters) && bps != 0) {
        // Whole sectors of the total size; cluster slack is not counted.
        uint32_t needed = ((uint32_t)Sfx.TotalBytes + bps - 1) / bps;
        uint32_t available = spc * freeClusters;
        if (available < needed &&
            PlatMessageBox("There is not enough space on the data carrier.\nDo you want extract the archive anyway?",
                           "Warning", MbYesNo | MbIconQuestion) != IdYes)
            Sfx.Failed = 1;
    }
    return !Sfx.Failed;
}

// True when path ends in \SETUP.EXE (any letter case) or is exactly that name.
static bool IsSetupName(const char* path) {
    int32_t n = StrLen(path);
    if (n < 9 || (n > 9 && path[n - 10] != '\\')) return false;
    return PlatCompareNoCase(path + n - 9, "SETUP.EXE") == 0;
}

int ProcessEntry(char* path, const EntryInfo* entry) {
    if (!path) {
        // Out of memory for a path of a few hundred bytes: the entry is
        // skipped as failed.
        Sfx.Failed = 1;
    } else {
        PlatShowEntryPath(path);
        if (entry->IsDirectory) {
            if (MakeDirs(path, false, false)) PlatSetAttributes(path, entry->Attributes & 0x27);
        } else {
            ExtractFile(path, entry);
            if (!Sfx.Failed && !Sfx.SetupPath && IsSetupName(path)) {
                Sfx.SetupPath = path;
                path = 0;
            }
        }
        Free(path);
    }
    if (Sfx.Failed) {
        if (Sfx.CancelConfirmed) return 0;
        if (PlatMessageBox("Do you want to cancel extracting?", "Warning", MbYesNo | MbIconQuestion) == IdYes)
            return 0;
        Sfx.Failed = 0;
        UpdateProgress();
    }
    return 1;
}
