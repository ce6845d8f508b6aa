// The output window and the stored copy (see output_window.h).
#include "shell/output_window.h"

#include "shell/abort.h"
#include "shell/archive_input.h"
#include "shell/bit_reader.h"
#include "shell/output_files.h"
#include "shell/progress.h"
#include "shell/sfx_format.h"

// Aligned for the word copies of the matches and the flushes.
alignas(32) uint8_t Window[WindowBytes];
#if defined(SFX_NO_CRT)
// In the stubs' .data, after the import address slots (platform/win32/stub.ld).
__attribute__((used, section(".bss$extract"))) ExtractState Extract;

// Out of line and constant (shell/extract_state.h): the one absolute
// address of the extraction record in the code.  The empty asm keeps the
// compiler from tracing the result back to Extract, whose fields it would
// then name by their absolute addresses again.
ExtractState* ExtractAddress(void) {
    ExtractState* p = &Extract;
    __asm__("" : "+r"(p));
    return p;
}
#else
OutputWindowState Out;
#endif

// Hands count bytes at data on: data CRC, file, DoneBytes, progress bar,
// message pump.  Raises AbortWriteFailed or the cancel code through the
// callees.
static void DeliverBlock(const uint8_t* data, int32_t count) {
    Format()->UpdateDataCrc(data, count);
    OutputWrite(data, count);
    Sfx().DoneBytes = AddBytes(Sfx().DoneBytes, count);  // no overflow past 2 GiB in all
    UpdateProgress();
    PumpMessages();
}

// Sets the chunk that starts at ChunkStart: at most ChunkSize of the
// remaining bytes, ending at the ring's end at the latest.
static void SetChunk(void) {
    OutputWindowState& out = NearOut();
    int32_t n = out.Remaining < ChunkSize ? out.Remaining : ChunkSize;
    int32_t room = out.RingSize - out.ChunkStart;
    if (n > room) n = room;
    out.WinPos = out.ChunkStart;
    out.ChunkEnd = out.ChunkStart + n;
    out.Remaining -= n;
}

// The entry's output is complete: AbortDamaged when pending bytes are still
// waiting to be written, otherwise the end test or AbortOutputComplete.
[[noreturn]] static void OutputDone(int32_t pending) {
    if (pending > 0) RaiseAbort(AbortDamaged);
    if (!NearOut().EndSignal) RaiseAbort(AbortOutputComplete);
    EndTest();
}

void StartOutputWindow(int32_t unpackedSize, bool endSignal, int32_t startPos) {
    OutputWindowState& out = NearOut();
    out.RingSize = Format()->WindowSize;
    out.RingMask = out.RingSize - 1;
    out.EndSignal = endSignal;
    out.ChunkStart = startPos & out.RingMask;
    out.Remaining = unpackedSize > 0 ? unpackedSize : 0;
    SetChunk();
    if (out.ChunkEnd == out.ChunkStart) OutputDone(0);
}

// The chunk [ChunkStart, ChunkEnd) is written (when it holds anything); the
// next chunk starts where it ended.  pending bytes of a run are still
// waiting.
static void FlushChunk(int32_t pending) {
    OutputWindowState& out = NearOut();
    int32_t n = out.ChunkEnd - out.ChunkStart;
    if (n > 0) DeliverBlock(Window + out.ChunkStart, n);
    out.ChunkStart = out.ChunkEnd & out.RingMask;
    if (out.Remaining == 0) OutputDone(pending);
    SetChunk();
}

// PutByte found WinPos at (or, with a complete output, past) ChunkEnd.
void ChunkFull(void) { FlushChunk(NearOut().WinPos - NearOut().ChunkEnd); }

// Copies what fits into the current chunk, flushes a full chunk and goes on
// from the start of the next one.  Bytes move one at a time in ascending
// order, so a source just behind WinPos repeats itself.  The part that fits
// is written before an overrun raises AbortDamaged.
void PutRun(const uint8_t* source, int32_t count) {
    while (count > 0) {
        int32_t room = NearOut().ChunkEnd - NearOut().WinPos;
        int32_t n = count < room ? count : room;
        uint8_t* dest = Window + NearOut().WinPos;
        for (int32_t i = 0; i < n; i++) dest[i] = source[i];
        NearOut().WinPos += n;
        if (n == count && NearOut().WinPos < NearOut().ChunkEnd) return;
        source += n;
        count -= n;
        FlushChunk(count);
    }
}

// The source wraps at the end of the ring, the destination at each flush.
void CopyMatch(int32_t distance, int32_t length) {
    int32_t s = (NearOut().WinPos - distance) & NearOut().RingMask;
    int32_t first = NearOut().RingSize - s;
    if (first > length) first = length;
    PutRun(Window + s, first);
    if (first < length) PutRun(Window, length - first);
}

// Stored entries: ChunkSize pieces straight from the archive to the file,
// through the start of the Window memory (the ring's positions are left
// alone).  Sizes that disagree are damage before anything is written.
void CopyStored(const EntryInfo* entry) {
    if (entry->PackedSize != entry->UnpackedSize) RaiseAbort(AbortDamaged);
    int32_t n = entry->UnpackedSize;
    while (n > 0) {
        int32_t k = n < ChunkSize ? n : ChunkSize;
        if (!ArchiveRead(Window, k)) RaiseAbort(AbortDamaged);
        DeliverBlock(Window, k);
        n -= k;
    }
    RaiseAbort(AbortFinished);
}
