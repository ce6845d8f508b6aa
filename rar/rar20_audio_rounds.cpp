// The host's form of the RAR 2.0 audio mode (rar/rar20_audio_rounds.h).
#include "rar/rar20_audio_rounds.h"

#if RAR_AUDIO_LOGGED_SUMS
#include <immintrin.h>

#include "rar/rar_decode_table.h"
#include "rar/unpack_rar20.h"

// A top-up leaves at least BitWordBits - 8 bits in the cursor: codes for
// three audio symbols with the host's 64-bit buffer, one with 32 bits.
enum { AudioCodesPerTopUp = (BitWordBits - 8) / 15 };

static bool AudioCodesFresh;  // AudioCodes match the audio tables in force

void StaleAudioCodes(void) {
    AudioCodesFresh = false;
}

// Groups of AudioCodesPerTopUp symbols that may follow each other with one
// unchecked top-up each: the output has room for all of them, and every
// top-up's word lies inside the block.  A top-up reads the word at the
// block position, which lies less than BitWordBits bits past the first
// unconsumed bit; codes are at most 15 bits long.
static inline int32_t AudioGroups(int32_t inPos, int32_t room) {
    int32_t bits = (Bits.BlockLen - (int32_t)sizeof(BitWord) - inPos) * 8 - (BitWordBits - 1);
    if (bits < 0) return 0;
    int32_t groups = bits / (15 * AudioCodesPerTopUp) + 1;
    int32_t roomGroups = room / AudioCodesPerTopUp;
    return groups < roomGroups ? groups : roomGroups;
}

// The audio tables' lookups in the rounds' own form, rebuilt from the
// decode tables after every table set: code length in bits 0-7 (0: take
// the limit scan), the symbol s in bits 8-15, and -s (mod 256) in bits
// 24-31, which is -8 * s in units of 2^21 (see AudioRounds).
static uint32_t AudioCodes[4][1 << RarFastBits];
bool AudioRoundsBaseline;

// The rounds' scalar steps are not to be packed into vectors.
#if defined(__clang__)
#define RAR_AUDIO_ROUNDS_OPT
#else
#define RAR_AUDIO_ROUNDS_OPT __attribute__((optimize("no-tree-slp-vectorize")))
#endif

// In the rounds' own instructions (AVX2 where they have it).
static inline __attribute__((always_inline)) RAR_AUDIO_ROUNDS_OPT void MakeAudioCodes(void) {
    typedef uint32_t Entries __attribute__((vector_size(32)));
    for (int32_t c = 0; c < Rar20.ChannelCount; c++)
        for (int32_t i = 0; i < 1 << RarFastBits; i += 8) {
            // An entry of 0 (the limit scan) stays 0; so does the table
            // switch, which the limit scan finds.
            Entries e;
            __builtin_memcpy(&e, &Rar20.AudioTables[c].Fast[i], sizeof e);
            Entries code = ((e << 3) & ~0xFFu) | (e & 0x1F) | (0u - ((e << 19) & 0xFF000000u));
            code &= (Entries)((e >> 5) != 256);
            __builtin_memcpy(&AudioCodes[c][i], &code, sizeof code);
        }
    AudioCodesFresh = true;
}

// The host's audio loop proper, for Count channels whose windows are at
// the same place and whose next symbol is channel 0's: rounds of one byte
// of each channel in turn.  Each round's symbols are decoded first (one
// unchecked top-up before at most AudioCodesPerTopUp codes; rounds: how
// many rounds the block and the output allow), then its bytes.
//
// The last byte drops out of a prediction: with W the weighted sum of the
// deltas and cd the delta just before, the byte is
// ((8 * last + W + w4 * cd) >> 3) - s = last + ((W + w4 * cd - 8 * s) >> 3)
// (mod 256), so its delta, the signed byte of (W + w4 * cd - 8 * s) >> 3,
// needs bits 3 to 10 of that sum alone.  In units of 2^21 (mod 2^32) those
// bits are a word's top byte, which one arithmetic shift sign-extends, and
// every term may wrap.  W is (w0 + w1) * D1 plus terms of the three deltas
// before it, which the round before takes in vector lanes for all
// channels; the only work between one byte and the next is a multiply by
// w4, an add and the shift.  The rounds log their symbols and deltas
// (AudioRoundLog) and the window's end takes the error sums of all
// channels at once.  Works on the exact channel records and leaves them
// exact: returns the channel whose symbol is a table switch (not
// consumed; the bytes of its round before it are out), or -1 when the
// rounds are done.
template <int Count, bool Wide>
static inline __attribute__((always_inline)) RAR_AUDIO_ROUNDS_OPT int32_t AudioRoundsBody(BitCursor* bc, int32_t* inPos, uint8_t** out,
                                                                     int32_t room) {
    // Top-ups per round; rounds the block and the output allow from pos.
    constexpr int32_t TopUps = (Count + AudioCodesPerTopUp - 1) / AudioCodesPerTopUp;
    auto allowed = [&](int32_t from) {
        int32_t n = AudioGroups(from, room) / TopUps;
        return n < room / Count ? n : room / Count;
    };
    if (!AudioCodesFresh) MakeAudioCodes();
    AudioChannel* const ch = Rar20.Channels;
    AudioRoundLog log = {};  // lanes past Count take part in the sums, unused
    int32_t t = ch[0].ByteCount;
    // The log's rows of 4 lanes one after the other, S, D and CD.
    int16_t* const cells = &log.S[0][0];
    int16_t* const dRow = cells + 4 * (32 + 5);  // row r of the deltas: dRow + 4 * r, r >= -5
    int16_t* const cdFlat = cells + 4 * (32 + 37) + 1;
    // The weights in the rounds' forms: for D1 and cd in units of 2^21, for
    // the three deltas before D1 in lanes.
    // C21: the next round's terms of those three.  In memory (the loop
    // takes them as operands), not packed into registers in pairs.
    struct {
        uint32_t A21[4], W21[4], C21[4];
    } rw;
    AudioLanes wp = {}, wq = {}, wr = {};
    auto loadWeights = [&] {
        for (int k = 0; k < Count; k++) {
            const int32_t* v = ch[k].Weights;
            rw.A21[k] = (uint32_t)(v[0] + v[1]) << 21;
            rw.W21[k] = (uint32_t)v[4] << 21;
            wp[k] = (int16_t)(v[2] - v[1]);
            wq[k] = (int16_t)(v[3] - v[2]);
            wr[k] = (int16_t)-v[3];
        }
        __asm__("" : "+m"(rw));
    };
    loadWeights();
    int16_t lanesIn[5][8] = {};
    for (int k = 0; k < Count; k++) {
        const AudioChannel* a = &ch[k];
        int32_t d1 = a->LastDelta, d2 = a->Deltas[0], d3 = d2 - a->Deltas[1], d4 = d3 - a->Deltas[2];
        const int32_t v[5] = {a->LastByte, d1, d2, d3, d4};
        for (int i = 0; i < 5; i++) lanesIn[i][k] = (int16_t)v[i];
        const int32_t rows[5] = {d1, d2, d3, d4, d4 - a->Deltas[3]};
        for (int i = 0; i < 5; i++) dRow[4 * (t - 1 - i) + k] = (int16_t)rows[i];
    }
    AudioLanes l, dv1, dv2, dv3;
    __builtin_memcpy(&l, lanesIn[0], 16);
    __builtin_memcpy(&dv1, lanesIn[1], 16);
    __builtin_memcpy(&dv2, lanesIn[2], 16);
    __builtin_memcpy(&dv3, lanesIn[3], 16);
    // The lanes of the next round's W without its D1 term, in units of 2^21.
    auto nextTerms = [&](AudioLanes x1, AudioLanes x2, AudioLanes x3) {
        AudioLanes c = (wp * x1 + wq * x2 + wr * x3) << 5;
        AudioLanes z = {};
        AudioLanes c32 = __builtin_shufflevector(z, c, 0, 8, 1, 9, 2, 10, 3, 11);
        __builtin_memcpy(rw.C21, &c32, 16);
    };
    {
        AudioLanes d4;
        __builtin_memcpy(&d4, lanesIn[4], 16);
        nextTerms(dv2, dv3, d4);
    }
    BitCursor c = *bc;
    const uint8_t* in = Bits.Block + *inPos;
    uint8_t* o = *out;
    uint8_t* allowedEnd = o;  // the end of the rounds the block and the output allow
    int32_t cd = Rar20.ChannelDelta;
    cdFlat[4 * t - 1] = (int16_t)cd;
    int32_t start = t;  // the first row logged in this window
    int32_t stop = -1;
    // Row t's symbols at row[k], its deltas at row[dOff + k], the deltas
    // before each byte at row[cdOff + k].
    constexpr ptrdiff_t dOff = 4 * (32 + 5), cdOff = 4 * (32 + 37) + 1;
    static_assert(sizeof(AudioRoundLog) == 8 * (32 + 37 + 33), "rows of 4 lanes");
    int16_t* row = cells + 4 * t;
    // The rounds' first needs 25 counted bits (see below); the block holds
    // the word.
    CursorTopUp(&c, in, &in);
    for (;;) {
        if (o == allowedEnd) {
            int32_t rounds = allowed((int32_t)(in - Bits.Block));
            if (rounds == 0) break;
            room -= rounds * Count;
            allowedEnd = o + rounds * Count;
        }
        uint8_t* limit = o + (32 - t) * Count;  // the window's end
        if (limit > allowedEnd) limit = allowedEnd;
        do {
            // The top-up comes after the first code, and the second code's
            // lookup takes the cursor from before it: the top-up's word is
            // merged below the counted bits while the lookup goes on, so
            // that the chain of lookups never waits for it.  That needs 10
            // counted bits after the first code: a round starts with at
            // least 25 (a top-up leaves 56, and three codes of at most 10
            // bits follow it; a code of the limit scan, up to 15 bits,
            // tops up again when fewer than 50 are left after it).  The
            // lengths of the codes the lookup resolved after the top-up add
            // up in the low byte of lengths and leave the count at the
            // round's end.
            auto refill = [&] { CursorTopUp(&c, in, &in); };
            uint32_t sym[Count], lengths = 0;
            BitWord ahead = 0;  // the cursor before the top-up
            for (int k = 0; k < Count; k++) {
                uint32_t e = AudioCodes[k][(k == 1 ? ahead : c.Buf) >> (BitWordBits - RarFastBits)];
                if (__builtin_expect(e & 0xFF, 1)) {
                    // The length is below 64, so the shift takes e as it is.
                    c.Buf <<= e & (BitWordBits - 1);
                    if (k == 0) c.Count -= (int32_t)(uint8_t)e;
                    else lengths += e;
                } else {
                    c.Count -= (int32_t)(uint8_t)lengths;
                    lengths = 0;
                    BitCursor slow = c;
                    uint32_t s = (uint32_t)CursorDecodeSlow(&slow, &Rar20.AudioTables[k]);
                    c = slow;
                    if (s == 256) {
                        stop = k;
                        goto done;
                    }
                    if (k > 0 && c.Count < 50) refill();
                    e = s << 8 | (0u - s) << 24;
                }
                sym[k] = e;
                row[k] = (int16_t)e;
                if (k == 0) {
                    ahead = c.Buf;
                    refill();
                }
            }
            c.Count -= (int32_t)(uint8_t)lengths;
            {
                AudioLanes dv = {};
                for (int k = 0; k < Count; k++) {
                    uint32_t b = rw.A21[k] * (uint32_t)row[dOff - 4 + k] + rw.C21[k] + sym[k];
                    __asm__("" : "+r"(b));  // b first: only the multiply by w4 and two steps wait for cd
                    cd = (int32_t)(rw.W21[k] * (uint32_t)cd + b) >> 24;
                    dv[k] = (int16_t)cd;
                }
                nextTerms(dv1, dv2, dv3);
                l += dv;
                AudioLanes bytes = l & (AudioLanes){0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                uint32_t b4 = (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16((__m128i)bytes, (__m128i)bytes));
                if (Count == 4) {
                    __builtin_memcpy(o, &b4, 4);
                } else {
                    for (int k = 0; k < Count; k++) o[k] = (uint8_t)(b4 >> 8 * k);
                }
                __builtin_memcpy(row + dOff, &dv, 8);
                __builtin_memcpy(row + cdOff, &dv, 8);
                if (Count < 4) row[cdOff + 3] = (int16_t)cd;
                dv3 = dv2;
                dv2 = dv1;
                dv1 = dv;
            }
            o += Count;
            row += 4;
        } while (o != limit);
        t = (int32_t)(row - cells) / 4;
        if (t == 32) {
            // The window's end: every channel's sums, then its weights.
            // A window logged from its first row here had no sums before.
            int32_t total[11][4], least[4];
            if constexpr (Wide) RoundSumsInLanes<AudioWideLanes>(&log, start, 32, total, least);
            else RoundSumsInLanes<AudioLanes>(&log, start, 32, total, least);
            for (int k = 0; k < Count; k++) {
                if (start == 0) {
                    MoveWeight(&ch[k], least[k] & 15);
                    continue;
                }
                int32_t sum[11];
                for (int i = 0; i < 11; i++) sum[i] = ch[k].ErrorSums[i] + total[i][k];
                AdaptWeights(&ch[k], sum);
            }
            loadWeights();
            AudioLanes d4 = {};
            __builtin_memcpy(&d4, dRow + 4 * 28, 8);
            nextTerms(dv2, dv3, d4);
            __builtin_memcpy(dRow - 20, dRow + 4 * 27, 5 * 8);
            cdFlat[-1] = cdFlat[4 * 32 - 1];
            t = start = 0;
            row = cells;
        }
    }
done:
    t = (int32_t)(row - cells) / 4;
    int16_t lanes[8];
    __builtin_memcpy(lanes, &l, 16);
    int32_t total[11][4], least[4];
    if (start < t) {
        if constexpr (Wide) RoundSumsInLanes<AudioWideLanes>(&log, start, t, total, least);
        else RoundSumsInLanes<AudioLanes>(&log, start, t, total, least);
    }
    for (int k = 0; k < Count; k++) {
        AudioChannel* a = &ch[k];
        if (start < t)
            for (int i = 0; i < 11; i++) a->ErrorSums[i] += total[i][k];
        const int16_t* d = dRow + 4 * t + k;  // d[-4 * i]: the deltas from i + 1 rounds back
        a->LastByte = lanes[k] & 0xFF;
        a->LastDelta = d[-4];
        a->Deltas[0] = d[-8];
        a->Deltas[1] = d[-8] - d[-12];
        a->Deltas[2] = d[-12] - d[-16];
        a->Deltas[3] = d[-16] - d[-20];
        a->ByteCount = t;
    }
    Rar20.ChannelDelta = cd;
    // The bytes of the round before its table switch.
    for (int k = 0; k < stop; k++) *o++ = PredictAudioByte(&ch[k], &Rar20.ChannelDelta, (uint16_t)log.S[t][k] >> 8);
    *bc = c;
    *inPos = (int32_t)(in - Bits.Block);
    *out = o;
    return stop;
}

// The rounds in the baseline's instructions, and with AVX2 and BMI2 where
// the machine has them (three-operand forms save the copies).
template <int Count>
static __attribute__((noinline)) RAR_AUDIO_ROUNDS_OPT int32_t AudioRounds(BitCursor* bc, int32_t* inPos, uint8_t** out,
                                                                           int32_t room) {
    return AudioRoundsBody<Count, false>(bc, inPos, out, room);
}
template <int Count>
static __attribute__((noinline, target("avx2,bmi,bmi2"))) RAR_AUDIO_ROUNDS_OPT int32_t WideAudioRounds(
    BitCursor* bc, int32_t* inPos, uint8_t** out, int32_t room) {
    return AudioRoundsBody<Count, true>(bc, inPos, out, room);
}

bool AudioRoundsReady(int32_t count) {
    for (int32_t k = 1; k < count; k++)
        if (Rar20.Channels[k].ByteCount != Rar20.Channels[0].ByteCount) return false;
    return true;
}

// The rounds for the set's channel count.
int32_t AudioRoundsOf(int32_t count, BitCursor* bc, int32_t* inPos, uint8_t** out, int32_t room) {
    // Near the block's end not a round fits: nothing to set up.
    if (room < count || AudioGroups(*inPos, room) < (count + AudioCodesPerTopUp - 1) / AudioCodesPerTopUp) return -1;
    if (!AudioRoundsBaseline && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) {
        switch (count) {
        case 1: return WideAudioRounds<1>(bc, inPos, out, room);
        case 2: return WideAudioRounds<2>(bc, inPos, out, room);
        case 3: return WideAudioRounds<3>(bc, inPos, out, room);
        default: return WideAudioRounds<4>(bc, inPos, out, room);
        }
    }
    switch (count) {
    case 1: return AudioRounds<1>(bc, inPos, out, room);
    case 2: return AudioRounds<2>(bc, inPos, out, room);
    case 3: return AudioRounds<3>(bc, inPos, out, room);
    default: return AudioRounds<4>(bc, inPos, out, room);
    }
}
#endif
