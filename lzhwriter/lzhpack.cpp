// lzhpack: makes an LHA archive of files and directory trees.
//
//   lzhpack [-1 ... -9] [-m5|-m6] [-h1|-h2] [-t THREADS] [-v] ARCHIVE PATH...
//   lzhpack --version
//
// Level 6, -lh5- and header level 2 by default.  Each PATH is stored under
// the name given (a leading '/' and "./" dropped); a directory is stored
// with everything below it, names sorted bytewise, directories before
// their contents.  -v prints each entry's method and sizes.  Exit code 0
// on success, 1 on a failure (the archive is then removed), 2 on a usage
// error.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzhwriter/lzh_writer.h"
#include "tools/version.h"

static int Usage(void) {
    fprintf(stderr, "usage: lzhpack [-1 ... -9] [-m5|-m6] [-h1|-h2] [-t THREADS] [-v] ARCHIVE PATH...\n");
    return 2;
}

// The MS-DOS attributes of a file or directory.
static uint8_t AttributesOf(const struct stat& st) {
    uint8_t a = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) a |= 0x01;
    return a;
}

struct Packer {
    LzhArchive* Archive;
    bool Verbose;
};

// Stored name of a path given on the command line.
static std::string StoredName(std::string p) {
    while (!p.empty() && p[0] == '/') p.erase(0, 1);
    while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

static bool Add(Packer* pk, const std::string& path, const std::string& name) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        fprintf(stderr, "lzhpack: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        if (!name.empty() && name != "." && !LzhAddDirectory(pk->Archive, name, st.st_mtime, AttributesOf(st))) return false;
        if (pk->Verbose && !name.empty() && name != ".") printf("lhd %10d %10d %s/\n", 0, 0, name.c_str());
        DIR* d = opendir(path.c_str());
        if (!d) {
            fprintf(stderr, "lzhpack: %s: %s\n", path.c_str(), strerror(errno));
            return false;
        }
        std::vector<std::string> names;
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names)
            if (!Add(pk, path + "/" + n, name.empty() || name == "." ? n : name + "/" + n)) return false;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "lzhpack: %s: skipped, not a regular file\n", path.c_str());
        return true;
    }
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "lzhpack: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    LzhFileReader in(fd);
    bool ok = LzhAddFile(pk->Archive, name, &in, st.st_mtime, AttributesOf(st));
    close(fd);
    if (ok && pk->Verbose)
        printf("%s %10lld %10u %s\n", LzhLastMethod(pk->Archive), (long long)st.st_size, LzhLastPacked(pk->Archive), name.c_str());
    return ok;
}

int main(int argc, char** argv) {
    LzhWriterOptions options;
    bool verbose = false;
    int i = 1;
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return printf("lzhpack %s\n", SFX_VERSION) < 0;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        std::string a = argv[i];
        if (a.size() == 2 && a[1] >= '1' && a[1] <= '9') options.Level = a[1] - '0';
        else if (a == "-m5" || a == "-m6") options.Method = a[2] - '0';
        else if (a == "-h1" || a == "-h2") options.HeaderLevel = a[2] - '0';
        else if (a == "-t" && i + 1 < argc) options.Threads = atoi(argv[++i]);
        else if (a == "-v") verbose = true;
        else return Usage();
    }
    if (argc - i < 2) return Usage();
    const char* archiveName = argv[i++];
    FILE* out = fopen(archiveName, "wb+");
    if (!out) {
        fprintf(stderr, "lzhpack: %s: %s\n", archiveName, strerror(errno));
        return 1;
    }
    std::string error;
    Packer pk;
    pk.Archive = LzhOpenArchive(out, options, &error);
    pk.Verbose = verbose;
    if (!pk.Archive) {
        fprintf(stderr, "lzhpack: %s\n", error.c_str());
        fclose(out);
        remove(archiveName);
        return 2;
    }
    bool ok = true;
    for (; i < argc && ok; i++) ok = Add(&pk, argv[i], StoredName(argv[i]));
    if (!ok && !LzhError(pk.Archive).empty()) fprintf(stderr, "lzhpack: %s\n", LzhError(pk.Archive).c_str());
    bool closed = LzhCloseArchive(pk.Archive);
    if (fclose(out) != 0) closed = false;
    if (!ok || !closed) {
        remove(archiveName);
        return 1;
    }
    return 0;
}
