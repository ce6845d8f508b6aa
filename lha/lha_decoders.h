// The LHA decoders.  Each reads through the bit reader, writes through the
// output window, and never returns: the entry ends through RaiseAbort.
#ifndef LHA_DECODERS_H
#define LHA_DECODERS_H

#include "shell/sfx_state.h"

[[noreturn]] void UnpackLh5(const EntryInfo* entry, bool lh6);  // lh4, lh5, lh6
[[noreturn]] void UnpackLh1(const EntryInfo* entry);
[[noreturn]] void UnpackLzs(const EntryInfo* entry);
[[noreturn]] void UnpackLz5(const EntryInfo* entry);

#endif
