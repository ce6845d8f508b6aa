// Files for the build-side tools, on Linux and on Windows.
//
// The tools take every file name as UTF-8 bytes.  On Windows they are the
// program's wide arguments converted to UTF-8 (SFX_TOOL_MAIN) and go back to
// the wide API at each call here, so that any name the system can hold works
// whatever the ANSI code page; on Linux they are the bytes as given.
#ifndef SFX_TOOL_FILES_H
#define SFX_TOOL_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// USER32's old name for OemToCharA, which would rename the host layer's
// field of that name.
#undef OemToAnsi
#else
#include <limits.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// The wide form of a UTF-8 string ("" when it is no UTF-8).
static inline std::wstring ToolWide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), 0, 0);
    std::wstring w((size_t)(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

// The UTF-8 form of a wide string; false when it holds an unpaired
// surrogate, which no UTF-8 can carry.
static inline bool ToolUtf8(const wchar_t* wide, size_t length, std::string& out) {
    out.clear();
    if (length == 0) return true;
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, (int)length, 0, 0, 0, 0);
    if (n <= 0) return false;
    out.assign((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, (int)length, &out[0], n, 0, 0);
    return true;
}

// The program's entry: the wide arguments as UTF-8, then ToolMain.
#define SFX_TOOL_MAIN                                                     \
    int ToolMain(int argc, char** argv);                                  \
    extern "C" int wmain(int argc, wchar_t** wargv) {                      \
        static std::vector<std::string> args;                             \
        static std::vector<char*> argv;                                   \
        args.resize((size_t)argc);                                        \
        for (int i = 0; i < argc; i++) ToolUtf8(wargv[i], wcslen(wargv[i]), args[(size_t)i]); \
        for (std::string& a : args) argv.push_back(&a[0]);                \
        argv.push_back(0);                                                \
        return ToolMain(argc, argv.data());                               \
    }
#else
#define SFX_TOOL_MAIN \
    int ToolMain(int argc, char** argv); \
    int main(int argc, char** argv) { return ToolMain(argc, argv); }
#endif

// fopen for a UTF-8 name; mode as fopen's, always binary on Windows.
static inline FILE* ToolOpen(const char* name, const char* mode) {
#ifdef _WIN32
    std::string m = mode;
    if (m.find('b') == std::string::npos) m += 'b';
    return _wfopen(ToolWide(name).c_str(), ToolWide(m).c_str());
#else
    return fopen(name, mode);
#endif
}

// Removes the file name; false when it cannot.
static inline bool ToolRemove(const char* name) {
#ifdef _WIN32
    return DeleteFileW(ToolWide(name).c_str()) != 0;
#else
    return remove(name) == 0;
#endif
}

// Moves from over to, replacing a file named to in one step; false when
// it cannot (to is then as it was).
static inline bool ToolReplace(const char* from, const char* to) {
#ifdef _WIN32
    return MoveFileExW(ToolWide(from).c_str(), ToolWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return rename(from, to) == 0;
#endif
}

// True when both names exist and are one file (on Linux the same device
// and inode, on Windows the same volume and file index), whatever links or
// spellings lead to them.
static inline bool ToolSameFile(const char* a, const char* b) {
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION ia, ib;
    bool same = false;
    HANDLE ha = CreateFileW(ToolWide(a).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    HANDLE hb = CreateFileW(ToolWide(b).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
    if (ha != INVALID_HANDLE_VALUE && hb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(ha, &ia) &&
        GetFileInformationByHandle(hb, &ib))
        same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    if (ha != INVALID_HANDLE_VALUE) CloseHandle(ha);
    if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
    return same;
#else
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
}

// True when name is a directory.
static inline bool ToolIsDirectory(const char* name) {
#ifdef _WIN32
    DWORD a = GetFileAttributesW(ToolWide(name).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat st;
    return stat(name, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// A new, empty file beside name (in its folder, under a name of its own,
// with the mode a new file of the user gets), opened for update; its name
// in aside.  Null when it cannot be made.
static inline FILE* ToolCreateAside(const char* name, std::string& aside) {
#ifdef _WIN32
    for (unsigned n = GetTickCount(), tries = 0; tries < 100; tries++, n = n * 1103515245u + 12345u) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".mksfx-%08x", n);
        std::string candidate = std::string(name) + suffix;
        HANDLE h = CreateFileW(ToolWide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, 0, 0, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, 0);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return 0;
        }
        int fd = _open_osfhandle((intptr_t)h, _O_RDWR | _O_BINARY);
        FILE* f = fd >= 0 ? _fdopen(fd, "w+b") : 0;
        if (!f) {
            if (fd >= 0) _close(fd);
            else CloseHandle(h);
            DeleteFileW(ToolWide(candidate).c_str());
            return 0;
        }
        aside = candidate;
        return f;
    }
    return 0;
#else
    std::string pattern = std::string(name) + ".mksfx-XXXXXX";
    int fd = mkstemp(&pattern[0]);
    if (fd < 0) return 0;
    mode_t mask = umask(0);
    umask(mask);
    FILE* f = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "w+b") : 0;
    if (!f) {
        close(fd);
        remove(pattern.c_str());
        return 0;
    }
    aside = pattern;
    return f;
#endif
}

// The absolute form of name (links resolved on Linux); false when it
// does not exist.
static inline bool ToolAbsolutePath(const char* name, std::string& out) {
#ifdef _WIN32
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(ToolWide(name).c_str(), 32768, full, 0);
    return n > 0 && n < 32768 && ToolUtf8(full, n, out) && GetFileAttributesW(full) != INVALID_FILE_ATTRIBUTES;
#else
    char real[PATH_MAX];
    if (!realpath(name, real)) return false;
    out = real;
    return true;
#endif
}

// The running program's own file; "" when the system does not say.
static inline std::string ToolProgramPath(void) {
#ifdef _WIN32
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(0, path, 32768);
    std::string out;
    return n > 0 && n < 32768 && ToolUtf8(path, n, out) ? out : "";
#else
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : "";
#endif
}

// Appends the bytes of the file name to out; false when it cannot be read.
static inline bool ReadWholeFile(const char* name, std::vector<uint8_t>& out) {
    FILE* f = ToolOpen(name, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

#endif
