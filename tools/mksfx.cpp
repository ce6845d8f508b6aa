// mksfx: joins a stub and an archive into a self-extracting program, after
// checking that the result will work.
//
//   mksfx STUB.exe ARCHIVE OUT.exe
//
// The archive decides the format: a RAR marker before any LHA header makes
// it a RAR archive, which needs a RAR stub (one that carries "ROVE" at
// offset 28 of its MS-DOS header); anything else is taken for an LHA
// archive, which needs a stub without that mark.  The joined file is
// checked with the stub's own code (the host build of the locator and the
// header reader of that format), so it is judged exactly as the stub will
// judge it when it runs.
//
// Errors (OUT is not left behind, exit status 1):
//   - the stub is not balanced: its size is not a multiple of 512 or the
//     XOR of its 32-bit little-endian words is not zero (run stub_balance);
//   - stub and archive are of different formats;
//   - LHA: the archive would start beyond offset 65,536, where the stub no
//     longer looks for it (the stub is too large);
//   - RAR: the stub holds the RAR marker itself, or the archive's marker
//     would not start at a multiple of 4 in the joined file;
//   - the stub's locator does not find the archive where it was put, or
//     gives up with one of its messages;
//   - an entry header is damaged, or an entry's packed data runs past the
//     end of the file (the stub would stop there).
// Warnings (the program is written, exit status 0): every entry the stub
// will refuse, named with the reason.  LHA: a method the stub does not
// extract.  RAR, in the order the stub checks: encrypted (HEAD_FLAGS
// 0x0004), continued from or in another volume (0x0001, 0x0002), UNP_VER
// other than 15 and 20 or METHOD outside '0'..'5'; directory entries are
// only created, never refused.  A RAR main header with the volume flag
// (0x0001) is reported too: the stub extracts that one volume alone.
// An LHA first entry named "!" is reported as hidden: the stub skips it.
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "lha/crc16.h"
#include "lha/lha_header.h"
#include "platform/host/host_ui.h"
#include "rar/crc32.h"
#include "rar/rar_blocks.h"
#include "shell/archive_input.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"
#include "tools/tool_files.h"

namespace {

const size_t StubAlignment = 512;
const size_t LastArchiveStart = 65536;
const size_t RoveOffset = 28;
const uint8_t RealRarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// The LHA methods the stub extracts; "lhd" entries are directories.
const char* const SupportedMethods[] = {"lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5", "lz4", "lhd"};

// RAR HEAD_FLAGS bits the stub's entry extraction refuses, and the main
// header's volume flag.
enum { RarSplitBefore = 0x0001, RarSplitAfter = 0x0002, RarEncrypted = 0x0004, RarVolume = 0x0001 };

struct Entry {
    std::string Path;     // LHA: directory part and name part; RAR: the name; as stored
    std::string Refusal;  // why the stub refuses the entry; empty when it does not
};

uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool Supported(const std::string& method) {
    for (const char* m : SupportedMethods)
        if (method == m) return true;
    return false;
}

// True when data carries the RAR stub's mark, "ROVE" in the reserved words
// of an MS-DOS header.
bool IsRarStub(const std::vector<uint8_t>& data) {
    return data.size() >= RoveOffset + 4 && data[0] == 'M' && data[1] == 'Z' &&
           memcmp(&data[RoveOffset], "ROVE", 4) == 0;
}

// The offset of the first RAR marker in data, or -1.
int64_t FindRarMarker(const std::vector<uint8_t>& data) {
    for (size_t i = 0; i + sizeof RealRarMarker <= data.size(); i++)
        if (memcmp(&data[i], RealRarMarker, sizeof RealRarMarker) == 0) return (int64_t)i;
    return -1;
}

// The messages the stub's code showed since the last HostReset, joined.
std::string ShownMessages(void) {
    std::string s;
    for (const HostMessageBox& box : Host.Shown) s += (s.empty() ? "\"" : "; \"") + box.Text + "\"";
    return s.empty() ? "no message" : s;
}

// Opens the joined file as the stub opens its own file, after a fresh
// HostReset; false with a message in error.
bool OpenAsTheStub(const char* joined, std::string& error) {
    char real[PATH_MAX];
    HostReset();
    if (!realpath(joined, real) || !ArchiveOpen(HostToWindows(real).c_str())) {
        error = "cannot open the joined file";
        return false;
    }
    return true;
}

// Closes the joined file and passes result on.
int64_t CloseWith(int64_t result) {
    ArchiveClose();
    return result;
}

// True when the header at offset at is an entry named "!" whose packed
// data ends at end: the hidden first entry the locator skips.
bool HiddenEntryBetween(int32_t at, int32_t end) {
    ArchiveEmpty();
    EntryInfo e;
    return ArchiveSeek(at, 0) && ReadLhaHeader(&e) == HeaderOk && e.NameLen == 1 && e.NamePart[0] == '!' &&
           (int64_t)at + e.HeaderSize + e.PackedSize == end;
}

// Runs the stub's LHA locator and header reader over the joined file, as
// the stub's first pass does; the archive was put at offset placed.
// Returns the offset where the stub's archive begins (placed, or the byte
// after a hidden first entry) with the entries in entries, or -1 with a
// message in error.
int64_t WalkLhaAsTheStub(const char* joined, int32_t placed, std::vector<Entry>& entries, std::string& error) {
    if (!OpenAsTheStub(joined, error)) return -1;
    MakeCrc16Table();
    int64_t start = -1;
    if (!Sfx.Failed) start = FindLhaArchive();
    if (Sfx.Failed) {
        error = "the stub's archive search fails: " + ShownMessages();
        return CloseWith(-1);
    }
    if (start != placed && !(start > placed && HiddenEntryBetween(placed, (int32_t)start))) {
        error = "the stub takes offset " + std::to_string(start) + " for the archive's start, not " +
                std::to_string(placed);
        return CloseWith(-1);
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
            return CloseWith(-1);
        }
        Entry entry;
        std::string method((const char*)e.Method, 3);
        entry.Path.assign((const char*)e.DirPart, e.DirLen);
        entry.Path.append((const char*)e.NamePart, e.NameLen);
        if (!Supported(method))
            entry.Refusal = "(-" + method + "-) will be refused: the stub does not extract -" + method + "-";
        entries.push_back(entry);
        if (!ArchiveSeek(e.PackedSize, 1) || ArchiveInput.Cursor > ArchiveInput.FileSize) {
            error = "the packed data of " + entry.Path + " runs past the end of the file";
            return CloseWith(-1);
        }
    }
    return CloseWith(start);
}

// A METHOD byte for a message: the digit as 'n', anything else in hex.
std::string MethodText(uint8_t method) {
    char s[8];
    snprintf(s, sizeof s, method >= 0x20 && method < 0x7F ? "'%c'" : "0x%02x", method);
    return s;
}

// Why the stub's entry extraction refuses the file block header, in the
// order it checks, with the message it shows; empty when it does not.
std::string RarRefusal(const RarFileHeader header) {
    uint32_t flags = RarLe16(header + RarHeadFlags);
    if (flags & RarEncrypted)
        return "will be refused: encrypted (HEAD_FLAGS has 0x0004); the stub shows \"The file is encrypted.\"";
    if (flags & (RarSplitBefore | RarSplitAfter)) {
        std::string why;
        if (flags & RarSplitBefore) why = "continued from a previous volume (HEAD_FLAGS has 0x0001)";
        if (flags & RarSplitAfter)
            why += (why.empty() ? "" : " and ") + std::string("continued in the next volume (HEAD_FLAGS has 0x0002)");
        return "will be refused: " + why + "; the stub shows \"The file is only partly in this archive.\"";
    }
    uint8_t version = header[RarUnpVer], method = header[RarMethod];
    std::string why;
    if (version != 15 && version != 20)
        why = "UNP_VER " + std::to_string(version) + " (the stub extracts 15 and 20)";
    if (method < '0' || method > '5')
        why += (why.empty() ? "" : " and ") + std::string("METHOD ") + MethodText(method) +
               " (the stub extracts '0' to '5')";
    if (!why.empty()) return "will be refused: " + why + "; the stub shows \"Version not supported.\"";
    return "";
}

// Runs the stub's RAR locator and block walk over the joined file, as the
// stub's first pass does, reading and checking every file block's name as
// its second pass does; the marker was put at offset placed.  Returns the
// offset of the first block after the main header with the entries in
// entries and the main header's HEAD_FLAGS in mainFlags, or -1 with a
// message in error.
int64_t WalkRarAsTheStub(const char* joined, int32_t placed, std::vector<Entry>& entries, uint16_t* mainFlags,
                         std::string& error) {
    if (!OpenAsTheStub(joined, error)) return -1;
    CompleteRarMarker();
    MakeCrc32Table();
    int32_t start = -1;
    if (!Sfx.Failed) start = LocateRarArchive();
    if (Sfx.Failed) {
        error = "the stub's archive search fails: " + ShownMessages();
        return CloseWith(-1);
    }
    // The locator stops at the first marker; it must be the archive's own.
    uint8_t main[13];
    ArchiveEmpty();
    if (!ArchiveSeek(placed + 7, 0) || !ArchiveRead(main, sizeof main) ||
        start != (int64_t)placed + 7 + (int32_t)RarLe16(main + 5)) {
        error = "the stub takes offset " + std::to_string(start) +
                " for the first block, not the one after the main header at " + std::to_string(placed + 7);
        return CloseWith(-1);
    }
    *mainFlags = ArchiveFlags;
    ArchiveEmpty();
    ArchiveSeek(start, 0);
    int32_t position = start;
    for (;;) {
        RarFileHeader h;
        int32_t at = ReadRarFileHeader(h, position);
        if (at == -2) break;
        if (at < 0) {
            error = "the block at offset " + std::to_string(position) + " is damaged (" + ShownMessages() + ")";
            return CloseWith(-1);
        }
        uint8_t* name = ReadRarEntryName(h);
        if (!name) {
            error = "the file header at offset " + std::to_string(at) + " is damaged (" + ShownMessages() + ")";
            return CloseWith(-1);
        }
        Entry entry;
        entry.Path.assign((const char*)name, RarLe16(h + RarNameSize));
        Free(name);
        int32_t packed = (int32_t)RarLe32(h + RarPackSize);
        int64_t next = (int64_t)at + RarLe16(h + RarHeadSize) + packed;
        if (packed < 0 || next > 0x7FFFFFFF) {
            error = "the file header of " + entry.Path + " is damaged: PACK_SIZE " + std::to_string(packed);
            return CloseWith(-1);
        }
        if (next > ArchiveInput.FileSize) {
            error = "the packed data of " + entry.Path + " runs past the end of the file";
            return CloseWith(-1);
        }
        if (!IsRarDirectoryEntry(h)) {
            entry.Refusal = RarRefusal(h);
            int32_t unpacked = (int32_t)RarLe32(h + RarUnpSize);
            if (entry.Refusal.empty() && unpacked < 0) {
                error = "the file header of " + entry.Path + " is damaged: UNP_SIZE " + std::to_string(unpacked);
                return CloseWith(-1);
            }
        }
        entries.push_back(entry);
        position = (int32_t)next;
        ArchiveEmpty();
        if (!ArchiveSeek(position, 0)) {
            error = "the stub cannot seek past " + entry.Path + " (" + ShownMessages() + ")";
            return CloseWith(-1);
        }
    }
    return CloseWith(start);
}

// Writes stub and archive one after the other into name; false when it
// cannot (and nothing is left behind).
bool WriteJoined(const char* name, const std::vector<uint8_t>& stub, const std::vector<uint8_t>& archive) {
    FILE* f = fopen(name, "wb");
    bool ok = f && fwrite(stub.data(), 1, stub.size(), f) == stub.size() &&
              (archive.empty() || fwrite(archive.data(), 1, archive.size(), f) == archive.size());
    if (f && fclose(f) != 0) ok = false;
    if (!ok) remove(name);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: mksfx STUB.exe ARCHIVE OUT.exe\n");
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
    bool rar = HostDetectFormat(archiveName) == &RarFormat;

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
    if (IsRarStub(stub) && !rar) {
        fprintf(stderr, "mksfx: error: %s: a RAR stub (\"ROVE\" at offset 28), but %s is no RAR archive\n", stubName,
                archiveName);
        errors++;
    } else if (!IsRarStub(stub) && rar) {
        fprintf(stderr, "mksfx: error: %s: a RAR archive, but %s is no RAR stub (no \"ROVE\" at offset 28)\n",
                archiveName, stubName);
        errors++;
    }
    size_t placed = stub.size();
    if (rar) {
        int64_t own = FindRarMarker(stub);
        int64_t marker = FindRarMarker(archive);
        if (own >= 0) {
            fprintf(stderr, "mksfx: error: %s: the stub holds the RAR marker itself, at offset %lld; it would take "
                    "the archive to start there\n", stubName, (long long)own);
            errors++;
        }
        if (marker < 0) {
            fprintf(stderr, "mksfx: error: %s: no RAR marker\n", archiveName);
            errors++;
        } else {
            placed += (size_t)marker;
            if (placed % 4 != 0) {
                fprintf(stderr, "mksfx: error: %s: the RAR marker would start at offset %zu, not a multiple of 4, "
                        "where the stub's balance check fails\n", archiveName, placed);
                errors++;
            }
        }
    } else if (stub.size() > LastArchiveStart) {
        fprintf(stderr,
                "mksfx: error: %s: the archive would start at offset %zu; the stub looks for it only up to %zu\n",
                stubName, stub.size(), LastArchiveStart);
        errors++;
    }
    if (errors) return 1;

    if (!WriteJoined(outName, stub, archive)) {
        fprintf(stderr, "mksfx: cannot write %s\n", outName);
        return 1;
    }

    std::vector<Entry> entries;
    std::string error;
    uint16_t mainFlags = 0;
    int64_t start = rar ? WalkRarAsTheStub(outName, (int32_t)placed, entries, &mainFlags, error)
                        : WalkLhaAsTheStub(outName, (int32_t)placed, entries, error);
    if (start < 0) {
        fprintf(stderr, "mksfx: error: %s: %s\n", archiveName, error.c_str());
        remove(outName);
        return 1;
    }
    if (!rar && start > (int64_t)placed) printf("mksfx: the first entry \"!\" is hidden: the stub skips it\n");
    if (rar && (mainFlags & RarVolume))
        fprintf(stderr, "mksfx: warning: %s: a volume of a multi-volume archive (main header HEAD_FLAGS has 0x0001): "
                "the stub extracts this volume alone\n", archiveName);

    size_t refused = 0;
    for (const Entry& e : entries) {
        if (e.Refusal.empty()) continue;
        fprintf(stderr, "mksfx: warning: %s: entry %s %s\n", archiveName, e.Path.c_str(), e.Refusal.c_str());
        refused++;
    }
    printf("mksfx: %s: %zu entries (%zu refused), archive at offset %zu\n", outName, entries.size(), refused, placed);
    return 0;
}
