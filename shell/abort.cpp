#include "shell/abort.h"

AbortJumpBuffer AbortPoint;
volatile int32_t RaisedAbortCode;

void RaiseAbort(int32_t code) {
    RaisedAbortCode = code ? code : AbortFinished;
    SFX_LONGJMP(AbortPoint);
#if defined(SFX_NO_CRT)
    __builtin_unreachable();
#endif
}
