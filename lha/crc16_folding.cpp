// CRC-16 of the host's forms: carry-less folding of 64 bytes a step, 256
// where the processor multiplies 512-bit registers; the table form
// (lha/crc16.cpp) for what is left and on processors without it.
#include "lha/crc16_forms.h"

#if SFX_HOST_X86_FORMS
#include "shell/crc_fold.h"

// The generator x^16 + x^15 + x^2 + 1, most significant coefficient first.
enum { Crc16Generator = 0x18005 };

// Carry-less form (shell/crc_fold.h folds the blocks).  The CRC of a
// message M is M(x) * x^16 mod G, bits taken least significant bit of the
// first byte first.  A 16-byte little-endian load therefore holds a
// polynomial of degree below 128 "reflected": bit j is the coefficient of
// x^(127 - j).  Any R with R = M mod G stands for M: its CRC is the table
// CRC of R's 16 bytes.  Appending 64 bytes D to M makes M * x^512 + D, and
// R * x^512 = Rhi * x^576 + Rlo * x^512 (Rhi the low quadword, which holds
// the high coefficients) is, mod G, the sum of two 64 x 16-bit carry-less
// products: Rhi * (x^576 mod G) and Rlo * (x^512 mod G); moving by 128
// bits is the same with x^192 and x^128.  A constant k = x^n mod G is
// stored as x^(n - 1) mod G reflected into 64 bits (bit i the coefficient
// of x^(63 - i)): the product of two 64-bit reflected operands lands one
// bit below the 128-bit reflection, which the missing factor x makes up.
static __m128i FoldBy512, FoldBy128;  // (hi constant, lo constant) pairs
static bool HaveClmul;

// x^n mod G, reflected into 64 bits as above.
static uint64_t ReflectedPowerMod(int32_t n) {
    uint32_t r = 1;
    for (int32_t i = 0; i < n; i++) {
        r <<= 1;
        if (r & 0x10000) r ^= Crc16Generator;
    }
    uint64_t out = 0;
    for (int32_t i = 0; i < 16; i++)
        if (r >> i & 1) out |= (uint64_t)1 << (63 - i);
    return out;
}

// Register c over count (>= 64) bytes; returns the new register.  Bytes
// after the last whole group of 16 go through the table form.
static uint32_t ClmulCrc16(uint32_t c, const uint8_t* bytes, int32_t count) {
    uint8_t last[16];
    int32_t folded = FoldCrcBlocks(c, bytes, count, FoldBy512, FoldBy128, last);
    c = TableCrc16(0, last, 16);
    return TableCrc16(c, bytes + folded, count - folded);
}

// The constant pair that moves a 128-bit block on by n bits.
static __m128i FoldPair(int32_t n) {
    return _mm_set_epi64x((long long)ReflectedPowerMod(n - 1), (long long)ReflectedPowerMod(n + 63));
}

// With 512-bit carry-less multiplication (asked at run time) the same
// folding goes four blocks to a register: four registers take 256 bytes a
// step (each block moved 2,048 bits on), then fold into one, moving the
// first three 1,536, 1,024 and 512 bits.  Its four blocks are a 64-byte
// message whose CRC from a zero register is the CRC so far.
static bool HaveWideClmul;
static long long WideConstants[4][2];  // (hi, lo) for 2,048, 1,536, 1,024 and 512 bits

// Pair k of WideConstants in every 128-bit lane.
__attribute__((target("avx512f"))) static inline __m512i WidePair(int32_t k) {
    long long hi = WideConstants[k][0], lo = WideConstants[k][1];
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// One register's four blocks moved on by the distance of the pair k.
__attribute__((target("avx512f,vpclmulqdq"))) static inline __m512i FoldWide(__m512i x, __m512i k) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

// Register c over count bytes, a multiple of 256 and at least 256; returns
// the new register.
__attribute__((target("avx512f,vpclmulqdq"))) static uint32_t WideClmulCrc16(uint32_t c, const uint8_t* bytes,
                                                                            int32_t count) {
    const __m512i by2048 = WidePair(0);
    __m512i r0 = _mm512_xor_si512(_mm512_loadu_si512(bytes), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, (long long)c));
    __m512i r1 = _mm512_loadu_si512(bytes + 64);
    __m512i r2 = _mm512_loadu_si512(bytes + 128);
    __m512i r3 = _mm512_loadu_si512(bytes + 192);
    for (int32_t at = 256; at < count; at += 256) {
        r0 = _mm512_xor_si512(FoldWide(r0, by2048), _mm512_loadu_si512(bytes + at));
        r1 = _mm512_xor_si512(FoldWide(r1, by2048), _mm512_loadu_si512(bytes + at + 64));
        r2 = _mm512_xor_si512(FoldWide(r2, by2048), _mm512_loadu_si512(bytes + at + 128));
        r3 = _mm512_xor_si512(FoldWide(r3, by2048), _mm512_loadu_si512(bytes + at + 192));
    }
    __m512i r = _mm512_xor_si512(_mm512_xor_si512(FoldWide(r0, WidePair(1)), FoldWide(r1, WidePair(2))),
                                 _mm512_xor_si512(FoldWide(r2, WidePair(3)), r3));
    uint8_t state[64];
    _mm512_storeu_si512(state, r);
    return ClmulCrc16(0, state, 64);
}

static void MakeClmulConstants(void) {
    HaveClmul = __builtin_cpu_supports("pclmul");
    HaveWideClmul = HaveClmul && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    FoldBy512 = FoldPair(512);
    FoldBy128 = FoldPair(128);
    for (int32_t k = 0; k < 4; k++) {
        int32_t n = 2048 - 512 * k;
        WideConstants[k][0] = (long long)ReflectedPowerMod(n - 1);
        WideConstants[k][1] = (long long)ReflectedPowerMod(n + 63);
    }
}

void MakeCrc16Folding(void) {
    MakeClmulConstants();
}

uint32_t FoldCrc16(uint32_t c, const uint8_t* bytes, int32_t count) {
    if (HaveWideClmul && count >= 512) {
        int32_t wide = count & ~255;
        c = WideClmulCrc16(c, bytes, wide);
        bytes += wide;
        count -= wide;
    }
    if (HaveClmul && count >= 64) return ClmulCrc16(c, bytes, count);
    return TableCrc16(c, bytes, count);
}
#endif
