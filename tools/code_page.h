// Names in the code pages of the end users' systems.
//
// The LHA stub reads a stored name as bytes of the system's OEM code page
// and converts them to its ANSI code page before it creates the file, so a
// name lands as written only when each of its characters exists in both.
// The pairs are those of Windows' locales; the double-byte code page 932
// is its own ANSI code page.
#ifndef SFX_CODE_PAGE_H
#define SFX_CODE_PAGE_H

#include <string>

// The ANSI code page of systems whose OEM code page is oem; 0 when this
// tool does not know oem.
int AnsiCodePageOf(int oem);

// The OEM bytes of the UTF-8 text; false when a character has no exact
// form in code page oem or in its ANSI code page (no best-fit substitutes),
// or the text is no UTF-8.
bool ToOemName(const std::string& utf8, int oem, std::string& bytes);

// The system's OEM-to-ANSI conversion for code page oem, one ANSI byte for
// each of the 256 OEM bytes (a byte without an exact counterpart keeps its
// value; names holding one are refused by ToOemName anyway).
std::string OemToAnsiTableOf(int oem);

#endif
