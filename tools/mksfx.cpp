// mksfx: joins a stub and an LHA archive into a self-extracting program,
// after checking that the result will work.
//
//   mksfx STUB.exe ARCHIVE.lzh OUT.exe
//
// Errors (nothing is written, exit status 1):
//   - the stub is not balanced: its size is not a multiple of 512 or the
//     XOR of its 32-bit little-endian words is not zero (run stub_balance);
//   - the archive would start beyond offset 65,536, where the stub no longer
//     looks for it (the stub is too large);
//   - the archive does not begin with an entry header, or a header is cut
//     short or malformed.
// Warnings (the program is written, exit status 0):
//   - entries whose method the stub refuses ("Version not supported."),
//     each named with its method;
//   - a place inside the stub, on a 512-byte boundary, that looks like the
//     method field of a header and would be examined as a candidate.
// A first entry named "!" is reported as hidden: the stub skips it.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const size_t StubAlignment = 512;
const size_t LastArchiveStart = 65536;
const size_t BaseHeaderRead = 21;  // bytes every header has before its level-specific part

// The methods the stub extracts; "lhd" entries are directories.
const char* const SupportedMethods[] = {"lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5", "lz4", "lhd"};

struct Entry {
    size_t Offset;        // file offset of the header within the archive
    std::string Method;   // the three letters between the dashes
    std::string Path;     // directory and name, '/'-separated
    uint64_t HeaderSize;
    int64_t PackedSize;
};

uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t Le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

bool ReadFile(const char* name, std::vector<uint8_t>& out) {
    FILE* f = fopen(name, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

std::string PathText(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += (p[i] == 0xFF || p[i] == '\\') ? '/' : (char)p[i];
    return s;
}

// Reads the header at a[at...]: fills entry and returns 1, returns 0 at the
// end of the archive, or -1 with a message in error when the header is
// malformed.  Only the structure is checked (sizes, checksum of levels 0
// and 1); the stub checks the header CRCs itself when it runs.
int ReadHeader(const std::vector<uint8_t>& a, size_t at, Entry& entry, std::string& error) {
    if (at + BaseHeaderRead > a.size() || a[at] == 0) return 0;
    const uint8_t* h = &a[at];
    int level = h[20];
    if (level > 2) {
        if (h[0] == 0x1A) return 0;
        error = "unknown header level " + std::to_string(level);
        return -1;
    }
    if (h[2] != '-' || h[6] != '-') {
        error = "no method field";
        return -1;
    }
    entry.Offset = at;
    entry.Method.assign((const char*)h + 3, 3);
    entry.PackedSize = (int32_t)Le32(h + 7);
    std::string name, dir;
    if (level == 2) {
        size_t total = Le16(h);
        if (total < 26) return 0;
        if (at + total > a.size()) {
            error = "header runs past the end of the file";
            return -1;
        }
        for (size_t o = 24;;) {
            size_t sz = Le16(h + o);
            if (sz == 0 && o + 3 >= total) break;
            if (sz < 3 || o + sz > total - 2) {
                error = "malformed extended header";
                return -1;
            }
            if (h[o + 2] == 1) name = PathText(h + o + 3, sz - 3);
            if (h[o + 2] == 2) dir = PathText(h + o + 3, sz - 3);
            o += sz;
        }
        entry.HeaderSize = total;
    } else {
        size_t s = h[0];
        if (s < 20) return 0;
        if (at + s + 2 > a.size()) {
            error = "header runs past the end of the file";
            return -1;
        }
        uint8_t sum = 0;
        for (size_t i = 2; i < s + 2; i++) sum = (uint8_t)(sum + h[i]);
        if (sum != h[1]) {
            if (s == 26) return 0;
            error = "header checksum differs";
            return -1;
        }
        size_t n = h[21];
        if (n + 22 > s + 2) {
            error = "stored path runs past the header";
            return -1;
        }
        name = PathText(h + 22, n);
        entry.HeaderSize = s + 2;
        if (level == 1 && s - n >= 22) {
            // Extended headers follow the base header; the packed size
            // counts them.
            uint64_t extended = 0;
            for (size_t o = s;;) {
                if (at + o + 2 > a.size()) {
                    error = "extended headers run past the end of the file";
                    return -1;
                }
                size_t sz = Le16(h + o);
                if (sz == 0) break;
                if (sz < 3 || at + o + 2 + sz > a.size()) {
                    error = "malformed extended header";
                    return -1;
                }
                if (h[o + 2] == 1 && name.empty()) name = PathText(h + o + 3, sz - 3);
                if (h[o + 2] == 2) dir = PathText(h + o + 3, sz - 3);
                extended += sz;
                o += sz;
            }
            entry.HeaderSize += extended;
            entry.PackedSize -= (int64_t)extended;
        }
    }
    if (entry.PackedSize < 0) {
        error = "negative packed size";
        return -1;
    }
    if (!dir.empty() && dir.back() != '/') dir += '/';
    entry.Path = dir + name;
    return 1;
}

bool Supported(const std::string& method) {
    for (const char* m : SupportedMethods)
        if (method == m) return true;
    return false;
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
    if (!ReadFile(stubName, stub)) {
        fprintf(stderr, "mksfx: cannot read %s\n", stubName);
        return 1;
    }
    if (!ReadFile(archiveName, archive)) {
        fprintf(stderr, "mksfx: cannot read %s\n", archiveName);
        return 1;
    }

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
    for (size_t k = 0; k + 7 <= stub.size(); k += StubAlignment) {
        if (stub[k + 2] == '-' && stub[k + 6] == '-')
            fprintf(stderr, "mksfx: warning: %s: offset %zu looks like a header's method field\n", stubName, k);
    }

    // Walk the archive's headers as the stub will.
    std::vector<Entry> entries;
    size_t at = 0;
    for (;;) {
        Entry e;
        std::string error;
        int r = ReadHeader(archive, at, e, error);
        if (r == 0) break;
        if (r < 0) {
            fprintf(stderr, "mksfx: error: %s: offset %zu: %s\n", archiveName, at, error.c_str());
            errors++;
            break;
        }
        entries.push_back(e);
        at += e.HeaderSize + (uint64_t)e.PackedSize;
    }
    if (entries.empty() && errors == 0 && !(archive.size() >= 1 && archive[0] == 0)) {
        fprintf(stderr, "mksfx: error: %s: does not begin with an entry header\n", archiveName);
        errors++;
    }
    if (errors) return 1;

    size_t refused = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry& e = entries[i];
        if (i == 0 && e.Path == "!") {
            printf("mksfx: the first entry \"!\" is hidden: the stub skips it\n");
            continue;
        }
        if (!Supported(e.Method)) {
            fprintf(stderr, "mksfx: warning: %s: entry %s (-%s-) will be refused: the stub does not extract -%s-\n",
                    archiveName, e.Path.c_str(), e.Method.c_str(), e.Method.c_str());
            refused++;
        }
    }

    FILE* f = fopen(outName, "wb");
    bool ok = f && fwrite(stub.data(), 1, stub.size(), f) == stub.size() &&
              fwrite(archive.data(), 1, archive.size(), f) == archive.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, "mksfx: cannot write %s\n", outName);
        return 1;
    }
    printf("mksfx: %s: %zu entries (%zu refused), archive at offset %zu\n", outName, entries.size(), refused,
           stub.size());
    return 0;
}
