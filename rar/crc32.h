// CRC-32 of RAR (reflected polynomial 0xEDB88320, initial register
// 0xFFFFFFFF, final complement): the check of file headers and of the
// extracted data, over one shared register.
#ifndef RAR_CRC32_H
#define RAR_CRC32_H

#include <stdint.h>

extern uint32_t Crc32;

// Builds the tables; once per run, before any other CRC-32 call.
void MakeCrc32Table(void);
static inline void InitCrc32(void) { Crc32 = 0xFFFFFFFFu; }
void UpdateCrc32(const uint8_t* bytes, int32_t count);
static inline uint32_t GetCrc32(void) { return ~Crc32; }

#endif
