// The LHA archive behind the stub.
#ifndef LHA_LOCATOR_H
#define LHA_LOCATOR_H

#include <stdint.h>

// Finds the archive behind the stub, verifies the stub's XOR balance and
// skips a hidden "!" entry.  Returns the archive's start offset with the
// input positioned there, or a negative value with Failed set.
int32_t FindLhaArchive(void);

#endif
