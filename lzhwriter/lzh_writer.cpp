/*
 * Builds an archive entry by entry, each one written as a header, then its data. A file's sizes
 * and CRC are known only after coding, so a provisional header goes out first, the data follows in
 * chunks coded on parallel threads, and the header is then rewritten in place, which is why the
 * output must be seekable. The first failure is kept in the archive object and makes later
 * additions return false at once. Opening allocates all the large buffers, entries reuse them one
 * after another, and closing writes the end mark and frees them.
 */
#include "lzhwriter/lzh_writer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "lzhwriter/bit_output.h"
#include "lzhwriter/chunk_coder.h"
#include "lzhwriter/lzh_crc16.h"
#include "lzhwriter/lzh_headers.h"

long LzhFileReader::Read(uint8_t* buf, long max) {
    // A read interrupted by a signal before it got any data fails with EINTR; it is retried so
    // that it does not count as a read failure.
    for (;;) {
        ssize_t n = read(Fd, buf, (size_t)max);
        if (n >= 0) return (long)n;
        if (errno != EINTR) return -1;
    }
}

// Goes to offset 0 of the descriptor, not to where reading began, so the descriptor must stand at
// 0 when the entry starts for both passes to see the same bytes. A pipe cannot seek and gives
// false.
bool LzhFileReader::Rewind() { return lseek(Fd, 0, SEEK_SET) == 0; }

long LzhMemoryReader::Read(uint8_t* buf, long max) {
    size_t n = std::min(Size - At, (size_t)max);
    memcpy(buf, Data + At, n);
    At += n;
    return (long)n;
}

enum {
    ChunkBytes = 256 * 1024,  // an entry is coded in chunks of this size
    MaxWorkers = 8,
    HistoryBytes = 32768,     // the largest dictionary
    // Room for a chunk's bits: at most 46 bits per 3-byte match or 16 per
    // literal, plus the lists of every block.
    ChunkOutBytes = 4 * ChunkBytes + 65536,
    CopyBytes = 65536,
};

// One chunk's job: its input (history, then the chunk) and its bits.
struct ChunkJob {
    ChunkCoder* Coder;
    // The last 8 bytes are the readable tail CodeChunk needs past the end of its data.
    uint8_t* In;       // HistoryBytes + ChunkBytes + 8
    int32_t History;   // history bytes at In
    int32_t Bytes;     // chunk bytes after them
    uint8_t* Out;      // ChunkOutBytes
    uint64_t Bits;     // bits it coded
};

// Lives from LzhOpenArchive to LzhCloseArchive. The buffers in Jobs and EntryOut belong to it;
// File stays the caller's.
struct LzhArchive {
    FILE* File;
    LzhWriterOptions Options;
    const LzhMethod* Method;
    const LevelSettings* Level;
    int Workers;
    ChunkJob Jobs[MaxWorkers];
    uint8_t* EntryOut;  // the entry's bits on their way to the file
    BitOutput Bits;
    std::string Error;
    char LastMethod[4];
    uint32_t LastPacked;
};

// Keeps the first message, so a detailed one from WriteOut or Seek survives a general one set
// further up the call chain. Returns false so that callers can fail in one statement.
static bool Fail(LzhArchive* a, const std::string& why) {
    if (a->Error.empty()) a->Error = why;
    return false;
}

// Also serves a half-built archive: new LzhArchive() zeroes the job pointers, and free ignores the
// null ones of unused workers and failed allocations.
static void FreeArchive(LzhArchive* a) {
    for (int w = 0; w < MaxWorkers; w++) {
        free(a->Jobs[w].Coder);
        free(a->Jobs[w].In);
        free(a->Jobs[w].Out);
    }
    free(a->EntryOut);
    delete a;
}

LzhArchive* LzhOpenArchive(FILE* out, const LzhWriterOptions& options, std::string* error) {
    const LzhMethod* method = LzhMethodFor(options.Method);
    const LevelSettings* level = LevelSettingsFor(options.Level);
    if (!method || !level || (options.HeaderLevel != 1 && options.HeaderLevel != 2) || options.Threads < 0) {
        *error = "method must be 5 or 6, level 1 to 9, header level 1 or 2";
        return 0;
    }
    LzhArchive* a = new LzhArchive();
    a->File = out;
    a->Options = options;
    a->Method = method;
    a->Level = level;
    int threads = options.Threads ? options.Threads : (int)std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 worker; 12
    // processors give 8.
    a->Workers = std::max(1, std::min<int>(threads, MaxWorkers));
    bool ok = true;
    for (int w = 0; w < a->Workers; w++) {
        // malloc leaves untouched pages unmapped: the priced parser's
        // tables cost memory only at the levels that use them.
        a->Jobs[w].Coder = (ChunkCoder*)malloc(sizeof(ChunkCoder));
        a->Jobs[w].In = (uint8_t*)malloc(HistoryBytes + ChunkBytes + 8);
        a->Jobs[w].Out = (uint8_t*)malloc(ChunkOutBytes);
        ok = ok && a->Jobs[w].Coder && a->Jobs[w].In && a->Jobs[w].Out;
    }
    // Holds one chunk's bits at a time, with 16 bytes more than a job's own output for what is
    // left over from the chunk before.
    a->EntryOut = (uint8_t*)malloc(ChunkOutBytes + 16);
    if (!ok || !a->EntryOut) {
        FreeArchive(a);
        *error = "out of memory";
        return 0;
    }
    strcpy(a->LastMethod, "");
    a->LastPacked = 0;
    return a;
}

static bool WriteOut(LzhArchive* a, const void* data, size_t n) {
    if (n && fwrite(data, 1, n, a->File) != n) return Fail(a, std::string("cannot write the archive: ") + strerror(errno));
    return true;
}

// Reads until buf is full or the data ends; -1 on failure.
static long ReadFull(LzhReader* in, uint8_t* buf, long max) {
    long got = 0;
    // A short read, as from a pipe, is not the end of the data. CodeEntry takes a chunk below
    // ChunkBytes as the last, so the buffer must be filled as far as possible.
    while (got < max) {
        long n = in->Read(buf + got, max - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Runs on a worker thread: it writes only to its own job and coder, and shares just the constant
// method and level.
static void RunJob(ChunkJob* job, const LzhMethod* method, const LevelSettings* level) {
    memset(job->In + job->History + job->Bytes, 0, 8);
    BitOutput out;
    StartBits(&out, job->Out, ChunkOutBytes);
    CodeChunk(job->Coder, job->In, job->History, job->History + job->Bytes, *method, *level, &out);
    // Counted before FinishBits, so that what it adds to complete the last byte does not end up
    // between two chunks.
    job->Bits = BitsWritten(&out);
    FinishBits(&out);
}

// Codes an entry's data to the file: chunks are read in turn, each after
// a copy of the last HistoryBytes before it; up to Workers chunks are coded
// side by side and their bits appended in order.  Sets *unpacked, *crc and
// *packed; false on a read or write failure or 2 GiB of data.
static bool CodeEntry(LzhArchive* a, LzhReader* in, uint32_t* unpacked, uint16_t* crc, uint32_t* packed) {
    uint64_t total = 0, written = 0;
    uint16_t c = 0;
    StartBits(&a->Bits, a->EntryOut, ChunkOutBytes + 16);
    uint8_t history[HistoryBytes];
    int32_t historyBytes = 0;
    bool end = false;
    while (!end) {
        int jobs = 0;
        // Chunk size and history do not depend on Workers, so the thread count changes only how
        // many chunks are coded at once, not their bits.
        for (; jobs < a->Workers && !end; jobs++) {
            ChunkJob* job = &a->Jobs[jobs];
            memcpy(job->In, history, (size_t)historyBytes);
            long got = ReadFull(in, job->In + historyBytes, ChunkBytes);
            if (got < 0) return Fail(a, "cannot read the file");
            job->History = historyBytes;
            job->Bytes = (int32_t)got;
            // The CRC depends on byte order, so it is carried on here, while chunks are read in
            // sequence, rather than in the jobs.
            c = LzhCrc16(c, job->In + historyBytes, (size_t)got);
            total += (uint64_t)got;
            if (total > 0x7FFFFFFF) return Fail(a, "a file of 2 GiB or more");
            // Data of exactly 262144 bytes fills the first chunk and needs one more read, which
            // gives 0. The break below then leaves before jobs is raised, so no empty chunk is
            // coded.
            end = got < ChunkBytes;
            int32_t all = historyBytes + (int32_t)got;
            historyBytes = std::min<int32_t>(all, HistoryBytes);
            // Kept apart from the jobs because the next chunk goes into another job's buffer.
            // After a full first chunk, all is 262144 and the copy starts at 229376; after later
            // full ones, all is 294912 and it starts at 262144.
            memmove(history, job->In + all - historyBytes, (size_t)historyBytes);
            if (got == 0) break;
        }
        if (jobs == 1) {
            RunJob(&a->Jobs[0], a->Method, a->Level);
        } else if (jobs > 1) {
            std::thread threads[MaxWorkers];
            for (int j = 1; j < jobs; j++) threads[j] = std::thread(RunJob, &a->Jobs[j], a->Method, a->Level);
            // The calling thread codes the first chunk itself, so a round starts one thread fewer
            // than it has jobs. All are joined before any output is read.
            RunJob(&a->Jobs[0], a->Method, a->Level);
            for (int j = 1; j < jobs; j++) threads[j].join();
        }
        for (int j = 0; j < jobs; j++) {
            AppendBitString(&a->Bits, a->Jobs[j].Out, a->Jobs[j].Bits);
            if (!WriteOut(a, a->Bits.Data, a->Bits.Bytes)) return false;
            written += a->Bits.Bytes;
            // The bytes are in the file, so the buffer is filled from its front again; without
            // this they would be written twice.
            a->Bits.Bytes = 0;
        }
    }
    written += FinishBits(&a->Bits);
    if (!WriteOut(a, a->Bits.Data, a->Bits.Bytes)) return false;
    *unpacked = (uint32_t)total;
    *crc = c;
    *packed = written > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)written;
    return true;
}

// Splits a path into directory and name ('\' read as '/', empty and "."
// components dropped).
static void SplitPath(const std::string& path, std::string* dir, std::string* name) {
    // The '/' added to the path ends its last component, so the loop needs no extra step after it.
    // "/a//b/./c.txt" gives directory "a/b" and name "c.txt"; "./" leaves both empty, which the
    // callers refuse.
    std::string clean, part;
    std::string p = path + '/';
    for (char ch : p) {
        if (ch == '/' || ch == '\\') {
            if (!part.empty() && part != ".") clean += (clean.empty() ? "" : "/") + part;
            part.clear();
        } else {
            part += ch;
        }
    }
    size_t cut = clean.rfind('/');
    *dir = cut == std::string::npos ? "" : clean.substr(0, cut);
    *name = cut == std::string::npos ? clean : clean.substr(cut + 1);
}

static bool Seek(LzhArchive* a, off_t at) {
    if (fseeko(a->File, at, SEEK_SET) != 0) return Fail(a, std::string("cannot seek in the archive: ") + strerror(errno));
    return true;
}

bool LzhAddFile(LzhArchive* a, const std::string& path, LzhReader* data, int64_t time, uint8_t attributes) {
    if (!a->Error.empty()) return false;
    LzhHeaderFields f;
    SplitPath(path, &f.Dir, &f.Name);
    if (f.Name.empty()) return Fail(a, "an empty file name: " + path);
    strcpy(f.Method, a->Options.Method == 6 ? "lh6" : "lh5");
    f.Packed = f.Unpacked = 0;
    f.Crc = 0;
    f.UnixTime = time;
    f.Attributes = attributes;
    // The header's size depends on the names only, so a first copy holds
    // the place of the one written once the sizes are known.
    std::string header = MakeLzhHeader(f, a->Options.HeaderLevel);
    if (header.empty()) return Fail(a, "a path too long for the header: " + path);
    off_t headerAt = ftello(a->File);
    if (headerAt < 0 || !WriteOut(a, header.data(), header.size())) return Fail(a, "cannot write the archive");
    off_t dataAt = headerAt + (off_t)header.size();
    if (!CodeEntry(a, data, &f.Unpacked, &f.Crc, &f.Packed)) return false;
    off_t endAt = dataAt + (off_t)f.Packed;
    // Equal sizes are stored too, and so is an empty file.
    if (f.Packed >= f.Unpacked && data->Rewind()) {
        // Not smaller: stored instead, over the packed data.
        strcpy(f.Method, "lh0");
        if (!Seek(a, dataAt)) return false;
        // CodeEntry has already written out its bits, so the buffer is free for copying; CopyBytes
        // is well below its size.
        uint8_t* copy = a->EntryOut;
        uint64_t left = f.Unpacked;
        uint16_t crc = 0;
        while (left > 0) {
            long n = ReadFull(data, copy, (long)std::min<uint64_t>(left, CopyBytes));
            // The size was fixed by the first pass, so data that now ends early cannot fill the
            // entry. A change that keeps the length shows up in the CRC comparison below.
            if (n <= 0) return Fail(a, "the file changed while it was read: " + path);
            crc = LzhCrc16(crc, copy, (size_t)n);
            if (!WriteOut(a, copy, (size_t)n)) return false;
            left -= (uint64_t)n;
        }
        if (crc != f.Crc) return Fail(a, "the file changed while it was read: " + path);
        f.Packed = f.Unpacked;
        endAt = dataAt + (off_t)f.Packed;
        // Packed data longer than the stored copy leaves a tail: 30 packed bytes under 10 stored
        // ones leave 20 to cut. ftruncate works on the descriptor, so stdio's buffer has to be
        // flushed first.
        if (fflush(a->File) != 0 || ftruncate(fileno(a->File), endAt) != 0) return Fail(a, "cannot write the archive");
    }
    header = MakeLzhHeader(f, a->Options.HeaderLevel);
    // Can fail although the first copy succeeded: level 1 limits packed size plus extended headers
    // to 0x7FFFFFFF, and the packed size was still 0 then.
    if (header.empty()) return Fail(a, "the data does not fit the header: " + path);
    // Overwrites the provisional header, which has the same length, then returns to the end of the
    // data, where the next entry or the end mark goes.
    if (!Seek(a, headerAt) || !WriteOut(a, header.data(), header.size()) || !Seek(a, endAt)) return false;
    memcpy(a->LastMethod, f.Method, 4);
    a->LastPacked = f.Packed;
    return true;
}

bool LzhAddDirectory(LzhArchive* a, const std::string& path, int64_t time, uint8_t attributes) {
    if (!a->Error.empty()) return false;
    LzhHeaderFields f;
    std::string dir, name;
    SplitPath(path, &dir, &name);
    if (name.empty()) return Fail(a, "an empty directory name: " + path);
    // The whole path goes into Dir and Name stays empty. With no data to follow, this header is
    // final and nothing is rewritten.
    f.Dir = dir.empty() ? name : dir + "/" + name;
    strcpy(f.Method, "lhd");
    f.Packed = f.Unpacked = 0;
    f.Crc = 0;
    f.UnixTime = time;
    f.Attributes = attributes;
    std::string header = MakeLzhHeader(f, a->Options.HeaderLevel);
    if (header.empty()) return Fail(a, "a path too long for the header: " + path);
    if (!WriteOut(a, header.data(), header.size())) return false;
    strcpy(a->LastMethod, "lhd");
    a->LastPacked = 0;
    return true;
}

// Points into the archive, so it is valid until LzhCloseArchive, and the next successful addition
// changes the text.
const char* LzhLastMethod(const LzhArchive* a) { return a->LastMethod; }
uint32_t LzhLastPacked(const LzhArchive* a) { return a->LastPacked; }
std::string LzhError(const LzhArchive* a) { return a->Error; }

bool LzhCloseArchive(LzhArchive* a) {
    // A zero where the next header's first byte would stand marks the end. It is left out after a
    // failure.
    uint8_t mark = 0;
    bool ok = a->Error.empty() && WriteOut(a, &mark, 1);
    if (ok && fflush(a->File) != 0) ok = Fail(a, "cannot write the archive");
    // Frees the archive on failure too, so LzhError has to be called before closing.
    FreeArchive(a);
    return ok;
}
