// setup_probe.exe - stands in for an archive's SETUP.EXE in the end-to-end
// tests.  When started it records its current directory (line 1) and its own
// file name (line 2) into the file named by the environment variable
// SFX_PROBE_LOG (default: setup_probe.log in the current directory), then
// ends.  The record is written under a temporary name and renamed, so that a
// reader never sees a half-written file.

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char log[MAX_PATH] = "setup_probe.log";
    DWORD n = GetEnvironmentVariableA("SFX_PROBE_LOG", log, sizeof log);
    if (n == 0 || n >= sizeof log) lstrcpyA(log, "setup_probe.log");

    char text[2 * MAX_PATH + 8];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, text);
    if (length == 0 || length >= MAX_PATH) length = 0;
    text[length++] = '\r';
    text[length++] = '\n';
    DWORD module = GetModuleFileNameA(NULL, text + length, MAX_PATH);
    length += module < MAX_PATH ? module : 0;
    text[length++] = '\r';
    text[length++] = '\n';

    char temporary[MAX_PATH + 8];
    lstrcpyA(temporary, log);
    lstrcatA(temporary, ".tmp");
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, length, &written, NULL) && written == length;
    CloseHandle(file);
    if (!ok || !MoveFileExA(temporary, log, MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
