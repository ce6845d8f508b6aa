// The LHA decoders.  Each reads through the bit reader, writes through the
// output window, and never returns: the entry ends through RaiseAbort.
#ifndef LHA_DECODERS_H
#define LHA_DECODERS_H

#include "shell/sfx_state.h"

// The LHA dictionary: a 64 KiB ring at the start of the Window memory.
enum { LhaWindowSize = 65536, LhaWindowMask = LhaWindowSize - 1 };

[[noreturn]] void UnpackLh5(const EntryInfo* entry, bool lh6);  // lh4, lh5, lh6
[[noreturn]] void UnpackLh1(const EntryInfo* entry);
[[noreturn]] void UnpackLzs(const EntryInfo* entry);
[[noreturn]] void UnpackLz5(const EntryInfo* entry);

#endif
