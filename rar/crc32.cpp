// CRC-32, eight bytes per step; on the host, where the processor can
// multiply without carries, 64 bytes per step.
//
// Crc32Table[n] is the CRC of the byte n; Crc32Slices[k - 1][n] is the CRC
// of n followed by k zero bytes.  The 32-bit register overlaps the first
// four bytes of a group of eight, so one step XORs it into those four and
// sums the eight bytes' contributions by table lookups, none of which waits
// for another.  Tails shorter than eight bytes go byte by byte.
#include "rar/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define RAR_CRC32_FOLDING 1
#else
#define RAR_CRC32_FOLDING 0
#endif

uint32_t Crc32Table[256];
static uint32_t Crc32Slices[7][256];
uint32_t Crc32;

void MakeCrc32Table(void) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        Crc32Table[n] = c;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = Crc32Table[n];
        for (int k = 0; k < 7; k++) {
            c = Crc32Table[c & 0xFF] ^ (c >> 8);
            Crc32Slices[k][n] = c;
        }
    }
}

static uint32_t SliceCrc32(uint32_t c, const uint8_t* bytes, int32_t count) {
    for (; count >= 8; count -= 8, bytes += 8) {
        uint32_t lo = c ^ ((uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                           (uint32_t)bytes[3] << 24);
        c = Crc32Slices[6][lo & 0xFF] ^ Crc32Slices[5][(lo >> 8) & 0xFF] ^ Crc32Slices[4][(lo >> 16) & 0xFF] ^
            Crc32Slices[3][lo >> 24] ^ Crc32Slices[2][bytes[4]] ^ Crc32Slices[1][bytes[5]] ^
            Crc32Slices[0][bytes[6]] ^ Crc32Table[bytes[7]];
    }
    for (int32_t i = 0; i < count; i++) c = Crc32Table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}

#if RAR_CRC32_FOLDING
// Folding: the data as a polynomial over GF(2) may have any 128-bit block
// replaced by its two 64-bit halves multiplied (carry-less) by x to the
// powers that move them the block's distance further on, modulo the CRC's
// polynomial, without changing the remainder.  Four running blocks move
// 512 bits at a time (the constants are x^(512+32) and x^(512-32) mod P,
// bit-reflected), then fold into one, which moves 128 bits at a time
// (x^(128+32), x^(128-32)).  The register joins the first four bytes, as
// in the table steps; the last block is then an ordinary 16-byte message
// whose CRC from a zero register is the CRC so far.  Takes count (at least
// 64) less count % 16 bytes; returns the register.
// One block moved on by the distance k stands for, and the block there.
__attribute__((target("pclmul"))) static inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul"))) static uint32_t FoldCrc32(uint32_t c, const uint8_t* bytes, int32_t count) {
    const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    auto load = [&](int32_t at) { return _mm_loadu_si128((const __m128i*)(bytes + at)); };
    __m128i x0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128((int)c)), x1 = load(16), x2 = load(32), x3 = load(48);
    int32_t at = 64;
    for (; count - at >= 64; at += 64) {
        x0 = FoldBlock(x0, by512, load(at));
        x1 = FoldBlock(x1, by512, load(at + 16));
        x2 = FoldBlock(x2, by512, load(at + 32));
        x3 = FoldBlock(x3, by512, load(at + 48));
    }
    x0 = FoldBlock(FoldBlock(FoldBlock(x0, by128, x1), by128, x2), by128, x3);
    for (; count - at >= 16; at += 16) x0 = FoldBlock(x0, by128, load(at));
    uint8_t last[16];
    _mm_storeu_si128((__m128i*)last, x0);
    return SliceCrc32(0, last, 16);
}
#endif

void UpdateCrc32(const uint8_t* bytes, int32_t count) {
    uint32_t c = Crc32;
#if RAR_CRC32_FOLDING
    if (count >= 64 && __builtin_cpu_supports("pclmul")) {
        int32_t whole = count & ~15;
        c = FoldCrc32(c, bytes, whole);
        bytes += whole;
        count -= whole;
    }
#endif
    Crc32 = SliceCrc32(c, bytes, count);
}
