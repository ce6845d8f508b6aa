// mksfx: joins a stub and an LHA archive into a self-extracting program,
// after checking that the result will work.
//
//   mksfx STUB.exe ARCHIVE.lzh OUT.exe
//
// The joined file is checked with the stub's own code (the host build of
// the locator and the header reader), so it is judged exactly as the stub
// will judge it when it runs.
//
// Errors (OUT is not left behind, exit status 1):
//   - the stub is not balanced: its size is not a multiple of 512 or the
//     XOR of its 32-bit little-endian words is not zero (run stub_balance);
//   - the archive would start beyond offset 65,536, where the stub no longer
//     looks for it (the stub is too large);
//   - the stub's locator does not find the archive where it was put, or
//     gives up with one of its messages;
//   - an entry header is damaged (the stub would stop there).
// Warnings (the program is written, exit status 0): every entry whose method
// the stub refuses with "Version not supported.", named with its method.
// A first entry named "!" is reported as hidden: the stub skips it.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lha/crc16.h"
#include "lha/lha_header.h"
#include "platform/host/host_ui.h"
#include "shell/archive_input.h"
#include "shell/sfx_state.h"
#include "tools/tool_files.h"

namespace {

const size_t StubAlignment = 512;
const size_t LastArchiveStart = 65536;

// The methods the stub extracts; "lhd" entries are directories.
const char* const SupportedMethods[] = {"lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5", "lz4", "lhd"};

struct Entry {
    std::string Method;  // the three letters between the dashes
    std::string Path;    // directory part and name part as stored
};

uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool Supported(const std::string& method) {
    for (const char* m : SupportedMethods)
        if (method == m) return true;
    return false;
}

// The messages the stub's code showed since the last HostReset, joined.
std::string ShownMessages(void) {
    std::string s;
    for (const HostMessageBox& box : Host.Shown) s += (s.empty() ? "\"" : "; \"") + box.Text + "\"";
    return s.empty() ? "no message" : s;
}

// True when the header at offset at is an entry named "!" whose packed
// data ends at end: the hidden first entry the locator skips.
bool HiddenEntryBetween(int32_t at, int32_t end) {
    ArchiveEmpty();
    EntryInfo e;
    return ArchiveSeek(at, 0) && ReadLhaHeader(&e) == HeaderOk && e.NameLen == 1 && e.NamePart[0] == '!' &&
           (int64_t)at + e.HeaderSize + e.PackedSize == end;
}

// Runs the stub's locator and header reader over the joined file, as the
// stub's first pass does; the archive was put at offset placed.  Returns the
// offset where the stub's archive begins (placed, or the byte after a hidden
// first entry) with the entries in entries, or -1 with a message in error.
int64_t WalkAsTheStub(const char* joined, int32_t placed, std::vector<Entry>& entries, std::string& error) {
    char real[PATH_MAX];
    HostReset();
    if (!realpath(joined, real) || !ArchiveOpen(HostToWindows(real).c_str())) {
        error = "cannot open the joined file";
        return -1;
    }
    MakeCrc16Table();
    int64_t start = -1;
    if (!Sfx.Failed) start = FindLhaArchive();
    if (Sfx.Failed) {
        error = "the stub's archive search fails: " + ShownMessages();
        ArchiveClose();
        return -1;
    }
    if (start != placed && !(start > placed && HiddenEntryBetween(placed, (int32_t)start))) {
        error = "the stub takes offset " + std::to_string(start) + " for the archive's start, not " +
                std::to_string(placed);
        ArchiveClose();
        return -1;
    }
    ArchiveEmpty();
    ArchiveSeek((int32_t)start, 0);
    for (;;) {
        int32_t at = ArchiveInput.Cursor;
        EntryInfo e;
        HeaderOutcome outcome = ReadLhaHeader(&e);
        if (outcome == EndOfArchive) break;
        if (outcome == HeaderDamaged) {
            error = "the entry header at offset " + std::to_string(at) + " is damaged" +
                    (Sfx.Failed ? " (" + ShownMessages() + ")" : "");
            ArchiveClose();
            return -1;
        }
        Entry entry;
        entry.Method.assign((const char*)e.Method, 3);
        entry.Path.assign((const char*)e.DirPart, e.DirLen);
        entry.Path.append((const char*)e.NamePart, e.NameLen);
        entries.push_back(entry);
        if (!ArchiveSeek(e.PackedSize, 1) || ArchiveInput.Cursor > ArchiveInput.FileSize) {
            error = "the packed data of " + entry.Path + " runs past the end of the file";
            ArchiveClose();
            return -1;
        }
    }
    ArchiveClose();
    return start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: mksfx STUB.exe ARCHIVE.lzh OUT.exe\n");
        return 1;
    }
    const char* stubName = argv[1];
    const char* archiveName = argv[2];
    const char* outName = argv[3];
    std::vector<uint8_t> stub, archive;
    if (!ReadWholeFile(stubName, stub)) {
        fprintf(stderr, "mksfx: cannot read %s\n", stubName);
        return 1;
    }
    if (!ReadWholeFile(archiveName, archive)) {
        fprintf(stderr, "mksfx: cannot read %s\n", archiveName);
        return 1;
    }

    // The stub's own properties first: their messages say what to do.
    int errors = 0;
    if (stub.size() == 0 || stub.size() % StubAlignment != 0) {
        fprintf(stderr, "mksfx: error: %s: size %zu is not a multiple of %zu (run stub_balance)\n", stubName,
                stub.size(), StubAlignment);
        errors++;
    } else {
        uint32_t x = 0;
        for (size_t i = 0; i < stub.size(); i += 4) x ^= Le32(&stub[i]);
        if (x != 0) {
            fprintf(stderr, "mksfx: error: %s: the stub is not balanced (XOR of its words 0x%08x; run stub_balance)\n",
                    stubName, x);
            errors++;
        }
    }
    if (stub.size() > LastArchiveStart) {
        fprintf(stderr, "mksfx: error: %s: the archive would start at offset %zu; the stub looks for it only up to %zu\n",
                stubName, stub.size(), LastArchiveStart);
        errors++;
    }
    if (errors) return 1;

    FILE* f = fopen(outName, "wb");
    bool ok = f && fwrite(stub.data(), 1, stub.size(), f) == stub.size() &&
              (archive.empty() || fwrite(archive.data(), 1, archive.size(), f) == archive.size());
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "mksfx: cannot write %s\n", outName);
        remove(outName);
        return 1;
    }

    std::vector<Entry> entries;
    std::string error;
    int64_t start = WalkAsTheStub(outName, (int32_t)stub.size(), entries, error);
    if (start < 0) {
        fprintf(stderr, "mksfx: error: %s: %s\n", archiveName, error.c_str());
        remove(outName);
        return 1;
    }
    if (start > (int64_t)stub.size()) printf("mksfx: the first entry \"!\" is hidden: the stub skips it\n");

    size_t refused = 0;
    for (const Entry& e : entries) {
        if (Supported(e.Method)) continue;
        fprintf(stderr, "mksfx: warning: %s: entry %s (-%s-) will be refused: the stub does not extract -%s-\n",
                archiveName, e.Path.c_str(), e.Method.c_str(), e.Method.c_str());
        refused++;
    }
    printf("mksfx: %s: %zu entries (%zu refused), archive at offset %zu\n", outName, entries.size(), refused,
           stub.size());
    return 0;
}
