// Loading the stubs' libraries from the system directory (see
// system_libraries.h).
#include "platform/win32/system_libraries.h"

#include "shell/sfx_state.h"

// The order of system_libraries.h (Users(), Kernel()).
__attribute__((section(".bss$near$0"))) UserFunctions User;
__attribute__((section(".bss$near$1"))) SfxState SfxRecord;

// Out of line and constant (shell/sfx_state.h): the one absolute address
// of SfxRecord in the code.  The empty asm keeps the compiler from tracing
// the result back to SfxRecord, before which Kernel() and Users() reach
// the slots and User.
SfxState* SfxAddress(void) {
    SfxState* p = &SfxRecord;
    __asm__("" : "+r"(p));
    return p;
}

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32.
const DWORD LoadLibrarySearchSystem32 = 0x800;

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);

#define SFX_FUNCTION_NAME(name) #name "\0"
// The names of SFX_USER_FUNCTIONS one after the other, each with its NUL,
// in the order of the fields of UserFunctions; an empty name ends them.
// ShellNames is the same for SFX_SHELL_FUNCTIONS and ShellFunctions.
const char UserNames[] = SFX_USER_FUNCTIONS(SFX_FUNCTION_NAME);
const char ShellNames[] = SFX_SHELL_FUNCTIONS(SFX_FUNCTION_NAME);
#undef SFX_FUNCTION_NAME

#define SFX_FUNCTION_COUNT(name) +1
enum {
    UserFunctionCount = 0 SFX_USER_FUNCTIONS(SFX_FUNCTION_COUNT),
    ShellFunctionCount = 0 SFX_SHELL_FUNCTIONS(SFX_FUNCTION_COUNT)
};
#undef SFX_FUNCTION_COUNT

// Each table is a row of addresses, one per name.
static_assert(sizeof(UserFunctions) == sizeof(FARPROC) * UserFunctionCount, "one field per function");
static_assert(sizeof(ShellFunctions) == sizeof(FARPROC) * ShellFunctionCount, "one field per function");

// Loads the library file name (as LoadSystemLibrary) and copies the
// addresses of the count functions named one after the other in names into
// the fields of table, in turn.  0 when the library or one of the functions
// is missing.
int LoadFunctions(const char* name, uint32_t nameSize, const char* names, void* table, int count) {
    HMODULE library = LoadSystemLibrary(name, nameSize);
    if (!library) return 0;
    char* field = (char*)table;
    for (int i = 0; i < count; i++) {
        FARPROC address = GetProcAddress(library, names);
        if (!address) return 0;
        __builtin_memcpy(field, &address, sizeof address);
        field += sizeof address;
        while (*names) names++;
        names++;
    }
    return 1;
}

}  // namespace

void RestrictDllSearch(void) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    SetDefaultDllDirectoriesFn setDirectories =
        ExportOf<SetDefaultDllDirectoriesFn>(kernel, "SetDefaultDllDirectories");
    if (setDirectories) setDirectories(LoadLibrarySearchSystem32);
}

HMODULE LoadSystemLibrary(const char* name, uint32_t nameSize) {
    char path[MaxPath + 16];
    UINT n = GetSystemDirectoryA(path, MaxPath);
    if (n == 0 || n >= MaxPath || nameSize > sizeof path - MaxPath) return 0;
    if (path[n - 1] == '\\') n--;
    CopyBytes(path + n, name, (int32_t)nameSize);
    return LoadLibraryA(path);
}

int LoadUserFunctions(void) {
    static const char name[] = "\\user32.dll";
    return LoadFunctions(name, sizeof name, UserNames, &User, UserFunctionCount);
}

// LoadFunctions fills the fields in order and stops at the first missing
// function, so the last field is set only once all of them are.
static_assert(offsetof(ShellFunctions, ShellExecuteA) == sizeof(ShellFunctions) - sizeof(FARPROC),
              "ShellExecuteA is the last of the shell's functions");
const ShellFunctions* LoadShell(void) {
    static const char name[] = "\\shell32.dll";
    static ShellFunctions shell;
    if (!shell.ShellExecuteA) LoadFunctions(name, sizeof name, ShellNames, &shell, ShellFunctionCount);
    return shell.ShellExecuteA ? &shell : 0;
}
