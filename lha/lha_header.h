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

#endif
