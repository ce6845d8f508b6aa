// One fuzz input run through the whole stub flow on the host, shared by the
// libFuzzer targets and the regression test that replays saved inputs.
#ifndef SFX_FUZZ_ENTRY_H
#define SFX_FUZZ_ENTRY_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// How an input is read.
enum FuzzMode {
    // The bytes are the self-extracting file itself: locator, headers,
    // every entry and its decoder, in the format the host decides from the
    // file.
    FuzzArchive,
    // Byte 0 selects a method (FuzzMethodFor), bytes 1-4 are the unpacked
    // size (little-endian, signed), the rest is the packed data of one entry,
    // wrapped in a level-0 header without a data CRC at offset 0.
    FuzzDecoder,
    // The bytes are the self-extracting file, run through the RAR flow
    // whatever they hold: locator and stub check, block walk, names, every
    // entry and its decoder.
    FuzzRarArchive,
    // One or two RAR file entries' kinds, sizes and FILE_CRCs, then their
    // packed data, wrapped in a RAR archive (FuzzRarDecoderArchive):
    //   byte 0      bit 0 solid archive (main HEAD_FLAGS 0x0008), bit 1 two
    //               entries, bit 2 FILE_CRCs from the data: a first run
    //               finds what each complete entry produced, and the input
    //               is run again with those values
    //   bytes 1, 2  entry kinds: bit 0 UNP_VER 15 (else 20), bit 1 HEAD_FLAGS
    //               0x0010, bits 2-4 METHOD '1' + value mod 5
    //   bytes 3-18  UNP_SIZE and FILE_CRC of the first entry, then of the
    //               second (little-endian)
    //   bytes 19-22 the first entry's share of the packed data, taken modulo
    //               its length + 1; with one entry it gets all of it
    //   bytes 23-   the packed data
    FuzzRarDecoder,
    // The main header and the blocks of a RAR archive, run through the RAR
    // flow behind the marker (FuzzRarBlocksArchive), with the HEAD_CRC of
    // every file block made to match, so that mutated headers and names get
    // past the header check into the walk, the name checks and the output
    // paths.
    FuzzRarBlocks,
    // Data for the LHA writer: byte 0 chooses the options (FuzzWriter*
    // bits: level 1 + the low nibble modulo 9, -lh6-, header level 1, a
    // second entry in a directory holding the data backwards), the rest is
    // the file.  The writer's archive is run through the stub flow, which
    // must extract it cleanly to the same bytes.
    FuzzWriter,
};

// FuzzWriter's option bits.
enum {
    FuzzWriterLh6 = 0x10,
    FuzzWriterHeader1 = 0x20,
    FuzzWriterTwoEntries = 0x40,
};

// The archive the LHA writer makes of a writer input (built in scratchDir,
// which it leaves as it was).
std::string FuzzWriterArchive(const uint8_t* data, size_t size, const std::string& scratchDir);

// The offsets of a RAR decoder input's fields.
enum {
    FuzzRarFlags = 0,
    FuzzRarKinds = 1,
    FuzzRarSizes = 3,
    FuzzRarSplit = 19,
    FuzzRarData = 23,
    // FuzzRarFlags bits.
    FuzzRarSolid = 1,
    FuzzRarTwoEntries = 2,
    FuzzRarLearnCrcs = 4,
    // FuzzRarKinds bits.
    FuzzRarVersion15 = 1,
    FuzzRarContinue = 2,
};

// Bytes written to one output file before the host makes the write fail, so
// that a huge unpacked size ends quickly.
enum { FuzzWriteLimit = 512 * 1024 };

// The three method letters byte 0 of a decoder input selects.
const char* FuzzMethodFor(uint8_t selector);

// Builds the self-extracting file a decoder input stands for.
std::string FuzzDecoderArchive(const uint8_t* data, size_t size);

// Builds the RAR archive a RAR decoder input stands for (no stub: the
// marker at offset 0), with the FILE_CRCs of crcs when given instead of the
// input's.  Entries are named "f" and "g".
std::string FuzzRarDecoderArchive(const uint8_t* data, size_t size, const uint32_t* crcs = 0);

// Builds the RAR archive a block input stands for: the marker, then the
// input, each file block's HEAD_CRC set to the low 16 bits of the CRC-32 of
// its fixed fields and name (as far as the input holds them).  The walk
// steps over blocks as the stub's does.
std::string FuzzRarBlocksArchive(const uint8_t* data, size_t size);

// Runs one input in scratchDir (an existing directory this function owns:
// it writes the program file there, extracts into scratchDir/out and empties
// it again).  Every question is answered No, so every entry is tried, but
// the questions before replacing a file get Yes and No in turn.
// Returns "" when the run kept its invariants, else what was broken: an
// exit code other than 0 or 1, a failed run without a message, a message the
// stub never shows, a file outside the target directory, an output path
// that leaves it or holds an empty, invalid or dot-ended component, in the
// RAR flow the LHA locator's message or a solid archive asking whether to go
// on after a failed entry, a file
// handle left open, an output file left open, a complete run whose progress
// did not reach the total of the first pass, a complete run that a second
// run of the same input does not repeat exactly, for LHA decoder inputs a
// clean run whose file has another size than the header claims or, for the
// stored methods, other bytes than the packed data, and for RAR decoder
// inputs a file left after its entry failed, a file missing after its
// entry succeeded, an entry that succeeded with other data than its size
// and FILE_CRC say, or an entry tried after a failed one in a solid archive,
// and for writer inputs any message or a file that differs from the data.
// *outcome (when given) gets the exit code, the messages, for decoder
// inputs what each entry produced (result, bytes, CRC-32 of the data, also
// when it failed) and, after a complete run, every extracted file with its
// content, for comparing builds.
std::string FuzzRunOne(FuzzMode mode, const uint8_t* data, size_t size, const std::string& scratchDir,
                       std::string* outcome = 0);

// A fresh per-process scratch directory under $SFX_FUZZ_SCRATCH, else
// /dev/shm when it exists, else /tmp.
std::string FuzzScratchDir(void);

#endif
