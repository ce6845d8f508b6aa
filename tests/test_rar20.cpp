// The RAR 2.0 decoder: its decoding tables (the lookup against the exact
// limit scan and a canonical-code reference, for every 15-bit input), table
// sets, the audio predictor, and whole entries whose packed data a small
// encoder of this test writes: every kind of LZ symbol, the far-distance
// bonuses and the match history, audio blocks, the end of an entry's data,
// table sets after an entry's output, solid streams, and a real solid
// archive whose first file is empty.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "decoder_harness.h"
#include "rar/rar20_audio.h"
#include "rar/rar20_audio_rounds.h"
#include "rar/rar_decode_table.h"
#include "rar/unpack_rar20.h"

namespace {

typedef std::vector<uint8_t> Lengths;

const std::string Damaged = "Error: The archive is damaged.";
const std::string CancelQuestion = "Warning: Do you want to cancel extracting?";
const std::vector<std::string> None;

// ---- Canonical codes, independent of the table builder ----

struct Code {
    uint32_t Bits;
    int Len;  // 0: the symbol has no code
};

// The codes of a list of lengths 0..15: shorter codes first, within a
// length by increasing symbol, counting up and shifting left at each
// longer length.
std::vector<Code> CanonicalCodes(const Lengths& len) {
    std::vector<Code> code(len.size(), Code{0, 0});
    uint32_t next = 0;
    for (int l = 1; l <= 15; l++) {
        for (size_t s = 0; s < len.size(); s++)
            if (len[s] == l) code[s] = {next++, l};
        next <<= 1;
    }
    return code;
}

// The sum of 2^(15 - length) over the codes: 32768 for a complete code,
// more for an over-subscribed one.
uint32_t CodeSpace(const Lengths& len) {
    uint32_t space = 0;
    for (uint8_t l : len)
        if (l) space += 1u << (15 - l);
    return space;
}

// For each 15-bit input the symbol whose code begins it (-1: none) and the
// code's length; only for lists that are not over-subscribed.
struct Decoded {
    int32_t Symbol;
    int Len;
};
std::vector<Decoded> PrefixDecode(const Lengths& len) {
    std::vector<Decoded> ref(1 << 15, Decoded{-1, 0});
    std::vector<Code> codes = CanonicalCodes(len);
    for (size_t s = 0; s < len.size(); s++) {
        if (!codes[s].Len) continue;
        uint32_t first = codes[s].Bits << (15 - codes[s].Len);
        for (uint32_t j = 0; j < 1u << (15 - codes[s].Len); j++) ref[first + j] = {(int32_t)s, codes[s].Len};
    }
    return ref;
}

// A complete code of n >= 2 codes of at most 15 bits on random symbols of
// the alphabet: leaves split at random, half of the time the newest one
// again, so that long codes are common.
Lengths RandomCode(int alphabet, int n, std::mt19937& rng) {
    std::vector<int> depth = {0};
    while ((int)depth.size() < n) {
        size_t i = rng() % 2 ? depth.size() - 1 : rng() % depth.size();
        if (depth[i] == 15) continue;
        depth[i]++;
        depth.push_back(depth[i]);
    }
    std::vector<int> symbols((size_t)alphabet);
    std::iota(symbols.begin(), symbols.end(), 0);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    Lengths len((size_t)alphabet, 0);
    for (int i = 0; i < n; i++) len[(size_t)symbols[(size_t)i]] = (uint8_t)depth[(size_t)i];
    return len;
}

// The longest code of a list, lengths taken modulo 16.
int MaxLength(const Lengths& len) {
    int m = 0;
    for (uint8_t l : len) m = std::max(m, l & 15);
    return m;
}

// ---- Decoding through a cursor ----

// One decode: the code raised (0: none), and without one the symbol and
// the cursor after it.
struct Outcome {
    int32_t Code;
    int32_t Symbol;
    int32_t Count;
    BitWord Buf;
};

// decode run on a copy of the cursor c.
template <class Decode>
Outcome DecodeOn(BitCursor c, Decode decode) {
    Outcome o{0, -1, 0, 0};
    o.Code = UnderAbort([&] { o.Symbol = decode(&c); });
    o.Count = c.Count;
    o.Buf = c.Buf;
    return o;
}

// The decoder loops' way (lookup first) and the exact limit scan.
Outcome Fast(BitCursor c, const RarDecodeTable* t) {
    return DecodeOn(c, [t](BitCursor* bc) { return CursorDecodeSymbol(bc, t); });
}

Outcome Slow(BitCursor c, const RarDecodeTable* t) {
    return DecodeOn(c, [t](BitCursor* bc) { return CursorDecodeSlow(bc, t); });
}

struct TableCase {
    std::string What;
    Lengths Len;
};

// Length lists: small and deep examples, random complete codes of every
// alphabet of the decoder, lengths above 15, incomplete, empty and
// over-subscribed lists.
std::vector<TableCase> TableCases() {
    std::mt19937 rng(2024);
    std::vector<TableCase> cases;
    cases.push_back({"1 2 3 3", {1, 2, 3, 3}});
    Lengths deep(298, 0);
    for (int i = 0; i < 15; i++) deep[(size_t)(i * 37 + 5) % 298] = (uint8_t)(i + 1);
    deep[200] = 15;
    cases.push_back({"lengths 1 to 15 and 15 again", deep});
    for (int alphabet : {19, 28, 48, 257, 298})
        for (int n : {alphabet, alphabet / 2 + 1, 2})
            for (int k = 0; k < 2; k++)
                cases.push_back({"complete, " + std::to_string(n) + " of " + std::to_string(alphabet),
                                 RandomCode(alphabet, n, rng)});
    Lengths wide = RandomCode(298, 298, rng);
    for (size_t i = 0; i < wide.size(); i += 3) wide[i] = (uint8_t)(wide[i] + 16);
    cases.push_back({"lengths 17 to 31 count as 1 to 15", wide});
    Lengths sixteen = RandomCode(298, 200, rng);
    for (size_t i = 0; i < sixteen.size(); i++)
        if (!sixteen[i]) sixteen[i] = i % 2 ? 16 : 32;
    cases.push_back({"16 and 32 count as no code", sixteen});
    Lengths gap = RandomCode(298, 298, rng);
    gap[0] = gap[1] = 0;
    cases.push_back({"incomplete, two codes taken out", gap});
    cases.push_back({"one code of 1 bit", {0, 0, 1, 0}});
    cases.push_back({"one code of 15 bits", {0, 15}});
    cases.push_back({"298 codes of 15 bits", Lengths(298, 15)});
    cases.push_back({"no codes", Lengths(298, 0)});
    cases.push_back({"empty list", {}});
    cases.push_back({"three codes of 1 bit", {1, 1, 1}});
    cases.push_back({"298 codes of 1 bit", Lengths(298, 1)});
    for (uint8_t extra : {2, 15}) {
        Lengths over = RandomCode(298, 297, rng);
        *std::find(over.begin(), over.end(), 0) = extra;
        cases.push_back({"complete plus one of " + std::to_string(extra) + " bits", over});
    }
    return cases;
}

// The lengths as the table builder counts them.
Lengths Mod16(Lengths len) {
    for (uint8_t& l : len) l &= 15;
    return len;
}

}  // namespace

// For every 15-bit input, the lookup (CursorDecodeSymbol) and the exact
// limit scan (CursorDecodeSlow) give the same symbol and consume the same
// bits, or both find damage, whether the cursor holds just the 15 bits or
// a full buffer; for lists that are not over-subscribed both give what
// the canonical codes say (damage where no code begins the input).
TEST(Rar20DecodeTable, LookupAndLimitScanAgreeOnEveryInput) {
    int longest = 0, pastLookup = 0;
    for (const TableCase& c : TableCases()) {
        RarDecodeTable t;
        BuildDecodeTable(c.Len.data(), (int32_t)c.Len.size(), &t);
        Lengths len = Mod16(c.Len);
        bool prefix = CodeSpace(len) <= 32768;
        std::vector<Decoded> ref;
        if (prefix) ref = PrefixDecode(len);
        longest = std::max(longest, MaxLength(len));
        std::mt19937 rng(7);
        const BitWord between = (((BitWord)1 << (BitWordBits - 15)) - 1) & ~(BitWord)0xFF;
        int bad = 0;
        for (uint32_t x = 0; x < 32768 && bad < 3; x++) {
            BitCursor exact = {(BitWord)x << (BitWordBits - 15), 15};
            BitWord more = (BitWord)(((uint64_t)rng() << 32) | rng()) & between;
            BitCursor full = {exact.Buf | more, BitWordBits - 8};
            Outcome o[4] = {Fast(exact, &t), Slow(exact, &t), Fast(full, &t), Slow(full, &t)};
            const BitCursor* start[4] = {&exact, &exact, &full, &full};
            bool same = true;
            for (int i = 0; i < 4; i++) {
                same &= o[i].Code == o[0].Code;
                if (o[i].Code || o[0].Code) continue;
                int used = start[i]->Count - o[i].Count;
                same &= o[i].Symbol == o[0].Symbol && used == 15 - o[0].Count && used >= 1 && used <= 15 &&
                        o[i].Buf == (BitWord)(start[i]->Buf << used);
            }
            if (prefix) {
                if (ref[x].Symbol < 0) same &= o[0].Code == AbortDamaged;
                else same &= o[0].Code == 0 && o[0].Symbol == ref[x].Symbol && o[0].Count == 15 - ref[x].Len;
            } else {
                same &= o[0].Code == 0 || o[0].Code == AbortDamaged;
            }
            if (!same) {
                bad++;
                ADD_FAILURE() << c.What << ": input " << x << ": lookup " << o[0].Code << "/" << o[0].Symbol << "/"
                              << 15 - o[0].Count << ", scan " << o[1].Code << "/" << o[1].Symbol << "/"
                              << 15 - o[1].Count << (prefix ? ", reference " : "")
                              << (prefix ? std::to_string(ref[x].Symbol) + "/" + std::to_string(ref[x].Len) : "");
            }
            if (prefix && ref[x].Len > RarFastBits) pastLookup++;
        }
    }
    // The cases reach the longest codes, and inputs the lookup cannot
    // resolve.
    EXPECT_EQ(15, longest);
    EXPECT_GT(pastLookup, 1000);
}

// With fewer than 15 bits left before the end of the packed data both ways
// read through the bit reader, whose zero fill past the end gives the
// symbol when its code fits into the bits left, and damage when it does not.
TEST(Rar20DecodeTable, NearTheEndOfTheData) {
    for (const TableCase& c : TableCases()) {
        Lengths len = Mod16(c.Len);
        if (CodeSpace(len) > 32768) continue;
        RarDecodeTable t;
        BuildDecodeTable(c.Len.data(), (int32_t)c.Len.size(), &t);
        std::vector<Decoded> ref = PrefixDecode(len);
        int bad = 0;
        for (int k = 1; k < 15; k++) {
            for (uint32_t p = 0; p < 1u << k && bad < 3; p++) {
                const Decoded& r = ref[p << (15 - k)];
                bool fits = r.Symbol >= 0 && r.Len <= k;
                BitCursor cursor = {(BitWord)p << (BitWordBits - k), k};
                for (int way = 0; way < 2; way++) {
                    memset(&Bits, 0, sizeof Bits);
                    Bits.ExhaustCode = AbortDamaged;
                    Outcome o = way ? Slow(cursor, &t) : Fast(cursor, &t);
                    bool right = fits ? o.Code == 0 && o.Symbol == r.Symbol && o.Count == k - r.Len
                                      : o.Code == AbortDamaged;
                    if (!right && bad++ < 3)
                        ADD_FAILURE() << c.What << ": " << k << " bits " << p << (way ? " scan " : " lookup ")
                                      << o.Code << "/" << o.Symbol << "/" << o.Count;
                }
            }
        }
    }
}

// {1, 2, 3, 3} has the codes 0, 10, 110 and 111, read most significant bit
// first through the bit reader.  A code that runs past the end of the data
// is damage; TryDecodeSymbol leaves an input that no code begins unread.
TEST(Rar20DecodeTable, SmallCodeThroughTheBitReader) {
    const Lengths len = {1, 2, 3, 3};
    RarDecodeTable t;
    BuildDecodeTable(len.data(), 4, &t);
    struct Case {
        const char* Bits;
        std::vector<int32_t> Symbols;
    } cases[] = {
        {"0 10 110 111 10 111 0 111 111 111", {0, 1, 2, 3, 1, 3, 0, 3, 3, 3}},  // then past the end
        {"111 111 11", {3, 3}},  // 11 and the zero fill: a code of 3 bits with 2 left
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Put(c.Bits);
        DecoderStream s;
        OpenStream(&s, "small_code", w.Finish());
        std::vector<int32_t> got;
        int32_t code = UnderAbort([&] {
            for (;;) got.push_back(DecodeSymbol(&t));
        });
        CloseStream(&s);
        EXPECT_EQ(AbortDamaged, code) << c.Bits;
        EXPECT_EQ(c.Symbols, got) << c.Bits;
    }
    const Lengths one = {1};  // the code 0 only
    BuildDecodeTable(one.data(), 1, &t);
    DecoderStream s;
    OpenStream(&s, "try_code", "\x80");
    int32_t first = 0, bit = -1, second = -1;
    EXPECT_EQ(0, UnderAbort([&] {
        first = TryDecodeSymbol(&t);
        bit = (int32_t)GetBits(1);
        second = TryDecodeSymbol(&t);
    }));
    CloseStream(&s);
    EXPECT_EQ(-1, first);
    EXPECT_EQ(1, bit);
    EXPECT_EQ(0, second);
}

namespace {

// ---- The test's encoder ----

// The pre-code of most sets: a complete code, 13 codes of 4 bits and 6 of 5.
const Lengths PreLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};

// One pre-code symbol with the value of its extra bits.
struct PreOp {
    int Symbol;
    uint32_t Extra;
};

// The pre-code symbols that turn the previous lengths prev into want: runs
// of zeros as 17 and 18, runs of one length as 16, every other length as
// its value (keep 0) or its difference modulo 16 (keep 1).
std::vector<PreOp> SetOps(const Lengths& want, const uint8_t* prev, bool keep) {
    std::vector<PreOp> ops;
    size_t n = want.size();
    for (size_t i = 0; i < n;) {
        size_t run = 0;
        if (want[i] == 0) {
            while (i + run < n && want[i + run] == 0) run++;
            if (run >= 11) {
                run = std::min<size_t>(run, 138);
                ops.push_back({18, (uint32_t)run - 11});
                i += run;
                continue;
            }
            if (run >= 3) {
                run = std::min<size_t>(run, 10);
                ops.push_back({17, (uint32_t)run - 3});
                i += run;
                continue;
            }
        } else if (i > 0) {
            while (i + run < n && want[i + run] == want[i - 1]) run++;
            if (run >= 3) {
                run = std::min<size_t>(run, 6);
                ops.push_back({16, (uint32_t)run - 3});
                i += run;
                continue;
            }
        }
        ops.push_back({keep ? (want[i] - prev[i]) & 15 : want[i], 0});
        i++;
    }
    return ops;
}

// A table set: mode bit, keep bit, for audio the channel count, the 19
// pre-code lengths and the ops.
void PutSet(BitWriter* w, int audio, int keep, int channels, const std::vector<PreOp>& ops,
            const Lengths& pre = PreLengths) {
    w->Put((uint32_t)audio, 1);
    w->Put((uint32_t)keep, 1);
    if (audio) w->Put((uint32_t)channels - 1, 2);
    for (int i = 0; i < 19; i++) w->Put(pre[(size_t)i], 4);
    std::vector<Code> codes = CanonicalCodes(pre);
    for (const PreOp& op : ops) {
        w->Put(codes[(size_t)op.Symbol].Bits, codes[(size_t)op.Symbol].Len);
        if (op.Symbol == 16) w->Put(op.Extra, 2);
        if (op.Symbol == 17) w->Put(op.Extra, 3);
        if (op.Symbol == 18) w->Put(op.Extra, 7);
    }
}

// Length slots (new matches and old-distance matches), distance slots and
// short-distance slots: base and extra-bit count of each.
int LengthBase(int s) { return s < 8 ? s : (4 + s % 4) << (s / 4 - 1); }
int LengthBits(int s) { return s < 8 ? 0 : s / 4 - 1; }
int DistanceBase(int s) { return s < 4 ? s : s < 36 ? (2 + s % 2) << (s / 2 - 1) : 0x40000 + (s - 36) * 0x10000; }
int DistanceBits(int s) { return s < 4 ? 0 : s < 36 ? s / 2 - 1 : 16; }
const int ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const int ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
int ShortSlotBase(int s) { return ShortBase[s]; }

// The slot of value v: the last one whose base is not above it.
template <class Base>
int SlotOf(int v, int slots, Base base) {
    int s = slots - 1;
    while (base(s) > v) s--;
    return s;
}

// How much longer than its code says a match from far back is.
int FarBonus(int32_t d) { return (d >= 0x2000) + (d >= 0x40000); }
int OldBonus(int32_t d) { return FarBonus(d) + (d >= 0x101); }

// Writes an entry stream's bits: table sets, with the lengths of the last
// set kept as the base of the next one, and the codes of the symbols.
struct Rar20Writer {
    BitWriter W;
    Lengths Prev = Lengths(Rar20LengthCount, 0);
    std::vector<Code> Main, Distance, RepeatLength, Audio[4];
    int Channels = 0;
    int Current = 0;  // the channel of the next audio symbol

    void Set(int audio, int channels, const Lengths& want, bool keep, const Lengths& pre) {
        if (!keep) std::fill(Prev.begin(), Prev.end(), 0);
        PutSet(&W, audio, keep, channels, SetOps(want, Prev.data(), keep), pre);
        std::copy(want.begin(), want.end(), Prev.begin());
    }
    void LzSet(const Lengths& main, const Lengths& distance, const Lengths& repeat, bool keep,
               const Lengths& pre = PreLengths) {
        Lengths all = main;
        all.insert(all.end(), distance.begin(), distance.end());
        all.insert(all.end(), repeat.begin(), repeat.end());
        Set(0, 0, all, keep, pre);
        Main = CanonicalCodes(main);
        Distance = CanonicalCodes(distance);
        RepeatLength = CanonicalCodes(repeat);
    }
    void AudioSet(const std::vector<Lengths>& tables, bool keep, const Lengths& pre = PreLengths) {
        Lengths all;
        for (const Lengths& t : tables) all.insert(all.end(), t.begin(), t.end());
        Set(1, (int)tables.size(), all, keep, pre);
        Channels = (int)tables.size();
        for (int c = 0; c < Channels; c++) Audio[c] = CanonicalCodes(tables[(size_t)c]);
        if (Current >= Channels) Current = 0;
    }
    void Sym(const std::vector<Code>& t, int s) {
        const Code& c = t.at((size_t)s);
        if (!c.Len) ADD_FAILURE() << "symbol " << s << " has no code";
        W.Put(c.Bits, c.Len);
    }
    void Literal(int b) { Sym(Main, b); }
    void TableSwitch() { Sym(Main, 269); }
    void Repeat() { Sym(Main, 256); }
    // coded: the length the symbol says (3..258), before any bonus.
    void NewMatch(int coded, int32_t distance) {
        int v = coded - 3, k = SlotOf(v, 28, LengthBase);
        Sym(Main, 270 + k);
        W.Put((uint32_t)(v - LengthBase(k)), LengthBits(k));
        int d = distance - 1, j = SlotOf(d, 48, DistanceBase);
        Sym(Distance, j);
        W.Put((uint32_t)(d - DistanceBase(j)), DistanceBits(j));
    }
    // k: 1 for the newest distance; coded: 2..257, before any bonus.
    void OldMatch(int k, int coded) {
        Sym(Main, 256 + k);
        int v = coded - 2, j = SlotOf(v, 28, LengthBase);
        Sym(RepeatLength, j);
        W.Put((uint32_t)(v - LengthBase(j)), LengthBits(j));
    }
    void ShortMatch(int distance) {
        int d = distance - 1, k = SlotOf(d, 8, ShortSlotBase);
        Sym(Main, 261 + k);
        W.Put((uint32_t)(d - ShortBase[k]), ShortBits[k]);
    }
    void AudioSymbol(int s) {
        Sym(Audio[Current], s);
        if (s != 256 && ++Current == Channels) Current = 0;
    }
    size_t BitPos() const { return W.Data.size() * 8 + (size_t)W.Pending; }
    // The entry's packed data so far; the next entry's starts empty.
    Bytes Take() {
        Bytes b = W.Finish();
        W = BitWriter();
        return b;
    }
};

// What the decoder must produce: the output since the stream started at
// window position 0 (where the ring's last 64 KiB read as zeros), the match
// history and the audio predictors (the decoder's own predictor, which the
// predictor tests check).
struct Rar20Model {
    Bytes Out;
    int32_t Old[4] = {0, 0, 0, 0};
    int Index = 0;
    int32_t LastDistance = 0, LastLength = 0;
    AudioChannel Ch[4] = {};
    int32_t Delta = 0;

    void Copy(int32_t distance, int32_t length) {
        for (int32_t i = 0; i < length; i++) {
            int64_t from = (int64_t)Out.size() - distance;
            if (from < -65536 || distance > 0x100000 || distance < 1) ADD_FAILURE() << "distance " << distance;
            Out += from < 0 ? '\0' : Out[(size_t)from];
        }
    }
    void Push(int32_t d) {
        Old[Index] = d;
        Index = (Index + 1) & 3;
    }
    void Record(int32_t d, int32_t l) {
        LastDistance = d;
        LastLength = l;
        Push(d);
    }
    int32_t OldDistance(int k) const { return Old[(Index - k) & 3]; }
};

// A RAR 2.0 compressed entry of content with packed data.
RarEntrySpec Compressed(const std::string& name, const Bytes& packed, const Bytes& content,
                        uint16_t flags = 0x8000, uint8_t method = '3') {
    RarEntrySpec e;
    e.Name = name;
    e.Data = packed;
    e.Unpacked = (int64_t)content.size();
    e.FileCrc = Crc32Of(content);
    e.Flags = flags;
    e.UnpVer = 20;
    e.Method = method;
    return e;
}

// The writer and the model side by side, and the entries cut from them.
struct Rar20Stream {
    Rar20Writer W;
    Rar20Model M;
    std::vector<RarEntrySpec> Entries;
    std::vector<std::pair<std::string, Bytes>> Files;
    size_t EntryStart = 0;

    // An entry of the output and packed data since the last cut; all but
    // the first continue the solid stream.
    void Cut(uint8_t method = '3') {
        std::string name = "e" + std::to_string(Entries.size());
        Bytes content = M.Out.substr(EntryStart);
        Entries.push_back(Compressed(name, W.Take(), content, Entries.empty() ? 0x8000 : 0x8010, method));
        Files.push_back({name, content});
        EntryStart = M.Out.size();
    }

    void Literal(int b) {
        W.Literal(b);
        M.Out += (char)b;
    }
    void New(int32_t length, int32_t distance) {
        W.NewMatch(length - FarBonus(distance), distance);
        M.Record(distance, length);
        M.Copy(distance, length);
    }
    void Old(int k, int32_t length) {
        int32_t d = M.OldDistance(k);
        W.OldMatch(k, length - OldBonus(d));
        M.Record(d, length);
        M.Copy(d, length);
    }
    void Short(int32_t distance) {
        W.ShortMatch(distance);
        M.Record(distance, 2);
        M.Copy(distance, 2);
    }
    void Repeat() {
        W.Repeat();
        M.Push(M.LastDistance);
        M.Copy(M.LastDistance, M.LastLength);
    }
    void Audio(int s) {
        int c = W.Current;
        W.AudioSymbol(s);
        M.Out += (char)PredictAudioByte(&M.Ch[c], &M.Delta, s);
    }
    // Output up to pos through matches at distance 1 (and literals of b).
    void FillTo(size_t pos, int b = 'f') {
        if (M.Out.empty()) Literal(b);
        while (M.Out.size() < pos) {
            size_t n = pos - M.Out.size();
            if (n < 3) Literal(b);
            else New((int32_t)std::min<size_t>(n, 258), 1);
        }
    }
    void RandomLiterals(size_t n, std::mt19937& rng) {
        for (size_t i = 0; i < n; i++) Literal((int)(rng() & 255));
    }
};

// Complete LZ tables with every symbol: 214 main codes of 8 bits and 84 of
// 9 (the literals from 214 up and every other symbol), distances of 5 and
// 6 bits, repeat lengths of 4 and 5.
Lengths FlatMain() {
    Lengths l(298, 9);
    std::fill(l.begin(), l.begin() + 214, 8);
    return l;
}
Lengths FlatDistance() {
    Lengths l(48, 6);
    std::fill(l.begin(), l.begin() + 16, 5);
    return l;
}
Lengths FlatRepeat() {
    Lengths l(28, 5);
    std::fill(l.begin(), l.begin() + 4, 4);
    return l;
}

// A set of the flat LZ tables; random complete LZ and audio tables (every
// symbol has a code of at most 15 bits).
void FlatSet(Rar20Writer* w, bool keep = false) { w->LzSet(FlatMain(), FlatDistance(), FlatRepeat(), keep); }

void RandomLzSet(Rar20Writer* w, std::mt19937& rng, bool keep) {
    w->LzSet(RandomCode(298, 298, rng), RandomCode(48, 48, rng), RandomCode(28, 28, rng), keep,
             RandomCode(19, 19, rng));
}

std::vector<Lengths> RandomAudioTables(int channels, std::mt19937& rng) {
    std::vector<Lengths> t;
    for (int c = 0; c < channels; c++) t.push_back(RandomCode(257, 257, rng));
    return t;
}

// ---- Whole runs ----

// The whole stub over the archive of entries; before runs after the reset
// of the host's state.
StubRun RunRar(const std::string& name, const std::vector<RarEntrySpec>& entries, uint16_t mainFlags = 0,
               void (*before)() = nullptr) {
    HostReset();
    Host.Format = &RarFormat;
    if (before) before();
    return RunStubIn(name, MakeRarArchive(entries, mainFlags));
}

// A run that extracted every entry: no message, and each file's content.
void ExpectExtracted(const StubRun& r, const std::vector<std::pair<std::string, Bytes>>& files,
                     const std::string& what) {
    EXPECT_EQ(0, r.Exit) << what;
    EXPECT_EQ(None, r.Messages) << what;
    std::vector<std::string> names;
    for (const auto& f : files) {
        names.push_back(f.first);
        Bytes got = ReadFileBytes(r.Out + "/" + f.first);
        EXPECT_EQ(f.second.size(), got.size()) << what << ": " << f.first;
        if (got != f.second) {
            size_t i = 0;
            while (i < got.size() && i < f.second.size() && got[i] == f.second[i]) i++;
            ADD_FAILURE() << what << ": " << f.first << " differs from byte " << i;
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.Files) << what;
}

}  // namespace

// ---- Table sets ----

namespace {

// ReadRar20Tables over the set in w followed by the byte 0xA5, which must
// stay unread, on top of the previous lengths prev and with the current
// channel given; the code raised (0: none).
int32_t ReadSet(BitWriter w, const Lengths& prev, int32_t current = 0) {
    w.Put(0xA5, 8);
    DecoderStream s;
    OpenStream(&s, "table_set", w.Finish());
    memcpy(Rar20.PreviousLengths, prev.data(), Rar20LengthCount);
    Rar20.CurrentChannel = current;
    uint32_t after = 0;
    int32_t code = UnderAbort([&] {
        ReadRar20Tables();
        after = GetBits(8);
    });
    CloseStream(&s);
    if (!code) {
        EXPECT_EQ(0xA5u, after);
    }
    return code;
}

// n lengths of 0 to 15.
Lengths RandomLengths(size_t n, std::mt19937& rng) {
    Lengths l(n);
    for (uint8_t& v : l) v = (uint8_t)(rng() % 16);
    return l;
}

// The decoder's previous lengths, all 1028.
Lengths PreviousLengths() { return Lengths(Rar20.PreviousLengths, Rar20.PreviousLengths + Rar20LengthCount); }

// The same decoding behaviour: limits, positions, symbols and lookup.
bool SameTable(const RarDecodeTable& a, const RarDecodeTable& b) {
    return !memcmp(a.Limit, b.Limit, sizeof a.Limit) && !memcmp(a.Position, b.Position, sizeof a.Position) &&
           a.Count == b.Count && !memcmp(a.Symbols, b.Symbols, sizeof(int32_t) * (size_t)a.Count) &&
           !memcmp(a.Fast, b.Fast, sizeof a.Fast);
}

// The table built from count lengths at from.
RarDecodeTable TableOf(const Lengths& len, size_t from, size_t count) {
    RarDecodeTable t;
    BuildDecodeTable(len.data() + from, (int32_t)count, &t);
    return t;
}

}  // namespace

// The keep bit: 0 starts every length (all 1028) from zero, 1 adds each
// coded value to the previous length modulo 16.  Pre-code 16 repeats the
// length just written (the new one, not the old plus it), 3 to 6 times;
// runs of 16, 17 and 18 stop at the end of the set, leaving the lengths
// behind it alone; 16 at the start of a set is damage.
TEST(Rar20TableSets, KeepBitRepeatsAndRuns) {
    std::mt19937 rng(11);
    Lengths prev = RandomLengths(Rar20LengthCount, rng);
    Lengths want = RandomLengths(Rar20LzLengths, rng);
    for (size_t i = 40; i < 60; i++) want[i] = 0;
    for (size_t i = 100; i < 105; i++) want[i] = 7;
    for (int keep = 0; keep < 2; keep++) {
        BitWriter w;
        PutSet(&w, 0, keep, 0, SetOps(want, prev.data(), keep));
        ASSERT_EQ(0, ReadSet(w, prev)) << keep;
        Lengths expect = want;
        expect.resize(Rar20LengthCount, 0);
        if (keep) std::copy(prev.begin() + Rar20LzLengths, prev.end(), expect.begin() + Rar20LzLengths);
        EXPECT_EQ(expect, PreviousLengths()) << "keep " << keep;
        EXPECT_EQ(0, Rar20.AudioMode);
    }

    // Over previous lengths of 9: 3 gives 12, which 16 then repeats.
    const Lengths nines(Rar20LengthCount, 9);
    auto lengths = [](std::vector<std::pair<int, int>> runs, int rest) {
        Lengths l;
        for (auto r : runs) l.insert(l.end(), (size_t)r.first, (uint8_t)r.second);
        l.resize(Rar20LengthCount, (uint8_t)rest);
        return l;
    };
    std::vector<PreOp> zeros = {{18, 127}, {18, 127}, {18, 72}};  // 359 zeros
    std::vector<PreOp> repeats = {{3, 0}, {16, 0}, {1, 0}, {16, 3}, {16, 1}};
    repeats.insert(repeats.end(), zeros.begin(), zeros.end());
    std::vector<PreOp> cut18(255, PreOp{1, 0}), cut17(372, PreOp{2, 0}), cut16;
    cut18.push_back({18, 127});
    cut17.push_back({17, 7});
    for (int i = 0; i < 373; i++) cut16.push_back({i % 16, 0});
    cut16.push_back({16, 3});
    Lengths cut16Lengths = nines;
    for (int i = 0; i < 373; i++) cut16Lengths[(size_t)i] = (uint8_t)((9 + i % 16) % 16);
    cut16Lengths[373] = cut16Lengths[372];
    struct Case {
        const char* What;
        int Audio, Channels;
        std::vector<PreOp> Ops;
        Lengths Want;
        int32_t Code;
    } cases[] = {
        {"16 repeats the new length", 0, 0, repeats, lengths({{4, 12}, {11, 10}, {359, 0}}, 9), 0},
        {"18 cut at the end of a one-channel audio set", 1, 1, cut18, lengths({{255, 10}, {2, 0}}, 9), 0},
        {"17 cut at the end of an LZ set", 0, 0, cut17, lengths({{372, 11}, {2, 0}}, 9), 0},
        {"16 cut at the end of an LZ set", 0, 0, cut16, cut16Lengths, 0},
        {"16 at the start", 0, 0, {{16, 0}, {18, 127}, {18, 127}, {18, 127}}, {}, AbortDamaged},
        {"16 at the start of an audio set", 1, 2, {{16, 3}, {18, 127}, {18, 127}, {18, 127}, {18, 127}}, {},
         AbortDamaged},
    };
    for (const Case& c : cases) {
        BitWriter w;
        PutSet(&w, c.Audio, 1, c.Channels, c.Ops);
        EXPECT_EQ(c.Code, ReadSet(w, nines)) << c.What;
        if (c.Code == 0) {
            EXPECT_EQ(c.Want, PreviousLengths()) << c.What;
        }
    }
}

// A set builds the tables of its mode from the lengths' slices (main
// 0-297, distances 298-345, repeat lengths 346-373; channel c's audio
// table from c*257) and leaves the other mode's tables alone.  An audio
// set with no more channels than the current channel number restarts at
// channel 0.
TEST(Rar20TableSets, TablesFromTheirSlicesAndTheCurrentChannel) {
    std::mt19937 rng(12);
    const Lengths zero(Rar20LengthCount, 0);
    Lengths lz = RandomCode(298, 298, rng), d = RandomCode(48, 30, rng), r = RandomCode(28, 28, rng);
    lz.insert(lz.end(), d.begin(), d.end());
    lz.insert(lz.end(), r.begin(), r.end());
    {
        BitWriter w;
        PutSet(&w, 0, 0, 0, SetOps(lz, zero.data(), false));
        w.Put(0xA5, 8);
        DecoderStream s;
        OpenStream(&s, "lz_slices", w.Finish());
        memset(Rar20.AudioTables, 0x5A, sizeof Rar20.AudioTables);
        EXPECT_EQ(0, UnderAbort([] { ReadRar20Tables(); }));
        CloseStream(&s);
        EXPECT_TRUE(SameTable(TableOf(lz, 0, 298), Rar20.MainTable));
        EXPECT_TRUE(SameTable(TableOf(lz, 298, 48), Rar20.DistanceTable));
        EXPECT_TRUE(SameTable(TableOf(lz, 346, 28), Rar20.RepeatLengthTable));
        const uint8_t* a = (const uint8_t*)Rar20.AudioTables;
        EXPECT_TRUE(std::all_of(a, a + sizeof Rar20.AudioTables, [](uint8_t b) { return b == 0x5A; }));
    }
    {
        Lengths audio;
        for (int c = 0; c < 3; c++) {
            Lengths t = RandomCode(257, 257 - 50 * c, rng);
            audio.insert(audio.end(), t.begin(), t.end());
        }
        BitWriter w;
        PutSet(&w, 1, 0, 3, SetOps(audio, zero.data(), false));
        w.Put(0xA5, 8);
        DecoderStream s;
        OpenStream(&s, "audio_slices", w.Finish());
        memset(&Rar20.MainTable, 0x5A, sizeof Rar20.MainTable);
        memset(&Rar20.DistanceTable, 0x5A, sizeof Rar20.DistanceTable);
        memset(&Rar20.RepeatLengthTable, 0x5A, sizeof Rar20.RepeatLengthTable);
        memset(&Rar20.AudioTables[3], 0x5A, sizeof Rar20.AudioTables[3]);
        EXPECT_EQ(0, UnderAbort([] { ReadRar20Tables(); }));
        CloseStream(&s);
        EXPECT_EQ(1, Rar20.AudioMode);
        EXPECT_EQ(3, Rar20.ChannelCount);
        for (int c = 0; c < 3; c++)
            EXPECT_TRUE(SameTable(TableOf(audio, (size_t)c * 257, 257), Rar20.AudioTables[c])) << c;
        for (const void* t : {(const void*)&Rar20.MainTable, (const void*)&Rar20.DistanceTable,
                              (const void*)&Rar20.RepeatLengthTable, (const void*)&Rar20.AudioTables[3]}) {
            const uint8_t* b = (const uint8_t*)t;
            EXPECT_TRUE(std::all_of(b, b + sizeof(RarDecodeTable), [](uint8_t v) { return v == 0x5A; }));
        }
    }
    struct Case {
        int32_t Current, Channels, Want;
    } cases[] = {{3, 3, 0}, {2, 3, 2}, {1, 1, 0}, {3, 4, 3}, {0, 1, 0}, {2, 2, 0}, {1, 2, 1}};
    for (const Case& c : cases) {
        BitWriter w;
        PutSet(&w, 1, 0, c.Channels, SetOps(Lengths((size_t)c.Channels * 257, 0), zero.data(), false));
        EXPECT_EQ(0, ReadSet(w, zero, c.Current));
        EXPECT_EQ(c.Channels, Rar20.ChannelCount);
        EXPECT_EQ(c.Want, Rar20.CurrentChannel) << c.Current << " with " << c.Channels << " channels";
    }
}

// ---- The audio predictor ----

// From the reset state symbol 0 gives byte 0, symbol 1 byte 255 with the
// last delta -1; with all weights 0 the prediction is the last byte.
TEST(Rar20Audio, FirstBytesFromTheResetState) {
    struct Case {
        std::vector<int32_t> Symbols;
        std::vector<int32_t> Bytes;
        int32_t LastDelta;
    } cases[] = {
        {{0}, {0}, 0},
        {{1}, {255}, -1},
        {{1, 0, 0, 2}, {255, 255, 255, 253}, -2},
        {{255, 0, 128}, {1, 1, 129}, -128},
    };
    for (const Case& c : cases) {
        ClearRar20State();
        ResetRar20State(0);
        std::vector<int32_t> got;
        for (int32_t s : c.Symbols) got.push_back(DecodeAudioByte(s));
        EXPECT_EQ(c.Bytes, got);
        EXPECT_EQ(c.LastDelta, Rar20.Channels[0].LastDelta);
        EXPECT_EQ(c.LastDelta, Rar20.ChannelDelta);
        EXPECT_EQ(c.Bytes.back(), Rar20.Channels[0].LastByte);
    }
}

// The prediction from the last byte, the shifted deltas (D1 the last
// delta, D2 its change, D3 and D4 the earlier D2s) and the delta of the
// byte just before in any channel, weighted, divided by 8 rounding down;
// the output is the prediction less the symbol; the error sums of the
// symbol against each input; the new deltas.  Worked out by hand.
TEST(Rar20Audio, PredictionErrorSumsAndDeltas) {
    struct Case {
        const char* What;
        int32_t LastByte, LastDelta, ChannelDelta;
        std::vector<int32_t> Deltas, Weights;
        int32_t Symbol, Byte;
        std::vector<int32_t> DeltasAfter, Sums;
        int32_t DeltaAfter;
    } cases[] = {
        // 800 + 5 + 6 + 3 - 12 - 20 = 782, / 8 = 97.
        {"all weights", 100, 5, -4, {2, 1, -3, 7}, {1, 2, 3, 4, 5}, 0, 97, {5, 3, 1, -3},
         {0, 5, 5, 3, 3, 1, 1, 3, 3, 4, 4}, -3},
        // -17 * 7 = -119, / 8 rounds down to -15: 241.
        {"negative sum rounds down", 0, 7, 0, {0, 0, 0, 0}, {-17, 0, 0, 0, 0}, 0, 241, {7, 7, 0, 0},
         {0, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0}, -15},
        // 400 + 30 = 430, / 8 = 53; 53 - 250 = 59; E = -48.
        {"the channel delta", 50, 0, 10, {0, 0, 0, 0}, {0, 0, 0, 0, 3}, 250, 59, {0, 0, 0, 0},
         {48, 48, 48, 48, 48, 48, 48, 48, 48, 58, 38}, 9},
        // E = 16 against D1..D4 = 3, 2, 4, -2 and the channel delta -5.
        {"error sums", 10, 3, -5, {1, 4, -2, 9}, {0, 0, 0, 0, 0}, 2, 8, {3, 2, 4, -2},
         {16, 13, 19, 14, 18, 12, 20, 18, 14, 21, 11}, -2},
    };
    for (const Case& c : cases) {
        AudioChannel a = {};
        a.LastByte = c.LastByte;
        a.LastDelta = c.LastDelta;
        std::copy(c.Deltas.begin(), c.Deltas.end(), a.Deltas);
        std::copy(c.Weights.begin(), c.Weights.end(), a.Weights);
        int32_t delta = c.ChannelDelta;
        EXPECT_EQ(c.Byte, PredictAudioByte(&a, &delta, c.Symbol)) << c.What;
        EXPECT_EQ(c.DeltasAfter, std::vector<int32_t>(a.Deltas, a.Deltas + 4)) << c.What;
        EXPECT_EQ(c.Sums, std::vector<int32_t>(a.ErrorSums, a.ErrorSums + 11)) << c.What;
        EXPECT_EQ(c.DeltaAfter, a.LastDelta) << c.What;
        EXPECT_EQ(c.DeltaAfter, delta) << c.What;
        EXPECT_EQ(c.Byte, a.LastByte) << c.What;
        EXPECT_EQ(c.Weights, std::vector<int32_t>(a.Weights, a.Weights + 5)) << c.What;
    }
}

// On a channel's 32nd byte the weight of the smallest error sum moves: an
// odd sum lowers its weight, but not below -17; an even one raises it, but
// not above 16; sum 0 moves none, also when another sum ties with it, and
// of two tied sums the earlier one counts.  Then the sums start again.  The
// byte here adds nothing to the sums (symbol 0 and all deltas 0).
TEST(Rar20Audio, WeightsMoveWithinTheirRange) {
    const std::vector<int32_t> zero = {0, 0, 0, 0, 0};
    auto only = [](int m, int32_t v = 1) {
        std::vector<int32_t> s(11, 9);
        s[(size_t)m] = v;
        return s;
    };
    auto weights = [](int i, int32_t w) {
        std::vector<int32_t> v(5, 0);
        v[(size_t)i] = w;
        return v;
    };
    struct Case {
        const char* What;
        std::vector<int32_t> Sums, Before, After;
    } cases[] = {
        {"sum 1 lowers W1", only(1), zero, weights(0, -1)},
        {"W1 at -16 goes to -17", only(1), weights(0, -16), weights(0, -17)},
        {"W1 at -17 stays", only(1), weights(0, -17), weights(0, -17)},
        {"sum 2 raises W1", only(2), weights(0, 15), weights(0, 16)},
        {"W1 at 16 stays", only(2), weights(0, 16), weights(0, 16)},
        {"W1 at -17 rises", only(2), weights(0, -17), weights(0, -16)},
        {"sum 3 lowers W2", only(3), zero, weights(1, -1)},
        {"sum 4 raises W2", only(4), zero, weights(1, 1)},
        {"sum 7 lowers W4", only(7), weights(3, 5), weights(3, 4)},
        {"W5 at -17 stays", only(9), weights(4, -17), weights(4, -17)},
        {"W5 at 16 stays", only(10), weights(4, 16), weights(4, 16)},
        {"sum 10 raises W5 from 0", only(10), zero, weights(4, 1)},
        {"sum 0 smallest", only(0), weights(2, 3), weights(2, 3)},
        {"sum 0 ties with sum 5", {4, 9, 9, 9, 9, 4, 9, 9, 9, 9, 9}, zero, zero},
        {"sums 3 and 4 tie", {9, 9, 9, 2, 2, 9, 9, 9, 9, 9, 9}, zero, weights(1, -1)},
        {"sums 6 and 10 tie", {9, 9, 9, 9, 9, 9, 2, 9, 9, 9, 2}, zero, weights(2, 1)},
        {"all sums equal", std::vector<int32_t>(11, 0), zero, zero},
    };
    for (const Case& c : cases) {
        for (int32_t count : {31, 30}) {
            AudioChannel a = {};
            a.ByteCount = count;
            a.LastByte = 77;
            std::copy(c.Sums.begin(), c.Sums.end(), a.ErrorSums);
            std::copy(c.Before.begin(), c.Before.end(), a.Weights);
            int32_t delta = 0;
            PredictAudioByte(&a, &delta, 0);
            std::vector<int32_t> w(a.Weights, a.Weights + 5), sums(a.ErrorSums, a.ErrorSums + 11);
            // Only the 32nd byte adapts.
            EXPECT_EQ(count == 31 ? c.After : c.Before, w) << c.What << " at byte " << count + 1;
            EXPECT_EQ(count == 31 ? std::vector<int32_t>(11, 0) : c.Sums, sums) << c.What << " at byte " << count + 1;
        }
    }
}

// Channels in any order: a byte changes only its own channel's record (and
// the delta shared by all), the channel's sums start again exactly on its
// own 32nd, 64th, ... byte and its weights move only then, and no weight
// ever leaves -17..16.
TEST(Rar20Audio, EachChannelAdaptsOnItsOwnBytes) {
    ClearRar20State();
    ResetRar20State(0);
    std::mt19937 rng(5);
    int counts[4] = {0, 0, 0, 0};
    int moved = 0, bad = 0;
    for (int i = 0; i < 200000 && bad < 3; i++) {
        int c = (int)(rng() % 7);
        c = c < 4 ? c : c - 4;  // channels 0 to 2 more often than 3
        int32_t s = 1 + (int32_t)(rng() % 255);
        AudioChannel before[4];
        memcpy(before, Rar20.Channels, sizeof before);
        Rar20.CurrentChannel = c;
        DecodeAudioByte(s);
        counts[c]++;
        bool adapted = counts[c] % 32 == 0;
        const AudioChannel& a = Rar20.Channels[c];
        bool ok = true;
        for (int o = 0; o < 4; o++)
            if (o != c) ok &= !memcmp(&before[o], &Rar20.Channels[o], sizeof(AudioChannel));
        bool cleared = std::all_of(a.ErrorSums, a.ErrorSums + 11, [](int32_t v) { return v == 0; });
        ok &= cleared == adapted;  // symbols other than 0 add to sum 0
        bool same = !memcmp(a.Weights, before[c].Weights, sizeof a.Weights);
        if (!adapted) ok &= same;
        moved += !same;
        for (int32_t w : a.Weights) ok &= w >= -17 && w <= 16;
        if (!ok) {
            bad++;
            ADD_FAILURE() << "byte " << i << " of channel " << c << " (its " << counts[c] << ")";
        }
    }
    EXPECT_GT(moved, 100);
}

#if RAR_AUDIO_LOGGED_SUMS
namespace {

// Channel k's terms of the logged rows from..to-1, one by one.
void AddRoundTerms(int32_t* sum, const AudioRoundLog* log, int32_t k, int32_t from, int32_t to) {
    for (int32_t r = from; r < to; r++) {
        int32_t e = SignedByte(log->S[r][k] >> 8) * 8;
        int32_t d1 = log->D[r + 4][k], d2 = d1 - log->D[r + 3][k];
        int32_t d3 = log->D[r + 3][k] - log->D[r + 2][k], d4 = log->D[r + 2][k] - log->D[r + 1][k];
        const int32_t x[5] = {d1, d2, d3, d4, log->CD[r][k]};
        sum[0] += Abs(e);
        for (int i = 0; i < 5; i++) {
            sum[2 * i + 1] += Abs(e - x[i]);
            sum[2 * i + 2] += Abs(e + x[i]);
        }
    }
}

}  // namespace

// The host's window sums of four channels at once, in 8 lanes and (where
// the machine has AVX2) in 16, against the terms added one by one: random
// logs over the whole range of each input (symbols with code lengths
// below them) over rows from any first row to the window's end or to any
// row after it, and the largest terms: an error of -128 (8 * -128 = -1024) against
// deltas that swing between 127 and -128, so that D2, D3 and D4 are 255
// and -255 in turn and their sums reach 16 * 1279 + 16 * 769 = 32768,
// past a signed 16-bit lane.
TEST(Rar20Audio, WindowSumsInLanesAddEveryTerm) {
    std::mt19937 rng(11);
    auto randomIn = [&](int lo, int hi) { return (int16_t)(lo + (int)(rng() % (uint32_t)(hi - lo + 1))); };
    for (int round = 0; round < 200; round++) {
        AudioRoundLog log = {};
        bool extreme = round < 2;
        for (int r = 0; r < 32; r++)
            for (int k = 0; k < 4; k++) {
                log.S[r][k] = (int16_t)((extreme ? 128 : randomIn(0, 255)) << 8 | randomIn(0, 31));
                log.CD[r][k] = extreme ? (int16_t)(round ? -128 : 127) : randomIn(-128, 127);
            }
        for (int r = 0; r < 37; r++)
            for (int k = 0; k < 4; k++) log.D[r][k] = extreme ? (int16_t)((r + round) % 2 ? -128 : 127) : randomIn(-128, 127);
        int32_t from = extreme ? 0 : round % 32, to = extreme || round % 3 ? 32 : from + 1 + round / 3 % (32 - from);
        int32_t lanes[11][4], wide[11][4], least[4], wideLeast[4];
        RoundWindowSums(&log, from, to, lanes, least);
        bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2) WideRoundWindowSums(&log, from, to, wide, wideLeast);
        for (int k = 0; k < 4; k++) {
            int32_t want[11] = {};
            AddRoundTerms(want, &log, k, from, to);
            for (int i = 0; i < 11; i++) {
                EXPECT_EQ(want[i], lanes[i][k]) << "round " << round << " channel " << k << " sum " << i;
                if (avx2) {
                    EXPECT_EQ(want[i], wide[i][k]) << "round " << round << " channel " << k << " sum " << i;
                }
            }
            // The smallest sum, the earliest of equal ones, in the low bits.
            EXPECT_EQ(SmallestSum(want), least[k] & 15) << "round " << round << " channel " << k;
            EXPECT_EQ(want[least[k] & 15], least[k] >> 4) << "round " << round << " channel " << k;
            if (avx2) {
                EXPECT_EQ(least[k], wideLeast[k]) << "round " << round << " channel " << k;
            }
            if (extreme) {
                for (int i = 3; i <= 8; i++) EXPECT_EQ(32768, want[i]) << "sum " << i;
            }
        }
    }
}
#endif

// ---- Whole entries ----

// Literals, short matches at the first and last distance of every slot,
// new and old-distance matches of every length, and the match history: 256
// copies again with the last distance and length and pushes that distance
// into the ring once more.  Once as one entry under every method number,
// and once cut after every symbol into solid entries shorter than the
// longest match, which the decoder takes through its general steps instead
// of its fast section.
TEST(Rar20Entry, EveryKindOfLzSymbol) {
    for (int each = 0; each < 2; each++) {
        std::mt19937 rng(1);
        Rar20Stream s;
        auto cut = [&] {
            if (each) s.Cut();
        };
        FlatSet(&s.W);
        s.RandomLiterals(300, rng);
        cut();
        for (int32_t d : {1, 4, 5, 8, 9, 16, 17, 32, 33, 64, 65, 128, 129, 192, 193, 256}) {
            s.Short(d);
            s.Literal('s');
            cut();
        }
        for (int32_t length = 3; length <= 258; length++) {
            s.New(length, 300 + length % 7);
            cut();
        }
        for (int32_t length = 3; length <= 258; length++) {
            s.Old(1 + length % 4, length);  // all from 0x101 back or more
            cut();
        }
        s.RandomLiterals(64, rng);
        // The history with the expected copies spelled out.
        s.New(3, 11);
        s.New(4, 23);
        s.New(5, 37);
        s.W.Repeat();
        s.M.Copy(37, 5);  // ring, newest first: 37 37 23 11
        cut();
        s.W.OldMatch(3, 2);
        s.M.Copy(23, 2);  // 23 37 37 23
        cut();
        s.W.Repeat();
        s.M.Copy(23, 2);  // 23 23 37 37
        cut();
        s.W.OldMatch(4, 3);
        s.M.Copy(37, 3);  // 37 23 23 37
        cut();
        s.W.OldMatch(1, 2);
        s.M.Copy(37, 2);
        cut();
        s.W.ShortMatch(1);
        s.M.Copy(1, 2);
        s.W.Repeat();
        s.M.Copy(1, 2);
        cut();
        s.W.Repeat();
        s.M.Copy(1, 2);
        s.W.Literal('!');
        s.M.Out += '!';
        if (each) {
            s.Cut();
            ASSERT_GT(s.Entries.size(), 500u);
            ExpectExtracted(RunRar("lz_each", s.Entries, 0x0008), s.Files, "an entry per symbol");
            continue;
        }
        Bytes packed = s.W.Take();
        std::vector<RarEntrySpec> entries;
        std::vector<std::pair<std::string, Bytes>> files;
        for (uint8_t method = '1'; method <= '5'; method++) {
            std::string name = std::string("m") + (char)method;
            entries.push_back(Compressed(name, packed, s.M.Out, 0x8000, method));
            files.push_back({name, s.M.Out});
        }
        ExpectExtracted(RunRar("lz_kinds", entries), files, "one entry");
    }
}

// Matches from far back: the first and last distance of every distance
// slot, up to the whole ring (the byte written 1 MiB earlier), and
// distances just below the ring's size once the ring has wrapped.  A new
// match is one longer than coded from 0x2000 back and two from 0x40000; an
// old-distance match one from 0x101, two from 0x2000, three from 0x40000.
// Each match twice: inside a long entry, and as a solid entry of its own
// (the decoder's general steps).
TEST(Rar20Entry, FarDistancesAndTheirBonuses) {
    struct Far {
        int32_t Distance;
        bool OldDistance;  // then a new match at Distance first, then 257
        int Coded, Length;
        size_t From;  // output position before the match, at least
    };
    std::vector<Far> fars = {
        {0x1FFF, false, 4, 4, 0},     {0x2000, false, 4, 5, 0},    {0x3FFFF, false, 4, 5, 0},
        {0x40000, false, 4, 6, 0},    {0x40001, false, 4, 6, 0},   {0x100000, false, 4, 6, 0},
        {0x100, true, 2, 2, 0},       {0x101, true, 2, 3, 0},      {0x1FFF, true, 2, 3, 0},
        {0x2000, true, 2, 4, 0},      {0x3FFFF, true, 2, 4, 0},    {0x40000, true, 2, 5, 0},
        {0x100000, true, 5, 8, 0},
    };
    for (int slot = 0; slot < 48; slot++)
        for (int32_t d : {DistanceBase(slot) + 1, DistanceBase(slot) + (1 << DistanceBits(slot))})
            fars.push_back({d, false, 3, 3 + FarBonus(d), 0});
    std::sort(fars.begin(), fars.end(), [](const Far& a, const Far& b) { return a.Distance < b.Distance; });
    fars.push_back({0xFFFFF, false, 3, 5, 0x100000 + 100});
    fars.push_back({0xFFFF0, true, 3, 6, 0x100000 + 200});

    // Random bytes at the start are the source of the far matches.
    std::mt19937 rng(2);
    Rar20Stream s;
    FlatSet(&s.W);
    s.RandomLiterals(4096, rng);
    // The bytes a match copies differ from those one byte nearer or
    // farther, so a distance off by one shows.
    auto telling = [&](int32_t d, int32_t length) {
        const Bytes& o = s.M.Out;
        size_t from = o.size() - (size_t)d;
        return from >= 1 && o.compare(from, (size_t)length, o, from - 1, (size_t)length) != 0 &&
               o.compare(from, (size_t)length, o, from + 1, (size_t)length) != 0;
    };
    auto far = [&](const Far& f) {
        if (f.OldDistance) {
            s.New(3 + FarBonus(f.Distance), f.Distance);
            s.W.OldMatch(1, f.Coded);
        } else {
            s.W.NewMatch(f.Coded, f.Distance);
        }
        EXPECT_TRUE(telling(f.Distance, f.Length)) << f.Distance;
        s.M.Record(f.Distance, f.Length);
        s.M.Copy(f.Distance, f.Length);
        s.Literal('m');
    };
    for (const Far& f : fars) {
        size_t to = std::max<size_t>(f.From, (size_t)f.Distance + 1 + rng() % 1000);
        if (f.Distance > 4096) s.FillTo(to);
        far(f);
        s.RandomLiterals(280, rng);  // later matches from near by copy these
        s.Cut();
        far(f);
        s.Cut();
    }
    ASSERT_GT(s.M.Out.size(), (size_t)0x100000 + 200);
    ExpectExtracted(RunRar("far", s.Entries, 0x0008), s.Files, "far distances");
}

// The end of an entry: the output ends it as soon as UNP_SIZE bytes are
// out, whatever packed data is left, and its CRC decides; a match running
// past UNP_SIZE, data that ends early or a wrong FILE_CRC is damage, and
// the file is deleted.
TEST(Rar20Entry, TheOutputEndsTheEntry) {
    std::mt19937 rng(3);
    Rar20Stream s;
    FlatSet(&s.W);
    s.RandomLiterals(50, rng);
    s.New(10, 7);
    for (char c : std::string("end")) s.Literal(c);
    const Bytes content = s.M.Out, packed = s.W.Take();
    auto entry = [&](const Bytes& data, size_t size, uint32_t crc) {
        RarEntrySpec e = Compressed("f", data, content.substr(0, size));
        e.Unpacked = (int64_t)size;
        e.FileCrc = crc;
        return e;
    };
    auto crcOf = [&](size_t n) { return Crc32Of(content.substr(0, n)); };
    const size_t n = content.size();
    struct Case {
        const char* What;
        RarEntrySpec E;
        bool Extracted;
    } cases[] = {
        {"exactly the data", entry(packed, n, crcOf(n)), true},
        {"100 zero bytes behind the data", entry(packed + Bytes(100, '\0'), n, crcOf(n)), true},
        {"UNP_SIZE one less, FILE_CRC of those bytes", entry(packed, n - 1, crcOf(n - 1)), true},
        {"UNP_SIZE just after the match", entry(packed, 60, crcOf(60)), true},
        {"FILE_CRC differs", entry(packed, n, crcOf(n) ^ 0x80000000u), false},
        {"UNP_SIZE one more", entry(packed, n + 1, crcOf(n)), false},
        {"a match past UNP_SIZE", entry(packed, 55, crcOf(55)), false},
    };
    for (const Case& c : cases) {
        StubRun r = RunRar("output_end", {c.E, RarStored("last", "x")});
        if (c.Extracted) {
            ExpectExtracted(r, {{"f", content.substr(0, (size_t)c.E.Unpacked)}, {"last", "x"}}, c.What);
        } else {
            EXPECT_EQ((std::vector<std::string>{Damaged, CancelQuestion}), r.Messages) << c.What;
            EXPECT_EQ(std::vector<std::string>{"last"}, r.Files) << c.What;
        }
    }
    // Every cut of the packed data leaves a code or its extra bits short.
    for (size_t cut = 0; cut < packed.size(); cut++) {
        StubRun r = RunRar("cut", {entry(packed.substr(0, cut), n, crcOf(n)), RarStored("last", "x")});
        EXPECT_EQ((std::vector<std::string>{Damaged, CancelQuestion}), r.Messages) << cut;
        EXPECT_EQ(std::vector<std::string>{"last"}, r.Files) << cut;
    }
}

namespace {

// One archive of a case: its entries, the files expected with their
// contents, the main flags and the messages expected (none: every entry
// extracted).
struct ArchiveCase {
    std::string What;
    std::vector<RarEntrySpec> Entries;
    std::vector<std::pair<std::string, Bytes>> Files;
    uint16_t MainFlags;
    std::vector<std::string> Messages;
};

// Runs the case's archive through the stub and checks what it left.
void CheckArchive(const ArchiveCase& c) {
    StubRun r = RunRar("archive", c.Entries, c.MainFlags);
    if (c.Messages.empty()) {
        ExpectExtracted(r, c.Files, c.What);
        return;
    }
    EXPECT_EQ(c.Messages, r.Messages) << c.What;
    std::vector<std::string> names;
    for (const auto& f : c.Files) {
        names.push_back(f.first);
        EXPECT_TRUE(ReadFileBytes(r.Out + "/" + f.first) == f.second) << c.What << ": " << f.first;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.Files) << c.What;
}

// Bits of value 1 up to a whole byte count of the writer's data.
void PadTo(Rar20Writer* w, size_t bytes) {
    while (w->BitPos() < bytes * 8) w->W.Put(1, 1);
}

}  // namespace

// After an entry's output, a table switch code with at least 5 whole bytes
// of packed data left (counted from the end of the last symbol) is followed
// by a table read, and the next entry of the solid stream decodes with
// those tables; with 4 bytes left it is not looked for.  In audio mode the
// switch is 256 of the current channel's table.  An empty entry reads no
// tables at its start, but the look after its (empty) output finds a
// switch and set in its data; an empty entry that starts a fresh stream
// holds the stream's first set.
TEST(Rar20Entry, TablesAfterTheOutput) {
    std::mt19937 rng(4);
    const uint16_t Next = 0x8010;  // solid continuation
    std::vector<ArchiveCase> cases;
    // The first entry's symbols with set A; then the second entry's, whose
    // tables are A or B (with the keep bit, over A's lengths).
    const Lengths mainB = RandomCode(298, 298, rng), distanceB = RandomCode(48, 48, rng),
                  repeatB = RandomCode(28, 28, rng);
    auto second = [&](Rar20Stream& s, std::mt19937& r) {
        size_t from = s.M.Out.size();
        s.RandomLiterals(40, r);
        s.New(20, 35);
        s.Old(1, 5);
        s.Repeat();
        s.RandomLiterals(10, r);
        return s.M.Out.substr(from);
    };
    {
        Rar20Stream s;
        FlatSet(&s.W);
        s.RandomLiterals(30, rng);
        Bytes first = s.M.Out;
        s.W.TableSwitch();
        s.W.LzSet(mainB, distanceB, repeatB, true);
        Bytes p1 = s.W.Take();
        Bytes two = second(s, rng);
        cases.push_back({"a switch and a set behind the output",
                         {Compressed("1", p1, first), Compressed("2", s.W.Take(), two, Next)},
                         {{"1", first}, {"2", two}}, 0x0008, {}});
    }
    // The switch code right behind the last literal with 4 or 5 whole bytes
    // left, or a literal's code there with 5.
    struct Left {
        const char* What;
        size_t Bytes;
        bool Switch;
        bool Read;  // then the set is cut short
    } lefts[] = {{"4 bytes left", 4, true, false},
                 {"5 bytes left", 5, true, true},
                 {"5 bytes, a literal", 5, false, false}};
    for (const Left& l : lefts) {
        Rar20Stream s;
        FlatSet(&s.W);
        s.RandomLiterals(30, rng);
        Bytes first = s.M.Out;
        size_t used = (s.W.BitPos() + 7) / 8;
        if (l.Switch) s.W.TableSwitch();
        else s.W.Literal('q');
        PadTo(&s.W, used + l.Bytes);
        Bytes p1 = s.W.Take();
        Bytes two = second(s, rng);
        ArchiveCase c = {l.What, {Compressed("1", p1, first), Compressed("2", s.W.Take(), two, Next)},
                         {{"1", first}, {"2", two}}, 0x0008, {}};
        if (l.Read) {
            c.Files.clear();
            c.Messages = {Damaged};
        }
        cases.push_back(c);
    }
    {
        // Audio: channel 1's table has 256 as its one-bit code 0, which in
        // channel 0's table begins a literal.
        Lengths c0(257, 8), c1(257, 9);
        c0[255] = c0[256] = 9;
        c1[256] = 1;
        Rar20Stream s;
        FlatSet(&s.W);
        s.RandomLiterals(30, rng);
        s.W.TableSwitch();
        s.W.AudioSet({c0, c1}, false);
        for (int b : {3, 250, 7}) s.Audio(b);
        Bytes first = s.M.Out;
        ASSERT_EQ(1, s.W.Current);
        s.W.AudioSymbol(256);
        s.W.LzSet(mainB, distanceB, repeatB, false);
        Bytes p1 = s.W.Take();
        Bytes two = second(s, rng);
        cases.push_back({"audio: 256 of the current channel",
                         {Compressed("1", p1, first), Compressed("2", s.W.Take(), two, Next)},
                         {{"1", first}, {"2", two}}, 0x0008, {}});
    }
    for (int withSet = 0; withSet < 2; withSet++) {
        Rar20Stream s;
        FlatSet(&s.W);
        s.RandomLiterals(30, rng);
        Bytes first = s.M.Out;
        Bytes p1 = s.W.Take();
        if (withSet) {
            s.W.TableSwitch();
            s.W.LzSet(mainB, distanceB, repeatB, true);
        }
        Bytes p2 = s.W.Take();
        Bytes three = second(s, rng);
        cases.push_back({withSet ? "an empty entry with a switch and a set" : "an empty entry without data",
                         {Compressed("1", p1, first), Compressed("2", p2, "", Next),
                          Compressed("3", s.W.Take(), three, Next)},
                         {{"1", first}, {"2", ""}, {"3", three}}, 0x0008, {}});
    }
    for (uint16_t mainFlags : {0x0008, 0x0000}) {
        // The first entry is empty and holds the stream's first set; the
        // second continues with it in a solid archive and reads its own in
        // another.
        Rar20Stream s;
        FlatSet(&s.W);
        Bytes p1 = s.W.Take();
        if (!mainFlags) FlatSet(&s.W);
        Bytes two = second(s, rng);
        cases.push_back({mainFlags ? "solid: an empty first entry holds the set" : "an empty first entry with a set",
                         {Compressed("1", p1, ""), Compressed("2", s.W.Take(), two, mainFlags ? Next : 0x8000)},
                         {{"1", ""}, {"2", two}}, mainFlags, {}});
    }
    for (const ArchiveCase& c : cases) CheckArchive(c);
}

// An entry continues the solid stream (tables, history, window and its
// position) only when the archive is solid and the entry has 0x0010;
// otherwise it starts at window position 0 with its own set, an empty
// history and the ring's last 64 KiB zeroed (the window is dirty before
// the run, and the first entry writes up to near the ring's end).
TEST(Rar20Entry, ContinuedOrFresh) {
    std::mt19937 rng(6);
    Rar20Stream s1;
    FlatSet(&s1.W);
    s1.RandomLiterals(100, rng);
    s1.FillTo(0x100000 - 150);
    s1.RandomLiterals(100, rng);
    s1.New(3, 7);
    const Bytes one = s1.M.Out, p1 = s1.W.Take();
    ASSERT_EQ((size_t)0x100000 - 47, one.size());
    struct Case {
        uint16_t MainFlags, Flags;
        bool Continues;
    } cases[] = {{0x0008, 0x8010, true}, {0x0008, 0x8000, false}, {0x0000, 0x8010, false}, {0x0000, 0x8000, false}};
    for (const Case& c : cases) {
        Rar20Stream s2;
        size_t from = 0;
        if (c.Continues) {
            s2 = s1;
            from = s2.M.Out.size();
            s2.Old(1, 2);  // entry 1's last distance, 7
        } else {
            FlatSet(&s2.W, true);  // the keep bit over the reset lengths
            s2.Literal('w');
        }
        s2.Literal('x');
        s2.New(4, 60);        // entry 1's bytes, or zeros
        s2.Literal('y');
        s2.Repeat();
        s2.RandomLiterals(100, rng);  // a continued entry crosses the ring's end
        Bytes two = s2.M.Out.substr(from);
        if (!c.Continues) {
            EXPECT_EQ(Bytes("wx\0\0\0\0y\0\0\0\0", 11), two.substr(0, 11));
        }
        StubRun r = RunRar("continued", {Compressed("1", p1, one), Compressed("2", s2.W.Take(), two, c.Flags)},
                          c.MainFlags, [] { memset(Window, 0xEE, sizeof Window); });
        std::string what = std::to_string(c.MainFlags) + "/" + std::to_string(c.Flags);
        ExpectExtracted(r, {{"1", one}, {"2", two}}, what);
        EXPECT_EQ((int32_t)((c.Continues ? one.size() : 0) + two.size()) & 0xFFFFF, Out.ChunkStart) << what;
    }
}

// Audio blocks through the decoder's loop: the channels' own tables in
// turn, across a chunk flush, a new set with fewer channels than the
// current channel number, and back to LZ with matches into the audio
// output; as one entry, and split into two solid entries in the middle of
// the audio (the mode, the channel and the predictors carry over).  The
// predictors end as the model's.
TEST(Rar20Entry, AudioBlocks) {
    for (int run = 0; run < 8; run++) {
#if RAR_AUDIO_LOGGED_SUMS
        // The host's rounds in both of their instruction sets.
        AudioRoundsBaseline = run >= 4;
#endif
        // The first set's channels: the host's rounds take 4 of them in
        // lanes, and a set of 2 after 3 or 4 channels finds their windows
        // at different places.
        const int first = run % 4 < 2 ? 3 : run % 4 == 2 ? 4 : 1;
        const int split = run & 1;
        std::mt19937 rng(8 + run % 4);
        Rar20Stream s;
        auto audio = [&](int n) {
            for (int i = 0; i < n; i++) {
                int e = (int)(rng() % 9) - 4;
                s.Audio(rng() % 16 ? e & 255 : (int)(rng() & 255));
            }
        };
        FlatSet(&s.W);
        s.RandomLiterals(100, rng);
        s.W.TableSwitch();
        s.W.AudioSet(RandomAudioTables(first, rng), false);
        audio(40000);
        if (split) s.Cut();  // the next entry starts with channel 40000 % 3 = 1
        audio(30001);
        ASSERT_EQ(70001 % first, s.W.Current);
        s.W.AudioSymbol(256);
        s.W.AudioSet(RandomAudioTables(2, rng), true);
        ASSERT_EQ(70001 % first < 2 ? 70001 % first : 0, s.W.Current);
        audio(1001);
        s.W.AudioSymbol(256);
        RandomLzSet(&s.W, rng, true);
        s.New(100, 30000);
        s.Old(1, 50);
        s.RandomLiterals(10, rng);
        s.Cut();
        const std::string what = std::to_string(first) + (split ? " channels, two entries" : " channels, one entry") +
                                 (run >= 4 ? ", baseline rounds" : "");
        ExpectExtracted(RunRar("audio", s.Entries, 0x0008), s.Files, what);
        // The loop hands the predictors back exactly as the per-byte
        // predictor leaves them (sums, deltas and weights), at every flush
        // and table switch.
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(0, memcmp(&s.M.Ch[c], &Rar20.Channels[c], sizeof(AudioChannel))) << what << ": channel " << c;
        EXPECT_EQ(s.M.Delta, Rar20.ChannelDelta) << what;
    }
#if RAR_AUDIO_LOGGED_SUMS
    AudioRoundsBaseline = false;
#endif
}

namespace {

// A random solid stream: LZ symbols of every kind, table switches to new
// LZ sets (keep bit either way) and to audio sets of 1 to 4 channels,
// split into entries at random points, some of them empty, with a switch
// either at the end of an entry (read by the look after its output) or at
// the start of the next.
Rar20Stream RandomStream(uint32_t seed, size_t total, int pieces) {
    std::mt19937 rng(seed);
    Rar20Stream s;
    RandomLzSet(&s.W, rng, rng() % 2);
    bool audio = false;
    auto nextSplit = [&] { return s.M.Out.size() + 1 + rng() % (2 * total / (size_t)pieces); };
    size_t split = nextSplit();
    auto newSet = [&] {
        if (rng() % 3 == 0) {
            s.W.AudioSet(RandomAudioTables(1 + (int)(rng() % 4), rng), rng() % 2);
            audio = true;
        } else {
            RandomLzSet(&s.W, rng, rng() % 2);
            audio = false;
        }
    };
    auto switchTables = [&] {
        if (audio) s.W.AudioSymbol(256);
        else s.W.TableSwitch();
        newSet();
    };
    auto cut = [&] { s.Cut((uint8_t)('1' + rng() % 5)); };
    while (s.M.Out.size() < total) {
        if (s.M.Out.size() >= split) {
            if (rng() % 3 == 0) switchTables();
            cut();
            while (rng() % 4 == 0) {
                if (rng() % 2) switchTables();
                cut();
            }
            split = nextSplit();
        }
        uint32_t op = rng() % 1000;
        size_t pos = s.M.Out.size();
        if (audio) {
            if (op < 2) {
                switchTables();
            } else {
                int e = (int)(rng() % 11) - 5;
                s.Audio(rng() % 8 ? e & 255 : (int)(rng() & 255));
            }
            continue;
        }
        int32_t reach = (int32_t)std::min<size_t>(pos, 0x100000);
        if (op < 5 || pos == 0) {
            if (pos == 0) s.Literal((int)(rng() & 255));
            else switchTables();
        } else if (op < 400) {
            s.Literal((int)(rng() % 8 ? rng() % 64 + 32 : rng() & 255));
        } else if (op < 600) {
            int32_t d;
            uint32_t how = rng() % 10;
            if (how < 5) d = 1 + (int32_t)(rng() % (uint32_t)std::min(reach, 300));
            else if (how < 9) d = 1 + (int32_t)(rng() % (uint32_t)(1u << (rng() % 21))) % reach;
            else d = rng() % 2 ? reach : std::max(1, reach - (int32_t)(rng() % 16));
            int coded = 3 + (int)(rng() % 4 ? rng() % 20 : rng() % 256);
            s.New(coded + FarBonus(d), d);
        } else if (op < 750) {
            std::vector<int> ks;
            for (int k = 1; k <= 4; k++)
                if (s.M.OldDistance(k) > 0) ks.push_back(k);
            if (ks.empty()) continue;
            int k = ks[rng() % ks.size()];
            int coded = 2 + (int)(rng() % 4 ? rng() % 20 : rng() % 256);
            s.Old(k, coded + OldBonus(s.M.OldDistance(k)));
        } else if (op < 850) {
            if (s.M.LastLength > 0) s.Repeat();
        } else {
            s.Short(1 + (int32_t)(rng() % (uint32_t)std::min(reach, 256)));
        }
    }
    cut();
    return s;
}

}  // namespace

// Random solid streams, from a few kilobytes to more than the ring, with
// random codes of up to 15 bits: every entry as the stream says.
TEST(Rar20Entry, RandomSolidStreams) {
    struct Case {
        uint32_t Seed;
        size_t Size;
        int Pieces;
    } cases[] = {{1, 3000, 3}, {2, 20000, 8}, {3, 200000, 6}, {4, 1300000, 5}};
    for (const Case& c : cases) {
        Rar20Stream r = RandomStream(c.Seed, c.Size, c.Pieces);
        ExpectExtracted(RunRar("random", r.Entries, 0x0008), r.Files, "seed " + std::to_string(c.Seed));
    }
}

// A real solid archive of RAR 2.03 whose first file is empty: that entry's
// data is the stream's first table set, which the next entries decode
// with.
TEST(Rar20Entry, RealSolidArchiveWithAnEmptyFirstFile) {
    const Bytes archive = TestData("rar/dosrar203/SOLIDE5.RAR");
    ASSERT_FALSE(archive.empty());
    // The first file block follows the marker and the main header: PACK_SIZE
    // 13, UNP_SIZE 0.
    auto le32 = [&](size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--) v = v << 8 | (uint8_t)archive[at + (size_t)i];
        return v;
    };
    ASSERT_EQ(0x74, archive[20 + 2]);
    ASSERT_EQ(13u, le32(20 + 7));
    ASSERT_EQ(0u, le32(20 + 11));
    HostReset();
    Host.Format = &RarFormat;
    StubRun r = RunStubIn("solide5", archive);
    std::vector<std::pair<std::string, Bytes>> files;
    for (const char* n : {"EMPTY.TXT", "TEXT.TXT", "TINY.TXT", "BINARY.BIN"})
        files.push_back({n, TestData(std::string("rar/dosrar203/src/") + n)});
    ExpectExtracted(r, files, "SOLIDE5.RAR");
}
