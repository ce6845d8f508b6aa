// The RAR 2.0 decoder: the state, the LZ and audio loops (the table sets
// are read by rar20_tables.cpp).
#include "rar/unpack_rar20.h"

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

void MakeRar20Slots(void) {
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

void ClearRar20State(void) {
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
static inline int32_t FastSymbol(BitCursor* bc, const RarDecodeTable* t) {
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

// The host's audio loop proper, for Count channels whose windows are at
// the same place and whose next symbol is channel 0's: rounds of one byte
// of each channel in turn.  Each round's symbols are decoded first (one
// unchecked top-up before at most AudioCodesPerTopUp codes; rounds: how
// many rounds the block and the output allow), then the round predicts
// all channels' bytes at once in vector lanes, except for the term of the
// delta just before, which chains each byte to the one before it and is
// added byte by byte.  Every 16-bit lane sum is exact: the true sum is at
// most 8 * 255 + 4 * 17 * 255 in magnitude, and only its bits 3 to 10
// make the byte anyway.  The rounds log the channels' inputs
// (AudioRoundLog) and the window's end takes the error sums of all
// channels at once.  Works on the exact channel records and leaves them
// exact: returns the channel whose symbol is a table switch (not
// consumed; the bytes of its round before it are out), or -1 when the
// rounds are done.
template <int Count>
static __attribute__((noinline)) int32_t AudioRounds(BitCursor* bc, int32_t* inPos, uint8_t** out, int32_t room) {
    // Top-ups per round; rounds the block and the output allow from pos.
    constexpr int32_t TopUps = (Count + AudioCodesPerTopUp - 1) / AudioCodesPerTopUp;
    auto allowed = [&](int32_t from) {
        int32_t n = AudioGroups(from, room) / TopUps;
        return n < room / Count ? n : room / Count;
    };
    AudioChannel* const ch = Rar20.Channels;
    AudioRoundLog log = {};  // lanes past Count take part in the sums, unused
    // The lanes go in and out through arrays: a vector indexed by a
    // variable would live in memory throughout.
    int16_t in[7][8] = {};
    int32_t w4[Count];
    int32_t t = ch[0].ByteCount;
    for (int k = 0; k < Count; k++) {
        const int32_t v[7] = {ch[k].LastByte, ch[k].LastDelta, ch[k].Deltas[0], ch[k].Deltas[1], ch[k].Deltas[2],
                              ch[k].Deltas[3], 0};
        for (int i = 0; i < 7; i++) in[i][k] = (int16_t)v[i];
        w4[k] = ch[k].Weights[4];
        log.D2[t][k] = (int16_t)ch[k].Deltas[2];
        log.D2[t + 1][k] = (int16_t)ch[k].Deltas[1];
    }
    AudioLanes l, d1, d0, d3, d4, d5, wt[4];
    __builtin_memcpy(&l, in[0], 16);
    __builtin_memcpy(&d1, in[1], 16);
    __builtin_memcpy(&d0, in[2], 16);
    __builtin_memcpy(&d3, in[3], 16);
    __builtin_memcpy(&d4, in[4], 16);
    __builtin_memcpy(&d5, in[5], 16);
    auto loadWeights = [&] {
        int16_t w[4][8] = {};
        for (int k = 0; k < Count; k++)
            for (int i = 0; i < 4; i++) w[i][k] = (int16_t)ch[k].Weights[i];
        for (int i = 0; i < 4; i++) __builtin_memcpy(&wt[i], w[i], 16);
    };
    loadWeights();
    BitCursor c = *bc;
    int32_t pos = *inPos;
    uint8_t* o = *out;
    int32_t cd = Rar20.ChannelDelta;
    int32_t start = t;  // the first row logged in this window
    int32_t stop = -1;
    for (int32_t rounds = 0;; rounds--) {
        if (rounds == 0) {
            // What the block and the output allow from here on.
            rounds = allowed(pos);
            if (rounds == 0) break;
            room -= rounds * Count;
        }
        // One top-up serves the round's first AudioCodesPerTopUp codes; the
        // rest take another only when the cursor runs short, which takes
        // codes far longer than the usual ones.
        CursorRefill(&c, Bits.Block, &pos);
        int16_t* sym = log.S[t];
        for (int k = 0; k < Count; k++) {
            if (k >= AudioCodesPerTopUp && __builtin_expect(c.Count < 15, 0)) CursorRefill(&c, Bits.Block, &pos);
            const RarDecodeTable* table = &Rar20.AudioTables[k];
            uint32_t e = table->Fast[CursorPeek(&c, RarFastBits)];
            int32_t s;
            if (__builtin_expect(e & 0x1F, 1)) {
                CursorSkip(&c, (int32_t)(e & 0x1F));
                s = (int32_t)(e >> 5);
            } else {
                BitCursor slow = c;
                s = CursorDecodeSlow(&slow, table);
                c = slow;
                if (s == 256) {
                    stop = k;
                    break;
                }
            }
            sym[k] = (int16_t)s;
        }
        if (stop >= 0) break;
        AudioLanes d2 = d1 - d0;
        AudioLanes base = (l << 3) + wt[0] * d1 + wt[1] * d2 + wt[2] * d3 + wt[3] * d4;
        AudioLanes next = l;
        AudioLanes cdLanes = {};
        cdLanes[0] = (int16_t)cd;
        for (int k = 0; k < Count; k++) {
            int32_t p = (((int32_t)(uint16_t)base[k] + w4[k] * cd) >> 3) & 0xFF;
            int32_t b = (p - sym[k]) & 0xFF;
            cd = SignedByte(b - l[k]);
            next[k] = (int16_t)b;
            *o++ = (uint8_t)b;
        }
        // The new D1s, and each byte's delta just before: the D1 of the
        // channel before it, channel 0 the last one of the round before.
        AudioLanes nd1 = (AudioLanes)((AudioUnsignedLanes)(next - l) << 8) >> 8;
        AudioLanes before = __builtin_shufflevector(nd1, nd1, 0, 0, 1, 2, 4, 5, 6, 7);
        before[0] = cdLanes[0];
        __builtin_memcpy(log.CD[t], &before, 8);
        __builtin_memcpy(log.D1[t], &d1, 8);
        __builtin_memcpy(log.D2[t + 2], &d2, 8);
        d5 = d4;
        d4 = d3;
        d3 = d2;
        d0 = d1;
        d1 = nd1;
        l = next;
        if (++t == 32) {
            // The window's end: every channel's sums, then its weights.
            int32_t total[11][4];
            int32_t from = (start + 3) & -4;
            if (__builtin_cpu_supports("avx2")) WideRoundWindowSums(&log, from, total);
            else RoundWindowSums(&log, from, total);
            for (int k = 0; k < Count; k++) {
                int32_t sum[11];
                for (int i = 0; i < 11; i++) sum[i] = ch[k].ErrorSums[i] + total[i][k];
                if (start < from) AddRoundTerms(sum, &log, k, start, from);
                AdaptWeights(&ch[k], sum);
                w4[k] = ch[k].Weights[4];
                log.D2[0][k] = log.D2[32][k];
                log.D2[1][k] = log.D2[33][k];
            }
            loadWeights();
            t = start = 0;
        }
    }
    int16_t lanes[6][8];
    __builtin_memcpy(lanes[0], &l, 16);
    __builtin_memcpy(lanes[1], &d1, 16);
    __builtin_memcpy(lanes[2], &d0, 16);
    __builtin_memcpy(lanes[3], &d3, 16);
    __builtin_memcpy(lanes[4], &d4, 16);
    __builtin_memcpy(lanes[5], &d5, 16);
    for (int k = 0; k < Count; k++) {
        AudioChannel* a = &ch[k];
        if (start < t) AddRoundTerms(a->ErrorSums, &log, k, start, t);
        a->LastByte = lanes[0][k];
        a->LastDelta = lanes[1][k];
        for (int i = 0; i < 4; i++) a->Deltas[i] = lanes[2 + i][k];
        a->ByteCount = t;
    }
    Rar20.ChannelDelta = cd;
    // The bytes of the round before its table switch.
    for (int k = 0; k < stop; k++) *o++ = PredictAudioByte(&ch[k], &Rar20.ChannelDelta, log.S[t][k]);
    *bc = c;
    *inPos = pos;
    *out = o;
    return stop;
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
            s = CursorDecodeSymbol(bc, &Rar20.AudioTables[Rar20.CurrentChannel]);
            if (s != 256) {
                win[w->Pos++] = DecodeAudioByte(s);
                if (++Rar20.CurrentChannel == count) Rar20.CurrentChannel = 0;
                full = w->Pos >= w->ChunkEnd;
                if (!full) continue;
            }
        }
        if (s != 256) {
            CursorChunkFull(bc, w);
            continue;
        }
        SaveCursor(bc);
        ReadRar20Tables();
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
        if (bc->Count < 15) CursorRefill(bc, Bits.Block, &inPos);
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
            ReadRar20Tables();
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
    // An empty entry ends inside StartOutputWindow, before the table set
    // that begins a fresh stream; the look after its output reads it.
    Rar20.TablesPending = !keep;
    StartOutputWindow(entry->UnpackedSize, false, keep ? Out.ChunkStart : 0);
    if (!keep) {
        Rar20.TablesPending = false;
        ReadRar20Tables();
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
            ReadRar20Tables();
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
