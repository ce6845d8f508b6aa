// Which forms of the code a build compiles.
//
// The stubs run the portable forms: a 32-bit bit buffer, the CRCs by
// table, the audio error sums byte by byte, and the inlining their size
// asks for.  The host program runs faster forms where the machine has
// them: a 64-bit bit buffer with an 11-bit main root for -lh5-, the CRCs
// by carry-less folding (lha/crc16_folding.cpp, rar/crc32_folding.cpp),
// the audio rounds in vector lanes (rar/rar20_audio_rounds.cpp).  Every
// form gives the same output and the same errors.
//
// SFX_STUB_FORMS chooses the stubs' forms.  The stubs' build sets it, and
// so do the host's builds that stand in for the stubs: the 32-bit test
// libraries and sfxrun_stub32 of the benchmark.  SFX_HOST_FORMS is its
// opposite, for the code that only the host's forms have.
#ifndef SFX_CODE_FORMS_H
#define SFX_CODE_FORMS_H

#if defined(SFX_STUB_FORMS)
#define SFX_HOST_FORMS 0
#else
#define SFX_HOST_FORMS 1
#endif

// The host's x86-64 forms: carry-less CRC folding and vector audio rounds.
#if SFX_HOST_FORMS && defined(__x86_64__)
#define SFX_HOST_X86_FORMS 1
#else
#define SFX_HOST_X86_FORMS 0
#endif

#endif
