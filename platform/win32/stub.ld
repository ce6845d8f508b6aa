/* Layout of the stubs: three sections, so that the headers fit in one
   512-byte file block and no section pads a mostly empty block of its own.

     .text  read and execute: code, constants, the imported functions'
            names, resources, base relocations
     .data  read and write:   StubBalanceWord first, data, the
            load-configuration record, eleven of the imported names,
            the import descriptor, the imported library's name, the
            import address slots; then, without file bytes, User and
            SfxRecord (sections .bss$near$N) and the record of an
            entry's extraction (.bss$extract)
     .bss   read and write:   uninitialised data (the windows), no file bytes

   The slots, User and SfxRecord follow each other without a gap, so that
   code holding SfxRecord's address in a register reaches the other two
   through it (platform/win32/system_libraries.h).  The linker writes the
   records' zeros into the file; tools/stub_build/set_pe_directories.py checks that
   they follow the slots and cuts .data's raw data at __data_file_end__,
   the loader zero-filling the rest of the section.

   The import address slots (platform/win32/imports.S) stay in a writable
   section, where every loader since Windows 95 expects to write the
   addresses it binds.  The linker fills in the data directories only for
   sections of their own names (.idata, .rsrc, .reloc);
   tools/stub_build/set_pe_directories.py writes the import, resource, relocation and
   load-configuration entries from the symbols defined here.
   __code_end__ ends the machine code, for the instruction-set check. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    __code_end__ = .;
    . = ALIGN(4);
    *(.rdata)
    *(SORT(.rdata$*))
    /* Kept only so that the map shows them: the stubs have no start-up
       code that would run static constructors, and the build check fails
       when any are linked in. */
    KEEP (*(.ctors)) KEEP (*(.ctors.*)) KEEP (*(.init_array*))
    . = ALIGN(4);
    KEEP (*(.imports$names))
    . = ALIGN(4);
    __rsrc_start__ = .;
    KEEP (*(.rsrc))
    KEEP (*(SORT(.rsrc$*)))
    __rsrc_end__ = .;
    . = ALIGN(4);
    __reloc_start__ = .;
    *(.reloc)
    __reloc_end__ = .;
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data)
    *(SORT(.data$*))
    KEEP (*(.imports$data_names))
    . = ALIGN(4);
    __import_start__ = .;
    KEEP (*(.imports$descriptor))
    __import_end__ = .;
    KEEP (*(.imports$library))
    . = ALIGN(4);
    __IAT_start__ = .;
    KEEP (*(.imports$slots))
    __IAT_end__ = .;
    __data_file_end__ = .;
    *(SORT(.bss$near*))
    . = ALIGN(4);
    KEEP (*(.bss$extract))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss)
    *(COMMON)
  }
  /* No unwind tables, destructors or linker directives reach the image. */
  /DISCARD/ :
  {
    *(.eh_frame*)
    *(.dtors) *(.dtors.*)
    *(.debug$S) *(.debug$T) *(.debug$F)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
  }
}
