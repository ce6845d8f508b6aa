// Buffered reading of the program's own file (see archive_input.h for the
// buffer invariants).
#include "shell/archive_input.h"

#include "shell/abort.h"

ArchiveInputState ArchiveInput;

// A read or seek failed: abandon the entry while one is being extracted,
// otherwise report it once.
static int InputFailed(void) {
    if (Sfx().OutputOpen) RaiseAbort(AbortDamaged);
    ShowError("The archive is damaged.");
    Sfx().Failed = 1;
    return 0;
}

int ArchiveOpen(const char* name) {
    ArchiveInputState& in = InRegister(ArchiveInput);
    in.Cursor = 0;
    in.BufferStart = 0;
    in.BufferEnd = 0;
    in.Handle = PlatOpenRead(name);
    if (in.Handle == PlatNoFile) return 0;
    in.FileSize = ArchiveSize();
    return 1;
}

int32_t ArchiveSize(void) {
    uint32_t size = PlatFileSize(ArchiveInput.Handle);
    if (size == 0xFFFFFFFFu) {
        ShowError("The archive is damaged.");
        Sfx().Failed = 1;
        return -1;
    }
    return (int32_t)size;
}

int ArchiveRead(void* dest, int32_t count) {
    ArchiveInputState& in = InRegister(ArchiveInput);
    uint8_t* out = (uint8_t*)dest;
    for (;;) {
        // Serve what the buffer holds.
        if (in.BufferStart <= in.Cursor && in.Cursor < in.BufferEnd) {
            int32_t n = in.BufferEnd - in.Cursor;
            if (count < n) n = count;
            CopyBytes(out, in.ReadBuffer + (in.Cursor - in.BufferStart), n);
            out += n;
            in.Cursor += n;
            count -= n;
            if (count == 0) return 1;
        }
        int32_t got = 0;
        if ((uint32_t)count > ReadBufferSize) {
            // Large reads bypass the buffer, which is empty afterwards.
            // The end position is computed in unsigned arithmetic so that
            // no count can overflow it; such a read fails anyway.
            int32_t end = (int32_t)((uint32_t)in.BufferEnd + (uint32_t)count);
            in.BufferStart = in.BufferEnd = in.Cursor = end;
            if (!PlatRead(in.Handle, out, count, &got) || got != count) return InputFailed();
            return 1;
        }
        // Refill, never past the end of the file.
        int32_t n = in.FileSize - in.BufferEnd;
        if (n > ReadBufferSize) n = ReadBufferSize;
        if (n <= 0) return InputFailed();
        in.BufferStart = in.Cursor = in.BufferEnd;
        in.BufferEnd += n;
        if (!PlatRead(in.Handle, in.ReadBuffer, n, &got) || got != n) return InputFailed();
    }
}

int ArchiveSeek(int32_t offset, int mode) {
    ArchiveInputState& in = InRegister(ArchiveInput);
    int32_t target = offset;
    if (mode == 1) {
        // A relative seek that would leave the 32-bit range is a failure.
        int64_t t = (int64_t)in.Cursor + offset;
        if (t < 0 || t > 0x7FFFFFFF) return InputFailed();
        target = (int32_t)t;
    }
    if (in.BufferStart <= target && target <= in.BufferEnd) {
        in.Cursor = target;
        return 1;
    }
    uint32_t r = mode == 1 ? PlatSeek(in.Handle, target - in.BufferEnd, 1)
                           : PlatSeek(in.Handle, target, 0);
    if (r == 0xFFFFFFFFu) return InputFailed();
    in.BufferStart = in.BufferEnd = in.Cursor = target;
    return 1;
}

void ArchiveEmpty(void) {
    ArchiveInputState& in = InRegister(ArchiveInput);
    in.Cursor = 0;
    in.BufferStart = 0;
    in.BufferEnd = 0;
}

void ArchiveClose(void) {
    PlatClose(ArchiveInput.Handle);
}
