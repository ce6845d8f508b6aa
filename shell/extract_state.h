// The records of an entry's extraction, in one record: the output window's
// state (shell/output_window.h), the abort point with its code
// (shell/abort.h) and the bit reader's state (shell/bit_reader.h).
//
// In the stubs an instruction that names a field of a global record by its
// absolute address costs 4 address bytes and a 2-byte relocation entry.
// The routines of the shell and the entry set-up therefore reach the record
// through ExtractAddress(), a call of 5 bytes without a relocation, which
// the compiler, told it is constant, makes once per function and keeps in
// a register; each field, and the start of the bit block, then lies within
// a signed byte's displacement of it (checked below).  The decoders' loops,
// where an absolute address costs no register, name the parts Out and
// Bits.  The host build takes the same paths (NearOut() and the others),
// which there name the parts directly.
#ifndef SFX_EXTRACT_STATE_H
#define SFX_EXTRACT_STATE_H

#include <stddef.h>

#include "platform/platform.h"

#if !defined(SFX_NO_CRT)
#include <setjmp.h>
#endif

enum { BitBlockSize = 8192 };

#if defined(SFX_STUB_FORMS)
typedef uint32_t BitWord;  // the stubs' width, also where the host stands in for them
#else
typedef uintptr_t BitWord;
#endif
enum { BitWordBits = (int)sizeof(BitWord) * 8 };

// The bit reader (its invariant: shell/bit_reader.h).
struct BitReaderState {
    BitWord BitBuffer;
    int32_t BitCount;
    int32_t BlockPos;
    int32_t BlockLen;
    int32_t PackedLeft;
    int32_t ExhaustCode;  // raised by GetBits when the data is used up
    uint8_t Block[BitBlockSize];
};

// The output window (its ring and chunks: shell/output_window.h).
struct OutputWindowState {
    int32_t WinPos;
    int32_t ChunkStart;
    int32_t ChunkEnd;    // ChunkStart once the entry's output is complete
    int32_t Remaining;   // unpacked bytes after the current chunk
    int32_t RingSize;    // the format's ring, a power of two
    int32_t RingMask;
    bool EndSignal;      // complete output: end test (true) or AbortOutputComplete
};

// The frame ArmAbortPoint saves: the compiler's setjmp builtin in the stubs
// (frame, stack and resume address), the C library's on the host.
#if defined(SFX_NO_CRT)
typedef void* AbortJumpBuffer[5];
#else
typedef jmp_buf AbortJumpBuffer;
#endif

#if defined(SFX_NO_CRT)
struct ExtractState {
    OutputWindowState Out;
    AbortJumpBuffer AbortPoint;        // armed by the entry extraction
    volatile int32_t RaisedAbortCode;  // the code RaiseAbort passes there
    BitReaderState Bits;               // last: its block is large
};
static_assert(offsetof(ExtractState, Bits.Block) <= 127,
              "every field of the extraction record must lie within a byte's displacement of its start");

extern ExtractState Extract;
// The parts by their own names, at their fixed addresses.
static constexpr OutputWindowState& Out = Extract.Out;
static constexpr BitReaderState& Bits = Extract.Bits;

// &Extract, out of line and constant (shell/output_window.cpp).
extern "C" __attribute__((const, noinline)) ExtractState* ExtractAddress(void);

// The parts through ExtractAddress().
static inline OutputWindowState& NearOut(void) { return ExtractAddress()->Out; }
static inline AbortJumpBuffer& NearAbortPoint(void) { return ExtractAddress()->AbortPoint; }
static inline volatile int32_t& NearAbortCode(void) { return ExtractAddress()->RaisedAbortCode; }
static inline BitReaderState& NearBits(void) { return ExtractAddress()->Bits; }
#else
// The host keeps the parts apart, each a record of its own: its compiler
// addresses them by their names anyway, and given one record it spends a
// register of the decoders' loops on the record's address (1 % more
// instructions per byte of -lh5- text).
extern OutputWindowState Out;
extern AbortJumpBuffer AbortPoint;
extern volatile int32_t RaisedAbortCode;
extern BitReaderState Bits;
static inline OutputWindowState& NearOut(void) { return Out; }
static inline AbortJumpBuffer& NearAbortPoint(void) { return AbortPoint; }
static inline volatile int32_t& NearAbortCode(void) { return RaisedAbortCode; }
static inline BitReaderState& NearBits(void) { return Bits; }
#endif

#endif
