// Listing a folder to pack, and reading its files, on Linux and Windows.
#ifndef SFX_FOLDER_WALK_H
#define SFX_FOLDER_WALK_H

#include <stdint.h>

#include <string>
#include <vector>

class LzhReader;

// A file or directory below the folder.
struct FolderItem {
    std::string Path;      // relative to the folder, '/' between components, UTF-8
    bool IsDirectory = false;
    int64_t Size = 0;      // bytes of a file
    int64_t Time = 0;      // last write, seconds since 1970 UTC
    uint8_t Attributes = 0;  // MS-DOS attributes: directory or archive, read-only, hidden, system
};

// Appends every file and directory below dir (not dir itself) to items, in
// no particular order, and every problem to problems as a whole message
// naming the path: a symbolic link (or other reparse point) unless
// followLinks (then one that leads back into its own chain is a problem), a
// socket, fifo or device, a directory that cannot be listed or a file that
// cannot be opened for reading (with the system's reason), a name that is
// no UTF-8 (Linux) or holds an unpaired surrogate (Windows).
void WalkFolder(const std::string& dir, bool followLinks, std::vector<FolderItem>& items,
                std::vector<std::string>& problems);

// Opens the file dir/path for reading; null with the system's reason.
// The caller deletes the reader, which closes the file.
LzhReader* OpenFolderFile(const std::string& dir, const std::string& path, std::string& reason);

#endif
