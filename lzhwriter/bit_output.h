// Bits written most significant first into a caller-owned byte buffer.
#ifndef LZH_BIT_OUTPUT_H
#define LZH_BIT_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct BitOutput {
    uint8_t* Data;     // the buffer; Capacity bytes
    size_t Capacity;
    size_t Bytes;      // whole bytes written
    uint64_t Acc;      // pending bits, the oldest highest
    int Pending;       // bits in Acc (0 to 31 between calls)
};

// Starts writing at the beginning of data (capacity bytes; the caller sizes
// it for the worst case plus 8 bytes of slack).
inline void StartBits(BitOutput* out, uint8_t* data, size_t capacity) {
    out->Data = data;
    out->Capacity = capacity;
    out->Bytes = 0;
    out->Acc = 0;
    out->Pending = 0;
}

// Appends the low count bits of value (count 0 to 32).
inline void PutBits(BitOutput* out, uint32_t value, int count) {
    out->Acc = (out->Acc << count) | (value & (uint32_t)((1ull << count) - 1));
    out->Pending += count;
    if (out->Pending >= 32) {
        out->Pending -= 32;
        uint32_t word = (uint32_t)(out->Acc >> out->Pending);
        uint8_t* p = out->Data + out->Bytes;
        p[0] = (uint8_t)(word >> 24);
        p[1] = (uint8_t)(word >> 16);
        p[2] = (uint8_t)(word >> 8);
        p[3] = (uint8_t)word;
        out->Bytes += 4;
    }
}

// Total bits written.
inline uint64_t BitsWritten(const BitOutput* out) { return (uint64_t)out->Bytes * 8 + (uint64_t)out->Pending; }

// Writes the pending bits out, the last byte padded with zero bits; returns
// the bytes now in the buffer.  Writing may not go on afterwards.
inline size_t FinishBits(BitOutput* out) {
    while (out->Pending >= 8) {
        out->Pending -= 8;
        out->Data[out->Bytes++] = (uint8_t)(out->Acc >> out->Pending);
    }
    if (out->Pending > 0) out->Data[out->Bytes++] = (uint8_t)(out->Acc << (8 - out->Pending));
    out->Pending = 0;
    return out->Bytes;
}

// Appends bitCount bits (most significant first) from src.
inline void AppendBitString(BitOutput* out, const uint8_t* src, uint64_t bitCount) {
    if (out->Pending == 0) {
        size_t whole = (size_t)(bitCount / 8);
        memcpy(out->Data + out->Bytes, src, whole);
        out->Bytes += whole;
        src += whole;
        bitCount -= (uint64_t)whole * 8;
    }
    while (bitCount >= 24) {
        PutBits(out, (uint32_t)src[0] << 16 | (uint32_t)src[1] << 8 | src[2], 24);
        src += 3;
        bitCount -= 24;
    }
    while (bitCount >= 8) {
        PutBits(out, *src++, 8);
        bitCount -= 8;
    }
    if (bitCount) PutBits(out, (uint32_t)(*src >> (8 - bitCount)), (int)bitCount);
}

#endif
