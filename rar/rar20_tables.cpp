// The RAR 2.0 decoder's table sets: reading one, and the look for one
// after an entry's output.
#include "rar/rar20_audio.h"
#include "rar/unpack_rar20.h"
#include "shell/abort.h"

static RarDecodeTable PreCodeTable;

// A set is a mode bit, a keep bit (0: the lengths start from zero, 1: each
// length is the previous one plus the coded value, modulo 16), for audio
// the channel count, then 19 pre-code lengths and the lengths coded with
// them.  Pre-code 16 repeats the length before it, which the first length
// of a set does not have: such a set is damage.
void ReadRar20Tables(void) {
    uint8_t* lengths = Rar20.PreviousLengths;
    Rar20.AudioMode = (int32_t)GetBits(1);
    if (!GetBits(1))
        for (int32_t i = 0; i < Rar20LengthCount; i++) lengths[i] = 0;
    int32_t size = Rar20LzLengths;
    if (Rar20.AudioMode) {
        Rar20.ChannelCount = (int32_t)GetBits(2) + 1;
        if (Rar20.CurrentChannel >= Rar20.ChannelCount) Rar20.CurrentChannel = 0;
        size = Rar20.ChannelCount * Rar20AudioSymbols;
    }
    uint8_t pre[19];
    for (int i = 0; i < 19; i++) pre[i] = (uint8_t)GetBits(4);
    BuildDecodeTable(pre, 19, &PreCodeTable);
    int32_t i = 0;
    while (i < size) {
        int32_t c = DecodeSymbol(&PreCodeTable);
        if (c < 16) {
            lengths[i] = (uint8_t)((lengths[i] + c) & 15);
            i++;
        } else if (c == 16) {
            if (i == 0) RaiseAbort(AbortDamaged);
            int32_t n = (int32_t)GetBits(2) + 3;
            for (; n > 0 && i < size; n--, i++) lengths[i] = lengths[i - 1];
        } else {
            int32_t n = c == 17 ? (int32_t)GetBits(3) + 3 : (int32_t)GetBits(7) + 11;
            for (; n > 0 && i < size; n--, i++) lengths[i] = 0;
        }
    }
    if (Rar20.AudioMode) {
        for (int32_t c = 0; c < Rar20.ChannelCount; c++) {
            BuildDecodeTable(lengths + c * Rar20AudioSymbols, Rar20AudioSymbols,
                             &Rar20.AudioTables[c]);
        }
        Rar20.AudioTablesBuilt = true;
    } else {
        BuildDecodeTable(lengths, 298, &Rar20.MainTable);
        BuildDecodeTable(lengths + 298, 48, &Rar20.DistanceTable);
        BuildDecodeTable(lengths + 346, 28, &Rar20.RepeatLengthTable);
        Rar20.LzTablesBuilt = true;
    }
}

// An empty entry that starts a fresh stream still carries the stream's
// first table set (a solid archive whose first file is empty passes its
// tables on that way): it is read here.  Otherwise one symbol is decoded
// with the tables in force.  A mode whose tables were never built in this
// run has nothing to look with, and a value that is no code of the table
// is no table switch: in both cases nothing more happens, since the
// entry's output is complete and checked by its CRC.
void ReadTrailingTables(void) {
    bool pending = Rar20.TablesPending;
    Rar20.TablesPending = false;
    if (UnreadPackedBytes() < 5) return;
    if (pending) {
        ReadRar20Tables();
        return;
    }
    const RarDecodeTable* table;
    int32_t tableSwitch;
    if (Rar20.AudioMode) {
        if (!Rar20.AudioTablesBuilt) return;
        table = &Rar20.AudioTables[Rar20.CurrentChannel];
        tableSwitch = 256;
    } else {
        if (!Rar20.LzTablesBuilt) return;
        table = &Rar20.MainTable;
        tableSwitch = SymbolNewTables;
    }
    if (TryDecodeSymbol(table) == tableSwitch) ReadRar20Tables();
}
