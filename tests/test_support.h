// Helpers for the host tests: scratch directories, files, LHA archives built
// byte by byte, and a scripted run of the whole stub.
#ifndef SFX_TEST_SUPPORT_H
#define SFX_TEST_SUPPORT_H

#include <stdint.h>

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

// Runs the stub flow on sfx (written to dir/name) with the current directory
// dir; target is the typed text (null: the suggestion).  Host is not reset,
// so a test sets its script first (after HostReset).
int RunSfx(const std::string& dir, const Bytes& sfx, const char* target, const std::string& name = "pack.exe");
// The message boxes shown, as "Caption: Text".
std::vector<std::string> Shown();

#endif
