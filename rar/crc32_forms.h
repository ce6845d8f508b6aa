// The forms of the CRC-32 (shell/code_forms.h): the table form every build
// has, and the host's folding form, which takes the table form for the
// bytes it leaves.
#ifndef RAR_CRC32_FORMS_H
#define RAR_CRC32_FORMS_H

#include <stdint.h>

#include "shell/code_forms.h"

// The register after count bytes from register c, by table
// (rar/crc32.cpp).
uint32_t SliceCrc32(uint32_t c, const uint8_t* bytes, int32_t count);

#if SFX_HOST_X86_FORMS
// The register after count bytes from register c: folded where the
// processor multiplies without carries, the rest by table
// (rar/crc32_folding.cpp).
uint32_t FoldCrc32(uint32_t c, const uint8_t* bytes, int32_t count);
#endif

#endif
