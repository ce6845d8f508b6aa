// The LHA archive behind the stub.
#ifndef LHA_LOCATOR_H
#define LHA_LOCATOR_H

#include <stdint.h>

#include "shell/sfx_state.h"

// True when entry is named "!": as the first header behind the stub, such
// an entry is hidden and skipped.
static inline bool IsHiddenLhaEntry(const EntryInfo* entry) {
    return entry->NameLen == 1 && entry->NamePart[0] == '!';
}

// Finds the archive behind the stub, verifies the stub's XOR balance and
// skips a hidden "!" entry.  Returns the archive's start offset with the
// input positioned there, or a negative value with Failed set.
int32_t FindLhaArchive(void);

#endif
