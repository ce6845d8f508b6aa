// Output paths under the target directory, directories, and the life of one
// output file: the replace question, creation, extraction, attributes, and
// deletion after a failure.
#include "shell/output_files.h"

#include "shell/abort.h"
#include "shell/sfx_format.h"
#include "shell/progress.h"

void OutputWrite(const void* bytes, int32_t count) {
    // No file is open while a kept entry of a solid archive is decoded for
    // the stream alone (ExtractFile): its bytes go nowhere.  A format whose
    // entries stand alone never comes here without a file.
    if (Format->StopAfterFailure && Sfx.OutputFile == PlatNoFile) return;
    int32_t done = 0;
    if (!PlatWrite(Sfx.OutputFile, bytes, count, &done) || done != count) RaiseAbort(AbortWriteFailed);
}

bool IsValidNameChar(uint8_t c) {
    // The characters of 0x20-0x3F a name must not hold, by bit: '"', '*',
    // '/', ':', '<', '>' and '?'.
    const uint32_t Reserved = 1u << ('"' - 0x20) | 1u << ('*' - 0x20) | 1u << ('/' - 0x20) | 1u << (':' - 0x20) |
                              1u << ('<' - 0x20) | 1u << ('>' - 0x20) | 1u << ('?' - 0x20);
    if (c < 0x40) return c >= 0x20 && !(Reserved >> (c - 0x20) & 1);
    return c != '\\' && c != '|';
}

static uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }

// The device names a file name must not have, in upper case: opening one
// opens the device instead of a file, and on Windows 95 and 98 a path such
// as con\con brings the system down.  COM and LPT count with a digit 0-9 or
// the superscripts 1, 2 and 3 of the ANSI code page (0xB9, 0xB2, 0xB3, which
// OEM bytes such as 0xFD convert to), as later Windows reserves those too:
// a '#' in a name stands for any of those digits.  The names follow one
// another, each with its NUL; an empty name ends them.
static const char DeviceNames[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0CLOCK$\0COM#\0LPT#\0";

static bool IsPortDigit(uint8_t d) { return (uint8_t)(d - '0') < 10 || d == 0xB9 || (uint8_t)(d - 0xB2) < 2; }

// True when name[0, length) names a device, with or without an extension,
// in any letter case, spaces before the extension ignored.
static bool IsDeviceName(const char* name, int32_t length) {
    int32_t n = 0;
    while (n < length && name[n] != '.') n++;
    while (n > 0 && name[n - 1] == ' ') n--;
    for (const char* device = DeviceNames; *device; device++) {
        int32_t i = 0;
        for (; i < n && device[i]; i++) {
            uint8_t c = Upper((uint8_t)name[i]);
            if (device[i] == '#' ? !IsPortDigit(c) : c != (uint8_t)device[i]) break;
        }
        if (i == n && !device[i]) return true;
        while (*device) device++;
    }
    return false;
}

// A byte that follows a lead byte as the second half of its character in
// every double-byte code page of Windows; the bytes below 0x40 (among them
// the dot, the space and all separators but '\') never do.
static bool CanFollowLeadByte(uint8_t c) { return c >= 0x40 && c != 0x7F && c != 0xFF; }

// Out of line: inlined into BuildOutputPath's loop, its locals would live on
// the stack.
__attribute__((noinline)) int32_t SanitizeComponent(const uint8_t* source, int32_t length, char* dest, bool convert) {
    CopyBytes(dest, source, length);
    if (convert && length > 0) PlatOemToAnsi(dest, (uint32_t)length);
    // The system reads the name character by character of the ANSI code
    // page.  A whole double-byte character stays as it is, also one whose
    // second byte is '\' or '|': the system does not take that byte for
    // one.  A lead byte without its second byte would be dropped or changed
    // on the way to the system's wide form (so that "..", NUL or a trailing
    // dot could appear after the checks below), so it is replaced, as is
    // every invalid character; the checks then see the name as the system
    // will.
    for (int32_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)dest[i];
        if (PlatIsLeadByte(c)) {
            if (i + 1 < length && CanFollowLeadByte((uint8_t)dest[i + 1])) {
                i++;
                continue;
            }
        } else if (IsValidNameChar(c)) {
            continue;
        }
        dest[i] = '_';
    }
    while (length > 0 && (dest[length - 1] == ' ' || dest[length - 1] == '.')) length--;
    if (length == 0) {
        CopyBytes(dest, "NONAME", 6);
        return 6;
    }
    if (IsDeviceName(dest, length)) {
        for (int32_t i = length; i > 0; i--) dest[i] = dest[i - 1];
        dest[0] = '_';
        length++;
    }
    return length;
}

char* BuildOutputPath(const uint8_t* stored, int32_t length, bool convert) {
    if (length > 0 && stored[length - 1] == '/') length--;
    // TargetDir, then for each of the k components of n characters at most
    // max(n, 6) + 1 (NONAME, or a device name's '_'), k - 1 separators and
    // the NUL: with max(n, 6) <= n + 6 and the n adding up to length - (k - 1),
    // TargetDirLen + length + 7 k + 1 in all.  Stored names are at most
    // 64 KiB, so the sum stays far inside 32 bits.
    int32_t size = Sfx.TargetDirLen + length + 8;
    for (int32_t i = 0; i < length; i++)
        if (stored[i] == '/') size += 7;
    char* path = (char*)Alloc(size);
    if (!path) return 0;
    CopyBytes(path, Sfx.TargetDir, Sfx.TargetDirLen);
    int32_t at = Sfx.TargetDirLen;
    int32_t start = 0;
    for (int32_t i = 0; i <= length; i++) {
        if (i == length || stored[i] == '/') {
            at += SanitizeComponent(stored + start, i - start, path + at, convert);
            if (i < length) path[at++] = '\\';
            start = i + 1;
        }
    }
    path[at] = 0;
    return path;
}

// Shows "Cannot create the directory." and sets Failed; returns 0.  Out of
// line: both of its callers would hold a copy.
__attribute__((noinline)) static int CannotCreate(void) {
    ShowError("Cannot create the directory.");
    Sfx.Failed = 1;
    return 0;
}

int32_t LastSeparator(const char* path, int32_t end) {
    int32_t last = -1;
    for (int32_t i = 0; i < end; i++) {
        if (path[i] == '\\') last = i;
        else if (PlatIsLeadByte((uint8_t)path[i])) i++;
    }
    return last;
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
        if (Sfx.Failed) return 0;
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
    return PlatSetLastWriteTime(Sfx.OutputFile, &utc);
}

int ExtractFile(char* path, const EntryInfo* entry) {
    int32_t before = Sfx.DoneBytes;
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
                if (Format->StopAfterFailure && Format->StopAfterFailure()) {
                    Sfx.OutputFile = PlatNoFile;
                    Sfx.OutputOpen = 1;
                    if (!Format->ExtractEntry(entry)) Sfx.Failed = 1;
                    Sfx.OutputOpen = 0;
                }
                goto done;
            }
            if (answer != IdYes) {
                Sfx.Failed = 1;
                goto done;
            }
            PlatSetAttributes(path, PlatAttrNormal);
        }
    }
    Sfx.OutputFile = PlatCreateFile(path);
    if (Sfx.OutputFile == PlatNoFile) {
        Sfx.Failed = 1;
        goto done;
    }
    Sfx.OutputOpen = 1;
    if (!Format->ExtractEntry(entry)) {
        Sfx.Failed = 1;
        PlatClose(Sfx.OutputFile);
    } else {
        // The time goes onto the open file; it is closed in any case.
        int timed = SetOutputFileTime(entry->DosDateTime);
        if (!PlatClose(Sfx.OutputFile) || !timed || !PlatSetAttributes(path, entry->Attributes & 0x27)) {
            ShowError("Cannot write the file.");
            Sfx.Failed = 1;
        }
    }
    Sfx.OutputOpen = 0;
    if (Sfx.Failed) PlatDeleteFile(path);
    else written = 1;
done:
    Sfx.DoneBytes = AddBytes(before, entry->UnpackedSize);
    if (kept) UpdateProgress();
    return written;
}
