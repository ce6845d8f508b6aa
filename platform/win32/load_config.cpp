// The stub's load-configuration record, which tells Windows 10 (1607) and
// later to resolve the DLLs that the stub's own DLLs import from the
// system directory only (DependentLoadFlags), never from the folder the
// self-extractor was started from.  Earlier systems read the fields they
// know and find them zero (their defaults); Windows 95 ignores the record.
// tools/stub_build/set_pe_directories.py points the image's load-configuration entry
// here (the linker does not), with the size Windows XP requires of it.
// The record is compiled without link-time optimisation and kept by its
// name, like the balance word.
#include <stddef.h>
#include <stdint.h>

namespace {

// The fields up to the security cookie, as every 32-bit Windows reads
// them; the record ends there, before the exception-handler table, which
// this image does not have.
struct LoadConfig32 {
    uint32_t Size;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion, MinorVersion;
    uint32_t GlobalFlagsClear, GlobalFlagsSet;
    uint32_t CriticalSectionDefaultTimeout;
    uint32_t DeCommitFreeBlockThreshold, DeCommitTotalFreeThreshold;
    uint32_t LockPrefixTable;
    uint32_t MaximumAllocationSize, VirtualMemoryThreshold;
    uint32_t ProcessHeapFlags, ProcessAffinityMask;
    uint16_t CSDVersion;
    uint16_t DependentLoadFlags;
    uint32_t EditList;
    uint32_t SecurityCookie;
};
static_assert(sizeof(LoadConfig32) == 64, "the load-configuration size Windows XP checks");
static_assert(offsetof(LoadConfig32, DependentLoadFlags) == 0x36, "DependentLoadFlags");

// LOAD_LIBRARY_SEARCH_SYSTEM32.
const uint16_t SearchSystem32 = 0x800;

}  // namespace

// It lies in .data (platform/win32/stub.ld), whose one file block has room
// to spare, rather than in .text; the loader only reads it.
extern "C" {
__attribute__((used, section(".data$load_config"))) extern const LoadConfig32 _load_config_used = {
    sizeof(LoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SearchSystem32, 0, 0};
}
