// CRC-16 of LHA (reflected polynomial 0xA001, initial value 0, no final XOR):
// the header CRC of level-1 and level-2 headers and the CRC of extracted data.
#ifndef LHA_CRC16_H
#define LHA_CRC16_H

#include <stdint.h>

extern uint16_t Crc16;

void MakeCrc16Table(void);
static inline void InitCrc16(void) { Crc16 = 0; }
void UpdateCrc16(const uint8_t* bytes, int32_t count);
static inline uint16_t GetCrc16(void) { return Crc16; }

#endif
