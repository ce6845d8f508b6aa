// The forms of the CRC-16 (shell/code_forms.h): the table form every build
// has, and the host's folding form, which takes the table form for the
// bytes it leaves.
#ifndef LHA_CRC16_FORMS_H
#define LHA_CRC16_FORMS_H

#include <stdint.h>

#include "shell/code_forms.h"

// The register after count bytes from register c, by table
// (lha/crc16.cpp).
uint32_t TableCrc16(uint32_t c, const uint8_t* bytes, int32_t count);

#if SFX_HOST_X86_FORMS
// The folding constants, and which folding the processor can do
// (lha/crc16_folding.cpp).
void MakeCrc16Folding(void);
// The register after count bytes from register c: folded as far as the
// processor can, the rest by table.
uint32_t FoldCrc16(uint32_t c, const uint8_t* bytes, int32_t count);
#endif

#endif
