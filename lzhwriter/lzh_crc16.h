// CRC-16 of LHA entries and headers: reflected polynomial 0xA001, initial
// value 0, no final XOR.
#ifndef LZH_CRC16_H
#define LZH_CRC16_H

#include <stddef.h>
#include <stdint.h>

// Returns crc carried on over count bytes at data (start with 0).
uint16_t LzhCrc16(uint16_t crc, const uint8_t* data, size_t count);

#endif
