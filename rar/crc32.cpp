// CRC-32, eight bytes per step.  The host's forms fold 64 bytes a step
// where the processor multiplies without carries (rar/crc32_folding.cpp).
//
// Crc32Tables[0][n] is the CRC of the byte n, Crc32Tables[k][n] the CRC of
// n followed by k zero bytes.  The 32-bit register overlaps the first
// four bytes of a group of eight, so one step XORs it into those four and
// sums the eight bytes' contributions by table lookups, none of which waits
// for another.  Tails shorter than eight bytes go byte by byte.
#include "rar/crc32.h"

#include "rar/crc32_forms.h"

static uint32_t Crc32Tables[8][256];
uint32_t Crc32;

// Each entry of a table is the entry of the byte n in the table before,
// carried through one zero byte: eight steps of the bit-serial register
// (the first table starts from n itself).  One loop over all eight tables
// is the shortest code; it runs once per run.
void MakeCrc32Table(void) {
    uint32_t* t = Crc32Tables[0];
    for (int32_t i = 0; i < 8 * 256; i++) {
        uint32_t c = i < 256 ? (uint32_t)i : t[i - 256];
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
}

uint32_t SliceCrc32(uint32_t c, const uint8_t* bytes, int32_t count) {
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t lo = c ^ ((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                           (uint32_t)bytes[3] << 24);
        c = Crc32Tables[7][lo & 0xFF] ^ Crc32Tables[6][(lo >> 8) & 0xFF] ^ Crc32Tables[5][(lo >> 16) & 0xFF] ^
            Crc32Tables[4][lo >> 24] ^ Crc32Tables[3][bytes[4]] ^ Crc32Tables[2][bytes[5]] ^
            Crc32Tables[1][bytes[6]] ^ Crc32Tables[0][bytes[7]];
    }
    for (int32_t i = 0; i < count; i++) c = Crc32Tables[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}

void UpdateCrc32(const uint8_t* bytes, int32_t count) {
#if SFX_HOST_X86_FORMS
    Crc32 = FoldCrc32(Crc32, bytes, count);
#else
    Crc32 = SliceCrc32(Crc32, bytes, count);
#endif
}
