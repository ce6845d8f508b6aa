// The host's form of the RAR 2.0 audio mode (shell/code_forms.h): rounds
// of one byte of each channel, the symbols of a round decoded first, the
// error sums of a whole window of 32 bytes taken at once in vector lanes.
// The stubs' forms decode byte by byte through PredictAudioByte
// (rar/rar20_audio.h); both give the same bytes and leave the channels in
// the same state.
#ifndef RAR_RAR20_AUDIO_ROUNDS_H
#define RAR_RAR20_AUDIO_ROUNDS_H

#include "rar/rar20_audio.h"

#if RAR_AUDIO_LOGGED_SUMS
#include "shell/bit_reader.h"

// The audio tables in force have changed (a table set was read): the
// rounds' own lookups are rebuilt before they are next used.
void StaleAudioCodes(void);

// Whether the rounds can take over at channel 0: the channels' windows at
// one place.
bool AudioRoundsReady(int32_t count);

// Rounds for count channels from the cursor bc and block position *inPos
// into the window at *out, with room bytes left in the chunk: advances all
// three.  Returns the channel whose symbol is a table switch (not
// consumed; the bytes of its round before it are out), or -1 when the
// rounds are done (the chunk, the block or the output allows no more).
int32_t AudioRoundsOf(int32_t count, BitCursor* bc, int32_t* inPos, uint8_t** out, int32_t room);

// The host's rounds take AVX2 and BMI2 where the machine has them; true
// keeps them to the baseline's instructions (for the tests of that form).
extern bool AudioRoundsBaseline;

// The log of the host's rounds (one byte of each channel in turn, see
// AudioRounds in rar20_audio_rounds.cpp): row r is the round at place r of the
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
