// The rules of output names and paths: each component of a stored path
// made a file name the system takes as such, under the target directory.
#include "shell/output_names.h"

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
    int32_t size = Sfx().TargetDirLen + length + 8;
    for (int32_t i = 0; i < length; i++)
        if (stored[i] == '/') size += 7;
    char* path = (char*)Alloc(size);
    if (!path) return 0;
    CopyBytes(path, Sfx().TargetDir, Sfx().TargetDirLen);
    int32_t at = Sfx().TargetDirLen;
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

int32_t LastSeparator(const char* path, int32_t end) {
    int32_t last = -1;
    for (int32_t i = 0; i < end; i++) {
        if (path[i] == '\\') last = i;
        else if (PlatIsLeadByte((uint8_t)path[i])) i++;
    }
    return last;
}
