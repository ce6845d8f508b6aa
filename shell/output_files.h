// Directories and the life of one output file; with the rules of output
// paths (shell/output_names.h).
#ifndef SFX_OUTPUT_FILES_H
#define SFX_OUTPUT_FILES_H

#include "shell/output_names.h"
#include "shell/sfx_state.h"

// Writes count bytes to OutputFile; raises AbortWriteFailed on a failed or
// short write.  Writes nothing while a kept entry of a solid archive is
// decoded (OutputFile PlatNoFile, see ExtractFile).
void OutputWrite(const void* bytes, int32_t count);
// What MakeDirs does with path.
enum MakeDirsMode {
    MakeWholePath,    // creates every directory of it (a directory entry)
    MakeParentsOnly,  // creates those above its last component (a file's)
    ProbeWholePath    // only enters them: nothing is created, nothing fails
};
// Creates (or, ProbeWholePath, only enters) the directories of path as mode
// says, leaving the deepest directory that existed before as the current
// directory.  Returns MakeDirsExisted when the directories were there
// already (always after MakeParentsOnly), MakeDirsCreated when the last
// directory of the whole path was missing and, unless probing, has been
// created now; 0 after "Cannot create the directory." (also for a path of
// MaxPath characters or more, before anything is created) or after a cancel
// confirmed meanwhile.  The path is changed during the call and restored.
enum { MakeDirsExisted = 1, MakeDirsCreated = 2 };
int MakeDirs(char* path, MakeDirsMode mode);
// Gives the open output file the entry's last-write time (ExtractFile,
// after the entry extraction) (local MS-DOS
// time, date in the high half); 0 when it cannot be set.  A time the
// conversion rejects (such as a date of 0) is not an error: the file keeps
// the time of its creation.
int SetOutputFileTime(uint32_t dosDateTime);
// Extracts one file entry to path; the outcome is Failed.  Returns 1 when
// this call wrote the file (it is the entry's), 0 when it kept an existing
// file or failed.  A file kept by the answer No in a solid archive is left
// as it is, but its entry is decoded all the same (written nowhere, its CRC
// checked), so that the entries after it decode; when that fails the run
// stops as after any failed entry of a solid archive.
int ExtractFile(char* path, const EntryInfo* entry);

#endif
