// The libraries of the stubs.  The image imports from KERNEL32 alone, which
// every process has loaded before its first instruction; USER32, the common
// controls and the shell are loaded at run time by their full paths in the
// system directory, after the search path for the DLLs those libraries load
// in turn has been restricted to the system directory where Windows can.
// So a DLL planted beside the self-extractor (in a download folder, say) is
// never loaded on the stub's behalf, neither by name nor as a dependency.
#ifndef SFX_SYSTEM_LIBRARIES_H
#define SFX_SYSTEM_LIBRARIES_H

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdint.h>

#include "platform/win32/kernel_imports.h"
#include "shell/sfx_state.h"

// KERNEL32's import address slots as a record: a field per function of
// SFX_KERNEL_FUNCTIONS, in its order, with the type of its declaration in
// windows.h, then the zero slot that ends them.
#define SFX_KERNEL_FIELD(name, argumentBytes, names) decltype(&::name) name;
struct KernelFunctions {
    SFX_KERNEL_FUNCTIONS(SFX_KERNEL_FIELD)
    void* End;
};
#undef SFX_KERNEL_FIELD

// The USER32 functions the stubs call, all of them in Windows 95's USER32
// by these names.
#define SFX_USER_FUNCTIONS(X)                                                              \
    X(CreateDialogParamA) X(DestroyWindow) X(GetMessageA) X(PeekMessageA)                 \
    X(IsDialogMessageA) X(TranslateMessage) X(DispatchMessageA) X(PostQuitMessage)        \
    X(SendDlgItemMessageA) X(MessageBoxA) X(GetWindowRect) X(MoveWindow)                  \
    X(GetSystemMetrics) X(OemToCharBuffA) X(SetWindowTextA)

// User.Name is the address of USER32's Name once LoadUserFunctions has
// succeeded, with the type of its declaration in windows.h.  The code calls
// them through Users() (below), which spares each call its absolute
// address.
#define SFX_USER_FIELD(name) decltype(&::name) name;
struct UserFunctions {
    SFX_USER_FUNCTIONS(SFX_USER_FIELD)
};
#undef SFX_USER_FIELD
extern UserFunctions User;

// The stubs' most used records follow each other in .data, where the file's
// bytes end (platform/win32/stub.ld): KERNEL32's import address slots,
// which the loader fills, User, then SfxRecord.  So a function that holds
// Sfx in a register reaches the other two through it, at a small negative
// offset: each call is 3 bytes where one through an absolute address is 6
// and a relocation entry.  Users() is User, Kernel() the slots.  Where a
// function has no other use for Sfx, User and a plain call of the function
// cost less.
static inline UserFunctions& Users(void) {
    return ((UserFunctions*)(void*)&Sfx())[-1];
}
static inline KernelFunctions& Kernel(void) {
    return ((KernelFunctions*)(void*)&Users())[-1];
}
// The slots from CreateDirectoryA on (kernel_imports.h) lie within a signed
// byte of SfxRecord's address.
static_assert(sizeof(KernelFunctions) + sizeof(UserFunctions) - offsetof(KernelFunctions, CreateDirectoryA) <= 128,
              "the slots called through Kernel() are within a byte's offset");

// Restricts the search path of every later DLL load, the loads the system
// makes for loaded libraries included, to the system directory, where the
// running Windows offers SetDefaultDllDirectories; elsewhere does nothing.
void RestrictDllSearch(void);

// Loads the library file name (a leading backslash, then the file name;
// nameSize counts the NUL) from the system directory by its full path.
// Null when the path does not fit or the library cannot be loaded.  The
// library stays loaded for the whole run.
HMODULE LoadSystemLibrary(const char* name, uint32_t nameSize);

// Loads USER32 and fills User.  0 when the library or one of the functions
// is missing (User is then unusable).
int LoadUserFunctions(void);

// The SHELL32 functions the stubs call (folder browser, setup launch), all
// of them in Windows 95's SHELL32 by these names.
#define SFX_SHELL_FUNCTIONS(X) X(SHBrowseForFolderA) X(SHGetPathFromIDListA) X(SHGetMalloc) X(ShellExecuteA)

#define SFX_SHELL_FIELD(name) decltype(&::name) name;
struct ShellFunctions {
    SFX_SHELL_FUNCTIONS(SFX_SHELL_FIELD)
};
#undef SFX_SHELL_FIELD

// The shell library's functions, loaded on first use; null when the
// library or one of the functions is missing (the next call tries again).
const ShellFunctions* LoadShell(void);

// Casts the address of an export to the function type it is known to have.
template <typename Fn>
static inline Fn ExportOf(HMODULE module, const char* name) {
    return (Fn)(void (*)(void))GetProcAddress(module, name);
}

#endif
