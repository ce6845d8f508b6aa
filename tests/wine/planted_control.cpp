// planted_control.exe - the planted-DLL test's control: loads every DLL
// named on its command line by name, through the ordinary search path,
// which starts with the program's own folder.  Placed beside the planted
// DLLs it must load every one of them, which shows that the Wine prefix
// and its overrides let a planted DLL be seen.  Exit status: the number of
// names that could not be loaded.

#include <windows.h>

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; i++) {
        if (!LoadLibraryA(argv[i])) failed++;
    }
    return failed;
}
