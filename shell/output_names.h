// The rules of output names and paths under the target directory.
#ifndef SFX_OUTPUT_NAMES_H
#define SFX_OUTPUT_NAMES_H

#include "shell/sfx_state.h"

// True for a byte a file name may hold (outside double-byte characters).
bool IsValidNameChar(uint8_t c);
// Copies, converts (if convert), replaces invalid characters and lead bytes
// of the ANSI code page that lack their second byte, trims trailing dots
// and spaces, guards device names; returns the characters written (no NUL).
// Writes at most max(length, 6) + 1 characters.
int32_t SanitizeComponent(const uint8_t* source, int32_t length, char* dest, bool convert);
// The index of the last '\' in path[0, end) that separates components, or
// -1: the path is read character by character of the ANSI code page, as the
// system reads it, so the second byte of a double-byte character is never
// one.  Scans from the start.
int32_t LastSeparator(const char* path, int32_t end);
// TargetDir plus the sanitised components of the '/'-separated stored path,
// in a block from Alloc that the caller frees.
char* BuildOutputPath(const uint8_t* stored, int32_t length, bool convert);

#endif
