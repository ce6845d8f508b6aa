/* The KERNEL32 functions the stubs import, in the order of their address
   slots: X(Name, ArgumentBytes, NamesSection).  NamesSection is where the
   function's name entry lies: "names" (with the constants in .text) or
   "data_names" (the ten longest and ReadFile, which fills the rest, in
   the spare room of .data's file block).  platform/win32/imports.S writes one slot
   per line, system_libraries.h lays out KernelFunctions by it.  The slots
   lie right before User and SfxRecord; the last 16 are the ones within a
   signed byte of SfxRecord's address, for the functions called through
   Kernel() (platform/win32/platform_win32.cpp), the first 14 those called
   through their absolute addresses.  Plain preprocessor text, read by the
   assembler as well as by the compiler. */
#ifndef SFX_KERNEL_IMPORTS_H
#define SFX_KERNEL_IMPORTS_H

#define SFX_KERNEL_FUNCTIONS(X)                 \
    X(CloseHandle, 4, names)                    \
    X(ExitProcess, 4, names)                    \
    X(SetCurrentDirectoryA, 4, data_names)      \
    X(GetFileSize, 8, names)                    \
    X(GetFullPathNameA, 16, names)              \
    X(GetModuleHandleA, 4, names)               \
    X(GetSystemDirectoryA, 8, data_names)       \
    X(GlobalAlloc, 8, names)                    \
    X(GlobalFree, 4, names)                     \
    X(IsDBCSLeadByte, 4, names)                 \
    X(LoadLibraryA, 4, names)                   \
    X(ReadFile, 20, data_names)                 \
    X(SetFileAttributesA, 8, data_names)        \
    X(SetFilePointer, 16, names)                \
    X(CreateDirectoryA, 8, names)               \
    X(CreateFileA, 28, names)                   \
    X(DeleteFileA, 4, names)                    \
    X(DosDateTimeToFileTime, 12, data_names)    \
    X(FileTimeToDosDateTime, 12, data_names)    \
    X(FileTimeToLocalFileTime, 8, data_names)   \
    X(GetCurrentDirectoryA, 8, data_names)      \
    X(GetDiskFreeSpaceA, 20, data_names)        \
    X(GetModuleFileNameA, 12, data_names)       \
    X(GetProcAddress, 8, names)                 \
    X(LocalFileTimeToFileTime, 8, data_names)   \
    X(GetFileAttributesA, 4, names)             \
    X(SetFileTime, 16, names)                   \
    X(WriteFile, 20, names)                     \
    X(GetTickCount, 0, names)                   \
    X(lstrcmpiA, 8, names)

#endif
