// Canonical Huffman decoding tables for the -lh4- to -lh6- decoder.
#ifndef LHA_HUFF_TABLE_H
#define LHA_HUFF_TABLE_H

#include <stdint.h>

struct HuffTable {
    int16_t Extra;   // <= 16: leaf (16 symbol < 256, 15 symbol >= 256, 0 empty list); 17..32: link
    uint16_t Bits;   // leaf: code bits to skip; link: index bits of this level
    uint32_t Value;  // leaf: symbol; link: pool position of the sub-table
};

enum { HuffPoolSize = 4000 };
extern HuffTable HuffPool[HuffPoolSize];
extern int32_t HuffPoolUsed;

// Builds a table from count code lengths (0..16); rootBits in: desired root
// width, out: width used.  Returns the root's pool position; raises
// AbortDamaged for an over-subscribed, incomplete or oversized list.
int32_t BuildHuffTable(const int32_t* lengths, int32_t count, int32_t* rootBits);
// A root-width-0 table that always yields symbol.
int32_t MakeSingleHuffTable(uint32_t symbol);
// Decodes one symbol.
uint32_t DecodeHuff(int32_t root, int32_t rootBits);

#endif
