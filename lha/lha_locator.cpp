// Finds the LHA archive behind the stub.
//
// The scan reads the file byte by byte from offset 0.  A header at a 512-byte
// boundary P has '-' at P + 2 and P + 6; a shift register of "was this byte a
// dash" bits spots that pattern when the byte at P + 6 arrives.  The header
// reader then confirms the candidate.  Meanwhile every byte is XORed into the
// low byte of a 32-bit accumulator that then turns right by 8 bits: after a
// multiple of 4 bytes it holds the XOR of their little-endian words, and
// after any other count that XOR turned, which is zero exactly when the XOR
// is.  Once the header is found the XOR of all stub words in front of it can
// be checked (the stub's balance word makes it zero).
#include "lha/lha_locator.h"

#include "lha/lha_header.h"
#include "shell/archive_input.h"
#include "shell/output_window.h"

enum { ScanLimit = 0x10007 };  // last candidate: a header at 65,536

// Shows text, marks the run failed and returns result.
__attribute__((noinline)) static int32_t LocateFailed(const char* text, int32_t result) {
    ShowError(text);
    Sfx().Failed = 1;
    return result;
}

static uint32_t TurnRight8(uint32_t v) { return v >> 8 | v << 24; }
static uint32_t TurnLeft8(uint32_t v) { return v << 8 | v >> 24; }

int32_t FindLhaArchive(void) {
    int32_t count = 0;
    uint32_t dashes = 0;
    uint32_t xorAcc = 0;
    uint8_t byte;
    int32_t start;
    bool found = false;
    EntryInfo entry;

    for (;;) {
        if (!ArchiveRead(&byte, 1)) return -1;
        if (count + 1 == ArchiveInput.FileSize && byte == 0) {
            // An empty archive: only its end mark follows the stub.
            start = count;
            break;
        }
        xorAcc = TurnRight8(xorAcc ^ byte);
        count++;
        if (count > ScanLimit) return LocateFailed("Cannot find the LHA archive.", -2);
        dashes = dashes << 1 | (byte == '-');
        if ((dashes & 0x11) != 0x11 || count % 512 != 7) continue;

        if (!ArchiveSeek(-7, 1)) return -1;
        HeaderOutcome outcome = ReadLhaHeader(&entry);
        if (outcome == HeaderDamaged) {
            ReportDamaged();
            return -1;
        }
        if (outcome == EndOfArchive) {
            // Not a header after all: scan on from the byte after it.
            if (!ArchiveSeek(count, 0)) return -1;
            continue;
        }
        // Take the header's first seven bytes out of the XOR again, so that
        // it covers exactly the stub in front of the header.
        const uint8_t* h = Window;
        for (int i = 6; i >= 0; i--) xorAcc = TurnLeft8(xorAcc) ^ h[i];
        start = count - 7;
        found = true;
        break;
    }

    // A first entry named "!" is hidden: the archive begins after its data.
    if (found && start > 0 && IsHiddenLhaEntry(&entry)) {
        // With a packed size that is not negative at most 65,536 + 65,536 +
        // 2^31 - 1: no overflow in 32 unsigned bits.
        uint32_t next = (uint32_t)start + (uint32_t)entry.HeaderSize + (uint32_t)entry.PackedSize;
        if (entry.PackedSize < 0 || next > 0x7FFFFFFF) {
            ReportDamaged();  // nothing has been reported yet
            return -1;
        }
        start = (int32_t)next;
    }
    if (xorAcc != 0) return LocateFailed("The self-extracting archive is damaged.", -1);
    if (!ArchiveSeek(start, 0)) return -1;
    return start;
}
