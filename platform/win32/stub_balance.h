// StubBalanceWord: the 32-bit word of a stub that makes the XOR of all the
// stub's little-endian words zero.  It is the first word of the stub's
// initialised data (.data); the linker leaves the marker value in it, and
// tools/stub_balance replaces the marker after linking.  No code reads it.
#ifndef SFX_STUB_BALANCE_H
#define SFX_STUB_BALANCE_H

#include <stdint.h>

static const uint32_t StubBalanceMarker = 0xB41A4CE5u;

#endif
