// The non-local exit from any depth of an entry's extraction back to the
// entry extraction routine.
//
// ArmAbortPoint() evaluates to 0 when called and to the raised code each time
// RaiseAbort runs below it.  It is a macro because the saved point must be the
// frame of the routine that arms it.  The stubs have no C runtime, so they use
// the compiler's own setjmp/longjmp builtins (they save only the frame, stack
// and resume address); the host build uses the C library's, which the
// sanitizers understand.
#ifndef SFX_ABORT_H
#define SFX_ABORT_H

#include <stdint.h>

enum AbortCode {
    AbortFinished = 1,
    AbortEncrypted = -1,       // rarsfx only
    AbortWriteFailed = -2,
    AbortDamaged = -3,
    AbortOutputComplete = -4,  // rarsfx only: a RAR 2.0 entry's output is complete
    // A confirmed cancel is numbered per format (lhasfx has no -4 of its
    // own to avoid); PumpMessages raises the active format's CancelCode.
    LhaAbortCancelled = -4,
    RarAbortCancelled = -5
};

#include "shell/extract_state.h"

#if defined(SFX_NO_CRT)
#define SFX_SETJMP(b) __builtin_setjmp(b)
#define SFX_LONGJMP(b) __builtin_longjmp(b, 1)
#else
#define SFX_SETJMP(b) setjmp(b)
#define SFX_LONGJMP(b) longjmp(b, 1)
#endif

// The point and the raised code are fields of the extraction record.
#define ArmAbortPoint() (SFX_SETJMP(NearAbortPoint()) ? (int32_t)NearAbortCode() : 0)

// Resumes at the last armed point with code (0 arrives as AbortFinished).
[[noreturn]] void RaiseAbort(int32_t code);

#endif
