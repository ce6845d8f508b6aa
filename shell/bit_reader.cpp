// Bit input of the decoders (see bit_reader.h for the buffer invariant).
#include "shell/bit_reader.h"

#include "shell/archive_input.h"

#if !defined(SFX_NO_CRT)
BitReaderState Bits;
#endif

const uint32_t BitMasks[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF};

// Restarts the reader: empty block, no bits, the entry's packed size still
// to read.  Stale bits stay in BitBuffer; they are never visible.
void StartBitReader(const EntryInfo* entry) {
    BitReaderState& bits = NearBits();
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
        while (NearBits().BitCount < BitWordBits - 8 && NearBits().BlockPos < NearBits().BlockLen) {
            NearBits().BitBuffer = (NearBits().BitBuffer << 8) | NearBits().Block[NearBits().BlockPos++];
            NearBits().BitCount += 8;
        }
        if (NearBits().BitCount >= n) return 1;
        if (NearBits().PackedLeft <= 0) return 0;
        int32_t k = NearBits().PackedLeft < BitBlockSize ? NearBits().PackedLeft : BitBlockSize;
        if (!ArchiveRead(NearBits().Block, k)) RaiseAbort(AbortDamaged);
        NearBits().PackedLeft -= k;
        NearBits().BlockPos = 0;
        NearBits().BlockLen = k;
    }
}

// Asks for 9 more bits with exhaustion meaning success: when at most 8 bits
// are left GetBits raises AbortFinished; when it can deliver, more than 8
// bits were left over and the data does not fit its sizes.
void EndTest(void) {
    NearBits().ExhaustCode = AbortFinished;
    GetBits(9);
    RaiseAbort(AbortDamaged);
}
