// The folder to pack on Windows: FindFirstFileW and the file's own
// attributes, names from the wide API as UTF-8.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <utility>

#include "lzhwriter/lzh_writer.h"
#include "tools/folder_walk.h"
#include "tools/tool_files.h"

namespace {

const int64_t UnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

// A file reader that owns its descriptor.
class OwnedFileReader : public LzhFileReader {
public:
    // Takes over fd: the base class reads through it, and the copy in Fd lets the destructor close
    // it.
    explicit OwnedFileReader(int fd) : LzhFileReader(fd), Fd(fd) {}
    ~OwnedFileReader() override { _close(Fd); }

private:
    int Fd;
};

// The system's text for an error code, as UTF-8.
std::string Reason(DWORD code) {
    wchar_t text[512];
    // The system's texts end in a full stop and a line break, which the loop below strips so that
    // the text fits inside a longer message: "Access is denied.\r\n" becomes "Access is denied".
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, 0, code, 0, text, 512, 0);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) n--;
    std::string s;
    // A code without a system text, or with one that does not convert, is still reported by
    // number, as in "error 5".
    if (n == 0 || !ToolUtf8(text, n, s)) s = "error " + std::to_string(code);
    return s;
}

// The wide path of rel below root, or of root itself when rel is empty. Every '/' becomes '\', so
// "C:/src" and "a/b" give "C:\src\a\b".
std::wstring Native(const std::string& root, const std::string& rel) {
    std::string p = rel.empty() ? root : root + "\\" + rel;
    for (char& c : p)
        if (c == '/') c = '\\';
    return ToolWide(p);
}

// Rounds down to whole seconds on both sides of 1970. Plain division would round towards zero, so
// for negative values 9999999 is added first: -1 unit gives -1 second, and -10000000 units also
// give -1.
int64_t UnixTime(FILETIME t) {
    int64_t v = (int64_t)((uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime) - UnixEpochAsFileTime;
    return v >= 0 ? v / 10000000 : -((-v + 9999999) / 10000000);
}

// The MS-DOS attributes the stub applies, from the file's own.
uint8_t AttributesOf(DWORD a) {
    // These Windows flags have the same values as the MS-DOS bits, so masking is enough. Other
    // flags are dropped: 0x2021 becomes 0x21.
    return (uint8_t)((a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE)) |
                     (a & FILE_ATTRIBUTE_DIRECTORY ? 0x10 : 0));
}

// State shared by all levels of one recursive walk. Items and Problems point at the caller's
// vectors, which are only appended to.
struct Walk {
    std::string Root;
    bool FollowLinks;
    std::vector<FolderItem>* Items;
    std::vector<std::string>* Problems;
    // The directories being listed, outermost first: volume and file index.
    std::vector<std::pair<DWORD, uint64_t>> Chain;
};

void Problem(Walk& w, const std::string& path, const std::string& what) { w.Problems->push_back(path + ": " + what); }

// The identity and properties of the file or directory at path, links
// followed; false with the reason.
bool Identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info, std::string& reason) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Links are followed
    // because FILE_FLAG_OPEN_REPARSE_POINT is not given, and the full sharing mode keeps this
    // short open from getting in the way of other programs.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (h == INVALID_HANDLE_VALUE) {
        reason = Reason(GetLastError());
        return false;
    }
    bool ok = GetFileInformationByHandle(h, info) != 0;
    // The error code is fetched before CloseHandle, which could replace it.
    if (!ok) reason = Reason(GetLastError());
    CloseHandle(h);
    return ok;
}

// Lists the directory rel, which is empty for the root itself, and recurses into its
// subdirectories. A problem skips the entry concerned and the walk goes on.
void ListDirectory(Walk& w, const std::string& rel) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((Native(w.Root, rel) + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // ERROR_FILE_NOT_FOUND means that nothing matched the pattern, as in an empty drive root,
        // which has no "." entry. That is an empty directory and no problem.
        if (code != ERROR_FILE_NOT_FOUND)
            Problem(w, rel.empty() ? w.Root : rel, "cannot list the directory: " + Reason(code));
        return;
    }
    // The entries are copied and the search closed before any recursion, so a deep tree does not
    // hold one search handle per level.
    std::vector<WIN32_FIND_DATAW> entries;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) entries.push_back(found);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const WIN32_FIND_DATAW& e : entries) {
        std::string name;
        if (!ToolUtf8(e.cFileName, wcslen(e.cFileName), name)) {
            // The name has no UTF-8 form, so "?" takes its place after the parent's path.
            Problem(w, rel + (rel.empty() ? "" : "/") + "?", "a name with an unpaired surrogate, no character");
            continue;
        }
        std::string path = rel.empty() ? name : rel + "/" + name;
        // Attributes, time and size come from the search result. For a link these describe the
        // link itself, and are replaced below by those of its target.
        DWORD attributes = e.dwFileAttributes;
        FILETIME time = e.ftLastWriteTime;
        int64_t size = (int64_t)((uint64_t)e.nFileSizeHigh << 32 | e.nFileSizeLow);
        BY_HANDLE_FILE_INFORMATION info;
        std::string reason;
        // True once info holds the target of a followed link, so that the directory branch need
        // not identify it again.
        bool known = false;
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            if (!w.FollowLinks) {
                Problem(w, path, "a symbolic link or junction (not followed without --follow-links: it may lead "
                                 "outside the folder)");
                continue;
            }
            if (!Identify(Native(w.Root, path), &info, reason)) {
                Problem(w, path, "a link that leads nowhere: " + reason);
                continue;
            }
            known = true;
            attributes = info.dwFileAttributes;
            time = info.ftLastWriteTime;
            size = (int64_t)((uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow);
        }
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // The search result carries no volume serial number or file index, so an ordinary
            // directory has to be opened for the loop check. One that cannot be opened is reported
            // and gets no item.
            if (!known && !Identify(Native(w.Root, path), &info, reason)) {
                Problem(w, path, "cannot list the directory: " + reason);
                continue;
            }
            // A file index is unique only within its volume, so the serial number is part of the
            // identity.
            std::pair<DWORD, uint64_t> id(info.dwVolumeSerialNumber,
                                          (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow);
            bool loop = false;
            // Only the directories above this one are compared, so a directory reached by two
            // links side by side is packed twice, and only an endless descent is refused.
            for (const auto& c : w.Chain) loop = loop || c == id;
            if (loop) {
                Problem(w, path, "a link back to a directory that holds it");
                continue;
            }
            FolderItem item;
            item.Path = path;
            item.IsDirectory = true;
            item.Time = UnixTime(time);
            item.Attributes = AttributesOf(attributes);
            // The item is added before its contents are listed, so a directory whose listing then
            // fails is in Items as well as in Problems.
            w.Items->push_back(item);
            w.Chain.push_back(id);
            ListDirectory(w, path);
            w.Chain.pop_back();
            continue;
        }
        // Opened only to learn now whether it can be read and what it is. A file that another
        // program holds without sharing reads fails here, during the walk, and not first in
        // OpenFolderFile.
        HANDLE h = CreateFileW(Native(w.Root, path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
        if (h == INVALID_HANDLE_VALUE) {
            Problem(w, path, "cannot be read: " + Reason(GetLastError()));
            continue;
        }
        DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type != FILE_TYPE_DISK) {
            Problem(w, path, "a device, which an archive cannot hold");
            continue;
        }
        FolderItem item;
        item.Path = path;
        item.Size = size;
        item.Time = UnixTime(time);
        item.Attributes = AttributesOf(attributes);
        w.Items->push_back(item);
    }
}

}  // namespace

void WalkFolder(const std::string& dir, bool followLinks, std::vector<FolderItem>& items,
                std::vector<std::string>& problems) {
    Walk w;
    // Trailing separators are dropped down to three characters: "C:\src\" becomes "C:\src", but
    // "C:\" stays, since "C:" alone means the current directory of that drive.
    w.Root = dir;
    while (w.Root.size() > 3 && (w.Root.back() == '/' || w.Root.back() == '\\')) w.Root.pop_back();
    w.FollowLinks = followLinks;
    w.Items = &items;
    w.Problems = &problems;
    BY_HANDLE_FILE_INFORMATION info;
    std::string reason;
    // Puts the root into the chain, so that a link back to it is caught at once. On failure the
    // reason is dropped and the listing reports any error of its own.
    if (Identify(Native(w.Root, ""), &info, reason))
        w.Chain.push_back({info.dwVolumeSerialNumber, (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow});
    ListDirectory(w, "");
}

LzhReader* OpenFolderFile(const std::string& dir, const std::string& path, std::string& reason) {
    // Trimmed as in WalkFolder, so that a stored item path leads to the same file here.
    std::string root = dir;
    while (root.size() > 3 && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    // Without _O_BINARY the C runtime would turn CR LF into LF and end at a Ctrl-Z, and the bytes
    // read would no longer match the item's Size.
    int fd = _wopen(Native(root, path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        reason = Reason(GetLastError());
        return 0;
    }
    return new OwnedFileReader(fd);
}
