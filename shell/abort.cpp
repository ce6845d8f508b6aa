/*
 * Stores the abort code, then jumps back to the armed point.
 */
#include "shell/abort.h"

#if !defined(SFX_NO_CRT)
AbortJumpBuffer AbortPoint;
volatile int32_t RaisedAbortCode;
#endif

void RaiseAbort(int32_t code) {
    // A 0 would look like ArmAbortPoint's first, direct return.
    NearAbortCode() = code ? code : AbortFinished;
    SFX_LONGJMP(NearAbortPoint());
#if defined(SFX_NO_CRT)
    __builtin_unreachable();
#endif
}
