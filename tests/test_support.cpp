/*
 * Builds LHA and RAR archives as byte strings, puts them behind a stub, runs the stub inside the
 * test process and collects what it left behind. Le16 and Le32 append header fields to a string,
 * and the CRC functions supply the check values once the bytes they cover are in place. In the
 * entry specs a negative size or CRC means that the builder derives the value, and a given one
 * goes into the field even when it contradicts the data. RunStubIn joins the parts: scratch
 * directory, run, messages, extracted files. The runs share two process-wide states, the current
 * directory, which RunSfx puts back, and Host, which keeps its script and messages.
 */
#include "test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// Times in the tests are checked in UTC, whoever runs them.
static const int SetZone = setenv("TZ", "UTC", 1);

std::string ScratchDir(const std::string& name) {
    // The process id keeps test programs that run at the same time apart. Within one process the
    // same name gives the same path, so a second call empties what the first one left.
    std::string base = "/tmp/sfx_tests_" + std::to_string(getpid());
    mkdir(base.c_str(), 0755);
    // The walk below visits children before their directory (FTW_DEPTH), since remove() fails on a
    // directory that is not empty. FTW_PHYS removes a symbolic link itself instead of following it
    // out of the scratch area.
    std::string dir = base + "/" + name;
    // Extracted files may be read-only; removing them needs only the
    // directory's write bit.
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
    mkdir(dir.c_str(), 0755);
    return dir;
}

void WriteFileBytes(const std::string& path, const Bytes& data) {
    // An existing file is truncated first. The stream closes on return, so the bytes have left its
    // buffer before a program started next reads the file.
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), (std::streamsize)data.size());
}

// A file that cannot be opened gives the same empty string as an empty file; a test that must tell
// them apart also needs FileExists.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True for directories too, and a symbolic link counts by its target.
bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Appends paths relative to root, in the order readdir gives them. A directory that cannot be
// opened adds nothing, so listing a missing one gives an empty list.
static void Walk(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = opendir((root + "/" + rel).c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        // lstat does not follow links, so a link to a directory is listed as an entry and not
        // entered; a link cycle cannot cause endless recursion.
        if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Walk(root, r, out);
        else out->push_back(r);
    }
    closedir(d);
}

std::vector<std::string> ListFiles(const std::string& dir) {
    std::vector<std::string> out;
    Walk(dir, "", &out);
    // The order of readdir is unspecified; sorting lets tests compare with literal lists. It goes
    // by byte value, so upper case comes before lower case.
    std::sort(out.begin(), out.end());
    return out;
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

time_t MTime(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mtime;
}

// Unpacks the bit fields from the top: 7 bits year since 1980, 4 month, 5 day, 5 hour, 6 minute, 5
// seconds halved. For 0x4B2F6000 they are 37, 9, 15, 12, 0, 0: tm_year counts from 1900 and
// becomes 117, tm_mon counts from 0 and becomes 8, which is 2017-09-15 12:00:00.
time_t DosToUnix(uint32_t dos) {
    struct tm tm = {};
    tm.tm_year = (int)(dos >> 25) + 80;
    tm.tm_mon = (int)((dos >> 21) & 15) - 1;
    tm.tm_mday = (int)((dos >> 16) & 31);
    tm.tm_hour = (int)((dos >> 11) & 31);
    tm.tm_min = (int)((dos >> 5) & 63);
    tm.tm_sec = (int)(dos & 31) * 2;
    return timegm(&tm);
}

Bytes TestData(const std::string& relative) {
    std::string p = std::string(SFX_TEST_DATA) + "/" + relative;
    // The project's own data wins over a shared fixture of the same name. A name found in neither
    // place gives empty bytes.
    if (!FileExists(p)) p = std::string(SFX_SHARED_FIXTURES) + "/" + relative;
    return ReadFileBytes(p);
}

// Bitwise CRC-16 with the low bit first, start value 0 and no final inversion, so empty data gives
// 0. It serves both the data CRC of an entry and the header CRC of level 2.
uint16_t Crc16Of(const Bytes& data) {
    uint32_t c = 0;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    }
    return (uint16_t)c;
}

std::string Sha256Hex(const Bytes& data) {
    // Small self-contained SHA-256 for checking extracted content.
    static const uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes m = data;
    // The length counts the message before padding. One 0x80 byte and zeros then fill up to 56
    // modulo 64, leaving 8 bytes for the length: 3 bytes of data become one block of 64, while 56
    // bytes need a second block.
    uint64_t bits = (uint64_t)data.size() * 8;
    m += (char)0x80;
    while (m.size() % 64 != 56) m += (char)0;
    // The length goes in high byte first, as do the words read below, unlike the little-endian
    // archive fields.
    for (int i = 7; i >= 0; i--) m += (char)(bits >> (i * 8));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; i++)
            w[i] = (uint32_t)(uint8_t)m[off + 4 * i] << 24 | (uint32_t)(uint8_t)m[off + 4 * i + 1] << 16 |
                   (uint32_t)(uint8_t)m[off + 4 * i + 2] << 8 | (uint32_t)(uint8_t)m[off + 4 * i + 3];
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; i++) {
            uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t ch = (e & f) ^ (~e & g);
            uint32_t t1 = hh + S1 + ch + K[i] + w[i];
            uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t mj = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = S0 + mj;
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }
    char out[65];
    // Each call writes 8 digits and a terminator, which the next call overwrites; the last
    // terminator lands in out[64].
    for (int i = 0; i < 8; i++) snprintf(out + i * 8, 9, "%08x", h[i]);
    return out;
}

static void Le16(Bytes* b, uint32_t v) {
    *b += (char)v;
    *b += (char)(v >> 8);
}
// Low half first, so 0x12345678 is appended as 78 56 34 12.
static void Le32(Bytes* b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}

// An entry of either format with name and data, every other field at its
// default.
template <class Spec>
static Spec SpecOf(const std::string& name, const Bytes& data) {
    Spec e;
    e.Name = name;
    e.Data = data;
    return e;
}

LhaEntrySpec Stored(const std::string& name, const Bytes& data) { return SpecOf<LhaEntrySpec>(name, data); }

// Levels 0 and 1 have their own branches; any other Level value gets the level 2 layout. The
// packed data is not part of the result, but its size is in the header.
Bytes MakeLhaHeader(const LhaEntrySpec& e) {
    uint32_t unpacked = e.Unpacked >= 0 ? (uint32_t)e.Unpacked : (uint32_t)e.Data.size();
    uint16_t crc = e.Crc >= 0 ? (uint16_t)e.Crc : Crc16Of(e.Data);
    Bytes h;
    if (e.Level == 0) {
        // S = 22 + n: method .. level, path, CRC.
        Bytes body = "-" + e.Method + "-";
        Le32(&body, (uint32_t)e.Data.size());
        Le32(&body, unpacked);
        Le32(&body, e.DosTime);
        body += (char)e.Attr;
        body += (char)0;
        // The name length and the header size S are single bytes, so a level 0 name can have at
        // most 233 bytes before 22 + n passes 255.
        body += (char)e.Name.size();
        body += e.Name;
        Le16(&body, crc);
        // The sum wraps modulo 256 and leaves out the size byte and itself, which is why body is
        // finished before either is written.
        uint8_t sum = 0;
        for (unsigned char c : body) sum += c;
        h += (char)body.size();
        h += (char)sum;
        h += body;
    } else if (e.Level == 1) {
        // Base name in the base header, directory in an extended header.
        std::string name = e.Name, dir;
        // The directory keeps its trailing separator: "d/a.txt" splits into "d/" and "a.txt". A
        // name without a separator leaves dir empty and gets no directory header.
        size_t cut = name.find_last_of("/\\");
        if (cut != std::string::npos) {
            dir = name.substr(0, cut + 1);
            name = name.substr(cut + 1);
        }
        Bytes ext;
        if (!dir.empty()) {
            // The size counts the type byte, the directory and the 2-byte size of the next header:
            // 5 for "d/". The zero appended after this block is that next size and ends the chain;
            // without a directory it is the whole of ext.
            Le16(&ext, (uint32_t)dir.size() + 3);
            ext += (char)0x02;
            for (char c : dir) ext += c == '/' ? (char)0xFF : c;
        }
        Le16(&ext, 0);
        Bytes body = "-" + e.Method + "-";
        // At level 1 this field covers the extended headers as well as the data. The first 2 bytes
        // of ext belong to the base header and are taken off: with "d/" ext has 7 bytes, so one
        // byte of data gives 5 + 1 = 6.
        Le32(&body, (uint32_t)(e.Data.size() + ext.size() - 2));
        Le32(&body, unpacked);
        Le32(&body, e.DosTime);
        body += (char)e.Attr;
        body += (char)1;
        body += (char)name.size();
        body += name;
        Le16(&body, crc);
        body += 'M';
        // The first extended header's size is the last field of the base
        // header, so S counts up to it.
        uint8_t sum = 0;
        Bytes base = body;
        base += ext.substr(0, 2);
        for (unsigned char c : base) sum += c;
        h += (char)base.size();
        h += (char)sum;
        h += base;
        h += ext.substr(2);
    } else {
        Bytes ext;
        Le16(&ext, 5);  // header CRC, computed below
        ext += (char)0x00;
        Le16(&ext, 0);
        Le16(&ext, (uint32_t)e.Name.size() + 3);
        ext += (char)0x01;
        ext += e.Name;
        Le16(&ext, 0);
        Bytes hd;
        Le16(&hd, 0);  // total size, set below
        hd += "-" + e.Method + "-";
        // Unlike level 1, the data alone is counted here; the extended headers are part of the
        // total size instead.
        Le32(&hd, (uint32_t)e.Data.size());
        Le32(&hd, unpacked);
        Le32(&hd, e.DosTime);  // Unix time for level 2
        hd += (char)e.Attr;
        hd += (char)2;
        Le16(&hd, crc);
        hd += 'U';
        hd += ext;  // the first extended header's size lands at offset 24
        // A size whose low byte is 0 would read as the end of the archive:
        // archivers add one byte of padding then.
        if ((hd.size() & 0xFF) == 0) hd += (char)0;
        // The fixed fields take 24 bytes, then come the 2-byte size and the type byte of the first
        // extended header, so its CRC is at 24 + 2 + 1.
        const size_t crcAt = 27;
        hd[0] = (char)hd.size();
        hd[1] = (char)(hd.size() >> 8);
        // The CRC covers the whole header with its own field still zero. Padding and total size
        // must be in place before this, or the stored value would not match the final bytes.
        uint16_t hc = Crc16Of(hd);
        hd[crcAt] = (char)hc;
        hd[crcAt + 1] = (char)(hc >> 8);
        h = hd;
    }
    return h;
}

Bytes MakeLhaArchive(const std::vector<LhaEntrySpec>& entries, bool endMark) {
    Bytes a;
    for (const LhaEntrySpec& e : entries) a += MakeLhaHeader(e) + e.Data;
    // Without the mark the archive stops right after the last entry's data, which lets a test
    // cover that ending.
    if (endMark) a += (char)0;
    return a;
}

Bytes BalancedStub(size_t size, uint8_t fill) {
    Bytes s(size, (char)fill);
    // Keeps size - 4 below from wrapping around; so short a stub is returned as plain fill.
    if (size < 4) return s;
    // A step of 7 shares no factor with the word size, so the varied bytes fall on all four
    // positions within a word.
    for (size_t i = 0; i < size; i += 7) s[i] = (char)(i * 31 + 7);
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= size - 4; i += 4)
        x ^= (uint32_t)(uint8_t)s[i] | (uint32_t)(uint8_t)s[i + 1] << 8 | (uint32_t)(uint8_t)s[i + 2] << 16 |
             (uint32_t)(uint8_t)s[i + 3] << 24;
    // The last word was left out of x and now becomes x, so the XOR over all words is x ^ x = 0.
    for (int k = 0; k < 4; k++) s[size - 4 + k] = (char)(x >> (8 * k));
    return s;
}

// Bitwise CRC-32, low bit first, with all bits set at the start and inverted at the end; empty
// data gives 0. RAR header CRCs keep just its low 16 bits.
uint32_t Crc32Of(const Bytes& data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// The explicit length keeps the final zero byte, at which a plain C string would end.
Bytes RarMarkerBlock() { return Bytes("Rar!\x1a\x07\x00", 7); }

static void PutLe16At(Bytes* b, size_t at, uint32_t v) {
    (*b)[at] = (char)v;
    (*b)[at + 1] = (char)(v >> 8);
}

Bytes MakeRarMainHeader(uint16_t flags, const Bytes& extra, int headSize) {
    Bytes h;
    // Placeholder for HEAD_CRC, which can be computed only when the bytes after it are complete;
    // PutLe16At fills it in last. The other RAR block builders work the same way.
    Le16(&h, 0);
    h += (char)0x73;
    Le16(&h, flags);
    // A given headSize changes this number alone, not the bytes written, so a test can make a
    // header that lies about its length.
    Le16(&h, headSize >= 0 ? (uint32_t)headSize : (uint32_t)(13 + extra.size()));
    h += Bytes(6, 0);
    h += extra;
    PutLe16At(&h, 0, Crc32Of(h.substr(2)) & 0xFFFF);
    return h;
}

RarEntrySpec RarStored(const std::string& name, const Bytes& data) { return SpecOf<RarEntrySpec>(name, data); }

Bytes MakeRarFileBlock(const RarEntrySpec& e) {
    Bytes h;
    Le16(&h, 0);
    h += (char)0x74;
    Le16(&h, e.Flags);
    // The fixed part has 32 bytes, so a file "a.txt" with nothing after the name gives 37.
    // AfterName counts here although the CRC leaves it out.
    Le16(&h, e.HeadSize >= 0 ? (uint32_t)e.HeadSize : (uint32_t)(32 + e.Name.size() + e.AfterName.size()));
    // The override is 64 bits wide, so every 32-bit value, 0xFFFFFFFF included, can be stored
    // while -1 still means derive.
    Le32(&h, e.Packed >= 0 ? (uint32_t)e.Packed : (uint32_t)e.Data.size());
    Le32(&h, e.Unpacked >= 0 ? (uint32_t)e.Unpacked : (uint32_t)e.Data.size());
    h += (char)e.HostOs;
    Le32(&h, e.FileCrc >= 0 ? (uint32_t)e.FileCrc : Crc32Of(e.Data));
    Le32(&h, e.Ftime);
    h += (char)e.UnpVer;
    h += (char)e.Method;
    Le16(&h, e.NameSize >= 0 ? (uint32_t)e.NameSize : (uint32_t)e.Name.size());
    Le32(&h, e.Attr);
    h += e.Name;
    // Taken before AfterName is appended, so the CRC covers the fixed part and the name and
    // nothing behind them.
    uint32_t crc = Crc32Of(h.substr(2)) & 0xFFFF;
    PutLe16At(&h, 0, e.HeadCrc >= 0 ? (uint32_t)e.HeadCrc : crc);
    return h + e.AfterName + e.Data;
}

Bytes MakeRarBlock(uint8_t type, uint16_t flags, const Bytes& body, const Bytes& added, int headSize,
                   int64_t addSize) {
    // The flag alone decides whether the size field exists. Without it, added is still appended
    // but no field in the header accounts for it.
    bool hasAdd = (flags & 0x8000) != 0;
    Bytes h;
    Le16(&h, 0);
    h += (char)type;
    Le16(&h, flags);
    // 7 common bytes, or 11 with ADD_SIZE: a body of 3 bytes with flag 0x8000 gives 14.
    Le16(&h, headSize >= 0 ? (uint32_t)headSize : (uint32_t)((hasAdd ? 11 : 7) + body.size()));
    if (hasAdd) Le32(&h, addSize >= 0 ? (uint32_t)addSize : (uint32_t)added.size());
    h += body;
    PutLe16At(&h, 0, Crc32Of(h.substr(2)) & 0xFFFF);
    return h + added;
}

// No end block is added: the archive stops after the last block given, and a test that wants one
// passes it in blocks.
Bytes MakeRarArchiveOfBlocks(const std::vector<Bytes>& blocks, uint16_t mainFlags, const Bytes& mainExtra) {
    Bytes a = RarMarkerBlock() + MakeRarMainHeader(mainFlags, mainExtra);
    for (const Bytes& b : blocks) a += b;
    return a;
}

Bytes MakeRarArchive(const std::vector<RarEntrySpec>& entries, uint16_t mainFlags) {
    std::vector<Bytes> blocks;
    for (const RarEntrySpec& e : entries) blocks.push_back(MakeRarFileBlock(e));
    return MakeRarArchiveOfBlocks(blocks, mainFlags);
}

void BalanceStub(Bytes* stub, size_t wordAt) {
    uint32_t x = 0;
    for (size_t i = 0; i + 4 <= stub->size(); i += 4)
        x ^= (uint32_t)(uint8_t)(*stub)[i] | (uint32_t)(uint8_t)(*stub)[i + 1] << 8 |
             (uint32_t)(uint8_t)(*stub)[i + 2] << 16 | (uint32_t)(uint8_t)(*stub)[i + 3] << 24;
    // XORing the total into one word cancels it: if the total is 5 and the word 3, the word
    // becomes 6 and the total 0. A balanced stub stays unchanged. wordAt must be a multiple of 4,
    // or the change would straddle two words.
    for (int k = 0; k < 4; k++) (*stub)[wordAt + k] ^= (char)(x >> (8 * k));
}

Bytes WithRarStub(const Bytes& archive, size_t stubSize) {
    Bytes stub = BalancedStub(stubSize);
    stub.replace(0, 2, "MZ");
    stub.replace(28, 4, "ROVE");
    // Writing the two marks upset the balance, so it is restored last, through the final word.
    // stubSize must be at least 36 to keep that word clear of the mark at 28..31.
    BalanceStub(&stub, stubSize - 4);
    return stub + archive;
}

// dir should be absolute, as ScratchDir returns it, because file is used after the change of
// directory.
int RunSfx(const std::string& dir, const Bytes& sfx, const char* target, const std::string& name) {
    std::string file = dir + "/" + name;
    WriteFileBytes(file, sfx);
    char saved[4096];
    if (!getcwd(saved, sizeof saved)) abort();
    if (chdir(dir.c_str()) != 0) abort();
    int rc = HostRunStub(file, target);
    // The directory belongs to the whole process, so later tests would start in the wrong place
    // without this. A failed change aborts the test program rather than let files land elsewhere.
    if (chdir(saved) != 0) abort();
    return rc;
}

std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (const HostMessageBox& m : Host.Shown) out.push_back(m.Caption + ": " + m.Text);
    return out;
}

StubRun RunStubIn(const std::string& name, const Bytes& sfx, const char* target) {
    std::string dir = ScratchDir(name);
    // The run must finish before the result is put together, since the messages and the file list
    // are read afterwards. Files is empty when the run created no out, for instance because target
    // names another directory.
    int rc = RunSfx(dir, sfx, target);
    return {rc, Shown(), ListFiles(dir + "/out"), dir + "/out"};
}
