#include "tools/pack_folder.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "lzhwriter/lzh_writer.h"
#include "platform/host/host_ui.h"
#include "shell/output_files.h"
#include "shell/sfx_state.h"
#include "tools/code_page.h"
#include "tools/folder_walk.h"

namespace {

const int64_t Limit32 = 0x7FFFFFFF;  // sizes and offsets are signed 32-bit in the stub

// An entry to store: the item and its stored path in the OEM code page.
struct Packed {
    FolderItem Item;
    std::string Stored;
};

// Text for a message: UTF-8 as it is, bytes below 0x20 and 0x7F as \xNN.
std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Bytes of a code page for a message: printable ASCII as it is, every other
// byte and '\' as \xNN.
std::string Escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

void Report(const std::string& message) { fprintf(stderr, "mksfx: error: %s\n", message.c_str()); }

// ASCII letters folded to upper case, as the system compares names (its
// folding of other letters is not modelled).
std::string Folded(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return out;
}

// The problems of the entry's name for the stub: the path the stub's own
// output-path step makes of the stored bytes (with the code pages'
// conversion) must be those bytes converted, with '\' for '/', and fit
// under the typical target.  Appends to problems; the path in *output.
void CheckOutputPath(const Packed& p, const std::string& table, const PackOptions& options, std::string* output,
                     std::vector<std::string>& problems) {
    char* built = BuildOutputPath((const uint8_t*)p.Stored.data(), (int32_t)p.Stored.size(), true);
    std::string got = built ? built : "";
    Free(built);
    std::string expected = p.Stored;
    for (char& c : expected) c = c == '/' ? '\\' : table[(uint8_t)c];
    *output = got;
    if (got != expected) {
        problems.push_back(Printable(p.Item.Path) + ": the stub would write it as " + Escaped(got) +
                           " (a device name, a trailing dot or space, \"..\" or a character Windows does not allow "
                           "in names)");
        return;
    }
    size_t length = options.TypicalTarget.size() + got.size();
    if (length >= MaxPath)
        problems.push_back(Printable(p.Item.Path) + ": under a target such as " + options.TypicalTarget +
                           " its path would have " + std::to_string(length) +
                           " characters, and the stub cannot create a path of 260 or more");
}

// The stored path of every item, checked, sorted by its bytes; false with
// every problem reported.
bool PlanEntries(const std::string& dir, const PackOptions& options, std::vector<Packed>& plan) {
    std::vector<FolderItem> items;
    std::vector<std::string> problems;
    WalkFolder(dir, options.FollowLinks, items, problems);
    int ansi = AnsiCodePageOf(options.CodePage);
    for (const FolderItem& item : items) {
        Packed p;
        p.Item = item;
        if (!ToOemName(item.Path, options.CodePage, p.Stored)) {
            problems.push_back(Printable(item.Path) + ": the name cannot be written in code page " +
                               std::to_string(options.CodePage) +
                               (ansi != options.CodePage ? " and its ANSI code page " + std::to_string(ansi) : "") +
                               ", which the end users' systems read it in");
            continue;
        }
        if (p.Stored.find('\\') != std::string::npos || p.Stored.find('\xff') != std::string::npos) {
            problems.push_back(Printable(item.Path) + ": the name holds a byte the stub reads as a separator "
                               "('\\', or 0xFF in code page " + std::to_string(options.CodePage) + ")");
            continue;
        }
        if (!item.IsDirectory && item.Size > Limit32 - 1) {
            problems.push_back(Printable(item.Path) + ": " + std::to_string(item.Size) +
                               " bytes; an archive holds files below 2 GiB only");
            continue;
        }
        plan.push_back(p);
    }
    std::sort(plan.begin(), plan.end(), [](const Packed& a, const Packed& b) { return a.Stored < b.Stored; });

    // The stub's output-path step, as it runs on the end users' systems.
    HostReset();
    Host.OemToAnsi = OemToAnsiTableOf(options.CodePage);
    Host.AnsiCodePage = ansi == 932 ? 932 : 0;
    Sfx().TargetDir[0] = 0;
    Sfx().TargetDirLen = 0;
    std::vector<std::pair<std::string, const Packed*>> outputs;
    for (const Packed& p : plan) {
        std::string output;
        CheckOutputPath(p, Host.OemToAnsi, options, &output, problems);
        outputs.push_back({Folded(output), &p});
    }
    std::stable_sort(outputs.begin(), outputs.end(),
                     [](const std::pair<std::string, const Packed*>& a, const std::pair<std::string, const Packed*>& b) {
                         return a.first < b.first;
                     });
    for (size_t i = 1; i < outputs.size(); i++)
        if (outputs[i].first == outputs[i - 1].first)
            problems.push_back(Printable(outputs[i].second->Item.Path) + ": the same name as " +
                               Printable(outputs[i - 1].second->Item.Path) +
                               " but for letter case, which Windows does not tell apart");
    HostReset();
    for (const std::string& problem : problems) Report(problem);
    return problems.empty();
}

// Shows how far packing is, at most ten times a second and at the end.
struct Progress {
    bool On = false;
    std::chrono::steady_clock::time_point Last;
    void Show(size_t done, size_t total, uint64_t bytes, uint64_t totalBytes, bool last) {
        if (!On) return;
        auto now = std::chrono::steady_clock::now();
        if (!last && done > 0 && now - Last < std::chrono::milliseconds(100)) return;
        Last = now;
        fprintf(stderr, "\rmksfx: packing %zu of %zu entries, %.1f of %.1f MB", done, total, bytes / 1e6,
                totalBytes / 1e6);
        if (last) fprintf(stderr, "\n");
        fflush(stderr);
    }
};

}  // namespace

bool PackFolder(const std::string& dir, FILE* out, const PackOptions& options, PackResult* result) {
    std::vector<Packed> plan;
    if (!PlanEntries(dir, options, plan)) return false;
    LzhWriterOptions lzh;
    lzh.Method = options.Method;
    lzh.Level = options.Level;
    lzh.HeaderLevel = options.HeaderLevel;
    std::string error;
    long long start = ftello(out);
    LzhArchive* archive = LzhOpenArchive(out, lzh, &error);
    if (!archive) {
        Report(error);
        return false;
    }
    uint64_t totalBytes = 0;
    for (const Packed& p : plan) totalBytes += (uint64_t)p.Item.Size;
    Progress progress;
    progress.On = options.Progress;
    *result = PackResult();
    bool ok = true;
    for (size_t i = 0; i < plan.size() && ok; i++) {
        const Packed& p = plan[i];
        int64_t time = p.Item.Time;
        if (options.LatestTime >= 0 && time > options.LatestTime) time = options.LatestTime;
        progress.Show(i, plan.size(), result->BytesIn, totalBytes, false);
        if (p.Item.IsDirectory) {
            ok = LzhAddDirectory(archive, p.Stored, time, p.Item.Attributes);
        } else {
            std::string reason;
            std::unique_ptr<LzhReader> in(OpenFolderFile(dir, p.Item.Path, reason));
            if (!in) {
                Report(Printable(p.Item.Path) + ": cannot be read: " + reason);
                ok = false;
                break;
            }
            ok = LzhAddFile(archive, p.Stored, in.get(), time, p.Item.Attributes);
        }
        if (!ok) {
            Report(Printable(p.Item.Path) + ": " + LzhError(archive));
            break;
        }
        result->Entries++;
        result->BytesIn += (uint64_t)p.Item.Size;
        long long at = ftello(out);
        if (at < 0 || at + 1 > Limit32) {
            Report(Printable(p.Item.Path) + ": the self-extractor would pass 2 GiB here, and the stub reads "
                   "offsets and sizes as signed 32-bit numbers");
            ok = false;
        }
    }
    progress.Show(result->Entries, plan.size(), result->BytesIn, totalBytes, ok);
    if (!ok && progress.On) fprintf(stderr, "\n");
    bool closed = LzhCloseArchive(archive);
    if (ok && !closed) Report("cannot write the archive");
    long long end = ftello(out);
    result->BytesOut = end > start ? (uint64_t)(end - start) : 0;
    return ok && closed;
}
