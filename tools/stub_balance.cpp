// stub_balance: finishes a linked stub so that an archive can be appended
// to it directly, or balances a finished stub again after it was changed.
//
//   stub_balance [--rove] LINKED.exe [OUT.exe]
//   stub_balance --rebalance STUB.exe [OUT.exe]
//
// With --rove the four ASCII bytes "ROVE" are first written at file offset
// 28, in the reserved words of the MS-DOS header, which mark a rarsfx stub;
// they must be zero before (the linker leaves them so).  The stub is padded
// with zero bytes to a multiple of 512 bytes (an archive appended to it must
// start on such a boundary), and its StubBalanceWord, the first word of the
// .data section, which the link left at StubBalanceMarker, is set so that
// the XOR of all 32-bit little-endian words of the padded file is zero.
//
// --rebalance does the same for a stub that was balanced already and then
// changed (its resources edited, say): the balance word is found the same
// way, through the stub's section table, whatever value it holds now, and
// "ROVE" is left as it is.  A file with bytes after the end of its image,
// rounded up to 512 (an archive appended to it), is refused: the balance
// covers the stub alone.
//
// Without OUT the file is rewritten in place.  Exit status 0 on success; 1
// with a message on stderr for a usage error or when the file cannot be
// read or written, is no PE image, has no marker where the word belongs
// (for example because it was balanced already: use --rebalance), with
// --rove has offset 28 in use, or with --rebalance holds data after its
// image.  The PE checksum field, which the linker (or the tool that changed
// the stub) may have filled in and which no longer fits the changed file,
// is cleared (0 means "no checksum"; the loader checks it only for
// drivers).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/win32/stub_balance.h"
#include "tools/tool_files.h"
#include "tools/version.h"

namespace {

const size_t StubAlignment = 512;
const size_t RoveOffset = 28;
const char RoveMark[4] = {'R', 'O', 'V', 'E'};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

// The file offset of the PE header's checksum field (the image has been
// checked by DataSectionOffset).
size_t ChecksumOffset(const std::vector<uint8_t>& image) {
    return Le32(image, 0x3C) + 24 + 64;
}

// The file offset of the first byte of the .data section's raw data, or 0
// (with a message in error) when image is not a PE file with such a section.
// imageEnd receives the end of the last section's raw data.
size_t DataSectionOffset(const std::vector<uint8_t>& image, std::string& error, size_t* imageEnd) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') {
        error = "not an MZ executable";
        return 0;
    }
    size_t pe = Le32(image, 0x3C);
    if (pe + 24 + 68 > image.size() || memcmp(&image[pe], "PE\0\0", 4) != 0) {
        error = "no PE header";
        return 0;
    }
    size_t sections = Le16(image, pe + 6);
    size_t table = pe + 24 + Le16(image, pe + 20);
    size_t data = 0;
    *imageEnd = 0;
    for (size_t i = 0; i < sections; i++) {
        size_t s = table + 40 * i;
        if (s + 40 > image.size()) break;
        size_t rawSize = Le32(image, s + 16);
        size_t rawStart = Le32(image, s + 20);
        if (rawSize && rawStart + rawSize > *imageEnd) *imageEnd = rawStart + rawSize;
        if (data || memcmp(&image[s], ".data\0\0\0", 8) != 0) continue;
        if (rawSize < 4 || rawStart + 4 > image.size()) {
            error = ".data section has no initialised data";
            return 0;
        }
        data = rawStart;
    }
    if (!data) error = "no .data section";
    return data;
}

bool WriteWholeFile(const char* name, const std::vector<uint8_t>& data) {
    FILE* f = ToolOpen(name, "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

SFX_TOOL_MAIN

int ToolMain(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("stub_balance %s\n", SFX_VERSION) < 0;
    bool rove = argc > 1 && strcmp(argv[1], "--rove") == 0;
    bool rebalance = argc > 1 && strcmp(argv[1], "--rebalance") == 0;
    if (rove || rebalance) {
        argc--;
        argv++;
    }
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: stub_balance [--rove] LINKED.exe [OUT.exe]\n"
                        "       stub_balance --rebalance STUB.exe [OUT.exe]\n");
        return 1;
    }
    const char* in = argv[1];
    const char* out = argc == 3 ? argv[2] : argv[1];
    std::vector<uint8_t> image;
    if (!ReadWholeFile(in, image)) {
        fprintf(stderr, "stub_balance: cannot read %s\n", in);
        return 1;
    }
    std::string error;
    size_t imageEnd = 0;
    size_t word = DataSectionOffset(image, error, &imageEnd);
    if (word == 0) {
        fprintf(stderr, "stub_balance: %s: %s\n", in, error.c_str());
        return 1;
    }
    if (word % 4 != 0) {
        fprintf(stderr, "stub_balance: %s: .data starts at offset %zu, not on a word\n", in, word);
        return 1;
    }
    if (rebalance) {
        size_t stubEnd = (imageEnd + StubAlignment - 1) / StubAlignment * StubAlignment;
        if (image.size() > stubEnd) {
            fprintf(stderr,
                    "stub_balance: %s: %zu bytes follow the stub's image (which ends at offset %zu), such as an "
                    "appended archive; rebalance the stub alone\n",
                    in, image.size() - stubEnd, stubEnd);
            return 1;
        }
    } else if (Le32(image, word) != StubBalanceMarker) {
        fprintf(stderr,
                "stub_balance: %s: the first word of .data is not the balance marker "
                "(already balanced: use --rebalance; or StubBalanceWord is not first in .data)\n",
                in);
        return 1;
    }

    // The mark goes in before the balance word is computed, which then
    // covers it.
    if (rove) {
        if (Le32(image, RoveOffset) != 0) {
            fprintf(stderr, "stub_balance: %s: offset %zu of the MS-DOS header is not zero\n", in, RoveOffset);
            return 1;
        }
        memcpy(&image[RoveOffset], RoveMark, sizeof RoveMark);
    }

    image.resize((image.size() + StubAlignment - 1) / StubAlignment * StubAlignment, 0);
    Put32(image, ChecksumOffset(image), 0);
    Put32(image, word, 0);
    uint32_t x = 0;
    for (size_t i = 0; i < image.size(); i += 4) x ^= Le32(image, i);
    Put32(image, word, x);

    if (!WriteWholeFile(out, image)) {
        fprintf(stderr, "stub_balance: cannot write %s\n", out);
        return 1;
    }
    return 0;
}
