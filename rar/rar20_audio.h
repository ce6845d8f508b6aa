// The RAR 2.0 audio predictor: each channel predicts its next byte from its
// last byte and deltas with five weights, and every 32 bytes of the channel
// moves the weight whose input would have made the smallest errors.  Inline:
// the audio loop calls it once per output byte.
#ifndef RAR_RAR20_AUDIO_H
#define RAR_RAR20_AUDIO_H

#include "rar/unpack_rar20.h"
#include "shell/code_forms.h"

// ---- The host's form of the error sums ----
// The sums are compared only on a channel's 32nd byte, and each is a sum
// of absolute values over the bytes since the last comparison.  The host's
// audio loop therefore logs each byte's inputs and takes the eleven sums
// over a whole window of 32 bytes at once, in vector lanes of 16 bits (a
// term is at most 1024 + 255 and a lane adds at most 16 of them); the
// integer sums are the same in any order, so the result is exact.  The
// stubs' forms (a 486 has no vector unit) add the terms per byte as
// PredictAudioByte does.
#if SFX_HOST_X86_FORMS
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


#endif
