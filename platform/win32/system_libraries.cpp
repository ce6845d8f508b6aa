// Loading the stubs' libraries from the system directory (see
// system_libraries.h).
#include "platform/win32/system_libraries.h"

#include "shell/sfx_state.h"

UserFunctions User;

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32.
const DWORD LoadLibrarySearchSystem32 = 0x800;

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);

#define SFX_USER_NAME(name) #name "\0"
// The names of SFX_USER_FUNCTIONS one after the other, each with its NUL,
// in the order of the fields of UserFunctions; an empty name ends them.
const char UserNames[] = SFX_USER_FUNCTIONS(SFX_USER_NAME);
#undef SFX_USER_NAME

#define SFX_USER_COUNT(name) +1
enum { UserFunctionCount = 0 SFX_USER_FUNCTIONS(SFX_USER_COUNT) };
#undef SFX_USER_COUNT

// User is a row of addresses, one per name.
static_assert(sizeof(UserFunctions) == sizeof(FARPROC) * UserFunctionCount, "one field per function");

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

// Each name is looked up in turn and its address copied into the next
// field of User.
int LoadUserFunctions(void) {
    static const char name[] = "\\user32.dll";
    HMODULE user = LoadSystemLibrary(name, sizeof name);
    if (!user) return 0;
    char* field = (char*)&User;
    const char* next = UserNames;
    for (int i = 0; i < UserFunctionCount; i++) {
        FARPROC address = GetProcAddress(user, next);
        if (!address) return 0;
        CopyBytes(field, &address, sizeof address);
        field += sizeof address;
        while (*next) next++;
        next++;
    }
    return 1;
}

HMODULE LoadShell(void) {
    static const char name[] = "\\shell32.dll";
    static HMODULE shell;
    if (!shell) shell = LoadSystemLibrary(name, sizeof name);
    return shell;
}
