// libFuzzer target: each input runs through the whole stub flow (see
// fuzz_entry.h).  Built twice: as fuzz_lha the input is the self-extracting
// file; with SFX_FUZZ_DECODERS defined, as fuzz_lha_decoders, it is one
// entry's method, size and packed data.  A broken invariant aborts, so the
// fuzzer keeps the input like a crash.
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/fuzz_entry.h"

#ifdef SFX_FUZZ_DECODERS
static const FuzzMode Mode = FuzzDecoder;
#else
static const FuzzMode Mode = FuzzArchive;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string Scratch = FuzzScratchDir();
    std::string broken = FuzzRunOne(Mode, data, size, Scratch);
    if (!broken.empty()) {
        fprintf(stderr, "fuzz invariant broken: %s\n", broken.c_str());
        abort();
    }
    return 0;
}
