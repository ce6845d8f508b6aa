// Canonical-code decoding tables (see rar_decode_table.h).
#include "rar/rar_decode_table.h"

#include "shell/abort.h"

void BuildDecodeTable(const uint8_t* lengths, int32_t count, RarDecodeTable* t) {
    int32_t n[16];
    for (int l = 0; l < 16; l++) n[l] = 0;
    for (int32_t i = 0; i < count; i++) n[lengths[i] & 15]++;
    n[0] = 0;
    t->Limit[0] = 0;
    t->Position[0] = 0;
    int32_t v = 0;
    int32_t next[16];
    next[0] = 0;
    for (int l = 1; l < 16; l++) {
        v = 2 * (v + n[l]);
        int32_t limit = v << (15 - l);
        t->Limit[l] = limit > 65535 ? 65535 : limit;
        t->Position[l] = t->Position[l - 1] + n[l - 1];
        next[l] = t->Position[l];
    }
    t->Count = 0;
    for (int32_t i = 0; i < count; i++) {
        int l = lengths[i] & 15;
        if (l) {
            t->Symbols[next[l]++] = i;
            t->Count++;
        }
    }

    // The lookup.  For a length l up to RarFastBits the prefixes whose
    // smallest input the scan ends at l run from Limit[l - 1] to Limit[l]
    // (in units of 2^(16 - RarFastBits); 65535 rounds up to the end), and
    // every code of length l covers 2^(RarFastBits - l) of them in turn.
    const int shift = 16 - RarFastBits;
    uint32_t p = 0;
    for (int l = 1; l <= RarFastBits; l++) {
        uint32_t end = ((uint32_t)t->Limit[l] + (1u << shift) - 1) >> shift;
        if (end > (1u << RarFastBits)) end = 1u << RarFastBits;
        uint32_t run = 1u << (RarFastBits - l);
        for (int32_t index = t->Position[l]; p < end; index++) {
            uint32_t e = index < t->Count ? (uint32_t)t->Symbols[index] << 5 | (uint32_t)l : 0;
            uint32_t n = end - p < run ? end - p : run;
            for (uint32_t r = 0; r < n; r++) t->Fast[p + r] = e;
            p += n;
        }
    }
    while (p < (1u << RarFastBits)) t->Fast[p++] = 0;
}

// The limit scan over the 16-bit value b; the length, or 0 past every
// limit.
static inline int ScanLength(const RarDecodeTable* t, int32_t b) {
    int l = 1;
    while (l < 16 && b >= t->Limit[l]) l++;
    return l < 16 ? l : 0;
}

static inline int32_t SymbolIndex(const RarDecodeTable* t, int l, int32_t b) {
    return t->Position[l] + ((b - t->Limit[l - 1]) >> (16 - l));
}

int32_t TryDecodeSymbol(const RarDecodeTable* t) {
    int32_t b = (int32_t)(PeekBits(15) << 1);
    int l = ScanLength(t, b);
    if (!l) return -1;
    int32_t index = SymbolIndex(t, l, b);
    if (index >= t->Count) return -1;
    SkipBits(l);
    return t->Symbols[index];
}

int32_t DecodeSymbol(const RarDecodeTable* t) {
    int32_t s = TryDecodeSymbol(t);
    if (s < 0) RaiseAbort(AbortDamaged);
    return s;
}

int32_t CursorDecodeSlow(BitCursor* bc, const RarDecodeTable* t) {
    if (bc->Count < 15 && !CursorFill(bc, 15)) {
        // Near the end of the block or of the data: the bit reader's own
        // path, with its zero fill past the end.
        SaveCursor(bc);
        int32_t s = DecodeSymbol(t);
        LoadCursor(bc);
        return s;
    }
    int32_t b = (int32_t)(CursorPeek(bc, 15) << 1);
    int l = ScanLength(t, b);
    if (!l) RaiseAbort(AbortDamaged);
    int32_t index = SymbolIndex(t, l, b);
    if (index >= t->Count) RaiseAbort(AbortDamaged);
    CursorSkip(bc, l);
    return t->Symbols[index];
}
