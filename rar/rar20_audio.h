// The RAR 2.0 audio predictor: each channel predicts its next byte from its
// last byte and deltas with five weights, and every 32 bytes of the channel
// moves the weight whose input would have made the smallest errors.  Inline:
// the audio loop calls it once per output byte.
#ifndef RAR_RAR20_AUDIO_H
#define RAR_RAR20_AUDIO_H

#include "rar/unpack_rar20.h"

// ---- The audio loop's form of the error sums ----
// The sums are compared only on a channel's 32nd byte, and each is a sum
// of absolute values over the bytes since the last comparison.  The host's
// audio loop therefore logs each byte's error and inputs and takes the
// eleven sums over a whole window of 32 bytes at once, in vector lanes of
// 16 bits (a term is at most 1024 + 255 and a lane adds four of them); the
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

// On the channel's 32nd byte, with sum its window's eleven error sums: the
// weight whose input had the smallest sum moves by one (sum 0 moves
// nothing), and the sums start again.
static inline void AdaptWeights(AudioChannel* a, const int32_t* sum) {
    int32_t m = SmallestSum(sum);
    for (int32_t i = 0; i < 11; i++) a->ErrorSums[i] = 0;
    if (m > 0) {
        int32_t* weight = &a->Weights[(m - 1) / 2];
        if (m & 1) {
            if (*weight >= -16) (*weight)--;
        } else if (*weight < 16) {
            (*weight)++;
        }
    }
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
    int32_t* sum = a->ErrorSums;
    sum[0] += Abs(e);
    sum[1] += Abs(e - d[0]);
    sum[2] += Abs(e + d[0]);
    sum[3] += Abs(e - d[1]);
    sum[4] += Abs(e + d[1]);
    sum[5] += Abs(e - d[2]);
    sum[6] += Abs(e + d[2]);
    sum[7] += Abs(e - d[3]);
    sum[8] += Abs(e + d[3]);
    sum[9] += Abs(e - cd);
    sum[10] += Abs(e + cd);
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

// One channel's log, indexed by the byte's place t (0..31) in its window.
// D3 and D4 of a byte are the D2s of the two before it, so one row holds
// them all: D2 of byte t at [t + 3], its D3 at [t + 2], its D4 at [t + 1].
// Before byte t the row's [t + 2], [t + 1] and [t] are the channel's D2,
// D3 and D4, which the loop therefore keeps here rather than in Deltas.
// Bytes of the window before Start have their terms in the channel's
// ErrorSums already.
struct AudioErrorLog {
    int16_t E[32];   // 8 times the signed prediction error
    int16_t D1[32];
    int16_t CD[32];  // the delta of the byte just before, any channel
    int16_t D2[35];
    int32_t Start;
};

typedef int16_t AudioLanes __attribute__((vector_size(16)));
typedef int16_t AudioWideLanes __attribute__((vector_size(32)));
typedef int32_t AudioSumLanes __attribute__((vector_size(16)));

// The four lanes' totals of a, b, c and d, in that order.
static inline AudioSumLanes Totals4(AudioSumLanes a, AudioSumLanes b, AudioSumLanes c, AudioSumLanes d) {
    AudioSumLanes ab = __builtin_shufflevector(a, b, 0, 4, 1, 5) + __builtin_shufflevector(a, b, 2, 6, 3, 7);
    AudioSumLanes cd = __builtin_shufflevector(c, d, 0, 4, 1, 5) + __builtin_shufflevector(c, d, 2, 6, 3, 7);
    return __builtin_shufflevector(ab, cd, 0, 1, 4, 5) + __builtin_shufflevector(ab, cd, 2, 3, 6, 7);
}

// Sixteen lanes' sums folded to eight (each then holds four terms).  The
// helpers take and give vectors by reference: the wide ones exist only
// inside the AVX2 function.
static inline __attribute__((always_inline)) void NarrowLanes(AudioLanes* to, const AudioLanes& v) { *to = v; }
static inline __attribute__((always_inline)) void NarrowLanes(AudioLanes* to, const AudioWideLanes& v) {
    *to = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) + __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <typename Lanes>
static inline __attribute__((always_inline)) void AddAbsLanes(Lanes* acc, const Lanes& v) {
    Lanes m = -v;
    *acc += v > m ? v : m;
}

// The eleven error sums of a whole window (Start 0) into sum[0..11]
// (sum[11] is scratch), in lanes of Lanes: lane i of a row holds bytes i,
// i + n, i + 2n, ... for n lanes.  Once folded to eight lanes each lane's
// four terms stay below 2^15, so pairs of lanes add up exactly as 32-bit
// lanes.
template <typename Lanes>
static inline __attribute__((always_inline)) void ErrorSumsInLanes(const AudioErrorLog* log, int32_t* sum) {
    const int n = (int)(sizeof(Lanes) / sizeof(int16_t));
    Lanes acc[11] = {};
    for (int t = 0; t < 32; t += n) {
        Lanes x[6];
        __builtin_memcpy(&x[0], log->E + t, sizeof(Lanes));
        __builtin_memcpy(&x[1], log->D1 + t, sizeof(Lanes));
        __builtin_memcpy(&x[2], log->D2 + t + 3, sizeof(Lanes));
        __builtin_memcpy(&x[3], log->D2 + t + 2, sizeof(Lanes));
        __builtin_memcpy(&x[4], log->D2 + t + 1, sizeof(Lanes));
        __builtin_memcpy(&x[5], log->CD + t, sizeof(Lanes));
        AddAbsLanes(&acc[0], x[0]);
        for (int i = 0; i < 5; i++) {
            AddAbsLanes(&acc[2 * i + 1], x[0] - x[i + 1]);
            AddAbsLanes(&acc[2 * i + 2], x[0] + x[i + 1]);
        }
    }
    AudioSumLanes pairs[12];
    for (int i = 0; i < 11; i++) {
        AudioLanes narrow;
        NarrowLanes(&narrow, acc[i]);
        AudioSumLanes v = (AudioSumLanes)narrow;
        pairs[i] = (v & 0xFFFF) + (v >> 16);
    }
    pairs[11] = AudioSumLanes{};
    for (int g = 0; g < 12; g += 4) {
        AudioSumLanes t = Totals4(pairs[g], pairs[g + 1], pairs[g + 2], pairs[g + 3]);
        __builtin_memcpy(sum + g, &t, sizeof t);
    }
}

// The window's sums in the baseline's 8 lanes, and in 16 on a machine with
// AVX2 (half the steps), which EndErrorWindow asks for at run time.
static inline void WindowErrorSums(const AudioErrorLog* log, int32_t* sum) { ErrorSumsInLanes<AudioLanes>(log, sum); }
__attribute__((target("avx2"), noinline)) static void WideWindowErrorSums(const AudioErrorLog* log, int32_t* sum) {
    ErrorSumsInLanes<AudioWideLanes>(log, sum);
}

// Adds the terms of the window's bytes from..to-1 to the channel's sums
// one by one (a window the loop entered in its middle, or the rest of one
// when the loop hands its state back).
__attribute__((noinline)) static void AddLoggedTerms(int32_t* sum, const AudioErrorLog* log, int32_t from,
                                                     int32_t to) {
    for (int32_t t = from; t < to; t++) {
        int32_t e = log->E[t];
        const int32_t x[5] = {log->D1[t], log->D2[t + 3], log->D2[t + 2], log->D2[t + 1], log->CD[t]};
        sum[0] += Abs(e);
        for (int i = 0; i < 5; i++) {
            sum[2 * i + 1] += Abs(e - x[i]);
            sum[2 * i + 2] += Abs(e + x[i]);
        }
    }
}

// The log of a channel as the loop takes it over: its window goes on at
// ByteCount, with the channel's D2, D3 and D4 before it.
static inline void StartErrorLog(AudioErrorLog* log, const AudioChannel* a) {
    int32_t t = a->ByteCount;
    log->Start = t;
    log->D2[t + 2] = (int16_t)a->Deltas[1];
    log->D2[t + 1] = (int16_t)a->Deltas[2];
    log->D2[t] = (int16_t)a->Deltas[3];
}

// Puts the terms logged since Start into the channel's ErrorSums and its
// D2 to D4 back into Deltas, so that its record is exactly that of
// PredictAudioByte; the log goes on.
static inline void FoldErrorLog(AudioErrorLog* log, AudioChannel* a) {
    int32_t t = a->ByteCount;
    AddLoggedTerms(a->ErrorSums, log, log->Start, t);
    log->Start = t;
    a->Deltas[1] = log->D2[t + 2];
    a->Deltas[2] = log->D2[t + 1];
    a->Deltas[3] = log->D2[t];
}

// The channel's 32nd byte is logged: its sums over the window, then the
// adaptation; the next window begins with that byte's D2, D3 and D4, the
// last three D2s (handed over in registers: the row's copies may not be
// written yet).
__attribute__((noinline)) static void EndErrorWindow(AudioChannel* a, AudioErrorLog* log, int32_t d2, int32_t d3,
                                                     int32_t d4) {
    int32_t sum[12];
    if (log->Start == 0) {
        if (__builtin_cpu_supports("avx2")) WideWindowErrorSums(log, sum);
        else WindowErrorSums(log, sum);
        for (int i = 0; i < 11; i++) sum[i] += a->ErrorSums[i];
    } else {
        for (int i = 0; i < 11; i++) sum[i] = a->ErrorSums[i];
        AddLoggedTerms(sum, log, log->Start, 32);
        log->Start = 0;
    }
    AdaptWeights(a, sum);
    log->D2[0] = (int16_t)d4;
    log->D2[1] = (int16_t)d3;
    log->D2[2] = (int16_t)d2;
}

// PredictAudioByte with the terms logged, and D2 to D4 in the log.
static inline uint8_t AudioLoopByte(AudioChannel* a, AudioErrorLog* log, int32_t* channelDelta, int32_t s) {
    const int32_t* w = a->Weights;
    int32_t t = a->ByteCount;
    a->ByteCount = (t + 1) & 31;
    int32_t cd = *channelDelta;
    int32_t d1 = a->LastDelta;
    int32_t d2 = d1 - a->Deltas[0];
    int32_t d3 = log->D2[t + 2];
    int32_t d4 = log->D2[t + 1];
    int32_t p = ((8 * a->LastByte + w[0] * d1 + w[1] * d2 + w[2] * d3 + w[3] * d4 + w[4] * cd) >> 3) & 0xFF;
    uint32_t out = (uint32_t)(p - s) & 0xFF;
    a->Deltas[0] = d1;
    log->E[t] = (int16_t)(SignedByte(s) * 8);
    log->D1[t] = (int16_t)d1;
    log->D2[t + 3] = (int16_t)d2;
    log->CD[t] = (int16_t)cd;
    KeepAudioByte(a, channelDelta, out);
    if (t == 31) EndErrorWindow(a, log, d2, d3, d4);
    return (uint8_t)out;
}

#else

struct AudioErrorLog {};
static inline void StartErrorLog(AudioErrorLog*, const AudioChannel*) {}
static inline void FoldErrorLog(AudioErrorLog*, AudioChannel*) {}
static inline uint8_t AudioLoopByte(AudioChannel* a, AudioErrorLog*, int32_t* channelDelta, int32_t s) {
    return PredictAudioByte(a, channelDelta, s);
}

#endif

#endif
