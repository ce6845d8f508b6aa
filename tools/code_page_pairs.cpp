#include "tools/code_page.h"

// Windows' OEM code pages with the ANSI code page of the same locales.
static const int CodePagePairs[][2] = {
    {437, 1252}, {737, 1253}, {775, 1257}, {850, 1252}, {852, 1250}, {855, 1251}, {857, 1254},
    {858, 1252}, {862, 1255}, {866, 1251}, {874, 874},   {932, 932},
};

int AnsiCodePageOf(int oem) {
    for (const int* pair : CodePagePairs)
        if (pair[0] == oem) return pair[1];
    return 0;
}
