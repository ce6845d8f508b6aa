// The extraction driver: progress dialog, both passes over the archive, the
// free-space check, directories and files, the question after a failure.
#ifndef SFX_EXTRACT_DRIVER_H
#define SFX_EXTRACT_DRIVER_H

#include "shell/sfx_state.h"

void ExtractAll(void);

// Shared steps the format's passes call.
// The free-space check after the first pass; 0 when the run must stop.
int CheckFreeSpace(void);
// Second pass, one entry whose output path is built: shows it, creates the
// directory or extracts the file, remembers SETUP.EXE, asks after a failure.
// Takes ownership of path.  0 when the run must stop.
int ProcessEntry(char* path, const EntryInfo* entry);

// Provided by the format (lha/ or rar/).
void MakeFormatTables(void);
// Locates the archive and runs both passes; returns when the run ends.
void RunFormatPasses(void);
// The format's entry extraction; 1 on success, 0 after its message.
int ExtractFormatEntry(const EntryInfo* entry);
// The running CRC of the extracted data.
void UpdateDataCrc(const uint8_t* bytes, int32_t count);

#endif
