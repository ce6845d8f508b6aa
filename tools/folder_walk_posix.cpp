// The folder to pack on Linux: lstat and opendir, names as UTF-8 bytes.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "lzhwriter/lzh_writer.h"
#include "tools/folder_walk.h"

namespace {

// A file reader that owns its descriptor.
class OwnedFileReader : public LzhFileReader {
public:
    // Takes over fd: the base class reads through it, and the copy in Fd lets the destructor close
    // it.
    explicit OwnedFileReader(int fd) : LzhFileReader(fd), Fd(fd) {}
    ~OwnedFileReader() override { close(Fd); }

private:
    int Fd;
};

// True when s is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        uint8_t c = (uint8_t)s[i];
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. Stray
        // continuation bytes (0x80 to 0xBF) and 0xF8 upward match no pattern and give 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For 0xC3 0xA9 that leaves 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
        uint32_t v = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            uint8_t d = (uint8_t)s[i + k];
            if ((d >> 6) != 2) return false;
            v = v << 6 | (d & 0x3F);
        }
        static const uint32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Least[n] is the smallest value that needs n bytes, so 0xC0 0xAF, which decodes to 0x2F,
        // is refused as overlong.
        if (v < Least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// The MS-DOS attributes of a file or directory: read-only when its owner
// cannot write it, and the archive bit on files.
uint8_t AttributesOf(const struct stat& st) {
    // A file of mode 0444 gets 0x21, a directory of mode 0555 gets 0x11.
    uint8_t a = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) a |= 0x01;
    return a;
}

// State shared by all levels of one recursive walk. Items and Problems point at the caller's
// vectors, which are only appended to.
struct Walk {
    std::string Root;
    bool FollowLinks;
    std::vector<FolderItem>* Items;
    std::vector<std::string>* Problems;
    std::vector<std::pair<dev_t, ino_t>> Chain;  // the directories being listed, outermost first
};

void Problem(Walk& w, const std::string& path, const std::string& what) { w.Problems->push_back(path + ": " + what); }

// Lists the directory rel, which is empty for the root itself, and recurses into its
// subdirectories. A problem skips the entry concerned and the walk goes on, so one run reports
// them all.
void ListDirectory(Walk& w, const std::string& rel) {
    std::string full = rel.empty() ? w.Root : w.Root + "/" + rel;
    DIR* d = opendir(full.c_str());
    if (!d) {
        Problem(w, rel.empty() ? w.Root : rel, std::string("cannot list the directory: ") + strerror(errno));
        return;
    }
    // All names are collected and the stream closed before any recursion, so a deep tree does not
    // hold one open descriptor per level.
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    for (const std::string& name : names) {
        std::string path = rel.empty() ? name : rel + "/" + name;
        std::string at = w.Root + "/" + path;
        if (!IsUtf8(name)) {
            Problem(w, path, "the name is no UTF-8, so its characters are unknown");
            continue;
        }
        struct stat st;
        // lstat describes the link itself. For a followed link, the stat below overwrites st, so
        // the type tests, size, time and attributes after it are those of the target.
        if (lstat(at.c_str(), &st) != 0) {
            Problem(w, path, strerror(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!w.FollowLinks) {
                Problem(w, path, "a symbolic link (not followed without --follow-links: it may lead outside the "
                                 "folder)");
                continue;
            }
            if (stat(at.c_str(), &st) != 0) {
                Problem(w, path, std::string("a symbolic link that leads nowhere: ") + strerror(errno));
                continue;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            bool loop = false;
            // Only the directories above this one are compared. Two links to the same directory
            // side by side are therefore both packed, and only a link that would recurse forever
            // is refused.
            for (const auto& c : w.Chain) loop = loop || (c.first == st.st_dev && c.second == st.st_ino);
            if (loop) {
                Problem(w, path, "a link back to a directory that holds it");
                continue;
            }
            FolderItem item;
            item.Path = path;
            item.IsDirectory = true;
            item.Time = st.st_mtime;
            item.Attributes = AttributesOf(st);
            w.Items->push_back(item);
            // The push and pop must enclose the recursive call, so that Chain holds exactly the
            // ancestors of whatever is being listed.
            w.Chain.push_back({st.st_dev, st.st_ino});
            ListDirectory(w, path);
            w.Chain.pop_back();
        } else if (S_ISREG(st.st_mode)) {
            // Opened only to learn now whether it can be read; OpenFolderFile opens it again for
            // its data. The S_ISREG test has to come first, because opening a fifo for reading
            // would wait for a writer.
            int fd = open(at.c_str(), O_RDONLY);
            if (fd < 0) {
                Problem(w, path, std::string("cannot be read: ") + strerror(errno));
                continue;
            }
            close(fd);
            FolderItem item;
            item.Path = path;
            item.Size = st.st_size;
            item.Time = st.st_mtime;
            item.Attributes = AttributesOf(st);
            w.Items->push_back(item);
        } else {
            const char* kind = S_ISSOCK(st.st_mode) ? "a socket" : S_ISFIFO(st.st_mode) ? "a fifo" : "a device";
            Problem(w, path, std::string(kind) + ", which an archive cannot hold");
        }
    }
}

}  // namespace

void WalkFolder(const std::string& dir, bool followLinks, std::vector<FolderItem>& items,
                std::vector<std::string>& problems) {
    Walk w;
    // Trailing slashes are dropped so that joined paths and messages have single ones: "src//"
    // becomes "src", while "/" alone stays.
    w.Root = dir;
    while (w.Root.size() > 1 && w.Root.back() == '/') w.Root.pop_back();
    w.FollowLinks = followLinks;
    w.Items = &items;
    w.Problems = &problems;
    struct stat st;
    // Puts the root into the chain, so that a link back to it is caught at once. If stat fails the
    // chain starts empty, and the listing reports any failure of its own.
    if (stat(w.Root.c_str(), &st) == 0) w.Chain.push_back({st.st_dev, st.st_ino});
    ListDirectory(w, "");
}

// Takes path as WalkFolder stored it in FolderItem. The open follows symbolic links, so an item
// found through a link yields its target's data.
LzhReader* OpenFolderFile(const std::string& dir, const std::string& path, std::string& reason) {
    int fd = open((dir + "/" + path).c_str(), O_RDONLY);
    if (fd < 0) {
        reason = strerror(errno);
        return 0;
    }
    return new OwnedFileReader(fd);
}
