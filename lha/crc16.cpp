#include "lha/crc16.h"

uint16_t Crc16Table[256];
uint16_t Crc16;

void MakeCrc16Table(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
        Crc16Table[n] = (uint16_t)c;
    }
}

void UpdateCrc16(const uint8_t* bytes, int32_t count) {
    uint32_t c = Crc16;
    for (int32_t i = 0; i < count; i++) c = Crc16Table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    Crc16 = (uint16_t)c;
}
