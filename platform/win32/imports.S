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
   file block instead of .text (platform/win32/stub.ld).  So do the names
   of the third argument "data_names" (the ten longest and ReadFile's):
   246 bytes that fit in that block's room and would otherwise cost .text
   a block of its own.  The slots come last in .data's file bytes, right
   before the records that code reaches them from
   (platform/win32/system_libraries.h).

   __imp__Name@ArgumentBytes is the symbol the compiler calls each
   imported function through.  The functions and their order are those of
   SFX_KERNEL_FUNCTIONS (platform/win32/kernel_imports.h), which also lays
   out KernelFunctions; a KERNEL32 function the code calls without a line
   there fails the link.  The PE check (tools/stub_build/check_pe.py) holds the list
   of functions that are allowed. */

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

#include "platform/win32/kernel_imports.h"
#define SFX_IMPORT_LINE(name, argumentBytes, names) IMPORT name, argumentBytes, names;
        SFX_KERNEL_FUNCTIONS(SFX_IMPORT_LINE)

/* The address slots end with a zero slot. */
        .section .imports$slots, "dw"
        .long 0
