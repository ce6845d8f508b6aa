// Canonical Huffman decoding tables (see huff_table.h for the layout).
#include "lha/huff_table.h"

#include "shell/abort.h"

HuffTable HuffPool[HuffPoolSize];
int32_t HuffPoolUsed;

enum { MaxCodeBits = 16, MaxSymbols = 510 };

// The leaf of symbol (below 512) consuming bits.
static HuffTable HuffLeaf(uint32_t symbol, int32_t bits) {
    return (symbol & 0xFF) << 8 | (symbol < 256 ? HuffLiteralBit : 0) | (uint32_t)bits;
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
    int32_t counts[MaxCodeBits + 1] = {};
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
    // Alongside, the first canonical code of each length: codes count up
    // within a length and shift left at each longer one.
    int32_t room = 1;
    uint32_t next[MaxCodeBits + 1];
    uint32_t code = 0;
    for (int32_t k = 1; k <= MaxCodeBits; k++) {
        room = room * 2 - counts[k];
        if (room < 0) RaiseAbort(AbortDamaged);
        next[k] = code;
        code = (code + (uint32_t)counts[k]) << 1;
    }
    if (room > 0 && longest != 1) RaiseAbort(AbortDamaged);

    // The sub-tables first, in the order of their root slots.  The codes
    // longer than root take the root slots after the shorter codes, in
    // canonical order: each slot gets a sub-table as wide as the smallest
    // that the codes still to come (shortest first) fill completely, so
    // every code under its prefix fits into it, and then those codes are
    // taken off counts[].  A slot's link carries the sub-table's position
    // and width to the symbols' pass below.
    int32_t rootPos = TakeEntries(1 << root);
    int32_t len = root + 1;
    uint32_t slots = longest > root ? 1u << root : 0;  // none for a lone one-bit code
    for (uint32_t prefix = next[root] + (uint32_t)counts[root]; prefix < slots; prefix++) {
        while (counts[len] == 0) len++;
        int32_t width = len - root;
        int32_t left = 1 << width;
        while (root + width < longest) {
            left -= counts[root + width];
            if (left <= 0) break;
            width++;
            left <<= 1;
        }
        int32_t subPos = TakeEntries(1 << width);
        HuffPool[rootPos + prefix] =
            HuffLinkBit | (uint32_t)subPos << 16 | (uint32_t)width << 8 | (uint32_t)root;
        for (left = 1 << width; left > 0; len++) {
            int32_t take = left >> (root + width - len);
            if (take > counts[len]) take = counts[len];
            counts[len] -= take;
            left -= take << (root + width - len);
        }
        len--;
    }

    // The symbols in their own order, each with the next code of its
    // length: a code of up to root bits fills every root slot it
    // prefixes, a longer one the slots of its sub-table that its bits
    // after the root's prefix.
    for (int32_t sym = 0; sym < count; sym++) {
        len = lengths[sym];
        if (len == 0) continue;
        code = next[len]++;
        int32_t table = rootPos, width = root, bits = len;
        if (len > root) {
            bits = len - root;
            HuffTable link = HuffPool[rootPos + (code >> bits)];
            table = (int32_t)HuffLinkPos(link);
            width = HuffLinkWidth(link);
            code &= (1u << bits) - 1;
        }
        FillSlots(table, width, code, bits, HuffLeaf((uint32_t)sym, bits));
    }

    // A lone one-bit code got code 0; code 1 has no symbol.
    if (room > 0) HuffPool[rootPos + 1] = HuffFiller;
    return rootPos;
}

// Two equal entries, as for the empty list above.  Out of line: the block
// header's reader would otherwise hold a copy of it besides the one here.
__attribute__((noinline)) int32_t MakeSingleHuffTable(uint32_t symbol) {
    int32_t pos = TakeEntries(2);
    HuffPool[pos] = HuffPool[pos + 1] = HuffLeaf(symbol, 0);
    return pos;
}
