// The RAR 2.0 decoder: LZ and multimedia (audio) modes over the 1 MiB
// window, solid streams included.
#ifndef RAR_UNPACK_RAR20_H
#define RAR_UNPACK_RAR20_H

#include "rar/rar_decode_table.h"
#include "shell/sfx_state.h"

enum { Rar20LengthCount = 1028, Rar20LzLengths = 374, Rar20AudioSymbols = 257 };
enum { SymbolNewTables = 269 };  // the LZ main table's table switch

// One audio channel's predictor.
struct AudioChannel {
    int32_t Weights[5];
    int32_t Deltas[4];
    int32_t LastDelta;
    int32_t ErrorSums[11];
    int32_t ByteCount;
    int32_t LastByte;
};

struct Rar20State {
    RarDecodeTable MainTable;          // literals, matches, table switch
    RarDecodeTable DistanceTable;      // 48 distance slots
    RarDecodeTable RepeatLengthTable;  // 28 length slots after an old distance
    RarDecodeTable AudioTables[4];     // one per channel; 256 switches tables
    uint8_t PreviousLengths[Rar20LengthCount];
    int32_t AudioMode;
    int32_t ChannelCount;
    int32_t CurrentChannel;
    AudioChannel Channels[4];
    int32_t ChannelDelta;
    bool LzTablesBuilt, AudioTablesBuilt;  // a set of that mode was read in this run
    bool TablesPending;  // a fresh stream whose first table set is not read yet
};

extern Rar20State Rar20;

// Builds the decoder's constant tables (once, before any entry).
void MakeRar20Slots(void);
// keep 0 clears the history, predictors, previous lengths and the last
// 64 KiB of the window (a fresh stream); keep 1 does nothing.
void ResetRar20State(int keep);
// Reads one table set from the bit stream and builds its tables.
void ReadRar20Tables(void);
// Decodes entry (the bit reader started on its packed data); never returns.
[[noreturn]] void UnpackRar20(const EntryInfo* entry);
// After the entry's output: a table switch that follows it (with at least
// 5 bytes of packed data left) brings in the next entry's tables.
void ReadTrailingTables(void);
// The whole decoder state as at process start (the host's fresh runs).
void ClearRar20State(void);

#endif
