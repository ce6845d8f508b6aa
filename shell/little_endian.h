// Little-endian fields of archive headers, loaded whole (one unaligned move
// each on a little-endian machine).
#ifndef SFX_LITTLE_ENDIAN_H
#define SFX_LITTLE_ENDIAN_H

#include <stdint.h>

// The 16-bit field at p.
static inline uint32_t Le16(const uint8_t* p) {
    uint16_t v;
    __builtin_memcpy(&v, p, 2);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap16(v);
#endif
    return v;
}

// The 32-bit field at p.
static inline uint32_t Le32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

#endif
