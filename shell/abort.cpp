/*
 * Stores the code, then jumps to the armed point, whose frame must still be live.
 */
#include "shell/abort.h"

#if defined(SFX_NO_CRT)
SFX_EXTRACT_RECORD(1) AbortJumpBuffer AbortPointRecord;
SFX_EXTRACT_RECORD(2) volatile int32_t RaisedAbortCodeRecord;
#else
AbortJumpBuffer AbortPoint;
volatile int32_t RaisedAbortCode;
#endif

void RaiseAbort(int32_t code) {
    // A stored 0 would read as the arming call.
    RaisedAbortCode = code ? code : AbortFinished;
    SFX_LONGJMP(AbortPoint);
#if defined(SFX_NO_CRT)
    __builtin_unreachable();
#endif
}
