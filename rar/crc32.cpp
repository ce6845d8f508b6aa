// CRC-32, eight bytes per step; on the host, where the processor can
// multiply without carries, 64 bytes per step.
//
// Crc32Tables[0][n] is the CRC of the byte n, Crc32Tables[k][n] the CRC of
// n followed by k zero bytes.  The 32-bit register overlaps the first
// four bytes of a group of eight, so one step XORs it into those four and
// sums the eight bytes' contributions by table lookups, none of which waits
// for another.  Tails shorter than eight bytes go byte by byte.
#include "rar/crc32.h"

#if defined(__x86_64__)
#include "shell/crc_fold.h"
#define RAR_CRC32_FOLDING 1
#else
#define RAR_CRC32_FOLDING 0
#endif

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

static uint32_t SliceCrc32(uint32_t c, const uint8_t* bytes, int32_t count) {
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
    uint32_t c = Crc32;
#if RAR_CRC32_FOLDING
    if (count >= 64 && __builtin_cpu_supports("pclmul")) {
        // The folding constants (shell/crc_fold.h): x^(512+32) and
        // x^(512-32) mod P, then x^(128+32) and x^(128-32), bit-reflected.
        const __m128i by512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
        const __m128i by128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
        uint8_t last[16];
        int32_t folded = FoldCrcBlocks(c, bytes, count, by512, by128, last);
        c = SliceCrc32(0, last, 16);
        bytes += folded;
        count -= folded;
    }
#endif
    Crc32 = SliceCrc32(c, bytes, count);
}
