// libFuzzer target: each input runs through the whole stub flow (see
// fuzz_entry.h).  SFX_FUZZ_MODE names how an input is read: FuzzArchive
// (fuzz_lha: the self-extracting file, format decided from it),
// FuzzDecoder (fuzz_lha_decoders: one LHA entry's method, size and packed
// data), FuzzRarArchive (fuzz_rar: the self-extracting file through the
// RAR flow), FuzzRarBlocks (fuzz_rar_blocks: a RAR archive's blocks behind
// the marker, file header checks made to pass) or FuzzRarDecoder
// (fuzz_rar_decoders: one or two RAR entries' kinds, sizes and packed
// data).  A broken invariant aborts, so the fuzzer keeps the input like a
// crash.
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/fuzz_entry.h"

#ifndef SFX_FUZZ_MODE
#define SFX_FUZZ_MODE FuzzArchive
#endif
static const FuzzMode Mode = SFX_FUZZ_MODE;

// 64-bit FNV-1a, to name inputs and outcomes in the comparison list.
static uint64_t Fnv(const void* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t*)p)[i]) * 0x100000001b3ull;
    return h;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string Scratch = FuzzScratchDir();
    // With SFX_FUZZ_OUTCOMES set, one line per input goes to that file: the
    // input's hash and its outcome's, so that two builds (such as the 32- and
    // 64-bit bit buffers) can be compared over a corpus.
    static FILE* const Outcomes = getenv("SFX_FUZZ_OUTCOMES") ? fopen(getenv("SFX_FUZZ_OUTCOMES"), "a") : 0;
    std::string outcome;
    std::string broken = FuzzRunOne(Mode, data, size, Scratch, &outcome);
    if (Outcomes) {
        fprintf(Outcomes, "%016llx %016llx\n", (unsigned long long)Fnv(data, size),
                (unsigned long long)Fnv(outcome.data(), outcome.size()));
        fflush(Outcomes);
    }
    if (!broken.empty()) {
        fprintf(stderr, "fuzz invariant broken: %s\n", broken.c_str());
        abort();
    }
    return 0;
}
