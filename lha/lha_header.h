// LHA entry headers of levels 0, 1 and 2.
#ifndef LHA_HEADER_H
#define LHA_HEADER_H

#include "shell/sfx_state.h"

enum HeaderOutcome { HeaderOk, EndOfArchive, HeaderDamaged };

// Reads and checks one header at the current archive position and fills
// entry; on HeaderOk the archive input stands at the entry's first packed
// byte.  The header is read into the output window's memory, so entry's
// name parts are valid only until decoding starts.
HeaderOutcome ReadLhaHeader(EntryInfo* entry);

// Finds the archive behind the stub, verifies the stub's XOR balance and
// skips a hidden "!" entry.  Returns the archive's start offset with the
// input positioned there, or a negative value with Failed set.
int32_t FindLhaArchive(void);

// Extracts one file entry into the open output file; 1 on success, 0 after
// its message (none after a cancel).
int ExtractLhaEntry(const EntryInfo* entry);

#endif
