// Extraction of one RAR file entry.
#ifndef RAR_EXTRACT_H
#define RAR_EXTRACT_H

#include "shell/sfx_state.h"

// Extracts entry into the open output file (ArchiveInput at its first
// packed byte): refuses encrypted, split and unsupported entries, copies or
// decodes the data and checks the CRC-32 (ExtractFile then sets the file
// time).  1 on success; 0 after its message (none after a cancel).
int ExtractRarEntry(const EntryInfo* entry);

#endif
