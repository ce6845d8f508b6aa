// Running the bit reader, output window, table builder and decoders directly
// on packed bytes: the bytes come from a real file through the archive input
// and the output goes to a real file, as during an entry's extraction.
#ifndef SFX_DECODER_HARNESS_H
#define SFX_DECODER_HARNESS_H

#include <stdint.h>

#include <string>

#include "lha/crc16.h"
#include "platform/host/host_ui.h"
#include "shell/abort.h"
#include "shell/archive_input.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"
#include "shell/sfx_format.h"
#include "test_support.h"

struct DecoderStream {
    std::string Dir;
    EntryInfo Entry;
};

// Opens packed as the archive, an empty output file, and starts the bit
// reader with PackedSize = packedSize (-1: all of packed).
inline void OpenStream(DecoderStream* s, const std::string& name, const Bytes& packed,
                       int32_t unpacked = 0, int32_t packedSize = -1) {
    HostReset();
    MakeCrc16Table();
    s->Dir = ScratchDir(name);
    WriteFileBytes(s->Dir + "/packed.bin", packed);
    if (!ArchiveOpen(HostToWindows(s->Dir + "/packed.bin").c_str())) abort();
    Sfx().OutputFile = PlatCreateFile(HostToWindows(s->Dir + "/out.bin").c_str(), 0);
    if (Sfx().OutputFile == PlatNoFile) abort();
    Sfx().OutputOpen = 1;
    Sfx().TotalBytes = unpacked;
    s->Entry = EntryInfo();
    s->Entry.PackedSize = packedSize < 0 ? (int32_t)packed.size() : packedSize;
    s->Entry.UnpackedSize = unpacked;
    StartBitReader(&s->Entry);
    InitCrc16();
}

// Closes both files and returns what was written.
inline Bytes CloseStream(DecoderStream* s) {
    PlatClose(Sfx().OutputFile);
    Sfx().OutputOpen = 0;
    ArchiveClose();
    return ReadFileBytes(s->Dir + "/out.bin");
}

// Runs body under the abort point: the code it raised, or 0 when it returned.
template <class Body>
int32_t UnderAbort(Body body) {
    int32_t code = ArmAbortPoint();
    if (code == 0) {
        body();
        return 0;
    }
    return code;
}

// Bits appended most significant first, padded with zero bits to a byte.
struct BitWriter {
    Bytes Data;
    int Pending = 0;
    uint32_t Acc = 0;
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            Acc = (Acc << 1) | ((value >> i) & 1);
            if (++Pending == 8) {
                Data += (char)Acc;
                Acc = 0;
                Pending = 0;
            }
        }
    }
    // Bits as a string of '0' and '1' (other characters are ignored).
    void Put(const char* bits) {
        for (; *bits; bits++)
            if (*bits == '0' || *bits == '1') Put((uint32_t)(*bits - '0'), 1);
    }
    Bytes Finish() {
        Bytes out = Data;
        if (Pending) out += (char)(Acc << (8 - Pending));
        return out;
    }
};

#endif
