// CRC-32 of the host's forms: carry-less folding of 64 bytes a step
// (shell/crc_fold.h), the table form (rar/crc32.cpp) for what is left and
// on processors without it.
#include "rar/crc32_forms.h"

#if SFX_HOST_X86_FORMS
#include "shell/crc_fold.h"

uint32_t FoldCrc32(uint32_t c, const uint8_t* bytes, int32_t count) {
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
    return SliceCrc32(c, bytes, count);
}
#endif
