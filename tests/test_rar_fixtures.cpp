// Every RAR archive of tests/data/rar through the whole stub, checked against
// what a small block walker of this test expects of it: which entries are
// extracted (with their CRC-32, size, time and attributes, and their bytes
// where the archiver's inputs are here), which are directories, which are
// refused and with which message, and where the run stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "shell/sfx_format.h"
#include "shell/sfx_state.h"
#include "test_support.h"

namespace {

// The versions whose compressed entries this build decodes; the compressed
// entries of any other version are refused as not supported.
const std::set<int> DecodedVersions = {15, 20};

const std::string Damaged = "Error: The archive is damaged.";
const std::string CancelQuestion = "Warning: Do you want to cancel extracting?";

uint32_t Le16(const Bytes& b, size_t at) { return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8; }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// One entry the run processes, as the walker expects it.
struct Expected {
    std::string Name;     // the stored name up to its first zero byte
    bool Directory = false;
    bool Extracted = false;
    bool Stored = false;  // METHOD '0'
    int32_t Size = 0;
    uint32_t Crc = 0, Ftime = 0, Attr = 0;
};

struct Expectation {
    std::vector<std::string> Messages;
    std::vector<Expected> Entries;  // in the order their paths are shown
    int Exit = 0;
};

// The walk: the marker must end at least 7 bytes before the end of the
// file; the stub before it must be made of 32-bit words that XOR to zero;
// the main header's HEAD_SIZE leads to the first block; a file block
// (0x74) spans HEAD_SIZE + PACK_SIZE, another block HEAD_SIZE plus ADD_SIZE
// when its flags have 0x8000; the last block ends at the end of the file.
// Sizes that would stand still or step back are damage, as is anything cut
// short.  Then each file block in turn: its header check, whether it is a
// directory, the refusals, the data's CRC, and after a failure the question
// or, in a solid archive, the end.
Expectation Expect(const Bytes& a) {
    Expectation x;
    auto stop = [&x](const std::string& message) {
        x.Messages.push_back(message);
        x.Exit = 1;
        return x;
    };
    const Bytes marker("Rar!\x1a\x07\x00", 7);
    size_t m = a.find(marker);
    if (a.size() <= 7 || m == std::string::npos || m + 14 > a.size()) return stop("Error: Cannot find the RAR archive.");
    uint32_t words = m % 4 ? 1 : 0;
    for (size_t i = 0; i + 4 <= m; i += 4) words ^= Le32(a, i);
    if (words != 0) return stop("Error: The self-extracting archive is damaged.");
    if (m + 7 + 13 > a.size()) return stop(Damaged);
    uint32_t mainSize = Le16(a, m + 7 + 5);
    if (mainSize < 13) return stop(Damaged);
    bool solid = (Le16(a, m + 7 + 3) & 0x0008) != 0;

    std::vector<size_t> files;
    for (int64_t p = (int64_t)(m + 7 + mainSize); p != (int64_t)a.size();) {
        if (p + 7 > (int64_t)a.size()) return stop(Damaged);
        uint32_t flags = Le16(a, p + 3);
        int64_t headSize = Le16(a, p + 5);
        int64_t next;
        if ((uint8_t)a[p + 2] == 0x74) {
            if (p + 32 > (int64_t)a.size() || headSize < 32) return stop(Damaged);
            int32_t pack = (int32_t)Le32(a, p + 7);
            if (pack < 0) return stop(Damaged);
            files.push_back((size_t)p);
            next = p + headSize + pack;
        } else if (flags & 0x8000) {
            if (p + 11 > (int64_t)a.size()) return stop(Damaged);
            int32_t add = (int32_t)Le32(a, p + 7);
            if (headSize < 11 || add < 0) return stop(Damaged);
            next = p + headSize + add;
        } else {
            if (headSize < 7) return stop(Damaged);
            next = p + headSize;
        }
        if (next > 0x7FFFFFFF) return stop(Damaged);
        p = next;
    }

    for (size_t p : files) {
        uint32_t flags = Le16(a, p + 3);
        size_t headSize = Le16(a, p + 5);
        size_t nameSize = Le16(a, p + 26);
        // Archivers of 1.5 and 2.0 check the fixed part and the name, later
        // ones the whole header.
        if (p + 32 + nameSize > a.size() || 32 + nameSize > headSize) return stop(Damaged);
        uint32_t stored = Le16(a, p);
        bool sound = (Crc32Of(a.substr(p + 2, 30 + nameSize)) & 0xFFFF) == stored;
        if (!sound && headSize > 32 + nameSize) {
            if (p + headSize > a.size()) return stop(Damaged);
            sound = (Crc32Of(a.substr(p + 2, headSize - 2)) & 0xFFFF) == stored;
        }
        if (!sound) return stop(Damaged);

        Expected e;
        Bytes name = a.substr(p + 32, nameSize);
        e.Name = name.substr(0, name.find('\0'));
        int32_t pack = (int32_t)Le32(a, p + 7);
        e.Size = (int32_t)Le32(a, p + 11);
        uint8_t hostOs = (uint8_t)a[p + 15];
        e.Crc = Le32(a, p + 16);
        e.Ftime = Le32(a, p + 20);
        uint8_t version = (uint8_t)a[p + 24];
        uint8_t method = (uint8_t)a[p + 25];
        e.Attr = Le32(a, p + 28);
        e.Stored = method == '0';
        e.Directory = e.Size == 0 && (((e.Attr & 0x10) && hostOs <= 2) || (version == 20 && (flags & 0xE0) == 0xE0));
        x.Entries.push_back(e);
        if (e.Directory) continue;

        std::string refusal;
        if (flags & 0x0004) refusal = "Error: The file is encrypted.";
        else if (flags & 0x0003) refusal = "Error: The file is only partly in this archive.";
        else if ((version != 15 && version != 20) || method < '0' || method > '5') refusal = "Error: Version not supported.";
        else if (e.Size < 0) refusal = Damaged;
        else if (method != '0' && !DecodedVersions.count(version)) refusal = "Error: Version not supported.";
        else if (method == '0' && (pack != e.Size || Crc32Of(a.substr(p + headSize, pack)) != e.Crc)) refusal = Damaged;
        if (refusal.empty()) {
            x.Entries.back().Extracted = true;
            continue;
        }
        x.Messages.push_back(refusal);
        if (solid) {
            x.Exit = 1;
            return x;
        }
        x.Messages.push_back(CancelQuestion);
    }
    return x;
}

// Names whose output path is the target directory followed by the name, with
// nothing to sanitise.
bool PlainName(const std::string& name) {
    if (name.empty() || name[0] == '\\') return false;
    std::string component;
    for (size_t i = 0; i <= name.size(); i++) {
        if (i == name.size() || name[i] == '\\') {
            if (component.empty() || component.back() == '.') return false;
            component.clear();
            continue;
        }
        char c = name[i];
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '-') return false;
        component += c;
    }
    return true;
}

// The .rar files below tests/data/rar, relative to it and sorted.
std::vector<std::string> RarArchives() {
    std::vector<std::string> out;
    for (const std::string& f : ListFiles(std::string(SFX_TEST_DATA) + "/rar")) {
        std::string lower = f;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".rar") == 0) out.push_back(f);
    }
    return out;
}

TEST(RarFixtures, EveryArchiveAsTheBlockWalkExpects) {
    std::vector<std::string> archives = RarArchives();
    ASSERT_GE(archives.size(), 25u);
    struct { int stored = 0, decoded = 0, directories = 0, refused = 0, stopped = 0; } seen;
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        Bytes archive = TestData("rar/" + name);
        Expectation x = Expect(archive);
        HostReset();
        Host.Format = &RarFormat;
        Host.DefaultAnswer = IdNo;  // go on after every failed entry
        std::string dir = ScratchDir("rar_fixture");
        int rc = RunSfx(dir, archive, "out");
        EXPECT_EQ(x.Exit, rc);
        EXPECT_EQ(x.Messages, Shown());
        seen.stopped += x.Exit;
        ASSERT_EQ(x.Entries.size(), Host.ShownPaths.size());

        std::vector<std::string> files;
        const std::string target = Sfx().TargetDir;
        for (size_t i = 0; i < x.Entries.size(); i++) {
            const Expected& e = x.Entries[i];
            const std::string& shown = Host.ShownPaths[i];
            if (PlainName(e.Name)) {
                EXPECT_EQ(target + e.Name, shown);
            }
            std::string path = HostToPosix(shown);
            struct stat st;
            if (e.Directory) {
                EXPECT_TRUE(IsDir(path)) << shown;
                seen.directories++;
                continue;
            }
            if (!e.Extracted) {
                seen.refused++;
                continue;
            }
            ASSERT_EQ(0, stat(path.c_str(), &st)) << shown;
            files.push_back(path.substr(dir.size() + 5));
            Bytes content = ReadFileBytes(path);
            EXPECT_EQ(e.Size, (int32_t)content.size()) << shown;
            EXPECT_EQ(e.Crc, Crc32Of(content)) << shown;
            EXPECT_EQ(DosToUnix(e.Ftime), st.st_mtime) << shown;
            EXPECT_EQ(e.Attr & 0x27, HostReadAttributes(path)) << shown;
            // The archiver's inputs, where they are here.
            if (name.compare(0, 10, "dosrar203/") == 0) {
                std::string input = e.Name;
                std::replace(input.begin(), input.end(), '\\', '/');
                EXPECT_EQ(TestData("rar/dosrar203/src/" + input), content) << shown;
            }
            (e.Stored ? seen.stored : seen.decoded)++;
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, ListFiles(dir + "/out"));
    }
    // The archives here hold all kinds of entries; a walker that took them
    // all for damage would find none of these.
    EXPECT_GE(seen.stored, 30);
    EXPECT_GE(seen.directories, 15);
    EXPECT_GE(seen.refused, 10);
    EXPECT_GE(seen.stopped, 3);
    if (DecodedVersions.count(20)) {
        EXPECT_GE(seen.decoded, 10);
    }
}

}  // namespace
