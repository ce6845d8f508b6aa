// planted_dll.cpp - the DLL that the planted-DLL test puts beside a
// self-extractor under the names of system DLLs (comctl32.dll, version.dll,
// ...).  When any process loads it, DllMain writes a marker file next to
// the DLL, named after it plus ".loaded" (version.dll.loaded), holding the
// file name of the program that loaded it.  It exports InitCommonControls,
// so that a program that loads it in place of the common-controls library
// finds the function it calls.  Built without any C runtime (see
// build_planted in run_loader_tests.py).

#include <windows.h>

extern "C" __declspec(dllexport) void WINAPI InitCommonControls(void) {}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char marker[MAX_PATH + 8];
    DWORD n = GetModuleFileNameA(self, marker, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return TRUE;
    lstrcpyA(marker + n, ".loaded");
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, program, MAX_PATH);
    if (length >= MAX_PATH) length = 0;
    HANDLE file = CreateFileA(marker, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, program, length, &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
