# The stubs' code options and the core sources they compile for the
# smallest size: used by the stubs (platform/win32/CMakeLists.txt) and by
# the host build's 32-bit program of the same code (bench/CMakeLists.txt).
#
# Code for a 486, small, without exceptions, RTTI, unwind tables or guarded
# statics.  Three choices that the MinGW compiler does not make by itself:
# - no frame pointer (-fomit-frame-pointer): this target keeps one by
#   default, which costs every function its push, move and pop and the
#   code a seventh register (430 to 520 bytes in each stub; the abort
#   point's setjmp builtin keeps the frame of the routine that arms it);
# - constants aligned only as their types need (-malign-data=abi): by
#   default every array of 32 bytes or more gets a 32-byte boundary, which
#   pads the tables and texts of .text by some 150 bytes (the window, whose
#   word copies like the boundary, asks for it itself);
# - arguments pushed (-mno-accumulate-outgoing-args): for its stack probes
#   this target reserves the outgoing arguments' room in every frame by
#   default, so that each argument is a move into the frame and each call
#   of a Win32 function, which pops its own arguments, is followed by a
#   stack adjustment (about 1,000 bytes in each stub).  The probes
#   (-mno-stack-arg-probe) touch every page of a frame of a page or more,
#   which would otherwise step over the stack's guard page; no frame of the
#   stubs comes near that (the largest is 1.2 KiB), and the build fails
#   should one exceed 2 KiB or be of variable size.
# (Arguments in registers, -mregparm, would save some 600 bytes, but GCC
# applies it to the declared Windows functions as well, which take theirs
# on the stack.)
set(SFX_STUB_CODE_OPTIONS
  -Os -march=i486 -mpreferred-stack-boundary=2 -malign-data=abi -fomit-frame-pointer
  -mno-accumulate-outgoing-args -mno-stack-arg-probe -Werror=frame-larger-than=2048 -Werror=vla
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-threadsafe-statics -fno-stack-protector -fno-ident
  -ffunction-sections
  -Wall -Wextra)
# Code that runs once per run, per entry or per 8 KiB block (dialogs, the
# driver, names and paths, headers, the locators) is compiled for the
# smallest size (-Oz) even where that costs a few instructions; the
# decoders, the bit input, the output window, the CRCs and the entry
# extractions that call the decoders keep -Os.  These are the core's such
# sources; the Windows layer adds its own.
set(SFX_STUB_ONCE_CORE_SOURCES
  ${SFX_SHELL_ONCE_SOURCES}
  ${CMAKE_SOURCE_DIR}/lha/lha_header.cpp
  ${CMAKE_SOURCE_DIR}/lha/lha_locator.cpp
  ${CMAKE_SOURCE_DIR}/lha/lha_format.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_blocks.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_format.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_extract.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar15_codes.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar20_tables.cpp)
