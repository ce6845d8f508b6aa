/* The stubs' import directory, written out here instead of being put
   together by the linker from the import library, which adds a lookup
   table that repeats the address slots and a word per function that no
   loader reads (about 250 bytes).

   One descriptor, for KERNEL32, whose lookup-table field is 0: the loader
   then reads the names from the address slots themselves and overwrites
   each slot with the function's address, as every Windows loader since
   Windows 95 does.  Each slot starts as the image-relative address of its
   name entry (a hint of 0, the name, a NUL, padded to an even length).

   The names are only read, and lie with the constants in .text; the
   address slots are written while the image loads, and lie in .data with
   the descriptor and the library's name, which fill that section's last
   file block instead of .text (platform/win32/stub.ld).  So do the ten
   longest names (the third argument "data_names"): 236 bytes that fit in
   that block's room and would otherwise cost .text a block of its own.  __imp__Name@ArgumentBytes is the
   symbol the compiler calls each imported function through.  A KERNEL32
   function the code calls without a line below fails the link; the PE
   check (tools/check_pe.py) holds the list of functions that are allowed. */

        .macro IMPORT name, argumentBytes, names=names
        .section .imports$slots, "dw"
        .globl __imp__\name\()@\argumentBytes
__imp__\name\()@\argumentBytes: .rva name_\name
        .section .imports$\names, "dr"
        .balign 2
name_\name: .short 0
        .asciz "\name"
        .endm

        .section .imports$descriptor, "dr"
        .long 0, 0, 0
        .rva dll_name, first_slot
        .long 0, 0, 0, 0, 0

        .section .imports$slots, "dw"
first_slot:

        .section .imports$library, "dr"
dll_name: .asciz "KERNEL32.dll"

        IMPORT CloseHandle, 4
        IMPORT CreateDirectoryA, 8
        IMPORT CreateFileA, 28
        IMPORT DeleteFileA, 4
        IMPORT DosDateTimeToFileTime, 12, data_names
        IMPORT ExitProcess, 4
        IMPORT FileTimeToDosDateTime, 12, data_names
        IMPORT FileTimeToLocalFileTime, 8, data_names
        IMPORT GetCurrentDirectoryA, 8, data_names
        IMPORT GetDiskFreeSpaceA, 20, data_names
        IMPORT GetFileAttributesA, 4
        IMPORT GetFileSize, 8
        IMPORT GetFullPathNameA, 16
        IMPORT GetModuleFileNameA, 12, data_names
        IMPORT GetModuleHandleA, 4
        IMPORT GetProcAddress, 8
        IMPORT GetSystemDirectoryA, 8, data_names
        IMPORT GlobalAlloc, 8
        IMPORT GlobalFree, 4
        IMPORT IsDBCSLeadByte, 4
        IMPORT LoadLibraryA, 4
        IMPORT LocalFileTimeToFileTime, 8, data_names
        IMPORT ReadFile, 20
        IMPORT SetCurrentDirectoryA, 4, data_names
        IMPORT SetFileAttributesA, 8
        IMPORT SetFilePointer, 16
        IMPORT SetFileTime, 16
        IMPORT SystemTimeToFileTime, 8, data_names
        IMPORT WriteFile, 20
        IMPORT lstrcmpiA, 8

/* The address slots end with a zero slot. */
        .section .imports$slots, "dw"
        .long 0
