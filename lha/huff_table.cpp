// Canonical Huffman decoding tables (see huff_table.h for the layout).
#include "lha/huff_table.h"

#include "shell/abort.h"

HuffTable HuffPool[HuffPoolSize];
int32_t HuffPoolUsed;

enum { MaxCodeBits = 16, MaxSymbols = 510 };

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
    int32_t first = (int32_t)(code << (width - bits));
    int32_t n = 1 << (width - bits);
    for (int32_t i = 0; i < n; i++) HuffPool[table + first + i] = entry;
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
        int32_t pos = TakeEntries(2);
        for (int32_t i = 0; i < 2; i++) {
            HuffPool[pos + i].Value = 0;
            HuffPool[pos + i].Bits = 0;
            HuffPool[pos + i].Extra = 16;  // symbol 0 is below 256
        }
        *rootBits = 0;
        return pos;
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

    // Symbols in canonical order: by length, then by symbol number.
    int16_t sorted[MaxSymbols];
    int32_t next[MaxCodeBits + 1];
    next[1] = 0;
    for (int32_t k = 1; k < MaxCodeBits; k++) next[k + 1] = next[k] + counts[k];
    for (int32_t i = 0; i < count; i++)
        if (lengths[i]) sorted[next[lengths[i]]++] = (int16_t)i;
    int32_t used = count - counts[0];

    // Walk the codes in canonical order.  A code of up to root bits fills
    // every root slot it prefixes.  Longer codes go to a sub-table hung from
    // the root slot of their first root bits; a new sub-table opens when that
    // prefix changes.  Its width is the smallest that the codes still to come
    // (which take the sub-table's index range in order, shortest first)
    // fill completely, so every code under the prefix fits into it.
    // counts[] is turned into the number of codes of each length still to
    // place.
    int32_t rootPos = TakeEntries(1 << root);
    uint32_t code = 0;
    int32_t prevLen = 0;
    int32_t subPrefix = -1, subPos = 0, subBits = 0;
    for (int32_t n = 0; n < used; n++) {
        int32_t sym = sorted[n];
        int32_t len = lengths[sym];
        code = n == 0 ? 0 : (code + 1) << (len - prevLen);
        prevLen = len;
        HuffTable leaf;
        leaf.Value = (uint16_t)sym;
        leaf.Extra = sym < 256 ? 16 : 15;
        if (len <= root) {
            leaf.Bits = (uint8_t)len;
            FillSlots(rootPos, root, code, len, leaf);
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
                HuffTable link;
                link.Value = (uint16_t)subPos;
                link.Bits = (uint8_t)root;
                link.Extra = (uint8_t)(16 + width);
                HuffPool[rootPos + prefix] = link;
            }
            int32_t rest = len - root;
            leaf.Bits = (uint8_t)rest;
            FillSlots(subPos, subBits, code & ((1u << rest) - 1), rest, leaf);
        }
        counts[len]--;
    }

    // A lone one-bit code got code 0; code 1 has no symbol.
    if (room > 0) {
        HuffPool[rootPos + 1].Value = 0;
        HuffPool[rootPos + 1].Bits = 0;
        HuffPool[rootPos + 1].Extra = HuffFiller;
    }
    return rootPos;
}

// Two equal entries, as for the empty list above.
int32_t MakeSingleHuffTable(uint32_t symbol) {
    int32_t pos = TakeEntries(2);
    for (int32_t i = 0; i < 2; i++) {
        HuffPool[pos + i].Value = (uint16_t)symbol;
        HuffPool[pos + i].Bits = 0;
        HuffPool[pos + i].Extra = symbol < 256 ? 16 : 15;
    }
    return pos;
}
