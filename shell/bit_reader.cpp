// Bit input of the decoders (see bit_reader.h for the buffer invariant).
#include "shell/bit_reader.h"

#include "shell/archive_input.h"

#if defined(SFX_NO_CRT)
SFX_EXTRACT_RECORD(3)
#endif
BitReaderState Bits;

const uint32_t BitMasks[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Restarts the reader: empty block, no bits, the entry's packed size still
// to read.  Stale bits stay in BitBuffer; they are never visible.
void StartBitReader(const EntryInfo* entry) {
    BitReaderState& bits = BitState;
    bits.BlockPos = 0;
    bits.BlockLen = 0;
    bits.BitCount = 0;
    bits.PackedLeft = entry->PackedSize;
    bits.ExhaustCode = AbortDamaged;
}

// Refill, called when fewer than n (<= 16) bits are buffered.  Moves whole
// bytes from the block into BitBuffer while one more fits below the
// buffer's top bit, so that at most BitWordBits - 1 bits are buffered (what
// a cursor's refill expects), and reads the next block of at most
// BitBlockSize bytes only when the block is empty and bits are still
// missing - exactly when a 16-bit refill from the block would have to read
// it too.  Returns 1 when n bits are buffered, 0 when the packed data ends
// first (BitCount then holds every bit that was left).  A failed block read
// raises AbortDamaged in ArchiveRead.
int FillBits(int32_t n) {
    for (;;) {
        while (BitState.BitCount < BitWordBits - 8 && BitState.BlockPos < BitState.BlockLen) {
            BitState.BitBuffer = (BitState.BitBuffer << 8) | BitState.Block[BitState.BlockPos++];
            BitState.BitCount += 8;
        }
        if (BitState.BitCount >= n) return 1;
        if (BitState.PackedLeft <= 0) return 0;
        int32_t k = BitState.PackedLeft < BitBlockSize ? BitState.PackedLeft : BitBlockSize;
        if (!ArchiveRead(BitState.Block, k)) RaiseAbort(AbortDamaged);
        BitState.PackedLeft -= k;
        BitState.BlockPos = 0;
        BitState.BlockLen = k;
    }
}

// Asks for 9 more bits with exhaustion meaning success: when at most 8 bits
// are left GetBits raises AbortFinished; when it can deliver, more than 8
// bits were left over and the data does not fit its sizes.
void EndTest(void) {
    BitState.ExhaustCode = AbortFinished;
    GetBits(9);
    RaiseAbort(AbortDamaged);
}
