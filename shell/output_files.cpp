// Directories and the life of one output file: the replace question,
// creation, extraction, attributes, and deletion after a failure.  (The
// rules of output names and paths: shell/output_names.cpp.)
#include "shell/output_files.h"

#include "shell/abort.h"
#include "shell/sfx_format.h"
#include "shell/progress.h"

void OutputWrite(const void* bytes, int32_t count) {
    // No file is open while a kept entry of a solid archive is decoded for
    // the stream alone (ExtractFile): its bytes go nowhere.  A format whose
    // entries stand alone never comes here without a file.
    if (Format()->StopAfterFailure && Sfx().OutputFile == PlatNoFile) return;
    int32_t done = 0;
    if (!PlatWrite(Sfx().OutputFile, bytes, count, &done) || done != count) RaiseAbort(AbortWriteFailed);
}

// Shows "Cannot create the directory." and sets Failed; returns 0.  Out of
// line: both of its callers would hold a copy.
__attribute__((noinline)) static int CannotCreate(void) {
    ShowError("Cannot create the directory.");
    Sfx().Failed = 1;
    return 0;
}

// MakeDirs below the length check: path[0, end) is the path (end its
// length).  A missing directory's parent is made first, by the same call on
// the path cut at its last separator, which each level finds from the start
// of the path (only so can a double-byte character's second byte be told
// from a separator): at most MaxPath bytes at each of at most MaxPath / 2
// levels.  The message queue is served before every directory is created,
// so that Cancel stays live.
static int MakeDirsTo(char* path, int32_t end, bool parentsOnly, bool probeOnly) {
    if (!parentsOnly && PlatSetCurrentDirectory(path)) return MakeDirsExisted;
    int32_t i = LastSeparator(path, end);
    if (i > 2 || (i >= 0 && probeOnly)) {
        path[i] = 0;
        MakeDirsTo(path, i, false, probeOnly);
        path[i] = '\\';
        if (Sfx().Failed) return 0;
    }
    if (probeOnly) return MakeDirsCreated;
    if (parentsOnly) return MakeDirsExisted;
    if (!PumpMessages()) return 0;
    if (!PlatCreateDirectory(path)) return CannotCreate();
    return MakeDirsCreated;
}

// A path of MaxPath characters or more cannot be held by the system: it
// fails before anything is created.  The recursion is then at most
// MaxPath / 2 levels deep.
int MakeDirs(char* path, MakeDirsMode mode) {
    bool probeOnly = mode == ProbeWholePath;
    int32_t n = StrLen(path);
    if (!probeOnly && n >= MaxPath) return CannotCreate();
    return MakeDirsTo(path, n, mode == MakeParentsOnly, probeOnly);
}

int SetOutputFileTime(uint32_t dosDateTime) {
    PlatFileTime local, utc;
    if (!PlatDosDateTimeToFileTime((uint16_t)(dosDateTime >> 16), (uint16_t)dosDateTime, &local) ||
        !PlatLocalFileTimeToFileTime(&local, &utc))
        return 1;
    return PlatSetLastWriteTime(Sfx().OutputFile, &utc);
}

// MakeDirs(path, MakeParentsOnly) for a file of the run: most files go into
// the directory the one before went into, which then needs no look (under
// Wine each look at a directory costs calls of its server).  1 when the
// file's directory is there.
static int MakeFileDirs(char* path) {
    SfxState& s = Sfx();
    int32_t length = StrLen(path);
    int32_t n = LastSeparator(path, length);
    if (length < MaxPath && n > 0 && n == s.KnownDirLen) {
        int32_t i = 0;
        while (i < n && path[i] == s.KnownDir[i]) i++;
        if (i == n) return 1;
    }
    if (!MakeDirs(path, MakeParentsOnly)) return 0;
    if (n > 0) {
        CopyBytes(s.KnownDir, path, n);
        s.KnownDirLen = n;
    }
    return 1;
}

int ExtractFile(char* path, const EntryInfo* entry) {
    int32_t before = Sfx().DoneBytes;
    int written = 0;
    bool kept = false;  // the answer No: the file stays as it is
    if (!MakeFileDirs(path)) goto done;
    // Most files are new, and one call makes them: looking for an existing
    // file first costs a second search of the directory (under Wine a scan
    // of it for a name in any letter case).  Only where that call fails - a
    // file or directory of that name is there, or the call fails for
    // another reason - is the existing file looked at, the question asked
    // and the file created over it.
    Sfx().OutputFile = PlatCreateFile(path, 1);
    if (Sfx().OutputFile == PlatNoFile) {
        uint32_t a = PlatGetAttributes(path);
        if (a != PlatInvalidAttributes && !(a & PlatAttrDirectory)) {
            int32_t len = StrLen(path);
            char* question = (char*)Alloc(len + 100);
            int answer = IdCancelAnswer;
            if (question) {
                static const char Head[] = "Do you want to replace the file\n";
                static const char Attr[] = "\nThe R, S or H attribute is set!";
                char* at = question;
                CopyBytes(at, Head, sizeof Head - 1);
                at += sizeof Head - 1;
                CopyBytes(at, path, len);
                at += len;
                *at++ = '?';
                if (a & 0x07) {
                    CopyBytes(at, Attr, sizeof Attr - 1);
                    at += sizeof Attr - 1;
                }
                *at = 0;
                ShowProgress();
                answer = PlatMessageBox(question, "Warning", MbYesNoCancel | MbIconQuestion);
                Free(question);
            }
            if (answer == IdNo) {
                kept = true;
                // In a solid archive the next entry builds on this one's
                // data: it is decoded all the same, counted and its CRC
                // checked, but written nowhere, and the file stays as it
                // is even when the entry fails.
                if (EntriesBuildOnEachOther()) {
                    Sfx().OutputFile = PlatNoFile;
                    Sfx().OutputOpen = 1;
                    if (!Format()->ExtractEntry(entry)) Sfx().Failed = 1;
                    Sfx().OutputOpen = 0;
                }
                goto done;
            }
            if (answer != IdYes) {
                Sfx().Failed = 1;
                goto done;
            }
            PlatSetAttributes(path, PlatAttrNormal);
        }
        Sfx().OutputFile = PlatCreateFile(path, 0);
        if (Sfx().OutputFile == PlatNoFile) {
            // Elsewhere the driver's question follows; an archive whose
            // entries build on each other stops here, and the user must
            // learn why.
            if (EntriesBuildOnEachOther()) ShowError("Cannot write the file.");
            Sfx().Failed = 1;
            goto done;
        }
    }
    Sfx().OutputOpen = 1;
    if (!Format()->ExtractEntry(entry)) {
        Sfx().Failed = 1;
        PlatClose(Sfx().OutputFile);
    } else {
        // The time goes onto the open file; it is closed in any case.
        int timed = SetOutputFileTime(entry->DosDateTime);
        // The file has the archive attribute alone since it was created,
        // which is what most entries ask for.
        uint32_t attributes = entry->Attributes & 0x27;
        if (!PlatClose(Sfx().OutputFile) || !timed ||
            (attributes != 0x20 && !PlatSetAttributes(path, attributes))) {
            ShowError("Cannot write the file.");
            Sfx().Failed = 1;
        }
    }
    Sfx().OutputOpen = 0;
    if (Sfx().Failed) PlatDeleteFile(path);
    else written = 1;
done:
    Sfx().DoneBytes = AddBytes(before, entry->UnpackedSize);
    if (kept) UpdateProgress();
    return written;
}
