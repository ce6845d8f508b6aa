// Whole-file reading for the build-side tools.
#ifndef SFX_TOOL_FILES_H
#define SFX_TOOL_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

// Appends the bytes of the file name to out; false when it cannot be read.
static inline bool ReadWholeFile(const char* name, std::vector<uint8_t>& out) {
    FILE* f = fopen(name, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

#endif
