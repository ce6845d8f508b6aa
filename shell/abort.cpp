#include "shell/abort.h"

void RaiseAbort(int32_t code) {
    ExtractState* x = ExtractAddress();
    x->RaisedAbortCode = code ? code : AbortFinished;
    SFX_LONGJMP(x->AbortPoint);
#if defined(SFX_NO_CRT)
    __builtin_unreachable();
#endif
}
