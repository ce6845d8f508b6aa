// Canonical Huffman decoding tables (see huff_table.h for the layout).
#include "lha/huff_table.h"

#include "shell/abort.h"

HuffTable HuffPool[HuffPoolSize];
int32_t HuffPoolUsed;

enum { MaxCodeBits = 16, MaxSymbols = 510 };

// The leaf of symbol (below 512) consuming bits.
static HuffTable HuffLeaf(uint32_t symbol, int32_t bits) {
    return (symbol & 0xFF) << 8 | (symbol < 256 ? HuffLowBit : 0) | (uint32_t)bits;
}

// Hands out n pool entries; a table that would not fit is treated as damage.
static int32_t TakeEntries(int32_t n) {
    if (n > HuffPoolSize - HuffPoolUsed) RaiseAbort(AbortDamaged);
    int32_t pos = HuffPoolUsed;
    HuffPoolUsed += n;
    return pos;
}

// Stores entry into the 2^(width - bits) slots of the width-bit table at
// table whose index begins with the bits-bit code.
static void FillSlots(int32_t table, int32_t width, uint32_t code, int32_t bits,
                      HuffTable entry) {
    HuffTable* slot = HuffPool + table + (code << (width - bits));
    HuffTable* end = slot + (1 << (width - bits));
    do *slot++ = entry;
    while (slot != end);
}

int32_t BuildHuffTable(const int32_t* lengths, int32_t count, int32_t* rootBits) {
    int32_t counts[MaxCodeBits + 1];
    for (int32_t k = 0; k <= MaxCodeBits; k++) counts[k] = 0;
    if (count < 0 || count > MaxSymbols) RaiseAbort(AbortDamaged);
    for (int32_t i = 0; i < count; i++) {
        if ((uint32_t)lengths[i] > MaxCodeBits) RaiseAbort(AbortDamaged);
        counts[lengths[i]]++;
    }

    // No codes at all: a table that yields symbol 0 and consumes nothing.
    // Like a single-symbol table it has width 0 but two equal entries, so
    // that a lookup may also index it with one bit (HuffLookupShift).
    if (counts[0] == count) {
        *rootBits = 0;
        return MakeSingleHuffTable(0);
    }

    int32_t shortest = 1;
    while (counts[shortest] == 0) shortest++;
    int32_t longest = MaxCodeBits;
    while (counts[longest] == 0) longest--;
    int32_t root = *rootBits;
    if (root < shortest) root = shortest;
    if (root > longest) root = longest;
    *rootBits = root;

    // Kraft check: room is the number of unused codes of each length.  Only a
    // lone one-bit code may leave room; its unused partner becomes a filler.
    int32_t room = 1;
    for (int32_t k = 1; k <= MaxCodeBits; k++) {
        room = room * 2 - counts[k];
        if (room < 0) RaiseAbort(AbortDamaged);
    }
    if (room > 0 && longest != 1) RaiseAbort(AbortDamaged);

    // Symbols in canonical order: by length, then by symbol number; those
    // without a code after them all, so that every symbol takes a place.
    int16_t sorted[MaxSymbols];
    int32_t next[MaxCodeBits + 1];
    int32_t used = count - counts[0];
    next[0] = used;
    next[1] = 0;
    for (int32_t k = 1; k < MaxCodeBits; k++) next[k + 1] = next[k] + counts[k];
    for (int32_t i = 0; i < count; i++) sorted[next[lengths[i]]++] = (int16_t)i;

    // Walk the codes in canonical order.  A code of up to root bits fills
    // every root slot it prefixes.  Longer codes go to a sub-table hung from
    // the root slot of their first root bits; a new sub-table opens when that
    // prefix changes.  Its width is the smallest that the codes still to come
    // (which take the sub-table's index range in order, shortest first)
    // fill completely, so every code under the prefix fits into it.
    // counts[] is turned into the number of codes of each length still to
    // place.
    int32_t rootPos = TakeEntries(1 << root);
    uint32_t code = ~0u;  // so that the first code is 0
    int32_t prevLen = lengths[sorted[0]];
    int32_t subPrefix = -1, subPos = 0, subBits = 0;
    for (int32_t n = 0; n < used; n++) {
        int32_t sym = sorted[n];
        int32_t len = lengths[sym];
        code = (code + 1) << (len - prevLen);
        prevLen = len;
        HuffTable leaf = HuffLeaf((uint32_t)sym, 0);
        if (len <= root) {
            FillSlots(rootPos, root, code, len, leaf | (uint32_t)len);
        } else {
            int32_t prefix = (int32_t)(code >> (len - root));
            if (prefix != subPrefix) {
                int32_t width = len - root;
                int32_t left = 1 << width;
                while (root + width < longest) {
                    left -= counts[root + width];
                    if (left <= 0) break;
                    width++;
                    left <<= 1;
                }
                subPos = TakeEntries(1 << width);
                subBits = width;
                subPrefix = prefix;
                HuffPool[rootPos + prefix] =
                    HuffLinkBit | (uint32_t)subPos << 16 | (uint32_t)width << 8 | (uint32_t)root;
            }
            int32_t rest = len - root;
            FillSlots(subPos, subBits, code & ((1u << rest) - 1), rest, leaf | (uint32_t)rest);
        }
        counts[len]--;
    }

    // A lone one-bit code got code 0; code 1 has no symbol.
    if (room > 0) HuffPool[rootPos + 1] = HuffFiller;
    return rootPos;
}

// Two equal entries, as for the empty list above.
int32_t MakeSingleHuffTable(uint32_t symbol) {
    int32_t pos = TakeEntries(2);
    HuffPool[pos] = HuffPool[pos + 1] = HuffLeaf(symbol, 0);
    return pos;
}
