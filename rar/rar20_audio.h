// The RAR 2.0 audio predictor: each channel predicts its next byte from its
// last byte and deltas with five weights, and every 32 bytes of the channel
// moves the weight whose input would have made the smallest errors.  Inline:
// the audio loop calls it once per output byte.
#ifndef RAR_RAR20_AUDIO_H
#define RAR_RAR20_AUDIO_H

#include "rar/unpack_rar20.h"

static inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
static inline int32_t SignedByte(int32_t v) { return (int32_t)(int8_t)(uint8_t)v; }

// One prediction error s (0..255) of the channel a to its output byte;
// *channelDelta is the delta of the byte decoded just before, whichever
// channel it was, and becomes this byte's.
static inline uint8_t PredictAudioByte(AudioChannel* a, int32_t* channelDelta, int32_t s) {
    int32_t* d = a->Deltas;
    int32_t* w = a->Weights;
    a->ByteCount = (a->ByteCount + 1) & 31;  // only its value modulo 32 matters
    d[3] = d[2];
    d[2] = d[1];
    d[1] = a->LastDelta - d[0];
    d[0] = a->LastDelta;
    int32_t cd = *channelDelta;
    int32_t p = ((8 * a->LastByte + w[0] * d[0] + w[1] * d[1] + w[2] * d[2] + w[3] * d[3] + w[4] * cd) >> 3) & 0xFF;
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
    a->LastDelta = *channelDelta = SignedByte((int32_t)out - a->LastByte);
    a->LastByte = (int32_t)out;
    if (a->ByteCount == 0) {
        // The weight whose input had the smallest error sum moves by one
        // (a tie keeps the earlier sum; sum 0 moves nothing).
        int32_t m = 0;
        for (int32_t i = 1; i < 11; i++)
            if (sum[i] < sum[m]) m = i;
        for (int32_t i = 0; i < 11; i++) sum[i] = 0;
        if (m > 0) {
            int32_t* weight = &w[(m - 1) / 2];
            if (m & 1) {
                if (*weight >= -16) (*weight)--;
            } else if (*weight < 16) {
                (*weight)++;
            }
        }
    }
    return (uint8_t)out;
}

// DecodeAudioByte over the decoder state: channel CurrentChannel, which is
// not advanced.
static inline uint8_t DecodeAudioByte(int32_t s) {
    return PredictAudioByte(&Rar20.Channels[Rar20.CurrentChannel], &Rar20.ChannelDelta, s);
}

#endif
