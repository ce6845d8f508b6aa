/*
 * Turns the symbols of one block into the bits of an -lh5-/-lh6- block, or works out how many bits
 * that would take. Counting comes first: CountSymbols fills a BlockCounts, and both BlockBits and
 * WriteBlock derive everything else from it through MakeLists. BlockBits only sums sizes, while
 * WriteBlock puts out the header, the length lists and then the symbols. The two paths choose
 * their list forms by the same tests, so a change to the format on one side has to be made on the
 * other or the sizes stop matching.
 */
#include "lzhwriter/block_coder.h"

#include <string.h>

#include "lzhwriter/huffman_lengths.h"

// The alphabet follows from the dictionary: Back reaches 8,191, which is 13 bits long, so position
// symbols run from 0 to 13, 14 in all. With 32,768 they run from 0 to 15, and a list count of 16
// no longer fits in 4 bits.
static const LzhMethod Lh5 = {14, 4, 8192};
static const LzhMethod Lh6 = {16, 5, 32768};

const LzhMethod* LzhMethodFor(int method) { return method == 5 ? &Lh5 : method == 6 ? &Lh6 : 0; }

void ClearCounts(BlockCounts* counts) { memset(counts, 0, sizeof *counts); }

void CountSymbols(BlockCounts* counts, const LzhSymbol* symbols, int n) {
    for (int i = 0; i < n; i++) {
        counts->Main[symbols[i].Code]++;
        // Literals carry Back 0 but send no position, so counting them here would inflate position
        // symbol 0 and distort the code.
        if (symbols[i].Code >= 256) counts->Position[PositionSymbol(symbols[i].Back)]++;
    }
}

void MakeBlockCode(const BlockCounts& counts, const LzhMethod& method, BlockCode* code) {
    code->MainUsed = HuffmanLengths(counts.Main, LzhMainSymbols, LzhMaxCodeBits, code->Main);
    // The call below is given only 14 symbols for -lh5-. Clearing all 16 entries first leaves the
    // last two at zero for callers that read or copy the whole array.
    memset(code->Position, 0, sizeof code->Position);
    code->PositionUsed = HuffmanLengths(counts.Position, method.PositionSymbols, LzhMaxCodeBits, code->Position);
}

// The main-code length list as pre-code items: a length L as item L + 2,
// zero runs as item 0 (one), 1 (3 to 18, 4 extra bits) or 2 (20 and more,
// 9 extra bits); a run of 19 is 0 then 1 with 18.  Trailing zeros are cut.
struct PreItems {
    int Count;             // main lengths sent
    int N;                 // items
    // One entry per main symbol is enough, since each item stands for at least one length.
    uint8_t Item[LzhMainSymbols];
    uint16_t Extra[LzhMainSymbols];
};

// Walks the trimmed list once, turning each non-zero length into one item and each zero run into
// as few steps as the item ranges allow.
static void MakePreItems(const uint8_t* lengths, PreItems* items) {
    int n = LzhMainSymbols;
    while (n > 0 && lengths[n - 1] == 0) n--;
    items->Count = n;
    items->N = 0;
    for (int i = 0; i < n;) {
        if (lengths[i]) {
            items->Item[items->N] = (uint8_t)(lengths[i] + 2);
            items->Extra[items->N++] = 0;
            i++;
            continue;
        }
        int run = 1;
        while (i + run < n && lengths[i + run] == 0) run++;
        i += run;
        while (run > 0) {
            // Item 1 starts at 3, so a run of 2 goes out as two items 0.
            if (run <= 2) {
                items->Item[items->N] = 0;
                items->Extra[items->N++] = 0;
                run--;
            } else if (run == 19) {
                // 19 lies in the gap between the top of item 1 and the bottom of item 2. After
                // this single zero, the next turn sends the other 18 as item 1 with extra 15.
                items->Item[items->N] = 0;
                items->Extra[items->N++] = 0;
                run--;
            } else if (run <= 18) {
                items->Item[items->N] = 1;
                items->Extra[items->N++] = (uint16_t)(run - 3);
                run = 0;
            } else {
                // 531 is 20 + 511, the most that 9 extra bits can express; a run of 100 becomes
                // item 2 with extra 80.
                int take = run > 531 ? 531 : run;
                items->Item[items->N] = 2;
                items->Extra[items->N++] = (uint16_t)(take - 20);
                run -= take;
            }
        }
    }
}

static const int PreExtraBits[3] = {0, 4, 9};

// Bits of a directly coded length list (3 bits, or 7 then unary).
static int ShortListBits(const uint8_t* lengths, int n, bool zeroRun) {
    int bits = 0;
    for (int i = 0; i < n; i++) {
        bits += lengths[i] < 7 ? 3 : 3 + lengths[i] - 6;
        if (zeroRun && i == 2) {
            bits += 2;
            int z = 0;
            while (z < 3 && i + 1 + z < n && lengths[i + 1 + z] == 0) z++;
            i += z;
        }
    }
    return bits;
}

// Cuts only the zeros at the end; 3 0 2 0 0 gives 3, the inner zero staying in the list.
static int TrimmedCount(const uint8_t* lengths, int n) {
    while (n > 0 && lengths[n - 1] == 0) n--;
    return n;
}

static void PutShortList(BitOutput* out, const uint8_t* lengths, int n, int countBits, bool zeroRun) {
    PutBits(out, (uint32_t)n, countBits);
    for (int i = 0; i < n; i++) {
        int len = lengths[i];
        if (len < 7) {
            PutBits(out, (uint32_t)len, 3);
        } else {
            // 7, then one 1 bit per length above 7 and a closing 0.
            PutBits(out, 7, 3);
            // A length of 9 sends 110 in 3 bits; a length of 7 sends just the closing 0.
            PutBits(out, ((1u << (len - 7)) - 1) << 1, len - 6);
        }
        // The 2-bit count follows the third length even when no zeros come after it, and the zeros
        // it covers are skipped.
        if (zeroRun && i == 2) {
            int z = 0;
            while (z < 3 && i + 1 + z < n && lengths[i + 1 + z] == 0) z++;
            PutBits(out, (uint32_t)z, 2);
            i += z;
        }
    }
}

// Everything about the lists of a block, for sizing and writing.
struct BlockLists {
    BlockCode Code;
    PreItems Items;
    uint32_t PreFreq[LzhPreSymbols];
    uint8_t PreLengths[LzhPreSymbols];
    int PreUsed;
};

// Items and PreLengths are filled only when the main code has more than one symbol, so check
// MainUsed before reading them.
static void MakeLists(const BlockCounts& counts, const LzhMethod& method, BlockLists* l) {
    MakeBlockCode(counts, method, &l->Code);
    memset(l->PreFreq, 0, sizeof l->PreFreq);
    l->PreUsed = 0;
    if (l->Code.MainUsed > 1) {
        MakePreItems(l->Code.Main, &l->Items);
        // Lengths of at most 16 give items up to 18, which just fits the pre-code's 19 symbols.
        for (int i = 0; i < l->Items.N; i++) l->PreFreq[l->Items.Item[i]]++;
        l->PreUsed = HuffmanLengths(l->PreFreq, LzhPreSymbols, LzhMaxCodeBits, l->PreLengths);
    }
}

// Counts the 16-bit symbol count and the lists, but none of the coded symbols.
static uint64_t ListBits(const BlockLists& l, const LzhMethod& method) {
    uint64_t bits = 16;
    if (l.Code.MainUsed <= 1) {
        bits += 5 + 5 + 9 + 9;
    } else {
        if (l.PreUsed <= 1) bits += 5 + 5;
        else bits += 5 + (uint64_t)ShortListBits(l.PreLengths, TrimmedCount(l.PreLengths, LzhPreSymbols), true);
        bits += 9;
        for (int i = 0; i < l.Items.N; i++) {
            int item = l.Items.Item[i];
            bits += (l.PreUsed > 1 ? l.PreLengths[item] : 0) + (item < 3 ? PreExtraBits[item] : 0);
        }
    }
    if (l.Code.PositionUsed <= 1) bits += 2 * method.PositionCountBits;
    else bits += method.PositionCountBits + (uint64_t)ShortListBits(l.Code.Position, TrimmedCount(l.Code.Position, method.PositionSymbols), false);
    return bits;
}

// Needs no symbols, only their counts, so a merge of two blocks can be priced by adding their
// counts.
uint64_t BlockBits(const BlockCounts& counts, const LzhMethod& method) {
    BlockLists l;
    MakeLists(counts, method, &l);
    uint64_t bits = ListBits(l, method);
    if (l.Code.MainUsed > 1)
        for (int s = 0; s < LzhMainSymbols; s++) bits += (uint64_t)counts.Main[s] * l.Code.Main[s];
    for (int s = 0; s < method.PositionSymbols; s++)
        bits += (uint64_t)counts.Position[s] * ((l.Code.PositionUsed > 1 ? l.Code.Position[s] : 0) + PositionExtraBits(s));
    return bits;
}

// The index of the only used symbol of a list.
static int OnlySymbol(const uint32_t* freq, int count) {
    for (int s = 0; s < count; s++)
        if (freq[s]) return s;
    return 0;
}

void WriteBlock(BitOutput* out, const LzhSymbol* symbols, int n, const BlockCounts& counts, const LzhMethod& method) {
    // Each thread has its own copy, and MakeLists refills what is read on every call.
    static thread_local BlockLists l;
    MakeLists(counts, method, &l);
    PutBits(out, (uint32_t)n, 16);
    uint16_t mainCodes[LzhMainSymbols];
    uint8_t mainBits[LzhMainSymbols];
    if (l.Code.MainUsed <= 1) {
        // A single main symbol: both the pre-code and the main code are
        // announced as one symbol and its codes take no bits.
        PutBits(out, 0, 5);
        PutBits(out, 0, 5);
        PutBits(out, 0, 9);
        PutBits(out, (uint32_t)OnlySymbol(counts.Main, LzhMainSymbols), 9);
        // Zero widths let the symbol loop below run unchanged, since PutBits with a count of 0
        // adds nothing.
        memset(mainBits, 0, sizeof mainBits);
        memset(mainCodes, 0, sizeof mainCodes);
    } else {
        uint16_t preCodes[LzhPreSymbols];
        uint8_t preBits[LzhPreSymbols];
        // Possible even with several main symbols: if only symbols 0 and 1 are used, both lengths
        // are 1, each item is 3, and the items cost no bits.
        if (l.PreUsed <= 1) {
            PutBits(out, 0, 5);
            PutBits(out, (uint32_t)OnlySymbol(l.PreFreq, LzhPreSymbols), 5);
            memset(preBits, 0, sizeof preBits);
            memset(preCodes, 0, sizeof preCodes);
        } else {
            PutShortList(out, l.PreLengths, TrimmedCount(l.PreLengths, LzhPreSymbols), 5, true);
            CanonicalCodes(l.PreLengths, LzhPreSymbols, preCodes);
            memcpy(preBits, l.PreLengths, sizeof preBits);
        }
        // This is the number of lengths, not of items, because one item can stand for a whole run.
        PutBits(out, (uint32_t)l.Items.Count, 9);
        for (int i = 0; i < l.Items.N; i++) {
            int item = l.Items.Item[i];
            PutBits(out, preCodes[item], preBits[item]);
            if (item < 3) PutBits(out, l.Items.Extra[i], PreExtraBits[item]);
        }
        CanonicalCodes(l.Code.Main, LzhMainSymbols, mainCodes);
        memcpy(mainBits, l.Code.Main, sizeof mainBits);
    }
    uint16_t posCodes[LzhPositionMax];
    uint8_t posBits[LzhPositionMax];
    if (l.Code.PositionUsed <= 1) {
        PutBits(out, 0, method.PositionCountBits);
        PutBits(out, (uint32_t)OnlySymbol(counts.Position, method.PositionSymbols), method.PositionCountBits);
        memset(posBits, 0, sizeof posBits);
        memset(posCodes, 0, sizeof posCodes);
    } else {
        PutShortList(out, l.Code.Position, TrimmedCount(l.Code.Position, method.PositionSymbols), method.PositionCountBits, false);
        CanonicalCodes(l.Code.Position, method.PositionSymbols, posCodes);
        memcpy(posBits, l.Code.Position, sizeof posBits);
    }
    // The symbols: a match's length symbol, its position symbol, then the
    // position's low bits below its leading 1.
    for (int i = 0; i < n; i++) {
        int c = symbols[i].Code;
        if (c < 256) {
            PutBits(out, mainCodes[c], mainBits[c]);
            continue;
        }
        uint32_t back = symbols[i].Back;
        int p = PositionSymbol(back);
        int extra = PositionExtraBits(p);
        // At most 16 + 16 + 14 bits: in two steps to stay within 32.
        PutBits(out, mainCodes[c], mainBits[c]);
        // Back 1000 has position symbol 10 and 9 extra bits, holding 1000 - 512 = 488. Back 0 and
        // 1 are told apart by their symbols alone and have no extra bits.
        PutBits(out, (uint32_t)posCodes[p] << extra | (back & ((1u << extra) - 1)), posBits[p] + extra);
    }
}
