// CRC-16: eight bytes per table step.  The host's forms fold 64 or 256
// bytes a step where the processor multiplies without carries
// (lha/crc16_folding.cpp).
//
// Table form: Crc16Tables[0][n] is the CRC of the byte n, Crc16Tables[k][n]
// the CRC of n followed by k zero bytes.  The 16-bit register overlaps
// only the first two bytes of a group of eight, so one step XORs the
// register into those two and sums the eight bytes' contributions by table
// lookups, none of which waits for another.  Tails shorter than eight bytes
// go byte by byte.
#include "lha/crc16.h"

#include "lha/crc16_forms.h"

static uint16_t Crc16Tables[8][256];
uint16_t Crc16;

uint32_t TableCrc16(uint32_t c, const uint8_t* bytes, int32_t count) {
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t lo = (c ^ bytes[0]) & 0xFF, hi = ((c >> 8) ^ bytes[1]) & 0xFF;
        c = Crc16Tables[7][lo] ^ Crc16Tables[6][hi] ^ Crc16Tables[5][bytes[2]] ^ Crc16Tables[4][bytes[3]] ^
            Crc16Tables[3][bytes[4]] ^ Crc16Tables[2][bytes[5]] ^ Crc16Tables[1][bytes[6]] ^ Crc16Tables[0][bytes[7]];
    }
    for (int32_t i = 0; i < count; i++) c = Crc16Tables[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}

// Each entry of a table is the entry of the byte n in the table before,
// carried through one zero byte: eight steps of the bit-serial register
// (the first table starts from n itself).  One loop over all eight tables
// is the shortest code; it runs once per run.
void MakeCrc16Table(void) {
    uint16_t* t = Crc16Tables[0];
    for (int32_t i = 0; i < 8 * 256; i++) {
        uint32_t c = i < 256 ? (uint32_t)i : t[i - 256];
        for (int k = 0; k < 8; k++) {
            if (c & 1) c ^= 0xA001 << 1;
            c >>= 1;
        }
        t[i] = (uint16_t)c;
    }
#if SFX_HOST_X86_FORMS
    MakeCrc16Folding();
#endif
}

void UpdateCrc16(const uint8_t* bytes, int32_t count) {
#if SFX_HOST_X86_FORMS
    Crc16 = (uint16_t)FoldCrc16(Crc16, bytes, count);
#else
    Crc16 = (uint16_t)TableCrc16(Crc16, bytes, count);
#endif
}
