// Length-limited Huffman code lengths and the canonical codes the -lh5-
// family reads.
#ifndef LZH_HUFFMAN_LENGTHS_H
#define LZH_HUFFMAN_LENGTHS_H

#include <stdint.h>

enum { LzhMaxCodeBits = 16, LzhMaxAlphabet = 510 };

// Fills lengths[0..count) (count at most LzhMaxAlphabet) with the code
// lengths of an optimal prefix code for freq, no code longer than limit
// bits (limit 1 to 16, and 2^limit at least the number of used symbols).
// Symbols of frequency 0 get length 0.  With two or more used symbols the
// code is complete (the Kraft sum is exactly 1); with one used symbol it
// gets length 1 and with none all lengths are 0 (the caller sends those
// cases as a single symbol).  Returns the number of used symbols.
// Deterministic: ties go to the lower symbol number.
int HuffmanLengths(const uint32_t* freq, int count, int limit, uint8_t* lengths);

// Fills codes[0..count) with the canonical codes of lengths: ordered by
// length and within a length by symbol number, the codes of each length
// counting up from the last code of the shorter lengths plus one, shifted
// to the new length.  Symbols of length 0 get code 0.
void CanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);

#endif
