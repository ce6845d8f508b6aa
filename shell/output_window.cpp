// The output window of lhasfx and the stored copy (see output_window.h).
#include "shell/output_window.h"

#include "shell/abort.h"
#include "shell/archive_input.h"
#include "shell/bit_reader.h"
#include "shell/extract_driver.h"
#include "shell/output_files.h"
#include "shell/progress.h"

uint8_t Window[WindowSize];
OutputWindowState Out;

// Hands Window[0 .. count) on: data CRC, file, DoneBytes, progress bar,
// message pump.  Raises AbortWriteFailed or AbortCancelled through the
// callees.
static void DeliverBlock(int32_t count) {
    UpdateDataCrc(Window, count);
    OutputWrite(Window, count);
    Sfx.DoneBytes = AddBytes(Sfx.DoneBytes, count);  // no overflow past 2 GiB in all
    UpdateProgress();
    PumpMessages();
}

// After the current chunk was flushed: starts the next chunk, or, when the
// entry's output is complete, ends the entry - AbortDamaged if pending
// bytes are still waiting to be written, otherwise the end test.
static void NextChunk(int32_t pending) {
    if (Out.Remaining == 0) {
        if (pending > 0) RaiseAbort(AbortDamaged);
        EndTest();
    }
    Out.WinPos = 0;
    Out.ChunkEnd = Out.Remaining < WindowSize ? Out.Remaining : WindowSize;
    Out.Remaining -= Out.ChunkEnd;
}

// Chunks of WindowSize bytes and a last one with the rest; an empty entry
// goes straight to the end test.
void StartOutputWindow(int32_t unpackedSize) {
    Out.WinPos = 0;
    Out.ChunkEnd = unpackedSize < WindowSize ? unpackedSize : WindowSize;
    Out.Remaining = unpackedSize - Out.ChunkEnd;
    if (Out.ChunkEnd <= 0) {
        Out.ChunkEnd = 0;
        Out.Remaining = 0;
        NextChunk(0);
    }
}

// PutByte found WinPos at (or, with a complete output, past) ChunkEnd.
void ChunkFull(void) {
    if (Out.ChunkEnd > 0) DeliverBlock(Out.ChunkEnd);
    NextChunk(Out.WinPos - Out.ChunkEnd);
}

// Copies what fits into the current chunk, flushes a full chunk and goes on
// from the start of the next one.  Bytes move one at a time in ascending
// order, so a source just behind WinPos repeats itself.  The part that fits
// is written before an overrun raises AbortDamaged.
void PutRun(const uint8_t* source, int32_t count) {
    while (count > 0) {
        int32_t room = Out.ChunkEnd - Out.WinPos;
        int32_t n = count < room ? count : room;
        uint8_t* dest = Window + Out.WinPos;
        for (int32_t i = 0; i < n; i++) dest[i] = source[i];
        Out.WinPos += n;
        if (n == count) {
            if (Out.WinPos < Out.ChunkEnd) return;
        }
        source += n;
        count -= n;
        if (Out.ChunkEnd > 0) DeliverBlock(Out.ChunkEnd);
        NextChunk(count);
    }
}

// The source wraps at the end of the ring, the destination at each flush.
void CopyMatch(int32_t distance, int32_t length) {
    int32_t s = (Out.WinPos - distance) & WindowMask;
    int32_t first = WindowSize - s;
    if (first > length) first = length;
    PutRun(Window + s, first);
    if (first < length) PutRun(Window, length - first);
}

// Stored entries: WindowSize pieces straight from the archive to the file.
// Sizes that disagree are damage before anything is written.
void CopyStored(const EntryInfo* entry) {
    if (entry->PackedSize != entry->UnpackedSize) RaiseAbort(AbortDamaged);
    int32_t n = entry->UnpackedSize;
    while (n > 0) {
        int32_t k = n < WindowSize ? n : WindowSize;
        if (!ArchiveRead(Window, k)) RaiseAbort(AbortDamaged);
        DeliverBlock(k);
        n -= k;
    }
    RaiseAbort(AbortFinished);
}
