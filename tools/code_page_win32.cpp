// Code-page conversion on Windows, through the system's own tables.
#include <windows.h>

#include <string>

#include "tools/code_page.h"

// The bytes of the wide text in code page cp, every character exactly;
// false when one has no form there.
static bool FromWide(const std::wstring& wide, int cp, std::string& out) {
    out.clear();
    if (wide.empty()) return true;
    BOOL defaulted = FALSE;
    DWORD flags = cp == 932 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte((UINT)cp, flags, wide.data(), (int)wide.size(), 0, 0, 0, &defaulted);
    if (n <= 0 || defaulted) return false;
    out.assign((size_t)n, '\0');
    WideCharToMultiByte((UINT)cp, flags, wide.data(), (int)wide.size(), &out[0], n, 0, &defaulted);
    if (defaulted) return false;
    // No best fit: the bytes must give back the same characters.
    int m = MultiByteToWideChar((UINT)cp, 0, out.data(), (int)out.size(), 0, 0);
    std::wstring back((size_t)(m > 0 ? m : 0), L'\0');
    if (m > 0) MultiByteToWideChar((UINT)cp, 0, out.data(), (int)out.size(), &back[0], m);
    return back == wide;
}

bool ToOemName(const std::string& utf8, int oem, std::string& bytes) {
    int ansi = AnsiCodePageOf(oem);
    if (!ansi || !IsValidCodePage((UINT)oem) || !IsValidCodePage((UINT)ansi)) return false;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), 0, 0);
    if (n <= 0 && !utf8.empty()) return false;
    std::wstring wide((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), &wide[0], n);
    std::string check;
    return FromWide(wide, oem, bytes) && FromWide(wide, ansi, check);
}

std::string OemToAnsiTableOf(int oem) {
    std::string table(256, '\0');
    int ansi = AnsiCodePageOf(oem);
    for (int b = 0; b < 256; b++) {
        table[(size_t)b] = (char)b;
        if (b < 0x80 || !ansi || ansi == oem) continue;
        char c = (char)b;
        wchar_t w;
        std::string out;
        if (MultiByteToWideChar((UINT)oem, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) == 1 &&
            FromWide(std::wstring(1, w), ansi, out) && out.size() == 1)
            table[(size_t)b] = out[0];
    }
    return table;
}
