// Writes LHA archives: files as -lh5- or -lh6- (or -lh0- when that is not
// smaller), directories as -lhd-, headers of level 2 (or 1).  Host only.
//
//   LzhWriterOptions options;          // -lh5-, level 6, header level 2
//   LzhArchive* a = LzhOpenArchive(file, options);
//   LzhFileReader in(fd);
//   LzhAddFile(a, "dir/name.txt", &in, mtime, 0x20);
//   LzhAddDirectory(a, "dir", mtime, 0x10);
//   bool ok = LzhCloseArchive(a);      // end mark; false after any failure
//
// The output depends only on the entries and the options, not on the
// number of threads.  Memory stays below 64 MiB whatever the input size.
#ifndef LZH_WRITER_H
#define LZH_WRITER_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// A source of an entry's bytes.  Read returns the bytes it put into buf
// (at most max; 0 at the end, -1 on failure).  Rewind starts again at the
// first byte (false when it cannot; the entry then stays compressed even
// when storing it would be smaller).
class LzhReader {
public:
    virtual ~LzhReader() {}
    virtual long Read(uint8_t* buf, long max) = 0;
    virtual bool Rewind() = 0;
};

// Reads a file descriptor (not closed by the reader); rewinds by lseek.
class LzhFileReader : public LzhReader {
public:
    explicit LzhFileReader(int fd) : Fd(fd) {}
    long Read(uint8_t* buf, long max) override;
    bool Rewind() override;

private:
    int Fd;
};

// Reads a block of memory.
class LzhMemoryReader : public LzhReader {
public:
    LzhMemoryReader(const void* data, size_t size) : Data((const uint8_t*)data), Size(size), At(0) {}
    long Read(uint8_t* buf, long max) override;
    bool Rewind() override {
        At = 0;
        return true;
    }

private:
    const uint8_t* Data;
    size_t Size, At;
};

struct LzhWriterOptions {
    int Method = 5;       // 5: -lh5- (8 KiB dictionary), 6: -lh6- (32 KiB)
    int Level = 6;        // 1 (fastest) to 9 (smallest)
    int HeaderLevel = 2;  // 2, or 1
    int Threads = 0;      // 0: one per processor, at most 8
};

struct LzhArchive;

// Starts an archive at the current position of out (a seekable file opened
// for update, e.g. "wb+"; anything before that position stays as it is).
// Returns 0 and sets *error for options out of range or when memory runs
// out.
LzhArchive* LzhOpenArchive(FILE* out, const LzhWriterOptions& options, std::string* error);

// Adds a file entry of the bytes data gives.  path uses '/' between
// components ('\' is taken as '/' too); time is the last-write time in
// seconds since 1970 UTC; attributes the MS-DOS attribute byte.  Returns
// false after a read or write failure, an empty or oversized path, or data
// of 2 GiB or more (LzhError tells which); the archive is then unusable.
bool LzhAddFile(LzhArchive* archive, const std::string& path, LzhReader* data, int64_t time, uint8_t attributes);

// Adds a directory entry (-lhd-).
bool LzhAddDirectory(LzhArchive* archive, const std::string& path, int64_t time, uint8_t attributes);

// The method of the last entry added: "lh0", "lh5", "lh6" or "lhd"; and its
// packed size.
const char* LzhLastMethod(const LzhArchive* archive);
uint32_t LzhLastPacked(const LzhArchive* archive);

// What went wrong first ("" when nothing did).
std::string LzhError(const LzhArchive* archive);

// Writes the end mark, flushes and frees the archive (not out).  Returns
// false when this or anything before failed.
bool LzhCloseArchive(LzhArchive* archive);

#endif
