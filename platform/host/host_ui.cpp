// The scriptable user interface of the host build: scripted answers,
// recorded message boxes and dialog texts, an injected Cancel click, and the
// host's form of start-up.
#include "platform/host/host_ui.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/platform.h"
#include "shell/archive_input.h"
#include "shell/bit_reader.h"
#include "shell/output_window.h"
#include "shell/extract_driver.h"
#include "shell/progress.h"
#include "shell/sfx_format.h"
#include "shell/sfx_state.h"
#include "shell/startup.h"

HostScript Host;

// The entry of the second pass being processed, for Host.Outcome.
enum CountedKind { NoEntry, DirectoryEntry, FileEntry };
static struct {
    CountedKind Kind;
    bool Failed, Kept;
} Current;

// Every format the host program runs.
static const SfxFormat* const HostFormats[] = {&LhaFormat, &RarFormat};

void HostReset(void) {
    Host = HostScript();
    Current.Kind = NoEntry;
    memset(&Sfx(), 0, sizeof(SfxState));
    memset(&ArchiveInput, 0, sizeof ArchiveInput);
    // The decoders' input and window as at process start.  The window is
    // already zero at the first reset, and clearing it then would make all
    // of it resident in a run that does not use it.
    static bool windowUsed = false;
    memset(&Bits, 0, sizeof Bits);
    memset(&Out, 0, sizeof Out);
    if (windowUsed) memset(Window, 0, sizeof Window);
    windowUsed = true;
    for (const SfxFormat* f : HostFormats)
        if (f->Reset) f->Reset();
    RunFormat = &LhaFormat;
}

static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

int PlatMessageBox(const char* text, const char* caption, uint32_t style) {
    HostMessageBox box{caption, text, style, 1};
    uint32_t buttons = style & 0x0F;
    if (buttons != MbOk) {
        box.Answer = Host.DefaultAnswer;
        bool matched = false;
        for (size_t i = 0; i < Host.Answers.size(); i++) {
            const HostScript::Answer& a = Host.Answers[i];
            if (a.Caption == box.Caption && box.Text.find(a.TextPart) != std::string::npos) {
                box.Answer = a.Button;
                Host.Answers.erase(Host.Answers.begin() + (long)i);
                matched = true;
                break;
            }
        }
        if (!matched && !Host.AnswerSequence.empty()) {
            size_t k = Host.SequenceNext < Host.AnswerSequence.size() ? Host.SequenceNext++
                                                                       : Host.AnswerSequence.size() - 1;
            box.Answer = Host.AnswerSequence[k];
        }
    }
    // The driver asks whether to stop after every failed entry it does not
    // stop at anyway; No to replacing keeps the existing file.
    if (Current.Kind != NoEntry) {
        if (box.Text == "Do you want to cancel extracting?") Current.Failed = true;
        if (box.Text.compare(0, 31, "Do you want to replace the file") == 0 && box.Answer == IdNo) Current.Kept = true;
    }
    if (Host.EchoMessages) fprintf(stderr, "%s: %s\n", caption, Escaped(text).c_str());
    Host.Shown.push_back(box);
    return box.Answer;
}

void PlatOpenProgressDialog(void) {
    Host.ProgressDialogs++;
    Sfx().DialogWindow = (void*)&Host.ProgressDialogs;
}

// The tick count of the current reading: the last one PlatTickCount gave.
static uint32_t LastTick;

void PlatShowEntryPath(const char* path) {
    Host.ShownPaths.push_back(path);
    Host.ShownPathTicks.push_back(LastTick);
}

void PlatSetProgressPos(int32_t position) {
    Host.ProgressPositions.push_back(position);
    Host.ProgressTicks.push_back(LastTick);
}

uint32_t PlatTickCount(void) {
    if (Host.RealClock) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        LastTick = (uint32_t)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
    } else {
        LastTick = Host.Tick;
        Host.Tick += Host.TickStep;
    }
    return LastTick;
}

void PlatDispatchPending(void) {
    Host.PumpCount++;
    if (Host.PumpCount == Host.CancelAtPump) {
        Host.Answers.insert(Host.Answers.begin(),
                            HostScript::Answer{"Warning", "Do you really want to cancel?", Host.CancelAnswer});
        ConfirmCancel();
    }
}

void PlatRunProgram(const char* path, const char* workDir) {
    Host.StartedProgram = path;
    Host.StartedDir = workDir;
    if (Host.EchoMessages) fprintf(stderr, "sfxrun: start %s in %s\n", path, workDir);
}

// ---- counting the outcome of each entry ----
//
// The second pass of the driver reads an entry (ReadEntry), builds its path
// (OutputPath), then creates the directory or extracts the file, and after
// a failure asks whether to stop, or stops at once (after a confirmed cancel
// or by the format's rule).  The run's format is wrapped so that an entry
// starts at OutputPath and ends at the next ReadEntry or with the run; it
// failed when its path failed, when the stop question came, or when the run
// ended with Failed set.
static const SfxFormat* Counted;  // the run's real format
static SfxFormat Counting;        // the same with the two steps below

// Adds the current entry, if any, to Host.Outcome; failedNow tells whether
// the run ends with Failed set.
static void EndEntry(bool failedNow) {
    if (Current.Kind == NoEntry) return;
    if (Current.Failed || failedNow) Host.Outcome.Failed++;
    else if (Current.Kept) Host.Outcome.Kept++;
    else if (Current.Kind == DirectoryEntry) Host.Outcome.Directories++;
    else Host.Outcome.Files++;
    Current.Kind = NoEntry;
}

static int CountingReadEntry(EntryInfo* entry, int32_t position, int32_t* entryStart) {
    EndEntry(false);
    return Counted->ReadEntry(entry, position, entryStart);
}

static int CountingOutputPath(EntryInfo* entry, char** path) {
    Current.Kind = entry->IsDirectory ? DirectoryEntry : FileEntry;
    Current.Failed = Current.Kept = false;
    int ok = Counted->OutputPath(entry, path);
    if (!ok) Current.Failed = true;
    return ok;
}

int HostRunStub(const std::string& file, const char* targetText) {
    char real[PATH_MAX];
#ifdef _WIN32
    std::string posix = _fullpath(real, file.c_str(), sizeof real) ? real : file;
#else
    std::string posix = realpath(file.c_str(), real) ? real : file;
#endif
    Host.ModuleFileName = HostToWindows(posix);
    Counted = Host.Format ? Host.Format : HostDetectFormat(posix);
    Counting = *Counted;
    Counting.ReadEntry = CountingReadEntry;
    Counting.OutputPath = CountingOutputPath;
    RunFormat = &Counting;
    if (Format()->StartUp) Format()->StartUp();
    Sfx().Instance = (void*)&Host;
    Sfx().DialogWindow = (void*)&Host;
    Sfx().Failed = 0;
    Sfx().SetupPath = 0;
    InitTargetDir();
    std::string text = targetText ? targetText : Sfx().TargetDir;
    if (!AcceptTargetDir(text.c_str())) {
        // The user would correct the path in the dialog; a script cannot,
        // so it gives up as with Cancel.
        Sfx().Failed = 1;
    }
    if (!Sfx().Failed) ExtractAll();
    EndEntry(Sfx().Failed != 0);
    OfferSetup();
    return Sfx().Failed;
}

// The first RAR marker and the first LHA header (a method field "-l??-"
// two bytes into it) in the file; the earlier one decides, and a stub whose
// MS-DOS header carries "ROVE" at offset 28 is a RAR stub.  The file is
// read in pieces until one of them shows up.
const SfxFormat* HostDetectFormat(const std::string& posixPath) {
    FILE* f = fopen(posixPath.c_str(), "rb");
    if (!f) return &LhaFormat;
    static const char Marker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    const SfxFormat* found = &LhaFormat;
    std::string data;  // the last 6 bytes of the previous piece, then this piece
    char buf[4096];
    size_t n;
    bool first = true;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        data.append(buf, n);
        if (first && data.size() >= 32 && data.compare(0, 2, "MZ") == 0 && data.compare(28, 4, "ROVE") == 0) {
            found = &RarFormat;
            break;
        }
        first = false;
        size_t rar = data.find(std::string(Marker, 7));
        size_t lha = std::string::npos;
        for (size_t i = 0; i + 7 <= data.size(); i++) {
            if (data[i + 2] == '-' && data[i + 3] == 'l' && data[i + 6] == '-') {
                lha = i;
                break;
            }
        }
        if (rar != std::string::npos || lha != std::string::npos) {
            if (rar != std::string::npos && (lha == std::string::npos || rar < lha)) found = &RarFormat;
            break;
        }
        data.erase(0, data.size() - 6);
    }
    fclose(f);
    return found;
}
