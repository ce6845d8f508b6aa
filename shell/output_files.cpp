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

int ExtractFile(char* path, const EntryInfo* entry) {
    int32_t before = Sfx().DoneBytes;
    int written = 0;
    bool kept = false;  // the answer No: the file stays as it is
    if (!MakeDirs(path, MakeParentsOnly)) goto done;
    {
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
                if (Format()->StopAfterFailure && Format()->StopAfterFailure()) {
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
    }
    Sfx().OutputFile = PlatCreateFile(path);
    if (Sfx().OutputFile == PlatNoFile) {
        Sfx().Failed = 1;
        goto done;
    }
    Sfx().OutputOpen = 1;
    if (!Format()->ExtractEntry(entry)) {
        Sfx().Failed = 1;
        PlatClose(Sfx().OutputFile);
    } else {
        // The time goes onto the open file; it is closed in any case.
        int timed = SetOutputFileTime(entry->DosDateTime);
        if (!PlatClose(Sfx().OutputFile) || !timed || !PlatSetAttributes(path, entry->Attributes & 0x27)) {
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
