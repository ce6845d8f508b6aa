// RAR 1.5/2.0 archives behind the stub: the marker, the main header, the
// walk over the blocks to each file block, file headers and their names.
#ifndef RAR_BLOCKS_H
#define RAR_BLOCKS_H

#include "shell/little_endian.h"
#include "shell/sfx_state.h"

// The 32-byte fixed part of a file block (HEAD_TYPE 0x74), as read; the
// offsets of its fields.
enum {
    RarFileHeaderSize = 32,
    RarHeadCrc = 0,     // 2: low half of the CRC-32 over bytes 2..31 and the name
    RarHeadType = 2,    // 1
    RarHeadFlags = 3,   // 2
    RarHeadSize = 5,    // 2: the whole header, name and any bytes after it
    RarPackSize = 7,    // 4
    RarUnpSize = 11,    // 4
    RarHostOs = 15,     // 1
    RarFileCrc = 16,    // 4
    RarFtime = 20,      // 4: MS-DOS date high, time low
    RarUnpVer = 24,     // 1
    RarMethod = 25,     // 1
    RarNameSize = 26,   // 2
    RarAttr = 28,       // 4
    RarFileBlock = 0x74
};

typedef uint8_t RarFileHeader[RarFileHeaderSize];

// HEAD_FLAGS of the main header; only 0x0008 (solid) is consulted.
enum { RarSolidArchive = 0x0008 };
extern uint16_t ArchiveFlags;

// The program's copy of the 7 marker bytes, held with 'S' first so that
// the stub's own bytes never contain the marker.
extern uint8_t RarMarker[7];
// Start-up: completes RarMarker to the real marker ('R' first).
void CompleteRarMarker(void);

// Finds the marker behind the stub (ArchiveInput open at offset 0),
// verifies the stub's XOR balance and reads the main header.  Returns the
// offset of the first block after it, with the input there; -1 after a
// read failure, a damaged stub or a main header too short for itself; -2
// when there is no marker.  Failed is set after a negative result.
int32_t LocateRarArchive(void);

// Walks from the block at offset (where the input stands) to the first
// file block, pumping messages before every block.  Returns that block's
// offset with its fixed part in header and the input at its name; -2 at
// the end of the file; -1 after a cancel, a read failure or a block whose
// sizes do not fit its structure ("The archive is damaged.").
int32_t ReadRarFileHeader(RarFileHeader header, int32_t offset);

// Reads the name that follows header and checks that it fits HEAD_SIZE and
// the header's CRC (over the fixed part and the name, or over the whole
// header).  The name's NAME_SIZE bytes and a zero byte in a block from
// Alloc (the caller frees it), with ArchiveInput just after the name; null
// after "The archive is damaged." (Failed set).
uint8_t* ReadRarEntryName(const RarFileHeader header);

// A directory entry: UNP_SIZE 0 and either the directory attribute from an
// MS-DOS, OS/2 or Win32 host, or UNP_VER 20 with all dictionary bits set.
bool IsRarDirectoryEntry(const RarFileHeader header);

#endif
