// One fuzz input through the whole stub flow, with the checks every run must
// pass whatever the input.
#include "fuzz/fuzz_entry.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "lzhwriter/lzh_writer.h"
#include "platform/host/host_ui.h"
#include "platform/platform.h"
#include "rar/rar_blocks.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"

// Turns a fuzz input into an archive, either by taking its bytes as they are or by wrapping them
// in well-formed headers, then runs the stub on it and reports each broken invariant as text.
// FuzzRunOne picks the builder and may call RunOnce several times: to learn FILE_CRCs, and again
// to see whether a complete run repeats. RunOnce writes the program file, sets up the global Host,
// runs the stub, checks what it left behind and empties the scratch directory. For decoder inputs
// Watch puts itself between the stub and the format, and its static Seen record carries the
// results back to both. Because Host, Seen and the scratch directory are shared, runs must follow
// one another, not overlap.
static const char* const DecoderMethods[8] = {"lh0", "lh1", "lh4", "lh5", "lh6", "lzs", "lz5", "lz4"};

// The mask keeps the index inside the eight names, so any byte is a valid selector: 5 gives "lzs",
// and 13 gives it again.
const char* FuzzMethodFor(uint8_t selector) { return DecoderMethods[selector & 7]; }

// The shift and the narrowing cast give the same little-endian bytes on any host: 0x4B2F6000 is
// appended as 00 60 2F 4B.
static void PutLe32(std::string* b, uint32_t v) {
    for (int k = 0; k < 4; k++) *b += (char)(v >> (8 * k));
}

std::string FuzzDecoderArchive(const uint8_t* data, size_t size) {
    uint8_t selector = size > 0 ? data[0] : 0;
    uint32_t unpacked = 0;
    // Input bytes that are missing count as zero, so short inputs still make an archive. The three
    // bytes 05 00 01 select "lzs" with an unpacked size of 256 and no packed data.
    for (size_t k = 0; k < 4; k++) unpacked |= (uint32_t)(1 + k < size ? data[1 + k] : 0) << (8 * k);
    size_t skip = size < 5 ? size : 5;
    std::string packed((const char*)data + skip, size - skip);

    // Level 0 with S - n = 20: no data CRC, so a clean decode always succeeds.
    std::string body = "-";
    body += FuzzMethodFor(selector);
    body += "-";
    PutLe32(&body, (uint32_t)packed.size());
    PutLe32(&body, unpacked);
    PutLe32(&body, 0x4B2F6000);  // 2017-09-15 12:00:00
    body += (char)0x20;
    body += (char)0;  // level
    body += (char)1;
    body += 'f';
    // The header checksum is the sum of the bytes after the two leading ones, modulo 256. It has
    // to be taken once body is complete, and body must not change afterwards; its length is 5 + 3
    // * 4 + 4 = 21.
    uint8_t sum = 0;
    for (unsigned char c : body) sum += c;
    std::string sfx;
    sfx += (char)body.size();
    sfx += (char)sum;
    sfx += body;
    sfx += packed;
    sfx += (char)0;  // end of the archive
    return sfx;
}

static std::string ReadWhole(const std::string& path);

std::string FuzzWriterArchive(const uint8_t* data, size_t size, const std::string& scratchDir) {
    uint8_t options = size > 0 ? data[0] : 0;
    // The comparison is used as 0 or 1: it steps over the option byte when there is one and keeps
    // an empty input from going out of range.
    std::string file((const char*)data + (size > 0), size - (size > 0));
    LzhWriterOptions o;
    // The modulo folds the sixteen nibble values onto levels 1 to 9, so 8 gives level 9, 9 gives
    // level 1 again and 15 gives level 7.
    o.Level = 1 + (options & 15) % 9;
    o.Method = options & FuzzWriterLh6 ? 6 : 5;
    o.HeaderLevel = options & FuzzWriterHeader1 ? 1 : 2;
    o.Threads = 1;
    std::string path = scratchDir + "/writer.lzh";
    FILE* f = fopen(path.c_str(), "wb+");
    if (!f) return "";
    std::string error;
    LzhArchive* a = LzhOpenArchive(f, o, &error);
    if (a) {
        LzhMemoryReader in(file.data(), file.size());
        LzhAddFile(a, "f", &in, 1700000000, 0x20);
        if (options & FuzzWriterTwoEntries) {
            // The reversed copy gives the second entry data that the check in RunOnce can rebuild
            // from the input alone. It lives in this block, so it outlasts the LzhAddFile call
            // that reads it through in2.
            std::string back(file.rbegin(), file.rend());
            LzhMemoryReader in2(back.data(), back.size());
            LzhAddDirectory(a, "d", 1700000000, 0x10);
            LzhAddFile(a, "d/g", &in2, 1700000000, 0x20);
        }
        LzhCloseArchive(a);
    }
    // The archive is read back by name, so the stream must be closed first; bytes still in its
    // buffer would be missing from what ReadWhole returns.
    fclose(f);
    std::string archive = ReadWhole(path);
    unlink(path.c_str());
    return archive;
}

// CRC-32 as RAR uses it, kept apart from the stub's own register.
static uint32_t FuzzCrc32(uint32_t crc, const uint8_t* p, size_t n) {
    static uint32_t table[256];
    // The table is filled on first use. Entry 1 serves as the mark because it is nonzero once
    // computed, whereas entry 0 stays zero and could not tell a filled table from an empty one.
    if (!table[1])
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
    // Inverting on the way in and out lets calls be chained: passing the result for one piece as
    // crc for the next gives the CRC of both together. WatchData relies on this, and 0 starts a
    // new sum.
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Reads past the end of the input yield zero bytes, so callers need no length check of their own.
static uint32_t InputLe32(const uint8_t* data, size_t size, size_t at) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) v |= (uint32_t)(at + k < size ? data[at + k] : 0) << (8 * k);
    return v;
}

// The entries a RAR decoder input stands for.
struct RarInputEntry {
    char Name;
    uint8_t UnpVer, Method;
    uint16_t Flags;
    int32_t Unpacked;
    uint32_t Crc;
    std::string Packed;
};
// Both entries are filled in whatever Count says, but only the first Count of them go into the
// archive. FuzzRunOne changes the Crc fields between runs, and the checks in RunOnce then compare
// against the changed values.
struct RarInput {
    bool Solid, LearnCrcs;
    int Count;
    RarInputEntry Entries[2];
};

static RarInput ParseRarInput(const uint8_t* data, size_t size) {
    RarInput in;
    uint8_t flags = size > FuzzRarFlags ? data[FuzzRarFlags] : 0;
    in.Solid = flags & FuzzRarSolid;
    in.LearnCrcs = flags & FuzzRarLearnCrcs;
    in.Count = flags & FuzzRarTwoEntries ? 2 : 1;
    size_t skip = size < (size_t)FuzzRarData ? size : (size_t)FuzzRarData;
    size_t rest = size - skip;
    // Taking the split modulo rest + 1 allows each share from nothing to everything and never
    // divides by zero. With 10 packed bytes and a split of 25 the first entry gets 25 % 11 = 3
    // bytes and the second 7.
    size_t first = in.Count == 2 ? InputLe32(data, size, FuzzRarSplit) % (rest + 1) : rest;
    for (int i = 0; i < 2; i++) {
        RarInputEntry& e = in.Entries[i];
        uint8_t kind = (size_t)(FuzzRarKinds + i) < size ? data[FuzzRarKinds + i] : 0;
        e.Name = (char)('f' + i);
        e.UnpVer = kind & FuzzRarVersion15 ? 15 : 20;
        // The three bits fold onto '1' to '5', so a raw 7 becomes '3'. The stored method '0' is
        // never produced.
        e.Method = (uint8_t)('1' + ((kind >> 2) & 7) % 5);
        // Bit 0x8000 is set on each entry because it announces the packed size field, by which a
        // reader steps over the data to the next block.
        e.Flags = (uint16_t)(0x8000 | (kind & FuzzRarContinue ? 0x0010 : 0));
        e.Unpacked = (int32_t)InputLe32(data, size, FuzzRarSizes + 8 * i);
        e.Crc = InputLe32(data, size, FuzzRarSizes + 8 * i + 4);
        e.Packed = i == 0 ? std::string((const char*)data + skip, first)
                          : std::string((const char*)data + skip + first, rest - first);
    }
    return in;
}

static void PutLe16(std::string* b, uint32_t v) {
    *b += (char)v;
    *b += (char)(v >> 8);
}

static std::string RarArchiveOf(const RarInput& in) {
    // The explicit length is needed because the marker ends in a zero byte, at which a plain C
    // string would stop after six bytes.
    std::string a("Rar!\x1a\x07\x00", 7);
    std::string main;
    main += (char)0x73;
    PutLe16(&main, in.Solid ? 0x0008 : 0);
    // The size counts the two CRC bytes that go in front: 2 + 1 + 2 + 2 + 6 reserved bytes make
    // 13.
    PutLe16(&main, 13);
    main.append(6, '\0');
    PutLe16(&a, FuzzCrc32(0, (const uint8_t*)main.data(), main.size()) & 0xFFFF);
    a += main;
    for (int i = 0; i < in.Count; i++) {
        const RarInputEntry& e = in.Entries[i];
        std::string h;
        h += (char)0x74;
        PutLe16(&h, e.Flags);
        // The fixed fields take 32 bytes including the CRC, and the name adds one. A longer name
        // would need this size and the name length below changed together.
        PutLe16(&h, 33);
        PutLe32(&h, (uint32_t)e.Packed.size());
        PutLe32(&h, (uint32_t)e.Unpacked);
        h += (char)0;  // HOST_OS MS-DOS
        PutLe32(&h, e.Crc);
        PutLe32(&h, 0x4B2F6000);  // 2017-09-15 12:00:00
        h += (char)e.UnpVer;
        h += (char)e.Method;
        PutLe16(&h, 1);
        PutLe32(&h, 0x20);
        h += e.Name;
        // HEAD_CRC covers the header from its type byte on and not the packed data, so it is
        // computed from h before anything is joined to it. Only the low 16 bits are stored.
        PutLe16(&a, FuzzCrc32(0, (const uint8_t*)h.data(), h.size()) & 0xFFFF);
        a += h;
        a += e.Packed;
    }
    return a;
}

// When given, crcs must hold one value for each entry the input asks for, so two when the
// two-entries bit is set.
std::string FuzzRarDecoderArchive(const uint8_t* data, size_t size, const uint32_t* crcs) {
    RarInput in = ParseRarInput(data, size);
    if (crcs)
        for (int i = 0; i < in.Count; i++) in.Entries[i].Crc = crcs[i];
    return RarArchiveOf(in);
}

// Does no range check: the caller must make sure that at + 1 lies within b.
static uint32_t Le16At(const std::string& b, size_t at) { return (uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8; }

std::string FuzzRarBlocksArchive(const uint8_t* data, size_t size) {
    std::string a = std::string("Rar!\x1a\x07\x00", 7) + std::string((const char*)data, size);
    if (a.size() < 7 + 13) return a;
    // Block offsets grow by at least 7 each step, so the walk ends.
    uint64_t p = 7 + (uint64_t)Le16At(a, 12);
    while (p + 7 <= a.size()) {
        uint32_t headSize = Le16At(a, p + 5);
        uint64_t added = 0;
        if ((uint8_t)a[p + 2] == 0x74) {
            if (p + 32 > a.size()) break;
            uint32_t nameSize = Le16At(a, p + 26);
            // The sum starts behind the two CRC bytes, so 30 of the 32 fixed bytes count, plus the
            // name. It is cut off at the end of the archive when the name length claims more than
            // is there.
            size_t covered = (size_t)std::min<uint64_t>(30 + (uint64_t)nameSize, a.size() - p - 2);
            uint32_t crc = FuzzCrc32(0, (const uint8_t*)a.data() + p + 2, covered) & 0xFFFF;
            // Only these two bytes are overwritten and nothing is inserted, so the offsets of
            // later blocks stay as the input gave them.
            a[p] = (char)crc;
            a[p + 1] = (char)(crc >> 8);
            added = (uint32_t)InputLe32((const uint8_t*)a.data(), a.size(), p + 7);
        } else if (Le16At(a, p + 3) & 0x8000) {
            added = (uint32_t)InputLe32((const uint8_t*)a.data(), a.size(), p + 7);
        }
        // The sum is made in 64 bits, so a data size near 4 GiB moves p past the end instead of
        // wrapping back. A file block at 20 with header size 33 and 100 data bytes leads to 153; a
        // block claiming size 0 still advances by 7.
        p += std::max<uint64_t>(7, headSize + added);
    }
    return a;
}

// What each entry of a decoder run produced, seen through the format's
// record: the decoders' data passes UpdateDataCrc on its way out.
enum { SeenMax = 8 };
// Watch clears this at the start of a decoder run, and it stays valid after RunOnce returns, which
// is how FuzzRunOne learns the CRCs. Count may exceed SeenMax; later calls then share the last
// slot.
static struct {
    int Count;  // ExtractEntry calls
    int Result[SeenMax];
    long long Bytes[SeenMax];
    uint32_t Crc[SeenMax];
} Seen;
static const SfxFormat* Watched;
static SfxFormat Watcher;

static int WatchExtract(const EntryInfo* entry) {
    int i = Seen.Count < SeenMax ? Seen.Count : SeenMax - 1;
    // Count is raised and the slot cleared before the real call, because WatchData runs during
    // that call and finds its slot from Count. The result can only be stored afterwards.
    Seen.Count++;
    Seen.Bytes[i] = 0;
    Seen.Crc[i] = 0;
    Seen.Result[i] = Watched->ExtractEntry(entry);
    return Seen.Result[i];
}

static void WatchData(const uint8_t* bytes, int32_t count) {
    Watched->UpdateDataCrc(bytes, count);
    if (Seen.Count == 0) return;
    // Must pick the same slot as WatchExtract: during the first call Count is 1 and the slot 0,
    // during the ninth Count is 9 and both use slot 7.
    int i = Seen.Count <= SeenMax ? Seen.Count - 1 : SeenMax - 1;
    Seen.Bytes[i] += count;
    Seen.Crc[i] = FuzzCrc32(Seen.Crc[i], bytes, (size_t)count);
}

// A copy of format whose entry extraction and data go through the watch.
static const SfxFormat* Watch(const SfxFormat* format) {
    // Watched keeps pointing at the original record, so the two wrappers reach the real functions
    // and not themselves. Watcher is static because the stub uses the returned pointer after this
    // function has ended.
    Watched = format;
    Watcher = *format;
    Watcher.ExtractEntry = WatchExtract;
    Watcher.UpdateDataCrc = WatchData;
    memset(&Seen, 0, sizeof Seen);
    return &Watcher;
}

// Removes everything below dir (not dir itself); extracted directories may
// have lost their write bits.
static void EmptyDir(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    // The names are gathered and the directory closed before anything is removed, so deleting does
    // not disturb the listing and deep nesting does not pile up open handles.
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& n : names) {
        std::string p = dir + "/" + n;
        struct stat st;
        // With lstat a symbolic link to a directory counts as a link and is unlinked, so the
        // removal never follows it out of dir.
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            chmod(p.c_str(), 0700);
            EmptyDir(p);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
}

// The count includes ".", ".." and the handle opened here. That does not matter, as RunOnce only
// compares two counts taken the same way; where the listing cannot be opened both are -1 and
// compare equal.
static int CountOpenFiles(void) {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// The RAR flow never looks for an LHA archive.  A RAR decoder input's
// archive has neither a stub nor refused flags nor a name to check, so
// only its data can fail.
static bool KnownMessage(const HostMessageBox& m, FuzzMode mode) {
    if ((mode == FuzzRarArchive || mode == FuzzRarDecoder || mode == FuzzRarBlocks) &&
        m.Text == "Cannot find the LHA archive.")
        return false;
    if (mode == FuzzRarDecoder && m.Caption == "Error" && m.Text != "The archive is damaged." &&
        m.Text != "Version not supported." && m.Text != "Cannot write the file.")
        return false;
    static const char* const Errors[] = {
        "The archive is damaged.",
        "Version not supported.",
        "Cannot find the LHA archive.",
        "Cannot find the RAR archive.",
        "The file is encrypted.",
        "The file is only partly in this archive.",
        "The self-extracting archive is damaged.",
        "Cannot create the directory.",
        "Cannot write the file.",
    };
    if (m.Caption == "Error") {
        for (const char* e : Errors)
            if (m.Text == e) return true;
        return false;
    }
    // The replace question is matched by its first 32 characters, line feed included, since the
    // text after it varies.
    if (m.Caption == "Warning")
        return m.Text == "Do you want to cancel extracting?" ||
               m.Text.compare(0, 32, "Do you want to replace the file\n") == 0;
    if (m.Caption == "Execute") return m.Text == "Do you want to execute setup now?";
    return false;
}

// An output path is the target directory followed by components that are
// neither empty nor end in a dot or space, without invalid name characters.
static bool SafeOutputPath(const std::string& path, const std::string& target) {
    if (path.compare(0, target.size(), target) != 0) return false;
    std::string rest = path.substr(target.size());
    size_t start = 0;
    for (;;) {
        size_t end = rest.find('\\', start);
        std::string c = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Refusing a trailing dot also refuses "." and "..", so no component can climb out of the
        // target. An empty rest fails here too, which means the target directory itself does not
        // pass as an output path.
        if (c.empty() || c.back() == '.' || c.back() == ' ') return false;
        for (unsigned char ch : c)
            if (ch < 0x20 || strchr("\"*/:<>?|", ch)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

static std::string ReadWhole(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Appends every file below dir (relative name and content) to *out.
static void Collect(const std::string& dir, const std::string& rel, std::string* out) {
    DIR* d = opendir((dir + rel).c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    // Directory listings come in no fixed order; without sorting, two equal runs could produce
    // different outcome text. Names are given relative to dir, which keeps the per-process scratch
    // path out of it.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string r = rel + "/" + n;
        struct stat st;
        if (lstat((dir + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            *out += "dir " + r + "\n";
            Collect(dir, r, out);
        } else {
            *out += "file " + r + " " + std::to_string((long long)st.st_size) + "\n" + ReadWhole(dir + r) + "\n";
        }
    }
}

// One run of the stub on sfx (for a RAR decoder input the archive of rar);
// *outcome gets the exit code, the messages, for decoder inputs what each
// entry produced and, after a complete run, everything extracted.
static std::string RunOnce(FuzzMode mode, const uint8_t* data, size_t size, const std::string& sfx,
                           const RarInput* rar, const std::string& scratchDir, std::string* outcome) {
    std::string file = scratchDir + "/pack.exe";
    FILE* f = fopen(file.c_str(), "wb");
    if (!f) return "cannot write " + file;
    fwrite(sfx.data(), 1, sfx.size(), f);
    fclose(f);

    HostReset();
    if (mode == FuzzRarArchive || mode == FuzzRarBlocks) Host.Format = &RarFormat;
    if (mode == FuzzDecoder) Host.Format = Watch(&LhaFormat);
    if (mode == FuzzRarDecoder) Host.Format = Watch(&RarFormat);
    Host.DefaultAnswer = IdNo;
    // Replacing an existing file: Yes and No in turn, so both ways are taken.
    for (int i = 0; i < 32; i++)
        Host.Answers.push_back({"Warning", "Do you want to replace the file", i % 2 ? IdNo : IdYes});
    Host.WriteFailAfter = FuzzWriteLimit;
    // Room for any total, so that the free-space question never stops a run.
    Host.FreeSpaceGiven = true;
    Host.SectorsPerCluster = 64;
    Host.BytesPerSector = 512;
    // Clusters of 64 * 512 = 32768 bytes, 2^26 - 1 of them, come to just under 2 TiB.
    Host.FreeClusters = 0x03FFFFFF;
    Host.TotalClusters = 0x03FFFFFF;

    char saved[PATH_MAX];
    // The stub gets the relative target "out", so the working directory has to be the scratch
    // directory for the output to land where the checks below look.
    if (!getcwd(saved, sizeof saved) || chdir(scratchDir.c_str()) != 0) return "cannot enter " + scratchDir;
    int filesBefore = CountOpenFiles();
    int exitCode = HostRunStub(file, "out");
    int filesAfter = CountOpenFiles();
    if (chdir(saved) != 0) return "cannot return to " + std::string(saved);

    // Findings are collected rather than returned at the first one, so a single run can report
    // several; an empty string means that all checks held.
    std::string broken;
    if (exitCode != 0 && exitCode != 1) broken += "exit code " + std::to_string(exitCode) + "; ";
    if (exitCode == 1 && Host.Shown.empty()) broken += "failed without a message; ";
    for (const HostMessageBox& m : Host.Shown)
        if (!KnownMessage(m, mode)) broken += "unexpected message " + m.Caption + ": " + m.Text + "; ";
    if (filesAfter != filesBefore) broken += "file handles " + std::to_string(filesBefore) + " -> " + std::to_string(filesAfter) + "; ";
    if (Sfx().OutputOpen) broken += "output file still open; ";
    // After a failed entry of a solid archive nothing can be extracted, so
    // the RAR flow stops without asking whether to go on.
    if ((mode == FuzzRarArchive || mode == FuzzRarDecoder || mode == FuzzRarBlocks) && (ArchiveFlags & RarSolidArchive))
        for (const HostMessageBox& m : Host.Shown)
            if (m.Text == "Do you want to cancel extracting?") broken += "a solid archive asked to go on; ";
    // A run that ended without failure walked every entry, so the progress
    // counted every file entry's size, as the first pass did.
    if (exitCode == 0 && Sfx().DoneBytes != Sfx().TotalBytes)
        broken += "done " + std::to_string(Sfx().DoneBytes) + " of " + std::to_string(Sfx().TotalBytes) + " bytes; ";
    for (const std::string& p : Host.ShownPaths)
        if (!SafeOutputPath(p, Sfx().TargetDir)) broken += "unsafe output path " + p + "; ";

    DIR* d = opendir(scratchDir.c_str());
    while (dirent* e = d ? readdir(d) : 0) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "pack.exe" && n != "out") broken += "written outside the target: " + n + "; ";
    }
    if (d) closedir(d);

    if (mode == FuzzDecoder && exitCode == 0 && Host.Shown.empty()) {
        struct stat st;
        int32_t unpacked = 0;
        // The size is rebuilt as a signed number from the same bytes FuzzDecoderArchive used. FF
        // FF FF FF gives -1, which no file size equals, so a clean run under such a header is
        // reported.
        for (size_t k = 0; k < 4; k++) unpacked |= (int32_t)((uint32_t)(1 + k < size ? data[1 + k] : 0) << (8 * k));
        std::string out = scratchDir + "/out/f";
        if (stat(out.c_str(), &st) != 0) broken += "clean run without its file; ";
        else if ((long long)st.st_size != unpacked)
            broken += "file of " + std::to_string((long long)st.st_size) + " bytes, header says " + std::to_string(unpacked) + "; ";
        else if ((!strcmp(FuzzMethodFor(data[0]), "lh0") || !strcmp(FuzzMethodFor(data[0]), "lz4")) &&
                 ReadWhole(out) != std::string((const char*)data + (size < 5 ? size : 5), size < 5 ? 0 : size - 5))
            broken += "stored data changed; ";
    }
    if (mode == FuzzWriter) {
        std::string file((const char*)data + (size > 0), size - (size > 0));
        if (exitCode != 0 || !Host.Shown.empty()) broken += "the writer's archive did not extract cleanly; ";
        else if (ReadWhole(scratchDir + "/out/f") != file) broken += "the writer's file came back different; ";
        else if (size > 0 && (data[0] & FuzzWriterTwoEntries) &&
                 ReadWhole(scratchDir + "/out/d/g") != std::string(file.rbegin(), file.rend()))
            broken += "the writer's second file came back different; ";
    }
    // A file stays exactly when its entry succeeded, and then holds what its
    // header promised.
    for (int i = 0; rar && i < rar->Count; i++) {
        const RarInputEntry& e = rar->Entries[i];
        std::string out = scratchDir + "/out/" + e.Name;
        std::string what = std::string("entry ") + e.Name;
        struct stat st;
        bool present = stat(out.c_str(), &st) == 0;
        // This relies on the i-th ExtractEntry call belonging to the i-th entry of the archive. An
        // entry that was never reached counts as not succeeded, so it must not have left a file
        // either.
        bool succeeded = i < Seen.Count && Seen.Result[i] == 1;
        if (present && !succeeded) broken += what + " failed but its file was left; ";
        if (!present && succeeded) broken += what + " succeeded without its file; ";
        if (succeeded && (Seen.Bytes[i] != e.Unpacked || Seen.Crc[i] != e.Crc))
            broken += what + " succeeded with " + std::to_string(Seen.Bytes[i]) + " bytes of another CRC-32 than its header's; ";
        if (succeeded && present) {
            // The data was checked above as it left the decoder; reading the file back also covers
            // the way from there to the disk.
            std::string content = ReadWhole(out);
            if ((long long)content.size() != e.Unpacked || FuzzCrc32(0, (const uint8_t*)content.data(), content.size()) != e.Crc)
                broken += what + "'s file differs from its header; ";
        }
    }
    if (rar && Seen.Count > rar->Count) broken += "more entries extracted than the archive holds; ";
    // Decoding never goes on on top of a failed entry.
    if (rar && rar->Solid && Seen.Count > 1 && Seen.Result[0] != 1) broken += "an entry tried after a failed one of a solid archive; ";

    *outcome = "exit " + std::to_string(exitCode) + "\n";
    for (const HostMessageBox& m : Host.Shown) *outcome += m.Caption + ": " + m.Text + "\n";
    if (mode == FuzzDecoder || mode == FuzzRarDecoder) {
        char line[96];
        for (int i = 0; i < Seen.Count && i < SeenMax; i++) {
            snprintf(line, sizeof line, "entry %d: result %d, %lld bytes, CRC-32 %08x\n", i, Seen.Result[i],
                     Seen.Bytes[i], (unsigned)Seen.Crc[i]);
            *outcome += line;
        }
    }
    if (exitCode == 0) Collect(scratchDir, "/out", outcome);
    // Must come after Collect and the file checks, which read the extracted files. It also removes
    // pack.exe, so the next run starts from an empty directory.
    EmptyDir(scratchDir);
    return broken;
}

std::string FuzzRunOne(FuzzMode mode, const uint8_t* data, size_t size, const std::string& scratchDir,
                       std::string* outcome) {
    std::string sfx = mode == FuzzDecoder      ? FuzzDecoderArchive(data, size)
                      : mode == FuzzRarBlocks ? FuzzRarBlocksArchive(data, size)
                      : mode == FuzzWriter    ? FuzzWriterArchive(data, size, scratchDir)
                                              : std::string((const char*)data, size);
    std::string first, second;
    RarInput in;
    const RarInput* rar = 0;
    if (mode == FuzzRarDecoder) {
        in = ParseRarInput(data, size);
        // rar points at in itself, so CRCs learned below are seen by the checks in RunOnce as well
        // as by the rebuilt archive.
        rar = &in;
        sfx = RarArchiveOf(in);
    }
    std::string broken = RunOnce(mode, data, size, sfx, rar, scratchDir, &first);
    // FILE_CRCs from the data: every entry that produced its whole size
    // gets the CRC-32 of what it produced, and the run is repeated while
    // that changes something (once per entry at most: in a solid archive
    // the second entry is only reached when the first succeeds).
    for (int round = 0; rar && in.LearnCrcs && broken.empty() && round < in.Count; round++) {
        bool changed = false;
        for (int i = 0; i < in.Count && i < Seen.Count; i++)
            if (Seen.Bytes[i] == in.Entries[i].Unpacked && Seen.Crc[i] != in.Entries[i].Crc) {
                // For a solid pair whose CRCs are both wrong, the first round corrects f, the
                // rerun then reaches g, and the second round corrects g. Each rerun replaces
                // first, so the outcome handed back belongs to the last archive built.
                in.Entries[i].Crc = Seen.Crc[i];
                changed = true;
            }
        if (!changed) break;
        sfx = RarArchiveOf(in);
        broken = RunOnce(mode, data, size, sfx, rar, scratchDir, &first);
    }
    // A complete run is repeated: state left over from the run before (here
    // the same input, there another one) must not change what comes out.
    if (broken.empty() && first.compare(0, 7, "exit 0\n") == 0) {
        broken = RunOnce(mode, data, size, sfx, rar, scratchDir, &second);
        if (broken.empty() && second != first) broken = "a second run of the same input ended differently; ";
    }
    if (outcome) *outcome = first;
    return broken;
}

std::string FuzzScratchDir(void) {
    struct stat st;
    const char* given = getenv("SFX_FUZZ_SCRATCH");
    std::string base = given && *given ? given
                       : stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm"
                                                                            : "/tmp";
    // The process id keeps fuzzers running side by side out of each other's files. The directory
    // may remain from an earlier process with the same id, which is why it is emptied before use.
    std::string dir = base + "/sfx_fuzz_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    EmptyDir(dir);
    return dir;
}
