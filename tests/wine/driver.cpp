// driver.exe - drives a self-extractor stub under Wine the way a user would.
//
// Usage: driver.exe SCRIPT
//
// SCRIPT is a text file with one step per line; '#' starts a comment line.
// Arguments are separated by blanks; an argument in double quotes may hold
// blanks and the escapes \n, \" and \\.  Steps:
//
//   caption TEXT          caption of the stub's own dialogs (default: the LHA one)
//   timeout MS            time limit of every later wait (default 20000)
//   start EXE [DIR]       start EXE with DIR as its current directory
//   target                wait for the target-directory dialog (has edit 1001)
//   progress              wait for the progress dialog (has progress bar 1005)
//   expect CAPTION TEXT   wait for a message box with CAPTION whose text is
//                         TEXT (a TEXT ending in '*' is matched as a prefix)
//   window CAPTION ID TEXT  the same for another dialog of the stub (such as
//                         the folder browser) whose control ID holds TEXT
//   edit_is TEXT          the edit box 1001 of the current dialog holds TEXT
//   title_is TEXT         the caption of the current window is TEXT
//   text_is ID TEXT       control ID of the current window holds TEXT
//   type TEXT             put TEXT into the edit box 1001 (WM_SETTEXT)
//   owner                 make the owner of the current message box current
//   bar_between MIN MAX   the progress bar 1005 of the current window stands
//                         at a position from MIN to MAX
//   wait_bar MIN          wait until that bar stands at MIN or more
//   press BUTTON          click BUTTON of the current window: Extract, Browse,
//                         Cancel, Yes, No, OK or a numeric id
//   key esc|enter         post the key to the focused control of the stub
//   suspend, resume       pause and continue the stub's thread (a click
//                         posted meanwhile waits in its message queue)
//   no_box MS             no message box of the stub opens within MS
//   shot NAME [owner]     print "SHOT NAME l t r b" (the current window, with
//                         "owner" joined with its owner) and wait for a line
//                         on standard input before going on
//   exit CODE             wait for the stub to end, compare its exit code
//   answer ANSWERS        answer every message box until the stub ends: OK
//                         where that is the only button, else the next of
//                         ANSWERS (yes, no or cancel, comma-separated, the
//                         last repeating; cancel is No where the box has no
//                         Cancel button); prints "BOX CAPTION|TEXT|BUTTON"
//                         for each box and "EXIT CODE" at the end
//   check PATH            print "CHECK attr=0x.. time=0x........ size=N
//                         crc16=XXXX crc32=XXXXXXXX PATH" (as stat, with the
//                         CRCs of the contents read through ReadFile), or
//                         "CHECK missing PATH"; never fails
//   stat PATH             print "STAT attr=0x.. time=0x........ size=N PATH":
//                         attributes, last-write time as local MS-DOS date
//                         (high word) and time (low word), size
//   setattr PATH HEX      SetFileAttributesA
//   hold PATH             keep PATH open, as a virus scanner may, with
//                         delete access and sharing only reading and
//                         deleting: the program can still be started from
//                         it, but not opened for reading alone
//   wait_file PATH        wait until PATH exists
//   system                print "SYSTEM version=MAJOR.MINOR.BUILD platform=N
//                         wow64=0|1 wow64dir=PATH|- kernel32=0xMACHINE": the
//                         Windows version (RtlGetVersion), whether the
//                         started stub (else the driver) runs under WoW64,
//                         the 32-bit system folder of 64-bit Windows, and
//                         the PE machine of the system folder's kernel32.dll
//                         as a 32-bit program reads it (0x014c once WoW64
//                         has redirected the folder)
//   sleep MS
//   codepages             print "CODEPAGES OEMTOANSI ANSITOWIDE": for each
//                         byte 0 to 255 the byte OemToCharBuffA gives (2 hex
//                         digits each), then the UTF-16 unit the ANSI code
//                         page gives (4 hex digits each; 003f where the byte
//                         is no character alone, as a lead byte)
//
// Every step is echoed as "ok: ..." when it passes.  The first failing step
// prints "FAIL line N: reason" and the stub's open windows, ends the stub and
// makes the driver exit with 1; a fully passed script exits with 0.
// A message box disables its owner, so "target" and "progress" wait for the
// dialog to be enabled, and a wait for one kind of window fails at once when
// a different message box shows up or the stub ends.

#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>

namespace {

const int kMaxArgs = 4;
const int kArgSize = 1024;

char g_caption[256] = "Vellumark - Self-Extracting LHA Archive";
DWORD g_timeout = 20000;
PROCESS_INFORMATION g_child;
bool g_started = false;
HWND g_current = NULL;
int g_line = 0;
char g_failText[4096];

// Writes text to standard output unbuffered, so a reading harness sees every
// line as soon as it is printed.
void Out(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

void Outf(const char* format, ...) {
    char buffer[8192];
    va_list args;
    va_start(args, format);
    _vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    buffer[sizeof buffer - 1] = 0;
    Out(buffer);
}

// Records why the current step failed; returns false for the caller to pass on.
bool Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    _vsnprintf(g_failText, sizeof g_failText - 1, format, args);
    va_end(args);
    g_failText[sizeof g_failText - 1] = 0;
    return false;
}

// Shows control characters of a text visibly (\n) for messages.
void Visible(const char* text, char* out, size_t size) {
    size_t o = 0;
    for (; *text && o + 3 < size; ++text) {
        if (*text == '\n') { out[o++] = '\\'; out[o++] = 'n'; }
        else if (*text == '\r') { out[o++] = '\\'; out[o++] = 'r'; }
        else out[o++] = *text;
    }
    out[o] = 0;
}

// Reads the text of a window of the stub.  WM_GETTEXT with a time limit, so
// that a busy stub cannot hang the driver.
void WindowText(HWND window, char* out, int size) {
    out[0] = 0;
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, (WPARAM)size, (LPARAM)out,
                             SMTO_ABORTIFHUNG, 5000, &result))
        out[0] = 0;
    out[size - 1] = 0;
}

bool IsDialogClass(HWND window) {
    char name[64];
    if (!GetClassNameA(window, name, sizeof name)) return false;
    return strcmp(name, "#32770") == 0;
}

bool IsChildWindow(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return g_started && pid == g_child.dwProcessId;
}

bool ChildEnded() {
    return !g_started || WaitForSingleObject(g_child.hProcess, 0) == WAIT_OBJECT_0;
}

// A message box of the stub: a visible dialog-class window of the child
// whose caption is not the caption of the stub's own dialogs.
bool IsMessageBox(HWND window) {
    char caption[256];
    GetWindowTextA(window, caption, sizeof caption);
    return strcmp(caption, g_caption) != 0;
}

struct WindowList {
    HWND windows[64];
    int count;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    WindowList* list = (WindowList*)param;
    if (list->count < 64 && IsWindowVisible(window) && IsDialogClass(window) &&
        IsChildWindow(window))
        list->windows[list->count++] = window;
    return TRUE;
}

void ChildWindows(WindowList* list) {
    list->count = 0;
    EnumWindows(CollectWindow, (LPARAM)list);
}

// Prints every visible dialog-class window of the stub with its texts.
void DumpWindows() {
    WindowList list;
    ChildWindows(&list);
    for (int i = 0; i < list.count; ++i) {
        char caption[256], text[1024], shown[2048];
        GetWindowTextA(list.windows[i], caption, sizeof caption);
        Outf("  window \"%s\"%s\n", caption, IsWindowEnabled(list.windows[i]) ? "" : " (disabled)");
        for (HWND c = GetWindow(list.windows[i], GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            WindowText(c, text, sizeof text);
            Visible(text, shown, sizeof shown);
            Outf("    id %d: \"%s\"\n", GetDlgCtrlID(c), shown);
        }
    }
}

// Text of a message box: its static text control, id 0xFFFF (or another
// control of a dialog that is no message box).
void MessageBoxText(HWND box, char* out, int size, int id = 0xFFFF) {
    HWND text = GetDlgItem(box, id);
    if (text) WindowText(text, out, size);
    else out[0] = 0;
}

bool TextMatches(const char* actual, const char* wanted) {
    size_t n = strlen(wanted);
    if (n > 0 && wanted[n - 1] == '*') return strncmp(actual, wanted, n - 1) == 0;
    return strcmp(actual, wanted) == 0;
}

// Kinds of window a step waits for.
enum WaitKind { WaitTarget, WaitProgress, WaitBox };

// Polls until the wanted window of the stub is visible and enabled.  Fails
// at once on a message box other than the wanted one, and when the stub ends.
bool WaitWindow(WaitKind kind, const char* caption, const char* text, int textId = 0xFFFF) {
    DWORD start = GetTickCount();
    for (;;) {
        WindowList list;
        ChildWindows(&list);
        for (int i = 0; i < list.count; ++i) {
            HWND w = list.windows[i];
            if (IsMessageBox(w)) {
                char boxCaption[256], boxText[2048], shown[2048];
                GetWindowTextA(w, boxCaption, sizeof boxCaption);
                MessageBoxText(w, boxText, sizeof boxText, kind == WaitBox ? textId : 0xFFFF);
                if (kind == WaitBox && strcmp(boxCaption, caption) == 0 &&
                    TextMatches(boxText, text)) {
                    if (!IsWindowEnabled(w)) continue;
                    g_current = w;
                    return true;
                }
                // The text control may still be empty right after creation.
                if (boxText[0] == 0) continue;
                Visible(boxText, shown, sizeof shown);
                return Fail("unexpected message box \"%s\": \"%s\"", boxCaption, shown);
            }
            if (kind == WaitBox) continue;
            int id = kind == WaitTarget ? 1001 : 1005;
            if (GetDlgItem(w, id) && IsWindowEnabled(w)) {
                g_current = w;
                return true;
            }
        }
        if (ChildEnded()) return Fail("the stub has ended");
        if (GetTickCount() - start > g_timeout) return Fail("time-out");
        Sleep(5);
    }
}

int ButtonId(const char* name) {
    static const struct { const char* name; int dialogId; int boxId; } kButtons[] = {
        {"Extract", 1002, 1002}, {"Browse", 1004, 1004}, {"Cancel", 1003, IDCANCEL},
        {"Yes", IDYES, IDYES},   {"No", IDNO, IDNO},     {"OK", IDOK, IDOK},
    };
    for (size_t i = 0; i < sizeof kButtons / sizeof kButtons[0]; ++i)
        if (lstrcmpiA(name, kButtons[i].name) == 0)
            return IsMessageBox(g_current) ? kButtons[i].boxId : kButtons[i].dialogId;
    return atoi(name);
}

bool NeedCurrent() {
    if (!g_current || !IsWindow(g_current)) return Fail("no current window");
    return true;
}

// Clicks a button the way the dialog manager reports a click: WM_COMMAND with
// notification code BN_CLICKED (0), posted, so that a message box the click
// opens cannot block the driver.
bool Press(const char* name) {
    if (!NeedCurrent()) return false;
    int id = ButtonId(name);
    HWND button = GetDlgItem(g_current, id);
    if (!button) return Fail("the current window has no button %d", id);
    if (!IsWindowEnabled(g_current)) return Fail("the current window is disabled");
    bool box = IsMessageBox(g_current);
    if (!PostMessageA(g_current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button))
        return Fail("PostMessage failed");
    // An answered message box lingers for a moment; the next step must not
    // take it for the next question of the same caption.
    if (box) {
        DWORD start = GetTickCount();
        while (IsWindow(g_current) && IsWindowVisible(g_current)) {
            if (GetTickCount() - start > g_timeout) return Fail("the message box stays open");
            Sleep(5);
        }
        g_current = NULL;
    }
    return true;
}

// Posts a key press to the control that has the focus in the stub, where
// the stub's message loop hands it to the dialog manager.
bool Key(const char* name) {
    if (!NeedCurrent()) return false;
    UINT vk;
    if (lstrcmpiA(name, "esc") == 0) vk = VK_ESCAPE;
    else if (lstrcmpiA(name, "enter") == 0) vk = VK_RETURN;
    else return Fail("unknown key %s", name);
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    HWND target = g_current;
    DWORD thread = GetWindowThreadProcessId(g_current, NULL);
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus) target = info.hwndFocus;
    UINT scan = MapVirtualKeyA(vk, 0);
    PostMessageA(target, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(target, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    return true;
}

bool ControlTextIs(int id, const char* wanted) {
    if (!NeedCurrent()) return false;
    HWND control = GetDlgItem(g_current, id);
    if (!control) return Fail("no control %d", id);
    char text[2048], shown[2048];
    WindowText(control, text, sizeof text);
    if (TextMatches(text, wanted)) return true;
    Visible(text, shown, sizeof shown);
    return Fail("control %d holds \"%s\"", id, shown);
}

bool TitleIs(const char* wanted) {
    if (!NeedCurrent()) return false;
    char text[512];
    GetWindowTextA(g_current, text, sizeof text);
    if (strcmp(text, wanted) == 0) return true;
    return Fail("the caption is \"%s\"", text);
}

// The position of the progress bar 1005 of the current window, or -1 (with
// the reason recorded) when it cannot be read.
int BarPosition() {
    if (!NeedCurrent()) return -1;
    HWND bar = GetDlgItem(g_current, 1005);
    if (!bar) return Fail("no progress bar 1005"), -1;
    DWORD_PTR position = 0;
    if (!SendMessageTimeoutA(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &position))
        return Fail("PBM_GETPOS failed"), -1;
    return (int)position;
}

bool BarBetween(int low, int high) {
    int position = BarPosition();
    if (position < 0) return false;
    if (position < low || position > high) return Fail("the progress bar stands at %d", position);
    return true;
}

bool WaitBar(int low) {
    DWORD start = GetTickCount();
    for (;;) {
        int position = BarPosition();
        if (position < 0) return false;
        if (position >= low) return true;
        if (ChildEnded()) return Fail("the stub has ended");
        if (GetTickCount() - start > g_timeout) return Fail("the progress bar stays at %d", position);
        Sleep(2);
    }
}

bool TypeText(const char* text) {
    if (!NeedCurrent()) return false;
    HWND edit = GetDlgItem(g_current, 1001);
    if (!edit) return Fail("no edit box 1001");
    // A stub that has just started may not answer at once on a busy
    // machine: the message is sent again until the step's time is up.
    DWORD_PTR result = 0;
    DWORD start = GetTickCount();
    while (!SendMessageTimeoutA(edit, WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG, 1000, &result)) {
        if (ChildEnded()) return Fail("the stub has ended");
        if (GetTickCount() - start > g_timeout) return Fail("WM_SETTEXT failed");
        Sleep(20);
    }
    return true;
}

// True when window stays a visible window of the running stub for half a
// second.  A window listed just as the stub ends is torn down with it and
// reads as a dialog with neither caption nor text.
bool StillOpen(HWND window) {
    for (int waited = 0; waited < 500; waited += 10) {
        if (ChildEnded() || !IsWindow(window) || !IsWindowVisible(window)) return false;
        Sleep(10);
    }
    return true;
}

// Checks that no message box of the stub is open, now and for ms more.
bool NoBox(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        WindowList list;
        ChildWindows(&list);
        for (int i = 0; i < list.count; ++i)
            if (IsMessageBox(list.windows[i])) {
                char caption[256], text[2048], shown[2048];
                GetWindowTextA(list.windows[i], caption, sizeof caption);
                MessageBoxText(list.windows[i], text, sizeof text);
                if (!caption[0] && !text[0] && !StillOpen(list.windows[i])) continue;
                Visible(text, shown, sizeof shown);
                return Fail("message box \"%s\": \"%s\"", caption, shown);
            }
        if (ChildEnded() || GetTickCount() - start >= ms) return true;
        Sleep(10);
    }
}

bool Start(const char* exe, const char* dir) {
    char commandLine[kArgSize + 4];
    _snprintf(commandLine, sizeof commandLine - 1, "\"%s\"", exe);
    commandLine[sizeof commandLine - 1] = 0;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (g_started) {
        CloseHandle(g_child.hProcess);
        CloseHandle(g_child.hThread);
        g_started = false;
    }
    g_current = NULL;
    if (!CreateProcessA(exe, commandLine, NULL, NULL, FALSE, 0, NULL,
                        dir[0] ? dir : NULL, &startup, &g_child))
        return Fail("CreateProcessA failed, error %lu", GetLastError());
    g_started = true;
    return true;
}

bool WaitExit(int wanted) {
    if (!g_started) return Fail("nothing started");
    // A message box that nobody will answer fails the step at once.
    DWORD start = GetTickCount();
    while (WaitForSingleObject(g_child.hProcess, 20) != WAIT_OBJECT_0) {
        if (!NoBox(0)) return false;
        if (GetTickCount() - start > g_timeout) return Fail("the stub has not ended");
    }
    DWORD code = 0;
    GetExitCodeProcess(g_child.hProcess, &code);
    Outf("EXIT %lu\n", code);
    if ((int)code != wanted) return Fail("exit code %lu, expected %d", code, wanted);
    return true;
}

// Answers the stub's message boxes until it ends (the step "answer").
bool AnswerAll(const char* answers) {
    char list[kArgSize];
    lstrcpynA(list, answers, sizeof list);
    const char* next = list;
    char answer[16] = "no";
    DWORD start = GetTickCount();
    while (!ChildEnded()) {
        WindowList windows;
        ChildWindows(&windows);
        HWND box = NULL;
        char caption[256], text[2048];
        for (int i = 0; i < windows.count && !box; ++i) {
            HWND w = windows.windows[i];
            if (!IsMessageBox(w) || !IsWindowEnabled(w)) continue;
            GetWindowTextA(w, caption, sizeof caption);
            MessageBoxText(w, text, sizeof text);
            // Right after creation the text may still be empty.
            if (text[0]) box = w;
        }
        if (!box) {
            if (GetTickCount() - start > g_timeout) return Fail("time-out");
            Sleep(10);
            continue;
        }
        const char* button = "OK";
        if (GetDlgItem(box, IDYES) || GetDlgItem(box, IDNO)) {
            if (*next) {
                int n = 0;
                while (*next && *next != ',' && n < (int)sizeof answer - 1) answer[n++] = *next++;
                answer[n] = 0;
                if (*next == ',') ++next;
            }
            if (!lstrcmpiA(answer, "yes")) button = "Yes";
            else if (!lstrcmpiA(answer, "cancel") && GetDlgItem(box, IDCANCEL)) button = "Cancel";
            else button = "No";
        }
        char shown[4096];
        Visible(text, shown, sizeof shown);
        Outf("BOX %s|%s|%s\n", caption, shown, button);
        g_current = box;
        if (!Press(button)) return false;
        start = GetTickCount();
    }
    DWORD code = 0;
    GetExitCodeProcess(g_child.hProcess, &code);
    Outf("EXIT %lu\n", code);
    return true;
}

// CRC-16/ARC and CRC-32 of data, continued from *crc16 and *crc32 (start
// at 0 and 0xFFFFFFFF; the CRC-32 is complemented at the end).
void UpdateCrcs(const unsigned char* data, DWORD n, unsigned* crc16, unsigned* crc32) {
    for (DWORD i = 0; i < n; ++i) {
        *crc16 ^= data[i];
        *crc32 ^= data[i];
        for (int k = 0; k < 8; ++k) {
            *crc16 = (*crc16 & 1) ? (*crc16 >> 1) ^ 0xA001u : *crc16 >> 1;
            *crc32 = (*crc32 & 1) ? (*crc32 >> 1) ^ 0xEDB88320u : *crc32 >> 1;
        }
    }
}

// The step "check": what Win32 reports of PATH.
bool Check(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        Outf("CHECK missing %s\n", path);
        return true;
    }
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        date = time = 0;
    unsigned crc16 = 0, crc32 = 0xFFFFFFFFu;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            Outf("CHECK unreadable %s\n", path);
            return true;
        }
        static unsigned char buffer[1 << 16];
        DWORD got;
        while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) UpdateCrcs(buffer, got, &crc16, &crc32);
        CloseHandle(file);
    }
    Outf("CHECK attr=0x%02lx time=0x%08lx size=%lu crc16=%04x crc32=%08x %s\n", data.dwFileAttributes,
         ((unsigned long)date << 16) | time, data.nFileSizeLow, crc16, ~crc32, path);
    return true;
}

bool Shot(const char* name, bool withOwner) {
    if (!NeedCurrent()) return false;
    RECT r;
    GetWindowRect(g_current, &r);
    HWND owner = GetWindow(g_current, GW_OWNER);
    if (withOwner && owner) {
        RECT o;
        GetWindowRect(owner, &o);
        UnionRect(&r, &r, &o);
    }
    // Let the window finish painting before the picture is taken.
    Sleep(300);
    Outf("SHOT %s %ld %ld %ld %ld\n", name, r.left, r.top, r.right, r.bottom);
    char c;
    DWORD got;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(in, &c, 1, &got, NULL) && got == 1 && c != '\n') {}
    return true;
}

bool Stat(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data))
        return Fail("no file %s (error %lu)", path, GetLastError());
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        date = time = 0;
    Outf("STAT attr=0x%02lx time=0x%08lx size=%lu %s\n", data.dwFileAttributes,
         ((unsigned long)date << 16) | time, data.nFileSizeLow, path);
    return true;
}

// The step "codepages": the system's own conversions, byte by byte, so that
// a harness names files as this system converts them.
bool CodePages(void) {
    char oem[256 * 2 + 1], wide[256 * 4 + 1];
    for (int b = 0; b < 256; ++b) {
        char c = (char)b, a = 0;
        OemToCharBuffA(&c, &a, 1);
        WCHAR w = 0;
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &c, 1, &w, 1) != 1) w = '?';
        _snprintf(oem + 2 * b, 3, "%02x", (unsigned char)a);
        _snprintf(wide + 4 * b, 5, "%04x", (unsigned)w);
    }
    Outf("CODEPAGES %s %s\n", oem, wide);
    return true;
}

bool WaitFile(const char* path) {
    DWORD start = GetTickCount();
    while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > g_timeout) return Fail("no file %s", path);
        Sleep(2);
    }
    return true;
}

// The PE machine field of a DLL in the system folder, as this process reads
// it (0 when it cannot be read).
unsigned SystemDllMachine(const char* name) {
    char path[MAX_PATH + 32];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    lstrcatA(path, "\\");
    lstrcatA(path, name);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return 0;
    unsigned char head[1024];
    DWORD got = 0;
    BOOL read = ReadFile(file, head, sizeof head, &got, NULL);
    CloseHandle(file);
    if (!read || got < 0x40) return 0;
    DWORD pe = *(DWORD*)(head + 0x3C);
    if (pe > got - 6 || memcmp(head + pe, "PE\0\0", 4) != 0) return 0;
    return *(WORD*)(head + pe + 4);
}

// The step "system": the Windows the started stub (else the driver) runs
// on.  RtlGetVersion, as GetVersionEx reports no version past Windows 8 to
// a program without a compatibility manifest.
bool SystemInfo() {
    typedef LONG(WINAPI * GetVersionProc)(OSVERSIONINFOW*);
    OSVERSIONINFOW version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionProc rtlGetVersion =
        (GetVersionProc)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion");
    if (!rtlGetVersion || rtlGetVersion(&version) != 0) return Fail("RtlGetVersion failed");
    BOOL wow64 = FALSE;
    if (!IsWow64Process(g_started ? g_child.hProcess : GetCurrentProcess(), &wow64))
        return Fail("IsWow64Process failed, error %lu", GetLastError());
    char wow64Dir[MAX_PATH];
    UINT n = GetSystemWow64DirectoryA(wow64Dir, sizeof wow64Dir);
    if (n == 0 || n >= sizeof wow64Dir) lstrcpyA(wow64Dir, "-");
    Outf("SYSTEM version=%lu.%lu.%lu platform=%lu wow64=%d wow64dir=%s kernel32=0x%04x\n",
         version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, version.dwPlatformId,
         wow64 ? 1 : 0, wow64Dir, SystemDllMachine("kernel32.dll"));
    return true;
}

// Splits a script line into at most kMaxArgs + 1 words; returns the count.
int SplitLine(const char* line, char words[kMaxArgs + 1][kArgSize]) {
    int count = 0;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p || count > kMaxArgs) break;
        char* out = words[count];
        int n = 0;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"' && n < kArgSize - 1) {
                if (*p == '\\' && p[1]) {
                    ++p;
                    out[n++] = *p == 'n' ? '\n' : *p;
                } else {
                    out[n++] = *p;
                }
                ++p;
            }
            if (*p == '"') ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t' && n < kArgSize - 1) out[n++] = *p++;
        }
        out[n] = 0;
        ++count;
    }
    return count;
}

bool RunStep(char words[kMaxArgs + 1][kArgSize], int count) {
    const char* op = words[0];
    const char* a = count > 1 ? words[1] : "";
    const char* b = count > 2 ? words[2] : "";
    if (!strcmp(op, "caption")) { lstrcpynA(g_caption, a, sizeof g_caption); return true; }
    if (!strcmp(op, "timeout")) { g_timeout = (DWORD)atoi(a); return true; }
    if (!strcmp(op, "start")) return Start(a, b);
    if (!strcmp(op, "target")) return WaitWindow(WaitTarget, NULL, NULL);
    if (!strcmp(op, "progress")) return WaitWindow(WaitProgress, NULL, NULL);
    if (!strcmp(op, "expect")) return WaitWindow(WaitBox, a, b);
    if (!strcmp(op, "window")) return WaitWindow(WaitBox, a, count > 3 ? words[3] : "", atoi(b));
    if (!strcmp(op, "edit_is")) return ControlTextIs(1001, a);
    if (!strcmp(op, "text_is")) return ControlTextIs(atoi(a), b);
    if (!strcmp(op, "title_is")) return TitleIs(a);
    if (!strcmp(op, "type")) return TypeText(a);
    if (!strcmp(op, "owner")) {
        if (!NeedCurrent()) return false;
        g_current = GetWindow(g_current, GW_OWNER);
        return NeedCurrent();
    }
    if (!strcmp(op, "bar_between")) return BarBetween(atoi(a), atoi(b));
    if (!strcmp(op, "wait_bar")) return WaitBar(atoi(a));
    if (!strcmp(op, "press")) return Press(a);
    if (!strcmp(op, "key")) return Key(a);
    if (!strcmp(op, "suspend") || !strcmp(op, "resume")) {
        if (!g_started) return Fail("nothing started");
        DWORD r = op[0] == 's' ? SuspendThread(g_child.hThread) : ResumeThread(g_child.hThread);
        if (r == (DWORD)-1) return Fail("%s failed", op);
        return true;
    }
    if (!strcmp(op, "no_box")) return NoBox((DWORD)atoi(a));
    if (!strcmp(op, "shot")) return Shot(a, !strcmp(b, "owner"));
    if (!strcmp(op, "exit")) return WaitExit(atoi(a));
    if (!strcmp(op, "stat")) return Stat(a);
    if (!strcmp(op, "answer")) return AnswerAll(a);
    if (!strcmp(op, "check")) return Check(a);
    if (!strcmp(op, "setattr")) {
        if (!SetFileAttributesA(a, strtoul(b, NULL, 16))) return Fail("SetFileAttributesA failed");
        return true;
    }
    if (!strcmp(op, "hold")) {
        // Closed when the driver ends.
        HANDLE held = CreateFileA(a, DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
        if (held == INVALID_HANDLE_VALUE) return Fail("cannot hold %s (error %lu)", a, GetLastError());
        return true;
    }
    if (!strcmp(op, "wait_file")) return WaitFile(a);
    if (!strcmp(op, "sleep")) { Sleep((DWORD)atoi(a)); return true; }
    if (!strcmp(op, "codepages")) return CodePages();
    if (!strcmp(op, "system")) return SystemInfo();
    return Fail("unknown step %s", op);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Out("usage: driver.exe SCRIPT\n");
        return 2;
    }
    FILE* script = fopen(argv[1], "rb");
    if (!script) {
        Outf("cannot open %s\n", argv[1]);
        return 2;
    }
    char line[4096];
    static char words[kMaxArgs + 1][kArgSize];
    bool ok = true;
    while (ok && fgets(line, sizeof line, script)) {
        ++g_line;
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
        int count = SplitLine(line, words);
        if (count == 0 || words[0][0] == '#') continue;
        ok = RunStep(words, count);
        char shown[8192];
        Visible(line, shown, sizeof shown);
        if (ok) {
            Outf("ok: %s\n", shown);
        } else {
            Outf("FAIL line %d: %s: %s\n", g_line, shown, g_failText);
            DumpWindows();
        }
    }
    fclose(script);
    if (g_started) {
        if (!ok && !ChildEnded()) TerminateProcess(g_child.hProcess, 99);
        CloseHandle(g_child.hProcess);
        CloseHandle(g_child.hThread);
    }
    return ok ? 0 : 1;
}
