// Helpers for the host tests: scratch directories, files, LHA archives built
// byte by byte, and a scripted run of the whole stub.
#ifndef SFX_TEST_SUPPORT_H
#define SFX_TEST_SUPPORT_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/host/host_ui.h"
#include "platform/platform.h"

typedef std::string Bytes;

// A new empty directory for one test (POSIX path).
std::string ScratchDir(const std::string& name);
void WriteFileBytes(const std::string& path, const Bytes& data);
Bytes ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Every regular file under dir, as relative paths, sorted.
std::vector<std::string> ListFiles(const std::string& dir);
bool IsDir(const std::string& path);
// The last-write time of path (a test failure when it cannot be read).
time_t MTime(const std::string& path);
// Local MS-DOS date (high half) and time as Unix time; the tests run with
// TZ=UTC.
time_t DosToUnix(uint32_t dos);
// A fixture from the project's tests/data or the shared fixtures.
Bytes TestData(const std::string& relative);

uint16_t Crc16Of(const Bytes& data);
std::string Sha256Hex(const Bytes& data);

// One entry of an archive to build.
struct LhaEntrySpec {
    std::string Method = "lh0";
    std::string Name;        // stored path, '/' or '\' separators as given
    Bytes Data;              // packed data (stored methods: the file)
    int32_t Unpacked = -1;   // unpacked size field; -1: Data.size()
    uint32_t DosTime = 0x4B2F6000;  // 2017-09-15 12:00:00
    uint8_t Attr = 0x20;
    int Level = 0;
    int Crc = -1;            // data CRC field; -1: CRC-16 of Data
};
// A stored (-lh0-) level-0 entry.
LhaEntrySpec Stored(const std::string& name, const Bytes& data);
Bytes MakeLhaHeader(const LhaEntrySpec& e);  // header only
Bytes MakeLhaArchive(const std::vector<LhaEntrySpec>& entries, bool endMark = true);
// A stub of size bytes (a multiple of 4) whose words XOR to zero.
Bytes BalancedStub(size_t size, uint8_t fill = 0x5A);

// RAR archives built byte by byte.
uint32_t Crc32Of(const Bytes& data);
// The 7-byte marker block.
Bytes RarMarkerBlock();
// The main header: HEAD_SIZE 13 + extra (or headSize when given), flags,
// HEAD_CRC over its bytes 2.. as archivers write it.
Bytes MakeRarMainHeader(uint16_t flags = 0, const Bytes& extra = "", int headSize = -1);
// One file block to build; every field of the fixed part can be set.
struct RarEntrySpec {
    std::string Name;
    Bytes Data;               // packed data (METHOD '0': the file)
    int64_t Packed = -1;      // PACK_SIZE; -1: Data.size()
    int64_t Unpacked = -1;    // UNP_SIZE; -1: Data.size()
    uint16_t Flags = 0x8000;  // HEAD_FLAGS as archivers of 1.5/2.0 write them
    uint8_t HostOs = 0;
    int64_t FileCrc = -1;     // -1: CRC-32 of Data
    uint32_t Ftime = 0x4B2F6000;  // 2017-09-15 12:00:00
    uint8_t UnpVer = 20;
    uint8_t Method = '0';
    int NameSize = -1;        // -1: Name.size()
    uint32_t Attr = 0x20;
    Bytes AfterName;          // bytes between the name and the data
    int HeadSize = -1;        // -1: 32 + name + AfterName
    int HeadCrc = -1;         // -1: the low half of the CRC-32 over bytes 2..31 and the name
};
RarEntrySpec RarStored(const std::string& name, const Bytes& data);
// Fixed part, name, bytes after the name and data.
Bytes MakeRarFileBlock(const RarEntrySpec& e);
// A block other than a file block: HEAD_SIZE covers the common fields, the
// ADD_SIZE field when flags has 0x8000, and body; added follows the header
// and ADD_SIZE counts it.  headSize and addSize override the fields.
Bytes MakeRarBlock(uint8_t type, uint16_t flags, const Bytes& body = "", const Bytes& added = "",
                   int headSize = -1, int64_t addSize = -1);
// Marker, main header and the blocks as given.
Bytes MakeRarArchiveOfBlocks(const std::vector<Bytes>& blocks, uint16_t mainFlags = 0, const Bytes& mainExtra = "");
// Marker, main header and one file block per entry.
Bytes MakeRarArchive(const std::vector<RarEntrySpec>& entries, uint16_t mainFlags = 0);
// Makes the 32-bit little-endian words of stub (a multiple of 4 bytes) XOR
// to zero by changing the word at byte offset wordAt.
void BalanceStub(Bytes* stub, size_t wordAt);
// A balanced stub of stubSize bytes with "MZ" at 0 and "ROVE" at 28, the
// mark of a RAR stub, followed by archive.
Bytes WithRarStub(const Bytes& archive, size_t stubSize = 512);

// Runs the stub flow on sfx (written to dir/name) with the current directory
// dir; target is the typed text (null: the suggestion).  Host is not reset,
// so a test sets its script first (after HostReset).
int RunSfx(const std::string& dir, const Bytes& sfx, const char* target, const std::string& name = "pack.exe");
// The message boxes shown, as "Caption: Text".
std::vector<std::string> Shown();

// What a run of the stub left: exit code, messages, the files extracted.
struct StubRun {
    int Exit;
    std::vector<std::string> Messages;  // as Shown() gives them
    std::vector<std::string> Files;     // ListFiles of Out
    std::string Out;                    // POSIX path of the directory out
};
// Runs the stub on sfx in a new ScratchDir(name) with target as the typed
// text (relative to that directory); Files lists its subdirectory out.
StubRun RunStubIn(const std::string& name, const Bytes& sfx, const char* target = "out");

#endif
