// Extraction of one LHA file entry.
#ifndef LHA_EXTRACT_H
#define LHA_EXTRACT_H

#include "shell/sfx_format.h"
#include "shell/sfx_state.h"

// The bit of EntryAction::Reasons for an LHA entry lhasfx refuses: a method
// it does not extract.
enum { LhaRefusesMethod = 0x0001 };

// What lhasfx does with entry: skips it when it is the hidden entry "!"
// and first (the first header behind the stub, not at offset 0), creates a
// directory ("lhd"), extracts a file of a method it decodes (copies a
// stored one: -lh0-, -lz4-), else refuses it.
EntryAction LhaEntryAction(const EntryInfo* entry, bool first);

// Extracts one file entry into the open output file; 1 on success, 0 after
// its message (none after a cancel).
int ExtractLhaEntry(const EntryInfo* entry);

#endif
