// Code-page conversion on Linux, through the C library's iconv.
#include <errno.h>
#include <iconv.h>

#include <string>

#include "tools/code_page.h"

// The C library's name of a Windows code page.
static std::string IconvName(int cp) {
    if (cp == 737 || cp == 775 || cp == 874 || cp == 932 || cp >= 1250) return "CP" + std::to_string(cp);
    return "IBM" + std::to_string(cp);
}

// Converts text from code page from to code page to, every character
// exactly; false when one has no form there (or from/to are unknown).
static bool Convert(const std::string& text, const std::string& from, const std::string& to, std::string& out) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == (iconv_t)-1) return false;
    out.clear();
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    bool ok = true;
    while (ok && inLeft > 0) {
        char buf[256];
        char* o = buf;
        size_t oLeft = sizeof buf;
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, (size_t)(o - buf));
        if (r == (size_t)-1 && errno != E2BIG) ok = false;
        // iconv counts characters it replaced without an exact form.
        if (r != (size_t)-1 && r > 0) ok = false;
    }
    iconv_close(cd);
    return ok;
}

bool ToOemName(const std::string& utf8, int oem, std::string& bytes) {
    int ansi = AnsiCodePageOf(oem);
    std::string check;
    return ansi && Convert(utf8, "UTF-8", IconvName(oem), bytes) && Convert(utf8, "UTF-8", IconvName(ansi), check);
}

std::string OemToAnsiTableOf(int oem) {
    std::string table(256, '\0');
    int ansi = AnsiCodePageOf(oem);
    for (int b = 0; b < 256; b++) {
        std::string ch(1, (char)b), wide, out;
        table[(size_t)b] = (char)b;
        if (b >= 0x80 && ansi && ansi != oem && Convert(ch, IconvName(oem), "UTF-8", wide) &&
            Convert(wide, "UTF-8", IconvName(ansi), out) && out.size() == 1)
            table[(size_t)b] = out[0];
    }
    return table;
}
