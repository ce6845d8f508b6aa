// The stub's balance word.  This object comes first on the link line and
// holds nothing else, so the word is the first word of .data; the link
// keeps it although nothing refers to it (--require-defined).
#include "platform/win32/stub_balance.h"

extern "C" {
__attribute__((used)) volatile uint32_t StubBalanceWord = StubBalanceMarker;
}
