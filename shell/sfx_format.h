// What an archive format supplies to the shell.
//
// The shell owns the run: start-up, the progress dialog, both passes over
// the archive, the free-space check, directories, output files, the replace
// and stop questions, the setup offer.  A format plugs in by one record of
// the steps below; a stub's build names its record (and the host program
// picks one per run).  Every step runs on the one thread, in the
// order the driver gives:
//
//   set-up      MakeTables, then Locate
//   first pass  ReadEntry until it returns 0
//   second pass ReadEntry, OutputPath; the shell shows the path, creates a
//               directory entry or calls BeforeExtract and, through
//               ExtractFile, ExtractEntry; after a failed entry it asks
//               StopAfterFailure before its own question
//
// The next entry is always found at entry start + HeaderSize + PackedSize,
// which the shell computes and checks (a negative packed size or a position
// past 31 bits is damage).
#ifndef SFX_FORMAT_H
#define SFX_FORMAT_H

#include "shell/sfx_state.h"

struct SfxFormat {
    // Before SfxMain's first step (rarsfx completes its copy of the marker).
    // May be null.
    void (*StartUp)(void);
    // Set-up step 3: the format's tables.
    void (*MakeTables)(void);
    // Set-up step 7: finds the archive in the open ArchiveInput; the offset
    // of the first header, or a negative value with Failed set (message
    // shown).
    int32_t (*Locate)(void);
    // Reads the next entry at or after position, where ArchiveInput
    // stands.  1 with *entry filled and *entryStart its offset; 0 at the end
    // of the archive (Failed 0) or after a failure (Failed set, message
    // shown).
    int (*ReadEntry)(EntryInfo* entry, int32_t position, int32_t* entryStart);
    // Second pass, right after ReadEntry: the entry's output path, a block
    // from Alloc, in *path (null when it cannot be allocated: the entry then
    // fails).  0 when the run must end (Failed set, message shown), as when
    // the name fails its check.
    int (*OutputPath)(EntryInfo* entry, char** path);
    // Before ExtractFile: brings ArchiveInput to the entry's first packed
    // byte.  0 with Failed set when it cannot.  May be null.
    int (*BeforeExtract)(const EntryInfo* entry);
    // The entry extraction: 1 when the file's data was produced and its CRC
    // matched, 0 after its message (none after a cancel).  ExtractFile sets
    // the file's time afterwards.  Also runs for a kept entry of an archive
    // whose StopAfterFailure holds, with OutputFile PlatNoFile: the bytes
    // are then counted and checked but not written.
    int (*ExtractEntry)(const EntryInfo* entry);
    // The running CRC of the extracted data.
    void (*UpdateDataCrc)(const uint8_t* bytes, int32_t count);
    // After a failed entry (no cancel): 1 to end the run without asking,
    // as every later entry builds on the ones before (a solid archive).
    // May be null (always ask).
    int (*StopAfterFailure)(void);
    // Clears every piece of the format's process-wide state, for a fresh
    // run in one process (the host program's tests).  May be null.
    void (*Reset)(void);
    // The code PumpMessages raises after a confirmed cancel.
    int32_t CancelCode;
    // The size of the format's output window ring (a power of two, at most
    // the size of the Window memory).
    int32_t WindowSize;
};

extern const SfxFormat LhaFormat;
extern const SfxFormat RarFormat;

// What a stub does with an entry its header reader delivered, as the
// format's own rules decide it (LhaEntryAction, RarEntryAction), so that a
// tool that judges an archive asks the format instead of restating them.
enum EntryActionKind {
    ActionExtract,          // the file is extracted
    ActionCreateDirectory,  // the directory is created
    ActionRefuse,           // the file is refused with Message
    ActionSkip              // the entry is passed over (LHA's hidden first entry)
};
struct EntryAction {
    EntryActionKind Kind;
    // ActionRefuse: every rule of the format the entry fails, as the
    // format's bits (LhaRefuses..., RarRefuses...), and the message the stub
    // shows, that of the first rule it checks.
    uint32_t Reasons;
    const char* Message;
    // ActionExtract: the data is copied as it is stored, not decoded.
    bool Stored;
};

// The format of this run.  A stub has one format, named by its build
// (LhaFormat, RarFormat): there Format() is that record itself, so that the
// compiler calls the format's steps directly and keeps none of the record's
// addresses it does not need.  The host program picks one per run, in
// RunFormat.
#if defined(SFX_STUB_FORMAT)
static inline const SfxFormat* Format(void) { return &SFX_STUB_FORMAT; }
#else
extern const SfxFormat* RunFormat;
static inline const SfxFormat* Format(void) { return RunFormat; }
#endif

// True when the run's entries build on each other (StopAfterFailure holds):
// a failed entry ends the run, and a kept one is decoded all the same.
static inline __attribute__((always_inline)) bool EntriesBuildOnEachOther(void) {
    return Format()->StopAfterFailure && Format()->StopAfterFailure();
}

#endif
