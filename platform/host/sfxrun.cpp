// sfxrun: runs the whole flow of a stub on a self-extracting file, as the
// stub would on Windows, with the answers given on the command line.
//
//   sfxrun [--format lha|rar] [--target DIR] [--answer yes|no|cancel]
//          [--answers FILE] FILE
//
// Without --format the file decides (a stub carrying "ROVE" at offset 28,
// or a RAR marker before any LHA header, is RAR).  Every message box is
// printed on standard error as "CAPTION: TEXT"; the exit code is the stub's.
// A usage error, an unknown format or answer, and a FILE or answers file
// that cannot be read end with exit code 2 before anything runs.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>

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

static int Usage(void) {
    fprintf(stderr, "usage: sfxrun [--format lha|rar] [--target DIR] [--answer yes|no|cancel] [--answers FILE] FILE\n");
    return 2;
}

int main(int argc, char** argv) {
    HostReset();
    Host.EchoMessages = true;
    std::string format, file;
    bool formatGiven = false;
    const char* target = nullptr;
    std::string targetText;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--format" || a == "--target" || a == "--answer" || a == "--answers") && i + 1 < argc) {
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
                std::ifstream in(v);
                if (!in) {
                    fprintf(stderr, "sfxrun: cannot read %s\n", v.c_str());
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
    // The stub's own file always exists; a missing FILE here is a typing
    // error, not the stub's silent "cannot open my own file" case.
    if (FILE* f = fopen(file.c_str(), "rb")) {
        fclose(f);
    } else {
        fprintf(stderr, "sfxrun: cannot read %s\n", file.c_str());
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
    return HostRunStub(file, target);
}
