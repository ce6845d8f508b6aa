// The RAR 2.0 audio predictor: each channel predicts its next byte from its
// last byte and deltas with five weights, and every 32 bytes of the channel
// moves the weight whose input would have made the smallest errors.  Inline:
// the audio loop calls it once per output byte.
#ifndef RAR_RAR20_AUDIO_H
#define RAR_RAR20_AUDIO_H

#include "rar/unpack_rar20.h"

// ---- The host's form of the error sums ----
// The sums are compared only on a channel's 32nd byte, and each is a sum
// of absolute values over the bytes since the last comparison.  The host's
// audio loop therefore logs each byte's inputs and takes the eleven sums
// over a whole window of 32 bytes at once, in vector lanes of 16 bits (a
// term is at most 1024 + 255 and a lane adds at most 16 of them); the
// integer sums are the same in any order, so the result is exact.  The
// stubs (a 486 has no vector unit) and the host's 32-bit-buffer build,
// which stands in for them in the tests, add the terms per byte as
// PredictAudioByte does.
#if defined(__SSE2__) && !defined(SFX_BIT_WORD_32)
#define RAR_AUDIO_LOGGED_SUMS 1
#else
#define RAR_AUDIO_LOGGED_SUMS 0
#endif

static inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The absolute values of -AudioAbsRange .. AudioAbsRange, built at start-up
// (MakeRar20Slots): an error sum's term |e + x| is one load from
// AudioAbs + AudioAbsRange + e at x, where the sign's arithmetic takes four
// instructions and a register the 486 does not have to spare.  e is 8 times
// a signed byte (-1024..1016), x a delta (a signed byte) or the difference
// of two (-255..255), and |e - x| = |x - e|.
enum { AudioAbsRange = 1024 + 255 };
extern uint16_t AudioAbs[2 * AudioAbsRange + 1];
static inline int32_t SignedByte(int32_t v) { return (int32_t)(int8_t)(uint8_t)v; }

// The prediction for a byte of channel a: its deltas shifted (D1 the last
// delta, D2 its change, D3 and D4 the D2s before), then the weighted sum of
// the last byte and the inputs, cd the delta of the byte just before in
// any channel.  Counts the byte.
static inline int32_t PredictFromDeltas(AudioChannel* a, int32_t cd) {
    int32_t* d = a->Deltas;
    const int32_t* w = a->Weights;
    a->ByteCount = (a->ByteCount + 1) & 31;  // only its value modulo 32 matters
    d[3] = d[2];
    d[2] = d[1];
    d[1] = a->LastDelta - d[0];
    d[0] = a->LastDelta;
    return ((8 * a->LastByte + w[0] * d[0] + w[1] * d[1] + w[2] * d[2] + w[3] * d[3] + w[4] * cd) >> 3) & 0xFF;
}

// The output byte's delta becomes the channel's and the shared one.
static inline void KeepAudioByte(AudioChannel* a, int32_t* channelDelta, uint32_t out) {
    a->LastDelta = *channelDelta = SignedByte((int32_t)out - a->LastByte);
    a->LastByte = (int32_t)out;
}

// The index of the smallest of the eleven error sums, the earliest of
// equal ones.  On the host without branches, whose outcome no predictor
// could guess: a sum of absolute values is never negative and stays below
// 2^27 (32 terms of at most 1024 + 255), so sum * 16 + index orders by the
// sum, then by the index, and the least of those keys names it.  The stubs
// take the shorter scan.
static inline int32_t SmallestSum(const int32_t* sum) {
#if RAR_AUDIO_LOGGED_SUMS
    int32_t least = sum[0] * 16;
    for (int32_t i = 1; i < 11; i++) {
        int32_t key = sum[i] * 16 + i;
        least = key < least ? key : least;
    }
    return least & 15;
#else
    int32_t m = 0;
    for (int32_t i = 1; i < 11; i++)
        if (sum[i] < sum[m]) m = i;
    return m;
#endif
}

// The weight that sum m (SmallestSum) names moves by one (sum 0 moves
// nothing).
static inline void MoveWeight(AudioChannel* a, int32_t m) {
    if (m > 0) {
        int32_t* weight = &a->Weights[(m - 1) / 2];
        if (m & 1) {
            if (*weight >= -16) (*weight)--;
        } else if (*weight < 16) {
            (*weight)++;
        }
    }
}

// On the channel's 32nd byte, with sum its window's eleven error sums: the
// weight whose input had the smallest sum moves, and the sums start again.
static inline void AdaptWeights(AudioChannel* a, const int32_t* sum) {
    int32_t m = SmallestSum(sum);
    for (int32_t i = 0; i < 11; i++) a->ErrorSums[i] = 0;
    MoveWeight(a, m);
}

// One prediction error s (0..255) of the channel a to its output byte;
// *channelDelta is the delta of the byte decoded just before, whichever
// channel it was, and becomes this byte's.  The error sums take their
// terms at once.
static inline uint8_t PredictAudioByte(AudioChannel* a, int32_t* channelDelta, int32_t s) {
    const int32_t* d = a->Deltas;
    int32_t cd = *channelDelta;
    int32_t p = PredictFromDeltas(a, cd);
    uint32_t out = (uint32_t)(p - s) & 0xFF;
    int32_t e = SignedByte(s) * 8;
    const uint16_t* plus = AudioAbs + AudioAbsRange + e;   // plus[x] = |e + x|
    const uint16_t* minus = AudioAbs + AudioAbsRange - e;  // minus[x] = |e - x|
    int32_t* sum = a->ErrorSums;
    sum[0] += plus[0];
    sum[1] += minus[d[0]];
    sum[2] += plus[d[0]];
    sum[3] += minus[d[1]];
    sum[4] += plus[d[1]];
    sum[5] += minus[d[2]];
    sum[6] += plus[d[2]];
    sum[7] += minus[d[3]];
    sum[8] += plus[d[3]];
    sum[9] += minus[cd];
    sum[10] += plus[cd];
    KeepAudioByte(a, channelDelta, out);
    if (a->ByteCount == 0) AdaptWeights(a, sum);
    return (uint8_t)out;
}

// DecodeAudioByte over the decoder state: channel CurrentChannel, which is
// not advanced.
static inline uint8_t DecodeAudioByte(int32_t s) {
    return PredictAudioByte(&Rar20.Channels[Rar20.CurrentChannel], &Rar20.ChannelDelta, s);
}

#if RAR_AUDIO_LOGGED_SUMS

// The host's rounds take AVX2 and BMI2 where the machine has them; true
// keeps them to the baseline's instructions (for the tests of that form).
extern bool AudioRoundsBaseline;

// The log of the host's rounds (one byte of each channel in turn, see
// AudioRounds in unpack_rar20.cpp): row r is the round at place r of the
// channels' window, lane k channel k.  D holds each round's new deltas
// (the D1 of the round after it) five rows on, so that the four rows
// before a window's first round are there as well: the D1 of round r is
// D[r + 4], its D2 D[r + 4] - D[r + 3], its D3 and D4 the D2s before.
struct AudioRoundLog {
    int16_t S[32][4];   // the symbols (the errors, unsigned) times 256, plus less than 32
    int16_t D[37][4];
    int16_t CD[33][4];  // the delta of the byte just before, any channel
};

typedef int16_t AudioLanes __attribute__((vector_size(16)));
typedef uint16_t AudioUnsignedLanes __attribute__((vector_size(16)));
typedef int16_t AudioWideLanes __attribute__((vector_size(32)));
typedef int32_t AudioSumLanes __attribute__((vector_size(16)));

template <typename Lanes>
static inline __attribute__((always_inline)) void AddAbsLanes(Lanes* acc, const Lanes& v) {
    Lanes m = -v;
    *acc += v > m ? v : m;
}

// The eleven sums of each channel over rows from..to-1 into total[i][k],
// in lanes of Lanes: each vector holds 8 or 16 lanes, that is 2 or 4 rows,
// so every lane adds at most 16 terms, below 2^15.  A vector with rows
// outside the range has their inputs cleared, which makes all their terms
// 0.  least[k]: the least of total[i][k] * 16 + i (SmallestSum's key).
template <typename Lanes>
static inline __attribute__((always_inline)) void RoundSumsInLanes(const AudioRoundLog* log, int32_t from, int32_t to,
                                                                   int32_t total[11][4], int32_t least[4]) {
    const int rows = (int)(sizeof(Lanes) / sizeof(int16_t)) / 4;
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {}, a8 = {}, a9 = {}, a10 = {};
    auto add = [&](int32_t r, bool partial) __attribute__((always_inline)) {
        Lanes s, d0, d1, d2, d3, cd;
        __builtin_memcpy(&s, log->S[r], sizeof(Lanes));
        __builtin_memcpy(&d0, log->D[r + 4], sizeof(Lanes));
        __builtin_memcpy(&d1, log->D[r + 3], sizeof(Lanes));
        __builtin_memcpy(&d2, log->D[r + 2], sizeof(Lanes));
        __builtin_memcpy(&d3, log->D[r + 1], sizeof(Lanes));
        __builtin_memcpy(&cd, log->CD[r], sizeof(Lanes));
        if (partial) {
            Lanes row;
            for (int j = 0; j < 4 * rows; j++) row[j] = (int16_t)(r + j / 4);
            Lanes in = (row >= (int16_t)from) & (row < (int16_t)to);
            s &= in;
            d0 &= in;
            d1 &= in;
            d2 &= in;
            d3 &= in;
            cd &= in;
        }
        Lanes e = s >> 5;  // 8 times the signed error
        Lanes x1 = d0 - d1, x2 = d1 - d2, x3 = d2 - d3;
        AddAbsLanes(&a0, e);
        AddAbsLanes(&a1, e - d0);
        AddAbsLanes(&a2, e + d0);
        AddAbsLanes(&a3, e - x1);
        AddAbsLanes(&a4, e + x1);
        AddAbsLanes(&a5, e - x2);
        AddAbsLanes(&a6, e + x2);
        AddAbsLanes(&a7, e - x3);
        AddAbsLanes(&a8, e + x3);
        AddAbsLanes(&a9, e - cd);
        AddAbsLanes(&a10, e + cd);
    };
    // Whole vectors between the first and the last, which may be partial.
    int32_t first = from & -rows, end = (to + rows - 1) & -rows;
    if (first < end && (first < from || first + rows > to)) {
        add(first, true);
        first += rows;
    }
    if (first < end && end > to) {
        end -= rows;
        add(end, true);
    }
    for (int32_t r = first; r < end; r += rows) add(r, false);
    const Lanes acc[12] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, {}};
    // Each lane's sum is at most 16 * 1279 and a channel's total at most
    // 32 * 1279, below 2^16: the lanes fold in unsigned 16 bits, two sums
    // to a vector, then widen to 32 bits for the keys.
    typedef int32_t Keys __attribute__((vector_size(16)));
    Keys best = {};
    for (int i = 0; i < 12; i += 2) {
        AudioUnsignedLanes v[2];
        for (int j = 0; j < 2; j++) {
            __builtin_memcpy(&v[j], &acc[i + j], 16);
            for (size_t at = 16; at < sizeof(Lanes); at += 16) {
                AudioUnsignedLanes part;
                __builtin_memcpy(&part, (const char*)&acc[i + j] + at, 16);
                v[j] += part;
            }
        }
        // Sum i's channels in lanes 0-3, sum i + 1's in lanes 4-7.
        AudioUnsignedLanes pair = __builtin_shufflevector(v[0], v[1], 0, 1, 2, 3, 8, 9, 10, 11) +
                                  __builtin_shufflevector(v[0], v[1], 4, 5, 6, 7, 12, 13, 14, 15);
        AudioUnsignedLanes z = {};
        for (int j = 0; j < 2 && i + j < 11; j++) {
            AudioUnsignedLanes wide = j ? __builtin_shufflevector(pair, z, 4, 8, 5, 9, 6, 10, 7, 11)
                                        : __builtin_shufflevector(pair, z, 0, 8, 1, 9, 2, 10, 3, 11);
            Keys key;
            __builtin_memcpy(&key, &wide, 16);
            __builtin_memcpy(total[i + j], &key, 16);
            key = key * 16 + (i + j);
            best = i + j == 0 || key < best ? key : best;
        }
    }
    __builtin_memcpy(least, &best, 16);
}

// The rows' sums in the baseline's 8 lanes, and in 16 on a machine with
// AVX2, which the loop asks for at run time.
static inline void RoundWindowSums(const AudioRoundLog* log, int32_t from, int32_t to, int32_t total[11][4],
                                   int32_t least[4]) {
    RoundSumsInLanes<AudioLanes>(log, from, to, total, least);
}
__attribute__((target("avx2"), noinline, unused)) static void WideRoundWindowSums(const AudioRoundLog* log, int32_t from,
                                                                         int32_t to, int32_t total[11][4],
                                                                         int32_t least[4]) {
    RoundSumsInLanes<AudioWideLanes>(log, from, to, total, least);
}

#endif

#endif
