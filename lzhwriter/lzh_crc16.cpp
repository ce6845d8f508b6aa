#include "lzhwriter/lzh_crc16.h"

// Eight tables so that eight bytes are folded per step; table 0 is the
// byte-wise table, table k that of a byte followed by k zero bytes.
static uint16_t Crc16Tables[8][256];

static void MakeCrc16Tables(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xA001 : c >> 1;
        Crc16Tables[0][n] = (uint16_t)c;
    }
    for (uint32_t n = 0; n < 256; n++)
        for (int t = 1; t < 8; t++) {
            uint16_t c = Crc16Tables[t - 1][n];
            Crc16Tables[t][n] = (uint16_t)(Crc16Tables[0][c & 0xFF] ^ (c >> 8));
        }
}

uint16_t LzhCrc16(uint16_t crc, const uint8_t* data, size_t count) {
    static const bool Made = (MakeCrc16Tables(), true);
    (void)Made;
    while (count >= 8) {
        uint32_t lo = (uint32_t)(data[0] | data[1] << 8) ^ crc;
        crc = (uint16_t)(Crc16Tables[7][lo & 0xFF] ^ Crc16Tables[6][lo >> 8] ^ Crc16Tables[5][data[2]] ^
                         Crc16Tables[4][data[3]] ^ Crc16Tables[3][data[4]] ^ Crc16Tables[2][data[5]] ^
                         Crc16Tables[1][data[6]] ^ Crc16Tables[0][data[7]]);
        data += 8;
        count -= 8;
    }
    while (count--) crc = (uint16_t)(Crc16Tables[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8));
    return crc;
}
