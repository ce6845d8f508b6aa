// sfxrun: runs the whole flow of a stub on a self-extracting file, as the
// stub would on Windows, with the answers given on the command line.
//
//   sfxrun [--format lha|rar] [--target DIR] [--answer yes|no|cancel]
//          [--answers FILE] [--strict] FILE
//
// Without --format the file decides (a stub carrying "ROVE" at offset 28,
// or a RAR marker before any LHA header, is RAR).  FILE and --target are
// taken relative to the current directory.  Every message box is printed on
// standard error as "CAPTION: TEXT", and after the flow one line counts the
// entries: "sfxrun: N files, N directories extracted; N entries failed;
// N kept".  The exit code is the stub's (0 also when the user chose to go
// on after every failed entry); with --strict it is 1 as soon as any entry
// failed or was refused.  A usage error, an unknown format or answer, and a
// FILE or answers file that cannot be read end with exit code 2 before
// anything runs.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tools/version.h"
#include "platform/host/host_ui.h"
#include "platform/platform.h"
#include "shell/sfx_format.h"

static int ParseAnswer(const std::string& s, int* out) {
    if (s == "yes") *out = IdYes;
    else if (s == "no") *out = IdNo;
    else if (s == "cancel") *out = IdCancelAnswer;
    else return 0;
    return 1;
}

// "1 file", "2 files".
static std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Empty when name is a regular file this process can read, else why not.
static std::string CannotRead(const std::string& name) {
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) return strerror(errno);
    struct stat st;
    std::string why;
    if (fstat(fd, &st) != 0) why = strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = strerror(EISDIR);
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    close(fd);
    return why;
}

static int Usage(void) {
    fprintf(stderr, "usage: sfxrun [--format lha|rar] [--target DIR] [--answer yes|no|cancel] [--answers FILE] [--strict] FILE\n");
    return 2;
}

int main(int argc, char** argv) {
    HostReset();
    Host.EchoMessages = true;
    Host.RealClock = true;
    std::string format, file;
    bool formatGiven = false;
    const char* target = nullptr;
    std::string targetText;
    bool strict = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--version") {
            printf("sfxrun %s\n", SFX_VERSION);
            return 0;
        } else if (a == "--strict") {
            strict = true;
        } else if ((a == "--format" || a == "--target" || a == "--answer" || a == "--answers") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--format") {
                format = v;
                formatGiven = true;
            } else if (a == "--target") {
                targetText = v;
                target = targetText.c_str();
            } else if (a == "--answer") {
                if (!ParseAnswer(v, &Host.DefaultAnswer)) return Usage();
            } else {
                std::string why = CannotRead(v);
                std::ifstream in(v);
                if (!why.empty() || !in) {
                    fprintf(stderr, "sfxrun: cannot open %s: %s\n", v.c_str(), why.c_str());
                    return 2;
                }
                std::string line;
                while (std::getline(in, line)) {
                    if (line.empty()) continue;
                    int b;
                    if (!ParseAnswer(line, &b)) return Usage();
                    Host.AnswerSequence.push_back(b);
                }
            }
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = a;
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();
    if (format == "lha") Host.Format = &LhaFormat;
    else if (format == "rar") Host.Format = &RarFormat;
    else if (formatGiven) return Usage();
    // The stub's own file always exists; a FILE that cannot be read here is
    // a typing error, not the stub's "Cannot open the archive." case.
    std::string why = CannotRead(file);
    if (!why.empty()) {
        fprintf(stderr, "sfxrun: cannot open %s: %s\n", file.c_str(), why.c_str());
        return 2;
    }
    // A relative --target is what the user types: relative to the current
    // directory, which the host keeps as it is.
    std::string posixTarget;
    if (target) {
        std::string t = target;
        if (!t.empty() && t[0] == '/') {
            posixTarget = HostToWindows(t);
            target = posixTarget.c_str();
        }
    }
    int exitCode = HostRunStub(file, target);
    const HostScript::Tally& n = Host.Outcome;
    fprintf(stderr, "sfxrun: %s, %s extracted; %s failed; %d kept\n", Count(n.Files, "file", "files").c_str(),
            Count(n.Directories, "directory", "directories").c_str(), Count(n.Failed, "entry", "entries").c_str(),
            n.Kept);
    if (strict && n.Failed > 0) exitCode = 1;
    return exitCode;
}
