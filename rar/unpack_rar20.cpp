// The RAR 2.0 decoder: the state, the LZ and audio loops (the table sets
// are read by rar20_tables.cpp).
#include "rar/unpack_rar20.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rar/match_history.h"
#include "rar/rar20_audio.h"
#include "rar/rar_blocks.h"
#include "shell/abort.h"
#include "shell/output_window.h"

Rar20State Rar20;
MatchHistoryState MatchHistory;

enum { RarWindowBytes = 1 << 20, RarFreshZeroBytes = 65536, SymbolRepeat = 256 };

// Length slots: base k and no extra bits for k < 8, then 4 slots per extra
// bit, base (4 + k % 4) << (k / 4 - 1).
static const uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                       24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
static const uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                       2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
static const uint8_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static const uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
// Distance slots, built at start-up (MakeRar20Slots) rather than stored:
// no extra bits for k < 4, then k / 2 - 1 up to 16 (the last 12 slots have
// 16), each base the one before plus 2^(its extra bits): bases 0 .. 0xF0000.
static int32_t DistanceBase[48];
static uint8_t DistanceBits[48];

uint16_t AudioAbs[2 * AudioAbsRange + 1];

static void MakeAudioAbs(void) {
    for (int32_t i = 0; i <= 2 * AudioAbsRange; i++) AudioAbs[i] = (uint16_t)Abs(i - AudioAbsRange);
}

#if !defined(SFX_NO_CRT)
// The host's tests predict audio bytes without a run's set-up.
[[maybe_unused]] static const bool AudioAbsMade = (MakeAudioAbs(), true);
#endif

void MakeRar20Slots(void) {
    MakeAudioAbs();
    int32_t base = 0;
    for (int32_t k = 0; k < 48; k++) {
        int32_t n = k < 4 ? 0 : (k >> 1) - 1;
        if (n > 16) n = 16;
        DistanceBase[k] = base;
        DistanceBits[k] = (uint8_t)n;
        base += 1 << n;
    }
}

// Matches from far back are longer than their length code says: one more
// byte from 0x2000 back, two from 0x40000 (old-distance matches add one
// more from 0x101).
static inline int32_t FarBonus(int32_t distance) { return (distance >= 0x2000) + (distance >= 0x40000); }

// The ring slot of the k-th most recent distance (k = 1..4).
static inline int32_t OldDistance(int32_t k) {
    return MatchHistory.OldDistances[(MatchHistory.OldDistanceIndex - k) & 3];
}

// The last distance goes into the ring again (symbol 256), or a new one.
static inline void PushDistance(int32_t distance) {
    MatchHistory.OldDistances[MatchHistory.OldDistanceIndex] = distance;
    MatchHistory.OldDistanceIndex = (MatchHistory.OldDistanceIndex + 1) & 3;
}

#if RAR_AUDIO_LOGGED_SUMS
static bool AudioCodesFresh;  // the host's AudioCodes match the audio tables in force
#endif

// A table set through ReadRar20Tables; the host's own lookups of the
// audio tables follow it when next needed.
static inline void ReadTables(void) {
    ReadRar20Tables();
#if RAR_AUDIO_LOGGED_SUMS
    AudioCodesFresh = false;
#endif
}

void ClearRar20State(void) {
#if RAR_AUDIO_LOGGED_SUMS
    AudioCodesFresh = false;
#endif
    uint8_t* p = (uint8_t*)&Rar20;
    for (uint32_t i = 0; i < sizeof Rar20; i++) p[i] = 0;
    MatchHistory = MatchHistoryState();
}

void ResetRar20State(int keep) {
    if (keep) return;
    Rar20.CurrentChannel = 0;
    for (int c = 0; c < 4; c++) Rar20.Channels[c] = AudioChannel();
    Rar20.ChannelDelta = 0;
    MatchHistory = MatchHistoryState();
    for (int32_t i = 0; i < Rar20LengthCount; i++) Rar20.PreviousLengths[i] = 0;
    for (int32_t i = RarWindowBytes - RarFreshZeroBytes; i < RarWindowBytes; i++) Window[i] = 0;
}

// The unread bits of the cursor's extra bits (n may be 0).
static inline int32_t Extra(BitCursor* bc, int32_t n) { return n ? (int32_t)CursorGetBits(bc, n) : 0; }

static inline void RecordAndCopy(BitCursor* bc, WindowCursor* w, int32_t distance, int32_t length) {
    MatchHistory.LastDistance = distance;
    MatchHistory.LastLength = length;
    PushDistance(distance);
    CursorCopyMatch(bc, w, distance, length, false);
}

enum { Rar20MaxMatch = 260 };  // 224 + 31 + 3, plus 2 for a far distance

// The lookup of a table whose entry resolves the next code, else the exact
// scan; the cursor holds at least 15 bits, so neither reads the block.
SFX_LOOP_STEP int32_t FastSymbol(BitCursor* bc, const RarDecodeTable* t) {
    uint32_t e = t->Fast[CursorPeek(bc, RarFastBits)];
    if (__builtin_expect(e & 0x1F, 1)) {
        CursorSkip(bc, (int32_t)(e & 0x1F));
        return (int32_t)(e >> 5);
    }
    return CursorDecodeSlow(bc, t);
}

// A top-up leaves at least BitWordBits - 8 bits in the cursor: codes for
// three audio symbols with the host's 64-bit buffer, one with 32 bits.
enum { AudioCodesPerTopUp = (BitWordBits - 8) / 15 };

#if RAR_AUDIO_LOGGED_SUMS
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
    c.Buf |= LoadBigEndianWord(in) >> c.Count;
    in += (BitWordBits - 1 - c.Count) >> 3;
    c.Count |= BitWordBits - 8;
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
            auto refill = [&] {
                c.Buf |= LoadBigEndianWord(in) >> c.Count;
                in += (BitWordBits - 1 - c.Count) >> 3;
                c.Count |= BitWordBits - 8;
            };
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

// Whether the rounds can take over at channel 0: the channels' windows at
// one place.
static bool AudioRoundsReady(int32_t count) {
    for (int32_t k = 1; k < count; k++)
        if (Rar20.Channels[k].ByteCount != Rar20.Channels[0].ByteCount) return false;
    return true;
}

// The rounds for the set's channel count, with room bytes left in the
// chunk; the returned channel as there.
static int32_t AudioRoundsOf(int32_t count, BitCursor* bc, int32_t* inPos, uint8_t** out, int32_t room) {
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

// Audio mode until its table-switch symbol, which reads the next set.  On
// the host, whenever the next symbol is channel 0's and the channels'
// windows are at one place (always, unless a set with fewer channels came
// between), the rounds go first (AudioRounds), with the cursor and output
// position in locals; every other symbol takes the checked steps and the
// per-byte predictor.  Out of line, so that the LZ loops it would join keep
// their registers.
__attribute__((noinline)) static void AudioLoop(BitCursor* bc, WindowCursor* w) {
    const int32_t count = Rar20.ChannelCount;
    uint8_t* const win = Window;
    for (;;) {
        int32_t s = -1;
        bool full = false;
#if RAR_AUDIO_LOGGED_SUMS
        if (Rar20.CurrentChannel == 0 && AudioRoundsReady(count)) {
            int32_t inPos = Bits.BlockPos;
            uint8_t* out = win + w->Pos;
            int32_t stop = AudioRoundsOf(count, bc, &inPos, &out, w->ChunkEnd - w->Pos);
            Bits.BlockPos = inPos;
            w->Pos = (int32_t)(out - win);
            if (stop >= 0) {
                Rar20.CurrentChannel = stop;
                s = 256;
            }
            // Only the rounds can fill the chunk before the checked symbol.
            full = w->Pos >= w->ChunkEnd;
        }
#endif
        if (s != 256 && !full) {
            // Bytes until the chunk is full or the table switch comes (on
            // the host one byte, after which the rounds may take over), with
            // the cursor, the window position and the channel in locals,
            // whose addresses no call takes.
            BitCursor c = *bc;
            int32_t pos = w->Pos, channel = Rar20.CurrentChannel;
            const int32_t end = w->ChunkEnd;
            do {
                s = CursorDecodeSymbolInLoop(&c, &Rar20.AudioTables[channel]);
                if (s == 256) break;
                win[pos++] = PredictAudioByte(&Rar20.Channels[channel], &Rar20.ChannelDelta, s);
                if (++channel == count) channel = 0;
            } while (pos < end && !RAR_AUDIO_LOGGED_SUMS);
            *bc = c;
            w->Pos = pos;
            Rar20.CurrentChannel = channel;
            full = pos >= end;
        }
        if (s != 256) {
            if (full) CursorChunkFull(bc, w);
            continue;
        }
        SaveCursor(bc);
        ReadTables();
        LoadCursor(bc);
        return;
    }
}

// LZ symbols while the chunk has room for the longest match and a word
// beyond it, and the block holds the packed bytes of a whole symbol: then
// no symbol needs a flush or a read, and the cursor is topped up from the
// block without checks.  With a 64-bit buffer a symbol tops up at most
// twice: for its first code (15 bits), and for the rest of a match (at
// most 5 + 15 + 16 bits); each top-up takes at most 7 bytes.  With 32 bits
// it tops up before each code and each group of extra bits, at most four
// times 3 bytes.  Returns at a table switch to audio mode, or when the
// general steps must take over.
static void LzFastSymbols(BitCursor* bc, WindowCursor* w) {
    const bool wide = BitWordBits >= 64;
    const int32_t reserve = wide ? 7 : 12;
    uint8_t* const win = Window;
    const int32_t mask = Out.RingMask;
    int32_t inPos = Bits.BlockPos;
    int32_t inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord) - reserve;
    while (w->ChunkEnd - w->Pos >= Rar20MaxMatch + 8 && inPos <= inLimit) {
        if (bc->Count < 15) CursorRefillInLoop(bc, Bits.Block, &inPos);
        int32_t s = FastSymbol(bc, &Rar20.MainTable);
        if (s < 256) {
            win[w->Pos++] = (uint8_t)s;
            continue;
        }
        int32_t distance, length;
        if (s >= 270) {
            int32_t k = s - 270;
            if (bc->Count < (wide ? 36 : 16)) CursorRefill(bc, Bits.Block, &inPos);
            length = LengthBase[k] + 3 + (int32_t)CursorTake(bc, LengthBits[k]);
            if (!wide && bc->Count < 15) CursorRefill(bc, Bits.Block, &inPos);
            int32_t d = FastSymbol(bc, &Rar20.DistanceTable);
            if (!wide && bc->Count < 16) CursorRefill(bc, Bits.Block, &inPos);
            distance = DistanceBase[d] + 1 + (int32_t)CursorTake(bc, DistanceBits[d]);
            length += FarBonus(distance);
        } else if (s == SymbolNewTables) {
            Bits.BlockPos = inPos;
            SaveCursor(bc);
            ReadTables();
            LoadCursor(bc);
            if (Rar20.AudioMode) return;
            inPos = Bits.BlockPos;
            inLimit = Bits.BlockLen - (int32_t)sizeof(BitWord) - reserve;
            continue;
        } else if (s == SymbolRepeat) {
            distance = MatchHistory.LastDistance;
            length = MatchHistory.LastLength;
            PushDistance(distance);
            goto copy;
        } else if (s < 261) {
            distance = OldDistance(s - 256);
            if (bc->Count < (wide ? 20 : 15)) CursorRefill(bc, Bits.Block, &inPos);
            int32_t j = FastSymbol(bc, &Rar20.RepeatLengthTable);
            if (!wide && bc->Count < 16) CursorRefill(bc, Bits.Block, &inPos);
            length = LengthBase[j] + 2 + (int32_t)CursorTake(bc, LengthBits[j]);
            length += FarBonus(distance) + (distance >= 0x101);
        } else {
            int32_t k = s - 261;
            if (bc->Count < 16) CursorRefill(bc, Bits.Block, &inPos);
            distance = ShortBase[k] + 1 + (int32_t)CursorTake(bc, ShortBits[k]);
            length = 2;
        }
        MatchHistory.LastDistance = distance;
        MatchHistory.LastLength = length;
        PushDistance(distance);
    copy : {
        // The destination reaches neither the chunk's end nor, with the
        // word beyond it, the ring's.  A source at least a word behind
        // that does not wrap is copied in words; the word written past the
        // match is put back as it was, since a match from nearly the whole
        // ring back may still read those bytes.  Everything else goes byte
        // by byte in ascending order, the source wrapping at the ring's end.
        uint8_t* d = win + w->Pos;
        if (__builtin_expect(distance >= 8 && distance <= w->Pos, 1)) {
            uint8_t tail[8];
            Copy8(tail, d + length);
            CopyWordsPast(d, d - distance, length);
            Copy8(d + length, tail);
        } else if (distance <= w->Pos) {
            // Less than a word back: the bytes repeat with that period.
            const uint8_t* src = d - distance;
            for (int32_t i = 0; i < length; i++) d[i] = src[i];
        } else {
            int32_t from = w->Pos - distance;
            for (int32_t i = 0; i < length; i++) d[i] = win[(from + i) & mask];
        }
        w->Pos += length;
    }
    }
    Bits.BlockPos = inPos;
}

// The loop keeps the bit buffer and the window position in locals (see
// the decoder-loop helpers of the bit reader and the output window) and
// hands them back before a table set is read.  It has no end test: the
// output window ends the entry once UNP_SIZE bytes are out.
void UnpackRar20(const EntryInfo* entry) {
    int keep = (ArchiveFlags & RarSolidArchive) && (entry->Flags & 0x0010);
    ResetRar20State(keep);
#if RAR_AUDIO_LOGGED_SUMS
    AudioCodesFresh = false;  // a table set may have been read after the last entry
#endif
    // An empty entry ends inside StartOutputWindow, before the table set
    // that begins a fresh stream; the look after its output reads it.
    Rar20.TablesPending = !keep;
    StartOutputWindow(entry->UnpackedSize, false, keep ? Out.ChunkStart : 0);
    if (!keep) {
        Rar20.TablesPending = false;
        ReadTables();
    }
    BitCursor bc;
    LoadCursor(&bc);
    WindowCursor w;
    LoadWindowCursor(&w);
    for (;;) {
        if (Rar20.AudioMode) {
            AudioLoop(&bc, &w);
            continue;
        }
        LzFastSymbols(&bc, &w);
        if (Rar20.AudioMode) continue;
        // One symbol with the general steps, each with its own checks.
        int32_t s = CursorDecodeSymbol(&bc, &Rar20.MainTable);
        if (s < 256) {
            CursorPutByte(&bc, &w, (uint8_t)s);
            continue;
        }
        int32_t distance, length;
        if (s >= 270) {
            int32_t k = s - 270;
            length = LengthBase[k] + 3 + Extra(&bc, LengthBits[k]);
            int32_t d = CursorDecodeSymbol(&bc, &Rar20.DistanceTable);
            distance = DistanceBase[d] + 1 + Extra(&bc, DistanceBits[d]);
            length += FarBonus(distance);
        } else if (s == SymbolNewTables) {
            SaveCursor(&bc);
            ReadTables();
            LoadCursor(&bc);
            continue;
        } else if (s == SymbolRepeat) {
            PushDistance(MatchHistory.LastDistance);
            CursorCopyMatch(&bc, &w, MatchHistory.LastDistance, MatchHistory.LastLength, false);
            continue;
        } else if (s < 261) {
            distance = OldDistance(s - 256);
            int32_t j = CursorDecodeSymbol(&bc, &Rar20.RepeatLengthTable);
            length = LengthBase[j] + 2 + Extra(&bc, LengthBits[j]);
            length += FarBonus(distance) + (distance >= 0x101);
        } else {
            int32_t k = s - 261;
            distance = ShortBase[k] + 1 + Extra(&bc, ShortBits[k]);
            length = 2;
        }
        RecordAndCopy(&bc, &w, distance, length);
    }
}
