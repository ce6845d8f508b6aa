// LHA header levels 0, 1 and 2: fields, names, and where damage ends.
#include <gtest/gtest.h>

#include "lha/crc16.h"
#include "lha/lha_header.h"
#include "shell/archive_input.h"
#include "test_support.h"

namespace {

// What one call of the reader left behind. Dir and Name are filled just when Outcome is HeaderOk;
// after any other outcome they stay empty, so a test should look at Outcome first.
struct Read {
    HeaderOutcome Outcome;
    EntryInfo Entry;
    std::string Dir, Name;
    int32_t Position;  // archive input cursor afterwards
};

// Runs the real reader over an archive made of exactly these bytes, going through a scratch file
// and the global archive input. Host state is reset and the CRC table rebuilt on every call, so
// tests can call it repeatedly in any order.
Read ReadHeader(const Bytes& file) {
    std::string dir = ScratchDir("header");
    WriteFileBytes(dir + "/a.lzh", file);
    HostReset();
    MakeCrc16Table();
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed open is reported and the code carries on.
    EXPECT_EQ(1, ArchiveOpen(HostToWindows(dir + "/a.lzh").c_str()));
    Read r{};
    r.Outcome = ReadLhaHeader(&r.Entry);
    if (r.Outcome == HeaderOk) {
        // The name parts are a pointer with a length, so the length is passed along and no
        // terminator is relied on.
        r.Dir.assign((const char*)r.Entry.DirPart, r.Entry.DirLen);
        r.Name.assign((const char*)r.Entry.NamePart, r.Entry.NameLen);
    }
    // Taken before ArchiveClose, while the cursor still shows where the header parse stopped.
    r.Position = ArchiveInput.Cursor;
    ArchiveClose();
    return r;
}

// Makes the level 0 and 1 checksum valid again after an edit: the byte sum, modulo 256, of the S
// bytes that follow the two leading ones. Set h[0] first, since S decides how far the sum runs; h
// must hold at least S + 2 bytes.
void FixSum(Bytes* h) {
    uint8_t sum = 0;
    // The cast keeps sizes of 128 and above from turning negative where char is signed.
    int S = (uint8_t)(*h)[0];
    for (int i = 2; i < S + 2; i++) sum += (uint8_t)(*h)[i];
    (*h)[1] = (char)sum;
}

// Recomputes the level-2 header CRC (its field at offset 27).
void FixCrc(Bytes* h, size_t total) {
    (*h)[27] = (*h)[28] = 0;
    // The field was zeroed first because the CRC covers its own two bytes as zeros. The size bytes
    // are covered too, so they must be final before this call.
    uint16_t c = Crc16Of(h->substr(0, total));
    (*h)[27] = (char)c;
    (*h)[28] = (char)(c >> 8);
}

TEST(Crc16, CheckValue) {
    MakeCrc16Table();
    InitCrc16();
    // 0xBB3D is the well-known check value of CRC-16/ARC for these nine digits.
    UpdateCrc16((const uint8_t*)"123456789", 9);
    EXPECT_EQ(0xBB3D, GetCrc16());
    // Every length and split gives the bit-by-bit result: short tails,
    // whole and partial groups of 16, 64 and 256 bytes (several of the
    // widest steps), a register carried in.
    Bytes data;
    // The i >> 3 term shifts the pattern by 32 from one 256-byte block to the next, so mixing up
    // blocks changes the result.
    for (int i = 0; i < 1400; i++) data += (char)(i * 131 + (i >> 3));
    // A step of 7 shares no factor with 64, so the 201 lengths from 0 to 1400 reach every
    // remainder modulo 16 and 64.
    for (size_t len = 0; len <= data.size(); len += 7) {
        // Cuts at 0 and at len make one of the two updates empty, which must leave the register as
        // it was.
        for (size_t cut : {(size_t)0, len / 3, len}) {
            InitCrc16();
            UpdateCrc16((const uint8_t*)data.data(), (int32_t)cut);
            UpdateCrc16((const uint8_t*)data.data() + cut, (int32_t)(len - cut));
            EXPECT_EQ(Crc16Of(data.substr(0, len)), GetCrc16()) << len << " " << cut;
        }
    }
}

TEST(LhaHeader, LevelsZeroOneTwoDeliverTheSameEntry) {
    for (int level = 0; level <= 2; level++) {
        LhaEntrySpec e;
        e.Level = level;
        e.Name = "dir/sub/file.txt";
        e.Data = "hello";
        e.Attr = 0x21;
        // Level 2 stores Unix seconds, the others a packed MS-DOS date and time: 0x4B2F6000 is
        // 2017-09-15 12:00:00.
        e.DosTime = level == 2 ? 1500000000u : 0x4B2F6000u;
        Bytes h = MakeLhaHeader(e);
        Read r = ReadHeader(h + e.Data);
        ASSERT_EQ(HeaderOk, r.Outcome) << level;
        // At level 1 the directory comes back with 0xFF as separator, at levels 0 and 2 with
        // slashes.
        EXPECT_EQ(level == 1 ? "dir\xff" "sub\xff" : "dir/sub/", r.Dir) << level;
        EXPECT_EQ("file.txt", r.Name);
        EXPECT_EQ(5, r.Entry.PackedSize) << level;
        EXPECT_EQ(5, r.Entry.UnpackedSize);
        EXPECT_EQ((int32_t)h.size(), r.Entry.HeaderSize) << level;
        // The cursor must rest on the first byte of packed data, just past any extended headers.
        EXPECT_EQ((int32_t)h.size(), r.Position) << level;
        EXPECT_TRUE(r.Entry.HasCrc);
        EXPECT_EQ(Crc16Of("hello"), r.Entry.Crc);
        EXPECT_EQ(0x21u, r.Entry.Attributes);
        EXPECT_EQ(0, memcmp(r.Entry.Method, "lh0", 3));
        // 1500000000 is 2017-07-14 02:40:00 UTC (TZ=UTC in the tests).
        EXPECT_EQ(level == 2 ? 0x4AEE1500u : 0x4B2F6000u, r.Entry.DosDateTime) << level;
    }
}

TEST(LhaHeader, LevelZeroCrcFieldAndChecksum) {
    LhaEntrySpec e;
    e.Name = "x";
    Bytes h = MakeLhaHeader(e);  // S - n = 22: with CRC
    Read r = ReadHeader(h);
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_TRUE(r.Entry.HasCrc);

    // Dropping the last two bytes removes the CRC field. The size byte must shrink with it, and
    // before FixSum, which reads it.
    Bytes noCrc = h.substr(0, h.size() - 2);  // S - n = 20: no CRC
    noCrc[0] = (char)(noCrc[0] - 2);
    FixSum(&noCrc);
    r = ReadHeader(noCrc);
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_FALSE(r.Entry.HasCrc);

    // Half a CRC field is neither form, so it counts as damage even with a correct checksum.
    Bytes odd = h.substr(0, h.size() - 1);  // S - n = 21
    odd[0] = (char)(odd[0] - 1);
    FixSum(&odd);
    EXPECT_EQ(HeaderDamaged, ReadHeader(odd).Outcome);

    // A wrong checksum ends the archive quietly only for S = 26.
    LhaEntrySpec four = e;
    four.Name = "abcd";  // S = 26
    Bytes h26 = MakeLhaHeader(four);
    // The checksum byte is outside its own sum, so flipping one bit is sure to make it wrong. The
    // next check shows that S = 26 with a good checksum still reads normally.
    h26[1] ^= 1;
    EXPECT_EQ(HeaderOk, ReadHeader(MakeLhaHeader(four)).Outcome);
    EXPECT_EQ(EndOfArchive, ReadHeader(h26).Outcome);
    LhaEntrySpec five = e;
    five.Name = "abcde";  // S = 27
    Bytes h27 = MakeLhaHeader(five);
    h27[1] ^= 1;
    EXPECT_EQ(HeaderDamaged, ReadHeader(h27).Outcome);
}

TEST(LhaHeader, EndOfArchiveCases) {
    LhaEntrySpec e;
    e.Name = "x";
    Bytes h = MakeLhaHeader(e);
    // Inputs that stop the archive without an error. 21 bytes is the least that reaches the level
    // byte at offset 20. The last case ends quietly because its size byte is 0x1A; the same level
    // with size 23 is damage, as checked below.
    struct Case { const char* what; Bytes file; } cases[] = {
        {"end mark", Bytes(1, 0) + Bytes(30, 'x')},
        {"fewer than 21 bytes", h.substr(0, 20)},
        {"size below 20", Bytes(1, 19) + h.substr(1)},
        {"0x1A with a high level", [&] { Bytes b(26, 0); b[0] = 0x1A; b[20] = 3; return b; }()},
    };
    for (const Case& c : cases) EXPECT_EQ(EndOfArchive, ReadHeader(c.file).Outcome) << c.what;
    Bytes level3 = h;
    level3[20] = 3;
    EXPECT_EQ(HeaderDamaged, ReadHeader(level3).Outcome);
    Bytes noDash = h;
    // Offset 6 is the closing dash of the method. The checksum is repaired so that the dash alone
    // causes the failure.
    noDash[6] = 'x';
    FixSum(&noDash);
    EXPECT_EQ(HeaderDamaged, ReadHeader(noDash).Outcome);
}

// A level-1 header with the given base name and raw extended headers
// (each: type, data); packed size field = extended total + dataSize.
Bytes Level1(const std::string& base, const std::vector<std::pair<int, Bytes>>& ext, uint32_t packedExtra) {
    Bytes exts;
    uint32_t total = 0;
    for (const auto& x : ext) total += (uint32_t)x.second.size() + 3;
    // b starts at header offset 2; the size and checksum bytes go in front at the end.
    Bytes b = "-lh0-";
    uint32_t packed = total + packedExtra;
    for (int i = 0; i < 4; i++) b += (char)(packed >> (8 * i));
    for (int i = 0; i < 4; i++) b += (char)(packedExtra >> (8 * i));
    b += Bytes("\x00\x60\x2f\x4b", 4);
    b += (char)0x20;
    b += (char)1;
    b += (char)base.size();
    b += base;
    b += Bytes(2, 0);  // data CRC 0
    b += 'M';
    Bytes rest;
    for (const auto& x : ext) {
        rest += (char)x.first;
        rest += x.second;
        uint32_t next = 0;
        // The index comes from the element's address, so x has to stay a reference into ext.
        size_t k = &x - &ext[0] + 1;
        if (k < ext.size()) next = (uint32_t)ext[k].second.size() + 3;
        rest += (char)next;
        rest += (char)(next >> 8);
    }
    // The first size sits in the base header, and each extended header ends with the size of the
    // next, 0 closing the chain. A size counts type, data and that trailing field, hence the + 3.
    uint32_t first = ext.empty() ? 0 : (uint32_t)ext[0].second.size() + 3;
    b += (char)first;
    b += (char)(first >> 8);
    Bytes h(2, 0);
    // S is 25 plus the base name length and must fit one byte, so the name can have at most 230
    // bytes.
    h[0] = (char)b.size();
    h += b;
    // Done before rest is appended: S and the checksum leave the extended headers out.
    FixSum(&h);
    return h + rest;
}

TEST(LhaHeader, LevelOneExtendedHeaders) {
    // Extended headers of 40 bytes in all come off the packed size.
    Bytes h = Level1("", {{0x01, Bytes(17, 'n')}, {0x02, Bytes(17, 'd')}}, 960);
    Read r = ReadHeader(h + Bytes(960, 'z'));
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ(960, r.Entry.PackedSize);
    // S + 2 for the base header plus 2 * (17 + 3) = 40 for the chain; the packed field of 1000
    // gives 960 by losing the same 40.
    EXPECT_EQ((uint8_t)h[0] + 42, r.Entry.HeaderSize);
    EXPECT_EQ(Bytes(17, 'n'), r.Name);
    EXPECT_EQ(Bytes(17, 'd'), r.Dir);

    // A name in both the base header and a type 0x01 header is refused, as is a second directory
    // header further down.
    EXPECT_EQ(HeaderDamaged, ReadHeader(Level1("base", {{0x01, "other"}}, 0)).Outcome);
    EXPECT_EQ(HeaderDamaged, ReadHeader(Level1("", {}, 0)).Outcome);  // empty name
    EXPECT_EQ(HeaderDamaged, ReadHeader(Level1("a", {{0x02, "d/"}, {0x02, "e/"}}, 0)).Outcome);
    EXPECT_EQ(HeaderDamaged, ReadHeader(Level1("a", {{0x00, "\x01"}}, 0)).Outcome);  // CRC too short
    // Attributes from a type-0x40 header (OS 'M').
    r = ReadHeader(Level1("a", {{0x40, Bytes("\x03\x00", 2)}}, 0));
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ(0x03u, r.Entry.Attributes);
    // A chain running past the end of the file.
    Bytes cut = Level1("a", {{0x01 + 0x50, Bytes(30, 'q')}}, 0);
    EXPECT_EQ(HeaderDamaged, ReadHeader(cut.substr(0, cut.size() - 5)).Outcome);
}

TEST(LhaHeader, LevelTwoChainCrcAndTime) {
    LhaEntrySpec e;
    e.Level = 2;
    e.Name = "x/y/z.txt";
    e.DosTime = 0;
    Bytes h = MakeLhaHeader(e);
    Read r = ReadHeader(h);
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ("x/y/", r.Dir);
    EXPECT_EQ("z.txt", r.Name);
    // 0x00210000 is 1980-01-01 00:00:00, the earliest MS-DOS date, so earlier times are raised to
    // it.
    EXPECT_EQ(0x00210000u, r.Entry.DosDateTime);  // 1970 is before MS-DOS time

    Bytes wrong = h;
    wrong[27] ^= 0x40;
    EXPECT_EQ(HeaderDamaged, ReadHeader(wrong).Outcome);
    Bytes unzeroed = h;  // CRC computed without zeroing its own field
    unzeroed[27] = unzeroed[28] = 0x55;
    uint16_t c = Crc16Of(unzeroed);
    unzeroed[27] = (char)c;
    unzeroed[28] = (char)(c >> 8);
    EXPECT_EQ(HeaderDamaged, ReadHeader(unzeroed).Outcome);

    // One byte after the final size field is allowed, two are not.
    for (int extra = 1; extra <= 2; extra++) {
        Bytes p = h + Bytes(extra, 0);
        size_t T = p.size();
        // The total size takes in the padding and the CRC is redone after it, leaving the slack
        // behind the chain as the sole difference.
        p[0] = (char)T;
        p[1] = (char)(T >> 8);
        FixCrc(&p, T);
        EXPECT_EQ(extra == 1 ? HeaderOk : HeaderDamaged, ReadHeader(p).Outcome) << extra;
    }
}

TEST(LhaHeader, LevelTwoWithoutHeaderCrcRecord) {
    // An Atari archiver writes level-2 headers without the header CRC's
    // record: the header's other rules hold, the data CRC checks the data.
    Bytes atari = TestData("lha/public/lhasa/archives/lharc_atari_313a/h2_lh5.lzh");
    Read r = ReadHeader(atari);
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ("GPL2", r.Name);
    EXPECT_EQ(38, r.Entry.HeaderSize);
    EXPECT_EQ(38, r.Position);
    EXPECT_TRUE(r.Entry.HasCrc);
    EXPECT_EQ(0xA33Au, r.Entry.Crc);
    EXPECT_EQ(18092, r.Entry.UnpackedSize);

    // The same header with its chain broken is still damage: a size running
    // past T, a size below 3, a second final zero size missing.
    struct Case { size_t at; uint8_t value; } broken[] = {{24, 0x30}, {24, 0x02}, {36, 0x05}};
    for (const Case& c : broken) {
        Bytes b = atari;
        b[c.at] = (char)c.value;
        EXPECT_EQ(HeaderDamaged, ReadHeader(b).Outcome) << c.at;
    }

    // Extracted whole, directories included; a changed byte of stored data
    // fails the data CRC.
    StubRun o = RunStubIn("h2nocrc", atari);
    EXPECT_EQ(0, o.Exit);
    ASSERT_EQ(std::vector<std::string>{"GPL2"}, o.Files);
    EXPECT_EQ(0xA33A, Crc16Of(ReadFileBytes(o.Out + "/GPL2")));
    Bytes tree = TestData("lha/public/lhasa/archives/lharc_atari_313a/h2_subdir.lzh");
    o = RunStubIn("h2nocrc_tree", tree);
    EXPECT_EQ(0, o.Exit);
    EXPECT_EQ(std::vector<std::string>{"SUBDIR/SUBDIR2/HELLO.TXT"}, o.Files);
    EXPECT_EQ("hello world\n", ReadFileBytes(o.Out + "/SUBDIR/SUBDIR2/HELLO.TXT"));
    tree[65] ^= 0x10;  // the stored "hello world\n" starts at 61
    o = RunStubIn("h2nocrc_changed", tree);
    ASSERT_FALSE(o.Messages.empty());
    EXPECT_EQ("Error: The archive is damaged.", o.Messages[0]);
    EXPECT_TRUE(o.Files.empty());
}

// A level-2 header with the given extended headers (type, data), the header
// CRC first.
Bytes Level2(const std::vector<std::pair<int, Bytes>>& ext, uint8_t os = 'U', uint8_t attr = 0x20) {
    Bytes b(2, 0);
    b += "-lhd-";
    b += Bytes(8, 0);
    b += Bytes("\x00\x00\x00\x60", 4);
    b += (char)attr;
    b += (char)2;
    b += Bytes(2, 0);
    b += (char)os;
    // The CRC header leads so that its data lands at offset 27, where FixCrc writes: 24 fixed
    // bytes, a 2-byte size and the type come before it.
    std::vector<std::pair<int, Bytes>> all = {{0x00, Bytes(2, 0)}};
    all.insert(all.end(), ext.begin(), ext.end());
    for (const auto& x : all) {
        // Here the size is written ahead of its own header, but it still counts the two bytes of
        // the size that follows.
        uint32_t sz = (uint32_t)x.second.size() + 3;
        b += (char)sz;
        b += (char)(sz >> 8);
        b += (char)x.first;
        b += x.second;
    }
    b += Bytes(2, 0);
    b[0] = (char)b.size();
    b[1] = (char)(b.size() >> 8);
    FixCrc(&b, b.size());
    return b;
}

TEST(LhaHeader, NamesAndDirectories) {
    struct Case { std::vector<std::pair<int, Bytes>> ext; HeaderOutcome outcome; const char* dir; const char* name; } cases[] = {
        {{{0x02, "a/b/c/"}}, HeaderOk, "a/b/", "c"},
        {{{0x02, "c/"}}, HeaderOk, "", "c"},
        {{{0x02, "/"}}, HeaderDamaged, "", ""},
        {{{0x02, "d"}, {0x01, "x/y/z.txt"}}, HeaderOk, "d", "x/y/z.txt"},
    };
    for (const Case& c : cases) {
        Read r = ReadHeader(Level2(c.ext));
        EXPECT_EQ(c.outcome, r.Outcome) << c.name;
        if (r.Outcome == HeaderOk) {
            EXPECT_EQ(c.dir, r.Dir);
            EXPECT_EQ(c.name, r.Name);
            EXPECT_TRUE(r.Entry.IsDirectory);
        }
    }
    // Attributes only from an MS-DOS header.
    Read r = ReadHeader(Level2({{0x02, "d/"}, {0x40, Bytes("\x07\x00", 2)}}, 'U', 0x20));
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ(0x20u, r.Entry.Attributes);
    r = ReadHeader(Level2({{0x02, "d/"}, {0x40, Bytes("\x07\x00", 2)}}, 'M', 0x20));
    EXPECT_EQ(0x07u, r.Entry.Attributes);
    // No header CRC at all: read as the other rules allow.
    Bytes b = Level2({{0x02, "d/"}});
    Bytes noCrc = b.substr(0, 24) + b.substr(29);
    noCrc[0] = (char)noCrc.size();
    r = ReadHeader(noCrc);
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ("d", r.Name);

    // Level 0 directory: a/b/ gives a/ and b.
    LhaEntrySpec d;
    d.Method = "lhd";
    d.Name = "a/b/";
    r = ReadHeader(MakeLhaHeader(d));
    ASSERT_EQ(HeaderOk, r.Outcome);
    EXPECT_EQ("a/", r.Dir);
    EXPECT_EQ("b", r.Name);
}

}  // namespace
