// Carry-less folding of a bit-reflected CRC on an x86-64 host: the same
// steps serve the LHA CRC-16 and the RAR CRC-32, which differ only in the
// two pairs of constants each derives for its own polynomial P.
//
// The message as a polynomial over GF(2) may have any 128-bit block
// replaced by its two 64-bit halves multiplied (carry-less) by x to the
// powers that move them a given distance further on, modulo P, without
// changing the remainder.  Four running blocks move 512 bits at a time
// (the pair by512), which hides the multiplier's latency; they then fold
// into one, and that one moves 128 bits at a time (the pair by128).  The
// register enters XORed into the first bytes, as in the table steps, so the
// block left at the end is an ordinary 16-byte message whose CRC from a
// zero register is the CRC so far.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#include <stdint.h>

// One block x moved on by the distance the constant pair k stands for.
__attribute__((target("pclmul"))) static inline __m128i FoldCrcBlock(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds count (at least 64) bytes, less count % 16, with the register c
// joined to the first of them; stores the block left in last and returns
// the number of bytes folded (count rounded down to a multiple of 16).
// The caller needs a processor with carry-less multiplication.
__attribute__((target("pclmul"))) static inline int32_t FoldCrcBlocks(uint32_t c, const uint8_t* bytes,
                                                                     int32_t count, __m128i by512,
                                                                     __m128i by128, uint8_t last[16]) {
    const __m128i* p = (const __m128i*)bytes;
    __m128i r0 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128((int)c));
    __m128i r1 = _mm_loadu_si128(p + 1);
    __m128i r2 = _mm_loadu_si128(p + 2);
    __m128i r3 = _mm_loadu_si128(p + 3);
    int32_t at = 64;
    for (; count - at >= 64; at += 64) {
        p = (const __m128i*)(bytes + at);
        r0 = _mm_xor_si128(FoldCrcBlock(r0, by512), _mm_loadu_si128(p));
        r1 = _mm_xor_si128(FoldCrcBlock(r1, by512), _mm_loadu_si128(p + 1));
        r2 = _mm_xor_si128(FoldCrcBlock(r2, by512), _mm_loadu_si128(p + 2));
        r3 = _mm_xor_si128(FoldCrcBlock(r3, by512), _mm_loadu_si128(p + 3));
    }
    __m128i r = _mm_xor_si128(FoldCrcBlock(r0, by128), r1);
    r = _mm_xor_si128(FoldCrcBlock(r, by128), r2);
    r = _mm_xor_si128(FoldCrcBlock(r, by128), r3);
    for (; count - at >= 16; at += 16)
        r = _mm_xor_si128(FoldCrcBlock(r, by128), _mm_loadu_si128((const __m128i*)(bytes + at)));
    _mm_storeu_si128((__m128i*)last, r);
    return at;
}
#endif
