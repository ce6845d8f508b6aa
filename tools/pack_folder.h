// Packing a folder into an LHA archive for the LHA stub, with every check of
// what the stub will make of it done before anything is packed.
#ifndef SFX_PACK_FOLDER_H
#define SFX_PACK_FOLDER_H

#include <stdint.h>
#include <stdio.h>

#include <string>

struct PackOptions {
    int Method = 6;          // 5: -lh5-, 6: -lh6-
    int Level = 6;           // 1 (fastest) to 9 (smallest)
    int HeaderLevel = 2;     // 2 (Unix time), or 1 (local MS-DOS time)
    int CodePage = 437;      // the OEM code page the end users' systems read names in
    bool FollowLinks = false;
    int64_t LatestTime = -1;  // no time after this is stored (SOURCE_DATE_EPOCH); -1: none
    // The target directory the length check assumes, ending with '\'.
    std::string TypicalTarget = "C:\\Users\\Username\\Downloads\\";
    bool Progress = false;   // progress on standard error
};

struct PackResult {
    size_t Entries = 0;      // files and directories stored
    uint64_t BytesIn = 0;    // the files' bytes
    uint64_t BytesOut = 0;   // the archive's bytes
};

// Packs everything below dir (every file and directory, in the byte order
// of the stored paths) into an LHA archive written from the current
// position of out (opened for update).  Every problem is printed on
// standard error, all of them, before anything is packed: entries the
// walk refuses (folder_walk.h), names that cannot be written in the code
// page, names the stub would write otherwise (sanitised by its own
// output-path code, or paths of 260 characters or more under
// TypicalTarget, or two names equal but for letter case), files of 2 GiB or
// more; then an archive that would end at 2 GiB or more, or a read or write
// failure.  False after any problem (out then holds a partial archive).
bool PackFolder(const std::string& dir, FILE* out, const PackOptions& options, PackResult* result);

#endif
