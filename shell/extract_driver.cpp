// The extraction driver: set-up, the two passes over the archive's entries,
// the free-space check and the handling of one entry in the second pass.
// The format reads its headers and extracts its entries (sfx_format.h).
#include "shell/extract_driver.h"

#include "shell/archive_input.h"
#include "shell/output_files.h"
#include "shell/progress.h"
#include "shell/sfx_format.h"

#if !defined(SFX_STUB_FORMAT)
const SfxFormat* RunFormat;
#endif

// Reads the entry at or after position: 1 with e filled and *next the
// offset of what follows it; 0 when the pass ends (at the end of the
// archive, or with Failed set).  An entry whose sizes would make the walk
// stand still, step backwards or leave 31 bits is damage, so that no
// archive can make the passes loop.
static int NextEntry(EntryInfo* e, int32_t position, int32_t* next) {
    int32_t start;
    if (!Format()->ReadEntry(e, position, &start)) return 0;
    int64_t p = (int64_t)start + e->HeaderSize + e->PackedSize;
    if (e->HeaderSize <= 0 || e->PackedSize < 0 || p > 0x7FFFFFFF) {
        ReportDamaged();
        return 0;
    }
    *next = (int32_t)p;
    return 1;
}

// The free-space check after the first pass; 0 when the run must stop.
static int CheckFreeSpace(void) {
    // Probe: enter the deepest existing directory of the target path, so the
    // query below asks about the drive the files will land on.
    Sfx().TargetDir[Sfx().TargetDirLen - 1] = 0;
    Sfx().TargetIsNew = MakeDirs(Sfx().TargetDir, ProbeWholePath) == MakeDirsCreated;
    Sfx().Failed = 0;
    Sfx().TargetDir[Sfx().TargetDirLen - 1] = '\\';

    // Whole sectors of the total size are needed (cluster slack is not
    // counted); the free bytes are a whole number of sectors, so comparing
    // bytes asks exactly when fewer sectors are free than needed.
    uint32_t bps;
    uint64_t freeBytes;
    if (PlatGetDiskFreeSpace(&bps, &freeBytes) && bps != 0 && freeBytes < Sfx().NeededBytes &&
        PlatMessageBox("There is not enough space on the data carrier.\nDo you want extract the archive anyway?",
                       "Warning", MbYesNo | MbIconQuestion) != IdYes)
        Sfx().Failed = 1;
    return !Sfx().Failed;
}

// True when the last component of path is SETUP.EXE (any letter case); a
// '\' that is the second byte of a double-byte character is not a
// separator.
static bool IsSetupName(const char* path) {
    return PlatCompareNoCase(path + LastSeparator(path, StrLen(path)) + 1, "SETUP.EXE") == 0;
}

// Second pass, one entry whose output path is built: shows it, creates the
// directory or extracts the file, remembers SETUP.EXE, and after a failure
// applies the format's stop rule or asks.  Takes ownership of path (null:
// it could not be allocated, and the entry fails).  0 when the run must
// stop.
static int ProcessEntry(char* path, const EntryInfo* entry) {
    if (!path) {
        Sfx().Failed = 1;
    } else {
        ShowEntryPath(path);
        if (entry->IsDirectory) {
            // The entry's attributes go only onto a directory of this run:
            // a folder that was there before keeps its own.
            int made = MakeDirs(path, MakeWholePath);
            if (made == MakeDirsCreated || (made && Sfx().TargetIsNew))
                PlatSetAttributes(path, entry->Attributes & 0x27);
        } else if (!Format()->BeforeExtract || Format()->BeforeExtract(entry)) {
            // Only a SETUP.EXE this run wrote is offered: a file that was
            // there before and was kept (the answer No) is not the
            // archive's, and whoever put it there must not choose what
            // runs.
            if (ExtractFile(path, entry) && !Sfx().Failed && !Sfx().SetupPath && IsSetupName(path)) {
                Sfx().SetupPath = path;
                path = 0;
            }
        }
        Sfx().PendingPath = 0;
        Free(path);
    }
    if (Sfx().Failed) {
        if (Sfx().CancelConfirmed) return 0;
        if (EntriesBuildOnEachOther()) return 0;
        if (PlatMessageBox("Do you want to cancel extracting?", "Warning", MbYesNo | MbIconQuestion) == IdYes)
            return 0;
        Sfx().Failed = 0;
        UpdateProgress();
    }
    return 1;
}

// Locates the archive, adds up the sizes, checks the free space, then
// creates every directory and extracts every file; returns when the run
// ends.
static void RunPasses(void) {
    int32_t start = Format()->Locate();
    if (Sfx().Failed) return;

    // First pass: the total size of the files.
    EntryInfo e;
    int32_t position = start;
    int32_t next;
    Sfx().NeededBytes = 0;
    while (NextEntry(&e, position, &next)) {
        if (!e.IsDirectory) {
            Sfx().TotalBytes = AddBytes(Sfx().TotalBytes, e.UnpackedSize);
            if (e.UnpackedSize > 0) Sfx().NeededBytes += (uint32_t)e.UnpackedSize;
        }
        position = next;
        if (!ArchiveSeek(position, 0)) break;
    }
    if (Sfx().Failed) return;

    if (!CheckFreeSpace()) return;
    if (!ArchiveSeek(start, 0)) return;
    position = start;

    // Second pass: directories and files.  The path is built before anything
    // is extracted: the entry's name may lie in memory the decoders reuse.
    while (NextEntry(&e, position, &next)) {
        char* path;
        if (!Format()->OutputPath(&e, &path)) return;
        if (!ProcessEntry(path, &e)) return;
        position = next;
        ArchiveEmpty();
        if (!ArchiveSeek(position, 0)) return;
    }
}

void ExtractAll(void) {
    PlatOpenProgressDialog();
    Sfx().OutputOpen = 0;
    Sfx().TotalBytes = 0;
    Sfx().DoneBytes = 0;
    Format()->MakeTables();

    char savedDir[MaxPath];
    char program[MaxPath];
    uint32_t n = PlatGetCurrentDirectory(MaxPath, savedDir);
    if (n >= MaxPath) n = 0;
    savedDir[n] = 0;
    n = PlatGetModuleFileName(program, MaxPath);
    if (n >= MaxPath) n = MaxPath - 1;
    program[n] = 0;

    if (ArchiveOpen(program)) {
        if (!Sfx().Failed) RunPasses();
        ShowProgress();
        ArchiveClose();
        // A later entry of the same name that failed has deleted the
        // remembered SETUP.EXE: there is nothing of this run to offer.
        if (Sfx().SetupPath && PlatGetAttributes(Sfx().SetupPath) == PlatInvalidAttributes) {
            Free(Sfx().SetupPath);
            Sfx().SetupPath = 0;
        }
    } else {
        // Another program holds the file (a virus scanner checking a fresh
        // download) or it is gone: nothing can be extracted, and the user
        // and the exit code must say so.
        ShowError("Cannot open the archive.");
        Sfx().Failed = 1;
    }
    if (savedDir[0]) PlatSetCurrentDirectory(savedDir);
}
