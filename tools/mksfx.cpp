// mksfx: joins a stub and an archive into a self-extracting program, after
// checking that the result will work, and lists what the stub will do with
// each entry; or packs a folder with our LHA writer and does the same.
//
//   mksfx [--allow-refused] [--list] [--oem-to-ansi TABLE] STUB.exe ARCHIVE OUT.exe
//   mksfx [--allow-refused] --list [--tsv] [--oem-to-ansi TABLE] FILE
//   mksfx [PACK OPTIONS] [--list] [STUB.exe] DIR OUT.exe
//
// With a folder DIR, every file and directory below it is packed (in the
// byte order of the stored paths, so the same tree gives the same bytes)
// into an LHA archive behind the LHA stub, and the result is judged as a
// joined file is.  Without STUB.exe the lhasfx.exe beside mksfx, installed
// with it (../share/vellumark_sfx/) or built with it is taken.  Pack
// options: --method lh5|lh6 (lh6), --level 1..9 (6), --header-level 1|2
// (2: Unix times; 1: local MS-DOS times), --codepage N (437: the OEM code
// page the end users' systems read names in), --follow-links.  A time
// after SOURCE_DATE_EPOCH, when that is set, is stored as it.  What the
// stub would not extract as it is on disk is an error (see pack_folder.h).
//
// The archive decides the format: a RAR marker before any LHA header makes
// it a RAR archive, which needs a RAR stub (one that carries "ROVE" at
// offset 28 of its MS-DOS header); anything else is taken for an LHA
// archive, which needs a stub without that mark.  The joined file is
// checked with the stub's own code (the host build of the locator, the
// header reader and the output-path step of that format), so it is judged
// exactly as the stub will judge it when it runs.  OUT is written under a
// name of its own in OUT's folder and renamed to OUT only when the result
// passes, so that a failure leaves any file named OUT as it was.
//
// Errors (OUT is not written, exit status 1):
//   - the stub is not balanced: its size is not a multiple of 512 or the
//     XOR of its 32-bit little-endian words is not zero (rebuild it, or let
//     stub_balance --rebalance set its balance word again);
//   - stub and archive are of different formats;
//   - LHA: the archive would start beyond offset 65,536, where the stub no
//     longer looks for it (the stub is too large);
//   - RAR: the stub holds the RAR marker itself, or the archive's marker
//     would not start at a multiple of 4 in the joined file;
//   - the stub's locator does not find the archive where it was put, or
//     gives up with one of its messages;
//   - an entry header is damaged, or an entry's packed data runs past the
//     end of the file (the stub would stop there);
//   - an entry the stub will extract is damaged in a way that shows without
//     decoding: a negative size, or a stored entry whose packed and
//     unpacked sizes differ or whose data does not give its CRC (the stub
//     shows "The archive is damaged." for it);
//   - an entry the stub will refuse, named with the reason, unless
//     --allow-refused is given (then it is a warning).  LHA: a method the
//     stub does not extract.  RAR, in the order the stub checks: encrypted
//     (HEAD_FLAGS 0x0004), continued from or in another volume (0x0001,
//     0x0002), UNP_VER other than 15 and 20 or METHOD outside '0'..'5';
//     directory entries are only created, never refused.  In a solid RAR
//     archive (main header HEAD_FLAGS 0x0008) the stub's run ends at the
//     first refused entry: every entry after it is named as not extracted,
//     an error or a warning as the refusal is.
// Warnings (exit status 0): a RAR main header with the volume flag
// (0x0001): the stub extracts that one volume alone.  An LHA first entry
// named "!" is reported as hidden: the stub skips it.
//
// --list prints one line per entry on standard output: what the stub does
// with it (creates the directory, extracts the file, refuses it, never gets
// to it, or skips the hidden "!" entry), the size, the method and the path
// it writes under the target directory, after the stub's own sanitising,
// with the stored path beside it where the two differ.  With FILE alone (a
// bare archive or a finished self-extracting program) FILE is read as the
// stub reads its own file and nothing is written.  --tsv prints the list as
// tab-separated fields for scripts (see PrintTsv).  Every byte from the
// archive (names, methods) is shown the same way: separators of paths as
// '/', bytes outside printable ASCII and '\' as \xNN (0xFF is a separator
// only in LHA directory fields).  --oem-to-ansi TABLE (256 bytes: the ANSI
// byte for each OEM byte) builds the output paths with that conversion, as
// the stub builds them on a system with those code pages.
//
// Exit status: 0 when the stub will extract every entry (or refuses some
// and --allow-refused was given); 1 after an error above, or when a file
// cannot be read or OUT cannot be written; 2 for a usage error (also OUT
// that is the same file as STUB or ARCHIVE, or a TABLE not of 256 bytes).
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "lha/crc16.h"
#include "lha/lha_extract.h"
#include "lha/lha_header.h"
#include "lha/lha_locator.h"
#include "platform/host/host_ui.h"
#include "rar/crc32.h"
#include "rar/rar_blocks.h"
#include "rar/rar_extract.h"
#include "shell/archive_input.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"
#include "tools/code_page.h"
#include "tools/pack_folder.h"
#include "tools/tool_files.h"
#include "tools/version.h"

namespace {

const size_t StubAlignment = 512;
const size_t LastArchiveStart = 65536;
const size_t RoveOffset = 28;
const uint8_t RealRarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// The RAR main header's volume flag.
enum { RarVolume = 0x0001 };

// What the stub does with an entry.  Stops: the run has ended before it
// (a solid RAR archive stops at its first refused entry).
enum Action { Extracts, Creates, Refuses, Skips, Stops };

struct Entry {
    Action What = Extracts;
    std::string Stored;   // the stored path, shown (Shown)
    std::string Output;   // the path under the target directory, as BuildOutputPath makes it
    std::string Method;   // shown: -lh5-, or RAR's METHOD and UNP_VER
    std::string Refusal;  // why the stub refuses the entry; empty when it does not
    int32_t Size = 0;     // UnpackedSize
    uint32_t Crc = 0;     // expected CRC of the data, of CrcBits bits (0: none)
    int CrcBits = 0;
    uint32_t DosTime = 0;     // local MS-DOS date (high half) and time
    uint32_t Attributes = 0;  // the bits the stub applies (AND 0x27)
    bool Oem = true;          // the stub converts the name from the OEM code page
};

// --oem-to-ansi: the ANSI byte the target system's conversion gives for
// each OEM byte (256 bytes), which the host build of the output-path step
// then applies; empty: names keep their bytes, as the host has no code pages.
std::string OemToAnsiTable;

uint32_t Le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Which bytes separate the components of a path, where the tools show it:
// LHA directory fields ('\', '/', 0xFF), an LHA name ('/' only: the stub
// turns a '\' there into '_'), a RAR name ('\' and '/'), an output path
// as the stub builds it ('\'), and fields that are no path at all (0xFF
// separates nothing but LHA directories).
const char* const LhaDirSeparators = "\\/\xff";
const char* const LhaNameSeparators = "/";
const char* const RarNameSeparators = "\\/";
const char* const OutputSeparators = "\\";
const char* const NoSeparators = "";

// Bytes of an archive for people and scripts: every byte of separators as
// '/', every other byte outside printable ASCII, and '\' (so that a '\'
// always starts an escape), as \xNN.  No byte reaches a terminal raw.
std::string Shown(const uint8_t* bytes, size_t n, const char* separators) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = bytes[i];
        if (c != 0 && strchr(separators, (char)c)) {
            out += '/';
        } else if (c < 0x20 || c > 0x7E || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

std::string Shown(const std::string& s, const char* separators) {
    return Shown((const uint8_t*)s.data(), s.size(), separators);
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

// Opens the file as the stub opens its own file, after a fresh HostReset,
// with an empty target directory, so that output paths come out relative
// to it; false with a message in error.
bool OpenAsTheStub(const char* file, const SfxFormat* format, std::string& error) {
    std::string real;
    HostReset();
    Host.OemToAnsi = OemToAnsiTable;
    RunFormat = format;
    Sfx().TargetDir[0] = 0;
    Sfx().TargetDirLen = 0;
    if (!ToolAbsolutePath(file, real) || !ArchiveOpen(HostToWindows(real).c_str())) {
        error = std::string("cannot open ") + file;
        return false;
    }
    return true;
}

// Moves the archive input to the file offset to, whatever it held.  An
// emptied input takes a seek to offset 0 for one inside its (empty)
// buffer, so it goes by way of the next byte.
bool SeekTo(int32_t to) {
    ArchiveEmpty();
    return ArchiveSeek(to + 1, 0) && ArchiveSeek(to, 0);
}

// Closes the file and passes result on.
int64_t CloseWith(int64_t result) {
    ArchiveClose();
    return result;
}

// The path the stub writes for the entry just read, relative to the target
// directory; false (with the stub's messages in error) when the stub's
// output-path step ends the run.
bool OutputPathOf(EntryInfo* e, std::string& output, std::string& error) {
    char* path = 0;
    if (!Format()->OutputPath(e, &path)) {
        error = ShownMessages();
        return false;
    }
    output = path ? path : "";
    Free(path);
    return true;
}

// The entry named "!" whose header is at offset at and whose packed data
// ends at end, the hidden first entry the locator skips; false when there
// is none.
bool HiddenEntryBetween(int32_t at, int32_t end, Entry& hidden) {
    EntryInfo e;
    if (!SeekTo(at) || ReadLhaHeader(&e) != HeaderOk || LhaEntryAction(&e, true).Kind != ActionSkip ||
        (int64_t)at + e.HeaderSize + e.PackedSize != end)
        return false;
    hidden.What = Skips;
    hidden.Stored = hidden.Output = "!";
    hidden.Method = "-" + Shown(e.Method, 3, NoSeparators) + "-";
    hidden.Size = e.UnpackedSize;
    hidden.Crc = e.Crc;
    hidden.CrcBits = e.HasCrc ? 16 : 0;
    hidden.DosTime = e.DosDateTime;
    hidden.Attributes = e.Attributes & 0x27;
    return true;
}

// Why the stub's extraction of the file entry e, whose packed data starts
// at dataAt, ends in "The archive is damaged.", as far as that shows
// without decoding: a negative size; for a stored entry (stored: copied,
// not decoded) sizes that differ or data that does not give the entry's
// CRC (CRC-32 when rar, else CRC-16 when the header has one).  Empty when
// none of these; the input is left anywhere.
std::string DamageOf(const EntryInfo& e, int32_t dataAt, bool stored, bool rar) {
    const std::string stubSays = "; the stub shows \"The archive is damaged.\"";
    if (e.UnpackedSize < 0) return "unpacked size " + std::to_string(e.UnpackedSize) + stubSays;
    if (!stored) return "";
    if (e.PackedSize != e.UnpackedSize)
        return "stored, but its packed size " + std::to_string(e.PackedSize) + " differs from its unpacked size " +
               std::to_string(e.UnpackedSize) + stubSays;
    if (!rar && !e.HasCrc) return "";
    if (rar) InitCrc32();
    else InitCrc16();
    static uint8_t piece[65536];
    if (!SeekTo(dataAt)) return "its data cannot be read" + stubSays;
    for (int32_t left = e.PackedSize; left > 0;) {
        int32_t n = left < (int32_t)sizeof piece ? left : (int32_t)sizeof piece;
        if (!ArchiveRead(piece, n)) return "its data cannot be read" + stubSays;
        Format()->UpdateDataCrc(piece, n);
        left -= n;
    }
    uint32_t got = rar ? GetCrc32() : GetCrc16();
    if (got == e.Crc) return "";
    char crcs[64];
    snprintf(crcs, sizeof crcs, rar ? "%08x, its header says %08x" : "%04x, its header says %04x", got, e.Crc);
    return "its stored data has the CRC " + std::string(crcs) + stubSays;
}

// Runs the stub's LHA locator, header reader and output-path step over the
// file, as the stub's passes do.  placed is the offset where the archive was
// put, or -1 when unknown (a finished program): then a hidden first entry is
// looked for at every 512-byte boundary before the start.  Returns the
// offset where the stub's archive begins with the entries (the hidden one
// first) in entries and the offset of the first header (the hidden entry's
// when there is one) in first, or -1 with a message in error.
int64_t WalkLhaAsTheStub(const char* file, int32_t placed, std::vector<Entry>& entries, int64_t* first,
                         std::string& error) {
    if (!OpenAsTheStub(file, &LhaFormat, error)) return -1;
    MakeCrc16Table();
    int64_t start = -1;
    if (!Sfx().Failed) start = FindLhaArchive();
    if (Sfx().Failed) {
        error = "the stub's archive search fails: " + ShownMessages();
        return CloseWith(-1);
    }
    Entry hidden;
    bool isHidden = false;
    if (placed >= 0) {
        isHidden = start > placed && HiddenEntryBetween(placed, (int32_t)start, hidden);
        if (start != placed && !isHidden) {
            error = "the stub takes offset " + std::to_string(start) + " for the archive's start, not " +
                    std::to_string(placed);
            return CloseWith(-1);
        }
    } else {
        for (int32_t at = (int32_t)(start - 1) / 512 * 512; start > 0 && at >= 0 && !isHidden; at -= 512) {
            isHidden = HiddenEntryBetween(at, (int32_t)start, hidden);
            if (isHidden) placed = at;
        }
    }
    *first = isHidden ? placed : start;
    if (isHidden) entries.push_back(hidden);
    SeekTo((int32_t)start);
    for (;;) {
        int32_t at = ArchiveInput.Cursor;
        EntryInfo e;
        HeaderOutcome outcome = ReadLhaHeader(&e);
        if (outcome == EndOfArchive) break;
        if (outcome == HeaderDamaged) {
            error = "the entry header at offset " + std::to_string(at) + " is damaged" +
                    (Sfx().Failed ? " (" + ShownMessages() + ")" : "");
            return CloseWith(-1);
        }
        Entry entry;
        EntryAction action = LhaEntryAction(&e, false);
        entry.Stored = Shown(e.DirPart, e.DirLen, LhaDirSeparators) + Shown(e.NamePart, e.NameLen, LhaNameSeparators);
        entry.Method = "-" + Shown(e.Method, 3, NoSeparators) + "-";
        entry.Size = e.UnpackedSize;
        entry.Crc = e.Crc;
        entry.CrcBits = e.HasCrc ? 16 : 0;
        entry.DosTime = e.DosDateTime;
        entry.Attributes = e.Attributes & 0x27;
        entry.What = action.Kind == ActionCreateDirectory ? Creates : Extracts;
        if (action.Kind == ActionRefuse) {
            entry.What = Refuses;
            entry.Refusal = "the stub does not extract " + entry.Method + " and shows \"" + action.Message + "\"";
        }
        int32_t dataAt = ArchiveInput.Cursor;
        if (!OutputPathOf(&e, entry.Output, error)) return CloseWith(-1);
        entries.push_back(entry);
        if (e.PackedSize < 0) {
            error = "the entry header at offset " + std::to_string(at) + " is damaged: packed size " +
                    std::to_string(e.PackedSize) + " (\"The archive is damaged.\")";
            return CloseWith(-1);
        }
        if ((int64_t)dataAt + e.PackedSize > ArchiveInput.FileSize) {
            error = "the packed data of " + entry.Stored + " runs past the end of the file";
            return CloseWith(-1);
        }
        if (entry.What == Extracts) {
            error = DamageOf(e, dataAt, action.Stored, false);
            if (!error.empty()) {
                error = "the entry " + entry.Stored + " is damaged: " + error;
                return CloseWith(-1);
            }
        }
        if (!SeekTo(dataAt + e.PackedSize)) {
            error = "the stub cannot seek past " + entry.Stored + " (" + ShownMessages() + ")";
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

// Why the stub's entry extraction refuses the file entry (action, the
// format's answer for it), with the message it shows; empty when it does not.
std::string RarRefusal(const EntryInfo& e, const EntryAction& action) {
    uint32_t reasons = action.Kind == ActionRefuse ? action.Reasons : 0;
    std::string why;
    if (reasons & RarRefusesEncrypted) {
        why = "encrypted (HEAD_FLAGS has 0x0004)";
    } else if (reasons & (RarRefusesSplitBefore | RarRefusesSplitAfter)) {
        if (reasons & RarRefusesSplitBefore) why = "continued from a previous volume (HEAD_FLAGS has 0x0001)";
        if (reasons & RarRefusesSplitAfter)
            why += (why.empty() ? "" : " and ") + std::string("continued in the next volume (HEAD_FLAGS has 0x0002)");
    } else {
        if (reasons & RarRefusesVersion)
            why = "UNP_VER " + std::to_string(e.UnpackVersion) + " (the stub extracts 15 and 20)";
        if (reasons & RarRefusesMethod)
            why += (why.empty() ? "" : " and ") + std::string("METHOD ") + MethodText(e.Method[0]) +
                   " (the stub extracts '0' to '5')";
    }
    if (why.empty()) return "";
    return why + "; the stub shows \"" + action.Message + "\"";
}

// Runs the stub's RAR locator, block walk and output-path step (which reads
// and checks every file block's name) over the file, as the stub's passes
// do; the marker was put at offset placed, or -1 when unknown.  Returns the
// offset of the first block after the main header with the entries in
// entries and the main header's HEAD_FLAGS in mainFlags, or -1 with a
// message in error.
int64_t WalkRarAsTheStub(const char* file, int32_t placed, std::vector<Entry>& entries, uint16_t* mainFlags,
                         std::string& error) {
    if (!OpenAsTheStub(file, &RarFormat, error)) return -1;
    CompleteRarMarker();
    MakeCrc32Table();
    int32_t start = -1;
    if (!Sfx().Failed) start = LocateRarArchive();
    if (Sfx().Failed) {
        error = "the stub's archive search fails: " + ShownMessages();
        return CloseWith(-1);
    }
    // The locator stops at the first marker; it must be the archive's own.
    uint8_t main[13];
    if (placed >= 0 && (!SeekTo(placed + 7) || !ArchiveRead(main, sizeof main) ||
                        start != (int64_t)placed + 7 + (int32_t)Le16(main + 5))) {
        error = "the stub takes offset " + std::to_string(start) +
                " for the first block, not the one after the main header at " + std::to_string(placed + 7);
        return CloseWith(-1);
    }
    *mainFlags = ArchiveFlags;
    SeekTo(start);
    int32_t position = start;
    // When the format ends the run after a failed entry (a solid archive,
    // where every entry builds on the one before): the stored path of the
    // first refused one.
    std::string stoppedAt;
    bool stopsAtFailure = EntriesBuildOnEachOther();
    for (;;) {
        EntryInfo e;
        int32_t at;
        if (!Format()->ReadEntry(&e, position, &at)) {
            if (!Sfx().Failed) break;
            error = "the block at offset " + std::to_string(position) + " is damaged (" + ShownMessages() + ")";
            return CloseWith(-1);
        }
        Entry entry;
        int32_t nameAt = ArchiveInput.Cursor;
        if (!OutputPathOf(&e, entry.Output, error)) {
            error = "the file header at offset " + std::to_string(at) + " is damaged (" + error + ")";
            return CloseWith(-1);
        }
        std::vector<uint8_t> name((size_t)e.NameLen + 1);
        if (e.NameLen > 0 && (!SeekTo(nameAt) || !ArchiveRead(name.data(), e.NameLen))) {
            error = "the stub cannot read the name at offset " + std::to_string(nameAt);
            return CloseWith(-1);
        }
        entry.Stored = Shown(name.data(), strnlen((const char*)name.data(), (size_t)e.NameLen), RarNameSeparators);
        entry.Method = "m" + Shown(e.Method, 1, NoSeparators) + " v" + std::to_string(e.UnpackVersion);
        entry.Size = e.UnpackedSize;
        entry.Crc = e.Crc;
        entry.CrcBits = 32;
        entry.Oem = e.HostOs != 2;
        entry.DosTime = e.DosDateTime;
        entry.Attributes = e.Attributes & 0x27;
        int64_t next = (int64_t)at + e.HeaderSize + e.PackedSize;
        if (e.PackedSize < 0 || next > 0x7FFFFFFF) {
            error = "the file header of " + entry.Stored + " is damaged: PACK_SIZE " + std::to_string(e.PackedSize);
            return CloseWith(-1);
        }
        if (next > ArchiveInput.FileSize) {
            error = "the packed data of " + entry.Stored + " runs past the end of the file";
            return CloseWith(-1);
        }
        EntryAction action = RarEntryAction(&e);
        if (!stoppedAt.empty()) {
            entry.What = Stops;
            entry.Refusal = "not reached: the stub's run ends at the refused entry " + stoppedAt +
                            " (in a solid archive every entry builds on the one before)";
        } else if (action.Kind == ActionCreateDirectory) {
            entry.What = Creates;
        } else {
            entry.Refusal = RarRefusal(e, action);
            if (!entry.Refusal.empty()) entry.What = Refuses;
            if (entry.Refusal.empty() && e.UnpackedSize < 0) {
                error = "the file header of " + entry.Stored + " is damaged: UNP_SIZE " +
                        std::to_string(e.UnpackedSize);
                return CloseWith(-1);
            }
            if (entry.What == Refuses && stopsAtFailure) stoppedAt = entry.Stored;
            if (entry.What == Extracts) {
                error = DamageOf(e, at + e.HeaderSize, action.Stored, true);
                if (!error.empty()) {
                    error = "the entry " + entry.Stored + " is damaged: " + error;
                    return CloseWith(-1);
                }
            }
        }
        entries.push_back(entry);
        position = (int32_t)next;
        if (!SeekTo(position)) {
            error = "the stub cannot seek past " + entry.Stored + " (" + ShownMessages() + ")";
            return CloseWith(-1);
        }
    }
    return CloseWith(start);
}

// Writes stub and archive one after the other into a new file beside name
// (in its folder, under a name of its own, with the mode a new file of the
// user gets), so that name itself is only replaced, by a rename, once the
// result is judged.  The new file's name in aside; false when it cannot be
// written (and nothing is left behind).
bool WriteJoinedAside(const char* name, const std::vector<uint8_t>& stub, const std::vector<uint8_t>& archive,
                      std::string& aside) {
    FILE* f = ToolCreateAside(name, aside);
    if (!f) return false;
    bool ok = fwrite(stub.data(), 1, stub.size(), f) == stub.size() &&
              (archive.empty() || fwrite(archive.data(), 1, archive.size(), f) == archive.size());
    if (fclose(f) != 0) ok = false;
    if (!ok) ToolRemove(aside.c_str());
    return ok;
}

// Writes the stub into a new file beside name (as WriteJoinedAside) and
// packs the folder dir behind it; the new file's name in aside, the
// packing's figures in result.  False after any problem, each one printed
// (and nothing is left behind).
bool PackAside(const char* name, const std::vector<uint8_t>& stub, const char* dir, const PackOptions& options,
               PackResult* result, std::string& aside) {
    FILE* f = ToolCreateAside(name, aside);
    if (!f) {
        fprintf(stderr, "mksfx: cannot write %s\n", name);
        return false;
    }
    bool ok = fwrite(stub.data(), 1, stub.size(), f) == stub.size() && fflush(f) == 0;
    if (!ok) fprintf(stderr, "mksfx: cannot write %s\n", name);
    ok = ok && PackFolder(dir, f, options, result);
    if (fclose(f) != 0 && ok) {
        fprintf(stderr, "mksfx: cannot write %s\n", name);
        ok = false;
    }
    if (!ok) ToolRemove(aside.c_str());
    return ok;
}

// Where mksfx DIR OUT.exe finds the LHA stub: beside the program, where an
// installation puts it (../share/vellumark_sfx/ from the program's folder),
// or where the build that made the program left it (SFX_BUILT_STUBS).  The
// first that exists; "" when none does.
std::string FindLhaStub(void) {
    std::string self = ToolProgramPath();
    size_t cut = self.find_last_of("/\\");
    std::string here = cut == std::string::npos ? "." : self.substr(0, cut);
    std::vector<std::string> places = {here + "/lhasfx.exe", here + "/../share/vellumark_sfx/lhasfx.exe"};
#ifdef SFX_BUILT_STUBS
    places.push_back(std::string(SFX_BUILT_STUBS) + "/lhasfx.exe");
#endif
    for (const std::string& p : places) {
        FILE* f = ToolOpen(p.c_str(), "rb");
        if (!f) continue;
        fclose(f);
        return p;
    }
    return "";
}

// True when the folder of the file name lies inside the folder dir (or is
// it), where the file being written would be packed itself.
bool InsideFolder(const char* name, const char* dir) {
    std::string n = name;
    size_t cut = n.find_last_of("/\\");
    std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : n.substr(0, cut);
    std::string a, d;
    if (!ToolAbsolutePath(folder.c_str(), a) || !ToolAbsolutePath(dir, d)) return false;
    for (std::string* s : {&a, &d}) {
        for (char& c : *s)
            if (c == '\\') c = '/';
        if (s->empty() || s->back() != '/') *s += '/';
    }
    return a.compare(0, d.size(), d) == 0;
}

const char* ActionName(Action a) {
    switch (a) {
    case Extracts: return "extract";
    case Creates: return "create";
    case Refuses: return "refuse";
    case Skips: return "skip";
    case Stops: return "stopped";
    }
    return "?";
}

// One line per entry: action, size, method, the output path and, where it
// differs, the stored path; a refusal's reason and the hidden entry's note
// follow.
void PrintList(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        std::string output = Shown(e.Output, OutputSeparators);
        std::string note;
        if (e.What == Skips) note = "  (the hidden first entry \"!\": skipped, never extracted)";
        else if (output != e.Stored) note = "  (stored as " + e.Stored + ")";
        if (e.What == Refuses || e.What == Stops) note += "  " + e.Refusal;
        printf("  %-7s %10s  %-7s %s%s%s\n", ActionName(e.What),
               e.What == Creates ? "-" : std::to_string(e.Size).c_str(), e.Method.c_str(), output.c_str(),
               e.What == Creates ? "/" : "", note.c_str());
    }
}

// The list for scripts, one entry a line, fields separated by tabs:
// action (extract, create, refuse, stopped, skip), the output path relative
// to the target directory ('/' separators, other bytes outside printable
// ASCII and '\' as \xNN; converted by the --oem-to-ansi table where the
// stub converts, else kept as on the host, which has no code pages), the
// size, the expected CRC as crc16:XXXX or crc32:XXXXXXXX or '-', the local
// MS-DOS date and time as 8 hex digits, the attributes the stub applies as
// 2 hex digits, the method, the stored path, why the entry is refused or not
// reached (or '-'), and 1 when the stub converts the name from the OEM code
// page to the ANSI one, 0 when it keeps the bytes.  No field holds a tab or
// a newline: every byte from the archive is shown escaped.
void PrintTsv(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        char crc[24] = "-";
        if (e.CrcBits == 16) snprintf(crc, sizeof crc, "crc16:%04x", e.Crc & 0xFFFF);
        if (e.CrcBits == 32) snprintf(crc, sizeof crc, "crc32:%08x", e.Crc);
        printf("%s\t%s\t%d\t%s\t%08x\t%02x\t%s\t%s\t%s\t%d\n", ActionName(e.What), Shown(e.Output, OutputSeparators).c_str(),
               e.Size, crc, e.DosTime, e.Attributes, e.Method.c_str(), e.Stored.c_str(),
               e.Refusal.empty() ? "-" : e.Refusal.c_str(), e.Oem ? 1 : 0);
    }
}

const char* const UsageText =
    "usage: mksfx [--allow-refused] [--list] [--oem-to-ansi TABLE] STUB.exe ARCHIVE OUT.exe\n"
    "       mksfx [--allow-refused] --list [--tsv] [--oem-to-ansi TABLE] FILE\n"
    "       mksfx [PACK OPTIONS] [--list] [STUB.exe] DIR OUT.exe\n";

int Usage(void) {
    fputs(UsageText, stderr);
    return 2;
}

int Help(void) {
    fputs(UsageText, stdout);
    fputs("\n"
          "Joins the stub and the archive, or packs the folder DIR into an LHA archive behind the LHA stub\n"
          "(lhasfx.exe beside mksfx or installed with it when STUB.exe is not given), and writes OUT.exe\n"
          "only when the stub's own code finds every entry sound.\n"
          "\n"
          "  --list               print what the stub will do with each entry\n"
          "  --tsv                with --list FILE: the list as tab-separated fields\n"
          "  --allow-refused      entries the stub refuses are warnings, not errors\n"
          "  --oem-to-ansi TABLE  build output paths with this OEM-to-ANSI conversion (256 bytes)\n"
          "Pack options (DIR):\n"
          "  --method lh5|lh6     compression method (lh6: 32 KiB window, default; lh5: 8 KiB)\n"
          "  --level 1..9         1 fastest, 9 smallest (default 6)\n"
          "  --header-level 1|2   2 stores times as Unix times (default); 1 as MS-DOS times in the\n"
          "                       local time of the machine that packs\n"
          "  --codepage N         the OEM code page the end users' Windows reads names in (default 437)\n"
          "  --follow-links       pack what symbolic links lead to (else they are errors)\n"
          "  SOURCE_DATE_EPOCH    (environment) no time later than it is stored\n"
          "Exit status: 0 done; 1 an error (every problem is listed; OUT is left as it was); 2 usage.\n",
          stdout);
    return 0;
}

// The value of option argv[i] as an integer within [low, high]; false
// when it is none.
bool IntOption(const char* text, long low, long high, long* value) {
    char* end = 0;
    long v = strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    *value = v;
    return true;
}

// The stub's own properties, with advice that leads somewhere; the number of
// errors printed.
int CheckStub(const char* stubName, const std::vector<uint8_t>& stub) {
    const char* advice = "rebuild it (its build balances it), or let stub_balance --rebalance set its balance word";
    if (stub.size() == 0 || stub.size() % StubAlignment != 0) {
        fprintf(stderr, "mksfx: error: %s: size %zu is not a multiple of %zu; %s\n", stubName, stub.size(),
                StubAlignment, advice);
        return 1;
    }
    uint32_t x = 0;
    for (size_t i = 0; i < stub.size(); i += 4) x ^= Le32(&stub[i]);
    if (x != 0) {
        fprintf(stderr, "mksfx: error: %s: the stub is not balanced (XOR of its words 0x%08x), as after a change "
                "made after its build; %s\n", stubName, x, advice);
        return 1;
    }
    return 0;
}

std::string SetupOffered(const std::vector<Entry>& entries);

// Prints the warnings or errors of the walk's outcome and the list; the
// exit status.
int Report(const char* archiveName, const char* resultName, const std::vector<Entry>& entries, bool rar,
           uint16_t mainFlags, size_t placed, bool allowRefused, int list) {
    if (rar && (mainFlags & RarVolume))
        fprintf(stderr, "mksfx: warning: %s: a volume of a multi-volume archive (main header HEAD_FLAGS has 0x0001): "
                "the stub extracts this volume alone\n", archiveName);
    size_t refused = 0, stopped = 0, counted = 0;
    for (const Entry& e : entries) {
        if (e.What == Skips) {
            if (list != 2) printf("mksfx: the first entry \"!\" is hidden: the stub skips it\n");
            continue;
        }
        counted++;
        if (e.What != Refuses && e.What != Stops) continue;
        fprintf(stderr, "mksfx: %s: %s: entry %s (%s) will %s: %s\n", allowRefused ? "warning" : "error",
                archiveName, e.Stored.c_str(), e.Method.c_str(), e.What == Refuses ? "be refused" : "not be extracted",
                e.Refusal.c_str());
        (e.What == Refuses ? refused : stopped)++;
    }
    if (list == 2) {
        PrintTsv(entries);
    } else {
        if (list) PrintList(entries);
        std::string notReached = stopped ? ", " + std::to_string(stopped) + " not reached" : "";
        printf("mksfx: %s: %zu entries (%zu refused%s), archive at offset %zu\n", resultName, counted, refused,
               notReached.c_str(), placed);
        std::string setup = SetupOffered(entries);
        if (!setup.empty())
            printf("mksfx: after a run without failure the stub offers to start %s\n",
                   Shown(setup, OutputSeparators).c_str());
    }
    return (refused || stopped) && !allowRefused ? 1 : 0;
}

// The SETUP.EXE the stub offers to run after a run without failure: the
// first file it extracts of that name in any letter case; "" for none.
std::string SetupOffered(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
        if (e.What != Extracts) continue;
        size_t cut = e.Output.find_last_of('\\');
        std::string base = e.Output.substr(cut == std::string::npos ? 0 : cut + 1);
        for (char& c : base)
            if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (base == "SETUP.EXE") return e.Output;
    }
    return "";
}

// mksfx [PACK OPTIONS] [--list] [STUB.exe] DIR OUT.exe: packs DIR behind the
// LHA stub and judges the result as a joined file; the exit status.
int PackMain(const std::vector<const char*>& names, PackOptions pack, bool allowRefused, int list) {
    if (list == 2) return Usage();
    std::string stubName = names.size() == 3 ? names[0] : FindLhaStub();
    const char* dir = names[names.size() - 2];
    const char* outName = names[names.size() - 1];
    if (stubName.empty()) {
        fprintf(stderr, "mksfx: no lhasfx.exe beside mksfx, installed with it or built with it; name the stub: "
                "mksfx STUB.exe DIR OUT.exe\n");
        return 2;
    }
    if (ToolSameFile(outName, stubName.c_str())) {
        fprintf(stderr, "mksfx: %s is the same file as %s; OUT must be another file\n", outName, stubName.c_str());
        return 2;
    }
    if (InsideFolder(outName, dir)) {
        fprintf(stderr, "mksfx: %s would be written inside %s, which is being packed; put OUT elsewhere\n", outName,
                dir);
        return 2;
    }
    std::vector<uint8_t> stub;
    if (!ReadWholeFile(stubName.c_str(), stub)) {
        fprintf(stderr, "mksfx: cannot read %s\n", stubName.c_str());
        return 1;
    }
    if (IsRarStub(stub)) {
        fprintf(stderr, "mksfx: %s is a RAR stub (\"ROVE\" at offset 28); mksfx packs folders for the LHA stub "
                "only, as RAR archives are made by a RAR archiver: give lhasfx.exe, or join a RAR archive with "
                "mksfx STUB.exe ARCHIVE.rar OUT.exe\n", stubName.c_str());
        return 2;
    }
    int errors = CheckStub(stubName.c_str(), stub);
    if (stub.size() > LastArchiveStart) {
        fprintf(stderr,
                "mksfx: error: %s: the archive would start at offset %zu; the stub looks for it only up to %zu\n",
                stubName.c_str(), stub.size(), LastArchiveStart);
        errors++;
    }
    if (errors) return 1;
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (epoch && *epoch) {
        char* end = 0;
        long long t = strtoll(epoch, &end, 10);
        if (*end || t < 0) {
            fprintf(stderr, "mksfx: SOURCE_DATE_EPOCH=%s is no number of seconds since 1970\n", epoch);
            return 2;
        }
        pack.LatestTime = t;
    }
    // The stub suggests the folder it is started from and its own base name.
    std::string base = outName;
    size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos) base = base.substr(cut + 1);
    if (base.size() > 4 && (base.compare(base.size() - 4, 4, ".exe") == 0 || base.compare(base.size() - 4, 4, ".EXE") == 0))
        base.resize(base.size() - 4);
    pack.TypicalTarget += base + "\\";
    pack.Progress = isatty(fileno(stderr)) != 0;

    std::string aside;
    PackResult packed;
    if (!PackAside(outName, stub, dir, pack, &packed, aside)) return 1;
    std::vector<Entry> entries;
    std::string error;
    int64_t first = -1;
    if (WalkLhaAsTheStub(aside.c_str(), (int32_t)stub.size(), entries, &first, error) < 0) {
        fprintf(stderr, "mksfx: error: %s: %s\n", dir, error.c_str());
        ToolRemove(aside.c_str());
        return 1;
    }
    int status = Report(dir, outName, entries, false, 0, stub.size(), allowRefused, list);
    if (status == 0 && !ToolReplace(aside.c_str(), outName)) {
        fprintf(stderr, "mksfx: cannot write %s\n", outName);
        status = 1;
    }
    if (status != 0) {
        ToolRemove(aside.c_str());
        return status;
    }
    printf("mksfx: %s: packed %zu entries, %llu bytes into %llu (%.1f%%) with %s\n", outName, packed.Entries,
           (unsigned long long)packed.BytesIn, (unsigned long long)packed.BytesOut,
           packed.BytesIn ? 100.0 * (double)packed.BytesOut / (double)packed.BytesIn : 100.0, stubName.c_str());
    return 0;
}

}  // namespace

SFX_TOOL_MAIN

int ToolMain(int argc, char** argv) {
    bool allowRefused = false;
    int list = 0;  // 1: --list, 2: --list --tsv
    bool tsv = false;
    bool packOptions = false;
    PackOptions pack;
    std::vector<const char*> names;
    for (int i = 1; i < argc; i++) {
        long v = 0;
        bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--help") == 0) return Help();
        if (strcmp(argv[i], "--version") == 0) return printf("mksfx %s\n", SFX_VERSION) < 0;
        else if (strcmp(argv[i], "--allow-refused") == 0) allowRefused = true;
        else if (strcmp(argv[i], "--method") == 0 && hasValue &&
                 (strcmp(argv[i + 1], "lh5") == 0 || strcmp(argv[i + 1], "lh6") == 0))
            pack.Method = argv[++i][2] - '0', packOptions = true;
        else if (strcmp(argv[i], "--level") == 0 && hasValue && IntOption(argv[i + 1], 1, 9, &v))
            pack.Level = (int)v, i++, packOptions = true;
        else if (strcmp(argv[i], "--header-level") == 0 && hasValue && IntOption(argv[i + 1], 1, 2, &v))
            pack.HeaderLevel = (int)v, i++, packOptions = true;
        else if (strcmp(argv[i], "--codepage") == 0 && hasValue) {
            if (!IntOption(argv[i + 1], 1, 65535, &v) || !AnsiCodePageOf((int)v)) {
                fprintf(stderr, "mksfx: code page %s is not one mksfx knows (437, 737, 775, 850, 852, 855, 857, "
                        "858, 862, 866, 874, 932)\n", argv[i + 1]);
                return 2;
            }
            pack.CodePage = (int)v, i++, packOptions = true;
        }
        else if (strcmp(argv[i], "--follow-links") == 0) pack.FollowLinks = true, packOptions = true;
        else if (strcmp(argv[i], "--list") == 0) list = 1;
        else if (strcmp(argv[i], "--tsv") == 0) tsv = true;
        else if (strcmp(argv[i], "--oem-to-ansi") == 0 && i + 1 < argc) {
            std::vector<uint8_t> table;
            if (!ReadWholeFile(argv[++i], table) || table.size() != 256) {
                fprintf(stderr, "mksfx: %s: no table of 256 bytes\n", argv[i]);
                return 2;
            }
            OemToAnsiTable.assign(table.begin(), table.end());
        }
        else if (argv[i][0] == '-' && argv[i][1]) return Usage();
        else names.push_back(argv[i]);
    }
    if (tsv) {
        if (!list || names.size() != 1) return Usage();
        list = 2;
    }
    bool folder = (names.size() == 2 && ToolIsDirectory(names[0])) ||
                  (names.size() == 3 && ToolIsDirectory(names[1]));
    if (folder) {
        // The list shows the paths as the end users' systems convert them.
        if (OemToAnsiTable.empty()) OemToAnsiTable = OemToAnsiTableOf(pack.CodePage);
        return PackMain(names, pack, allowRefused, list);
    }
    if (packOptions) return Usage();
    if (!(names.size() == 3 || (list && names.size() == 1))) return Usage();
    // OUT is written aside and renamed over its name, which would take an
    // input's only copy away.
    for (size_t i = 0; names.size() == 3 && i < 2; i++) {
        if (ToolSameFile(names[2], names[i])) {
            fprintf(stderr, "mksfx: %s is the same file as %s; OUT must be another file\n", names[2], names[i]);
            return 2;
        }
    }

    std::vector<Entry> entries;
    std::string error;
    uint16_t mainFlags = 0;

    if (names.size() == 1) {
        // A file the stub would run as its own: nothing is joined or written.
        const char* file = names[0];
        std::vector<uint8_t> data;
        if (!ReadWholeFile(file, data)) {
            fprintf(stderr, "mksfx: cannot read %s\n", file);
            return 1;
        }
        bool rar = HostDetectFormat(file) == &RarFormat;
        int64_t first = -1;
        int64_t start = rar ? WalkRarAsTheStub(file, -1, entries, &mainFlags, error)
                            : WalkLhaAsTheStub(file, -1, entries, &first, error);
        if (start < 0) {
            fprintf(stderr, "mksfx: error: %s: %s\n", file, error.c_str());
            return 1;
        }
        size_t at = rar ? (size_t)FindRarMarker(data) : (size_t)first;
        return Report(file, file, entries, rar, mainFlags, at, allowRefused, list);
    }

    const char* stubName = names[0];
    const char* archiveName = names[1];
    const char* outName = names[2];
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
    int errors = CheckStub(stubName, stub);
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

    std::string aside;
    if (!WriteJoinedAside(outName, stub, archive, aside)) {
        fprintf(stderr, "mksfx: cannot write %s\n", outName);
        return 1;
    }

    int64_t first = -1;
    int64_t start = rar ? WalkRarAsTheStub(aside.c_str(), (int32_t)placed, entries, &mainFlags, error)
                        : WalkLhaAsTheStub(aside.c_str(), (int32_t)placed, entries, &first, error);
    if (start < 0) {
        fprintf(stderr, "mksfx: error: %s: %s\n", archiveName, error.c_str());
        ToolRemove(aside.c_str());
        return 1;
    }
    int status = Report(archiveName, outName, entries, rar, mainFlags, placed, allowRefused, list);
    if (status == 0 && !ToolReplace(aside.c_str(), outName)) {
        fprintf(stderr, "mksfx: cannot write %s\n", outName);
        status = 1;
    }
    if (status != 0) ToolRemove(aside.c_str());
    return status;
}
