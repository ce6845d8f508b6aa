// CRC-16, eight bytes per step.
//
// Crc16Table[n] is the CRC of the byte n; Crc16Slices[k - 1][n] is the CRC of
// n followed by k zero bytes.  The 16-bit register overlaps only the first two
// bytes of a group of eight, so one step XORs the register into those two
// and sums the eight bytes' contributions by table lookups, none of which
// waits for another.  Tails shorter than eight bytes go byte by byte.
#include "lha/crc16.h"

uint16_t Crc16Table[256];
static uint16_t Crc16Slices[7][256];
uint16_t Crc16;

void MakeCrc16Table(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        Crc16Table[n] = (uint16_t)c;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = Crc16Table[n];
        for (int k = 0; k < 7; k++) {
            c = Crc16Table[c & 0xFF] ^ (c >> 8);
            Crc16Slices[k][n] = (uint16_t)c;
        }
    }
}

void UpdateCrc16(const uint8_t* bytes, int32_t count) {
    uint32_t c = Crc16;
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t lo = (c ^ bytes[0]) & 0xFF, hi = ((c >> 8) ^ bytes[1]) & 0xFF;
        c = Crc16Slices[6][lo] ^ Crc16Slices[5][hi] ^ Crc16Slices[4][bytes[2]] ^ Crc16Slices[3][bytes[3]] ^
            Crc16Slices[2][bytes[4]] ^ Crc16Slices[1][bytes[5]] ^ Crc16Slices[0][bytes[6]] ^ Crc16Table[bytes[7]];
    }
    for (int32_t i = 0; i < count; i++) c = Crc16Table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    Crc16 = (uint16_t)c;
}
