// Extraction of one RAR file entry.
#ifndef RAR_EXTRACT_H
#define RAR_EXTRACT_H

#include "shell/sfx_format.h"
#include "shell/sfx_state.h"

// The bits of EntryAction::Reasons for a RAR file entry rarsfx refuses, in
// the order its extraction checks them; the first three are the entry's
// HEAD_FLAGS bits.
enum {
    RarRefusesSplitBefore = 0x0001,  // continued from the previous volume
    RarRefusesSplitAfter = 0x0002,   // continued in the next volume
    RarRefusesEncrypted = 0x0004,    // checked first
    RarRefusesVersion = 0x0100,      // UNP_VER other than 15 and 20
    RarRefusesMethod = 0x0200        // METHOD outside '0'..'5'
};

// What rarsfx does with entry: creates a directory entry (whatever its
// flags), refuses an encrypted, split or unsupported file, else extracts it
// (copies it when METHOD is '0').  The entry extraction below refuses by
// the same call.
EntryAction RarEntryAction(const EntryInfo* entry);

// Extracts entry into the open output file (ArchiveInput at its first
// packed byte): refuses encrypted, split and unsupported entries, copies or
// decodes the data and checks the CRC-32 (ExtractFile then sets the file
// time).  1 on success; 0 after its message (none after a cancel).
int ExtractRarEntry(const EntryInfo* entry);

#endif
