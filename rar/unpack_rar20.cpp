// The RAR 2.0 decoder: the state, the LZ and audio loops (the table sets
// are read by rar20_tables.cpp).
#include "rar/unpack_rar20.h"

#include "rar/match_history.h"
#include "rar/rar20_audio.h"
#include "rar/rar20_audio_rounds.h"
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


// A table set through ReadRar20Tables; the host's own lookups of the
// audio tables follow it when next needed.
static inline void ReadTables(void) {
    ReadRar20Tables();
#if RAR_AUDIO_LOGGED_SUMS
    StaleAudioCodes();
#endif
}

void ClearRar20State(void) {
#if RAR_AUDIO_LOGGED_SUMS
    StaleAudioCodes();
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
    copy:
        // The destination reaches neither the chunk's end nor, with the
        // word beyond it, the ring's (the loop's bound).
        w->Pos = CopyMatchInRoom(win, w->Pos, distance, length, mask);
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
    StaleAudioCodes();  // a table set may have been read after the last entry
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
