// The scriptable user interface and fault injection of the host build.
//
// Tests (and sfxrun) set the answers before a run and read back every
// message box that was shown.  Only the host build has this; the stubs show
// real dialogs.
#ifndef SFX_HOST_UI_H
#define SFX_HOST_UI_H

#include <stdint.h>
#include <string>
#include <vector>

struct SfxFormat;

struct HostMessageBox {
    std::string Caption;
    std::string Text;
    uint32_t Style;   // buttons | icon
    int Answer;       // what the scripted user pressed
};

struct HostScript {
    // Questions: the first queued answer whose caption equals and whose text
    // contains TextPart is used (and removed); otherwise DefaultAnswer.
    struct Answer { std::string Caption, TextPart; int Button; };
    std::vector<Answer> Answers;
    int DefaultAnswer = 7;            // IdNo
    // Answers taken in order for questions (after Answers); the last repeats.
    std::vector<int> AnswerSequence;
    size_t SequenceNext = 0;

    // Cancel clicked in the progress dialog at the CancelAtPump-th call of the
    // pump (1-based; 0 never), answered with CancelAnswer.
    int CancelAtPump = 0;
    int CancelAnswer = 6;             // IdYes
    int PumpCount = 0;

    // The clock PlatTickCount reads: with RealClock the system's monotonic
    // clock in milliseconds; otherwise Tick, which advances by TickStep
    // after every reading (by default a second: every change of the bar is
    // set, as when extraction is slow).
    bool RealClock = false;
    uint32_t Tick = 1000000;
    uint32_t TickStep = 1000;

    // Faults.
    long long WriteFailAfter = -1;    // a write fails once this many bytes of a file are written
    bool SetFileTimeFails = false;
    std::string CreateFailsFor;       // creating a file whose path contains this fails
    bool FullPathFails = false;
    bool OpenReadFails = false;
    bool FreeSpaceGiven = false;      // use the values below for the free-space query
    uint32_t SectorsPerCluster = 8, BytesPerSector = 512, FreeClusters = 0, TotalClusters = 0;
    bool FreeSpaceFails = false;

    // Code pages.  The host has none of its own: names pass unchanged and
    // every byte is a character of its own, unless a test gives the OEM to
    // ANSI conversion (256 bytes, the ANSI byte for each OEM byte) or a
    // double-byte ANSI code page (932: lead bytes 0x81-0x9F and 0xE0-0xFC).
    std::string OemToAnsi;
    int AnsiCodePage = 0;

    std::string ModuleFileName;       // the program's own file (Windows form)
    const SfxFormat* Format = nullptr;  // HostRunStub's format; null: decided from the file
    bool EchoMessages = false;        // print "CAPTION: TEXT" on stderr

    // Record.
    std::vector<HostMessageBox> Shown;
    std::vector<std::string> ShownPaths;      // texts of the progress dialog's path line
    std::vector<int32_t> ProgressPositions;   // every position the bar was set to
    std::vector<uint32_t> ProgressTicks;      // the tick count at each of them
    std::vector<uint32_t> ShownPathTicks;     // the tick count at each path shown
    int ProgressDialogs = 0;
    std::string StartedProgram, StartedDir;   // the setup launch
    long long FileReads = 0;                  // file read calls (archive input arithmetic)

    // What HostRunStub's second pass did with each entry: a file written, a
    // directory created (or found), an entry that failed (refused ones
    // included) and a file kept by the answer No to the replace question.
    struct Tally { int Files = 0, Directories = 0, Failed = 0, Kept = 0; };
    Tally Outcome;
};

extern HostScript Host;

// Clears the script, the record and the whole run state (SfxState, the
// archive input, every format's state) for a fresh run; the active format
// is LHA until a run picks another.
void HostReset(void);

// Windows-form path <-> POSIX path.  Drive Z: is the POSIX root; a path
// without a drive is relative to the current directory.  Under a
// double-byte code page the second byte of a character stays as it is,
// also a '\'.
std::string HostToPosix(const std::string& windowsPath);
std::string HostToWindows(const std::string& posixPath);

// DOS attributes the host file system lacks (hidden, system, archive) are
// kept in the user extended attribute "user.dosattr"; read-only is the write
// bits.  Returns PlatInvalidAttributes when the file does not exist.
uint32_t HostReadAttributes(const std::string& posixPath);

// The format a self-extracting file is for: RAR when its MS-DOS header
// carries "ROVE" at offset 28 or a RAR marker comes before any LHA header,
// else LHA.
const SfxFormat* HostDetectFormat(const std::string& posixPath);

// Runs the whole flow of a stub on the self-extracting file (as sfxrun does):
// the suggested target directory or targetText, extraction, the setup offer.
// Returns the exit code; Host.Outcome counts the entries.
// Host.ModuleFileName is set from file.
int HostRunStub(const std::string& file, const char* targetText);

#endif
