// Extraction of one LHA file entry.
#ifndef LHA_EXTRACT_H
#define LHA_EXTRACT_H

#include "shell/sfx_state.h"

// Extracts one file entry into the open output file; 1 on success, 0 after
// its message (none after a cancel).
int ExtractLhaEntry(const EntryInfo* entry);

#endif
