// -lzs- and -lz5-: plain LZSS.  A match names an absolute position in the
// format's ring (2,048 or 4,096 bytes) and a length.  The ring lives in the
// 64 KiB window: the next output byte has ring position
// (WinPos + R - F) mod R, F being the longest match, and the ring's initial
// content sits just before window position 0.
#include "lha/lha_decoders.h"
#include "shell/abort.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"

enum {
    LzsRing = 2048,
    LzsLongest = 17,
    Lz5Ring = 4096,
    Lz5Longest = 18
};

// The distance back from the next output byte (at winPos) to ring
// position p.  A
// position naming the next output byte itself gives 0; a ring of R bytes
// still holds there the byte written R bytes ago (or the initial content),
// so that is what the match copies: distance R.
static inline int32_t RingDistance(int32_t winPos, int32_t p, int32_t ring, int32_t longest) {
    int32_t d = (winPos - p - longest) & (ring - 1);
    return d ? d : ring;
}

// -lzs-: one flag bit per item; 1 is a literal byte (8 bits), 0 a match of
// an 11-bit ring position and a 4-bit length of 2 to 17.  The ring starts
// as spaces.
void UnpackLzs(const EntryInfo* entry) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    for (int32_t i = LhaWindowSize - LzsRing; i < LhaWindowSize; i++) Window[i] = ' ';
    BitCursor bc;
    LoadCursor(&bc);
    WindowCursor w;
    LoadWindowCursor(&w);
    for (;;) {
        // An item takes at most 16 bits; with them at hand no field needs
        // its own check.
        uint32_t p, length;
        if (CursorFill(&bc, 16)) {
            if (CursorTake(&bc, 1)) {
                CursorPutByte(&bc, &w, (uint8_t)CursorTake(&bc, 8));
                continue;
            }
            p = CursorTake(&bc, 11);
            length = CursorTake(&bc, 4) + 2;
        } else {
            if (CursorGetBits(&bc, 1)) {
                CursorPutByte(&bc, &w, (uint8_t)CursorGetBits(&bc, 8));
                continue;
            }
            p = CursorGetBits(&bc, 11);
            length = CursorGetBits(&bc, 4) + 2;
        }
        CursorCopyMatch(&bc, &w, RingDistance(w.Pos, (int32_t)p, LzsRing, LzsLongest),
                        (int32_t)length, true);
    }
}

// The -lz5- ring's initial content in window order (ring positions 4,078
// and up, then 0 to 4,077): 18 zero bytes, 13 copies of each byte value,
// the values ascending, then descending, 128 zeros and 110 spaces.  Real
// -lz5- archives expect ring positions 4,078 to 4,095 to start as zeros:
// their first matches may read them (at the start, ring position 4,078
// names the next output byte, which copies the ring byte there).
static void FillLz5Dictionary(void) {
    uint8_t* d = Window + LhaWindowSize - Lz5Ring;
    int32_t i = 0;
    for (int32_t k = 0; k < 18; k++) d[i++] = 0;
    for (int32_t v = 0; v < 256; v++)
        for (int32_t k = 0; k < 13; k++) d[i++] = (uint8_t)v;
    for (int32_t v = 0; v < 256; v++) d[i++] = (uint8_t)v;
    for (int32_t v = 255; v >= 0; v--) d[i++] = (uint8_t)v;
    for (int32_t k = 0; k < 128; k++) d[i++] = 0;
    while (i < Lz5Ring) d[i++] = ' ';
}

// -lz5-: a flag byte for each group of eight items, least significant bit
// first; each item's first byte is read before its flag is looked at.  A
// literal is that byte; a match adds a second byte: the ring position's
// low 8 bits come from the first, its high 4 bits from the second's high
// nibble, the length 3 to 18 from its low nibble.
void UnpackLz5(const EntryInfo* entry) {
    StartOutputWindow(entry->UnpackedSize, true, 0);
    FillLz5Dictionary();
    BitCursor bc;
    LoadCursor(&bc);
    WindowCursor w;
    LoadWindowCursor(&w);
    for (;;) {
        uint32_t flags = CursorGetBits(&bc, 8);
        for (int32_t k = 0; k < 8; k++, flags >>= 1) {
            uint32_t b1 = CursorGetBits(&bc, 8);
            if (flags & 1) {
                CursorPutByte(&bc, &w, (uint8_t)b1);
            } else {
                uint32_t b2 = CursorGetBits(&bc, 8);
                int32_t p = (int32_t)(b1 | ((b2 & 0xF0) << 4));
                int32_t length = (int32_t)(b2 & 0x0F) + 3;
                CursorCopyMatch(&bc, &w, RingDistance(w.Pos, p, Lz5Ring, Lz5Longest), length, true);
            }
        }
    }
}
