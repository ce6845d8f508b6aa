// Output paths under the target directory, directories, and the life of one
// output file: the replace question, creation, extraction, attributes, and
// deletion after a failure.
#include "shell/output_files.h"

#include "shell/abort.h"
#include "shell/sfx_format.h"
#include "shell/progress.h"

void OutputWrite(const void* bytes, int32_t count) {
    int32_t done = 0;
    if (!PlatWrite(Sfx.OutputFile, bytes, count, &done) || done != count) RaiseAbort(AbortWriteFailed);
}

bool IsValidNameChar(uint8_t c) {
    if (c < 0x20) return false;
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return false;
    default:
        return true;
    }
}

static uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? (uint8_t)(c - 32) : c; }

// True when name[0, length) names a DOS device (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9), with or without an extension, in any letter case.  Writing such a
// name opens the device instead of a file, and on Windows 95 and 98 a path
// such as con\con brings the system down.
static bool IsDeviceName(const char* name, int32_t length) {
    int32_t n = 0;
    while (n < length && name[n] != '.') n++;
    while (n > 0 && name[n - 1] == ' ') n--;
    if (n != 3 && n != 4) return false;
    uint8_t a = Upper(name[0]), b = Upper(name[1]), c = Upper(name[2]);
    if (n == 3)
        return (a == 'C' && b == 'O' && c == 'N') || (a == 'P' && b == 'R' && c == 'N') ||
               (a == 'A' && b == 'U' && c == 'X') || (a == 'N' && b == 'U' && c == 'L');
    uint8_t d = (uint8_t)name[3];
    return ((a == 'C' && b == 'O' && c == 'M') || (a == 'L' && b == 'P' && c == 'T')) && d >= '1' && d <= '9';
}

int32_t SanitizeComponent(const uint8_t* source, int32_t length, char* dest, bool convert) {
    CopyBytes(dest, source, length);
    if (convert && length > 0) PlatOemToAnsi(dest, (uint32_t)length);
    for (int32_t i = 0; i < length; i++)
        if (!IsValidNameChar((uint8_t)dest[i])) dest[i] = '_';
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
    // TargetDir, each component at least 6 characters plus room for a device
    // name's '_', the separators, the NUL.  Stored names are at most 64 KiB,
    // so the sum stays far inside 32 bits.
    int32_t size = Sfx.TargetDirLen + 1;
    int32_t start = 0;
    for (int32_t i = 0; i <= length; i++) {
        if (i == length || stored[i] == '/') {
            int32_t n = i - start;
            size += (n > 6 ? n : 6) + 1 + (i < length ? 1 : 0);
            start = i + 1;
        }
    }
    char* path = (char*)Alloc(size);
    if (!path) return 0;
    CopyBytes(path, Sfx.TargetDir, Sfx.TargetDirLen);
    int32_t at = Sfx.TargetDirLen;
    start = 0;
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

// Recursion depth is bounded by the number of backslashes in a path of at
// most a few hundred characters (output paths are built by BuildOutputPath).
int MakeDirs(char* path, bool parentsOnly, bool probeOnly) {
    if (!parentsOnly && PlatSetCurrentDirectory(path)) return 1;
    int32_t i = StrLen(path) - 1;
    while (i >= 0 && path[i] != '\\') i--;
    if (i > 2 || (i >= 0 && probeOnly)) {
        path[i] = 0;
        MakeDirs(path, false, probeOnly);
        path[i] = '\\';
        if (Sfx.Failed) return 0;
    }
    if (probeOnly || parentsOnly) return 1;
    if (PlatCreateDirectory(path)) return 1;
    ShowError("Cannot create the directory.");
    Sfx.Failed = 1;
    return 0;
}

int SetOutputFileTime(uint32_t dosDateTime) {
    PlatFileTime local, utc;
    if (!PlatDosDateTimeToFileTime((uint16_t)(dosDateTime >> 16), (uint16_t)dosDateTime, &local) ||
        !PlatLocalFileTimeToFileTime(&local, &utc))
        return 1;
    return PlatSetLastWriteTime(Sfx.OutputFile, &utc);
}

void ExtractFile(char* path, const EntryInfo* entry) {
    int32_t before = Sfx.DoneBytes;
    if (!MakeDirs(path, true, false)) goto done;
    {
        uint32_t a = PlatGetAttributes(path);
        if (a != PlatInvalidAttributes && !(a & PlatAttrDirectory)) {
            int32_t len = StrLen(path);
            char* question = (char*)Alloc(len + 100);
            int answer = IdCancelAnswer;
            if (question) {
                static const char Head[] = "Do you want to replace the file\n";
                static const char Attr[] = "\nThe R, S or H attribute is set!";
                int32_t at = 0;
                CopyBytes(question, Head, sizeof Head - 1);
                at += sizeof Head - 1;
                CopyBytes(question + at, path, len);
                at += len;
                question[at++] = '?';
                if (a & 0x07) {
                    CopyBytes(question + at, Attr, sizeof Attr - 1);
                    at += sizeof Attr - 1;
                }
                question[at] = 0;
                answer = PlatMessageBox(question, "Warning", MbYesNoCancel | MbIconQuestion);
                Free(question);
            }
            if (answer == IdNo) {
                Sfx.DoneBytes = AddBytes(Sfx.DoneBytes, entry->UnpackedSize);
                UpdateProgress();
                return;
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
    } else if (!PlatClose(Sfx.OutputFile) || !PlatSetAttributes(path, entry->Attributes & 0x27)) {
        ShowError("Cannot write the file.");
        Sfx.Failed = 1;
    }
    Sfx.OutputOpen = 0;
    if (Sfx.Failed) PlatDeleteFile(path);
done:
    Sfx.DoneBytes = AddBytes(before, entry->UnpackedSize);
}
