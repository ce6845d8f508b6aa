# Core sources: the same files in the host build and in the stubs.  The
# shell serves every format; each format adds its own directory.
# SFX_SHELL_ONCE_SOURCES run once per run, entry or 8 KiB block (the stubs
# compile them for the smallest size); the bit input and the output window
# are on every byte's path.
set(SFX_SHELL_ONCE_SOURCES
  ${CMAKE_SOURCE_DIR}/shell/sfx_state.cpp
  ${CMAKE_SOURCE_DIR}/shell/abort.cpp
  ${CMAKE_SOURCE_DIR}/shell/archive_input.cpp
  ${CMAKE_SOURCE_DIR}/shell/output_names.cpp
  ${CMAKE_SOURCE_DIR}/shell/output_files.cpp
  ${CMAKE_SOURCE_DIR}/shell/extract_driver.cpp
  ${CMAKE_SOURCE_DIR}/shell/progress.cpp
  ${CMAKE_SOURCE_DIR}/shell/startup.cpp
)
set(SFX_SHELL_SOURCES
  ${SFX_SHELL_ONCE_SOURCES}
  ${CMAKE_SOURCE_DIR}/shell/bit_reader.cpp
  ${CMAKE_SOURCE_DIR}/shell/output_window.cpp
)
set(SFX_LHA_SOURCES
  ${CMAKE_SOURCE_DIR}/lha/crc16.cpp
  ${CMAKE_SOURCE_DIR}/lha/crc16_folding.cpp
  ${CMAKE_SOURCE_DIR}/lha/lha_header.cpp
  ${CMAKE_SOURCE_DIR}/lha/lha_locator.cpp
  ${CMAKE_SOURCE_DIR}/lha/lha_extract.cpp
  ${CMAKE_SOURCE_DIR}/lha/lha_format.cpp
  ${CMAKE_SOURCE_DIR}/lha/huff_table.cpp
  ${CMAKE_SOURCE_DIR}/lha/unpack_lh5.cpp
  ${CMAKE_SOURCE_DIR}/lha/unpack_lh1.cpp
  ${CMAKE_SOURCE_DIR}/lha/unpack_lzs.cpp
)
set(SFX_RAR_SOURCES
  ${CMAKE_SOURCE_DIR}/rar/crc32.cpp
  ${CMAKE_SOURCE_DIR}/rar/crc32_folding.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_blocks.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_extract.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_format.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar_decode_table.cpp
  ${CMAKE_SOURCE_DIR}/rar/unpack_rar20.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar20_audio_rounds.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar20_tables.cpp
  ${CMAKE_SOURCE_DIR}/rar/unpack_rar15.cpp
  ${CMAKE_SOURCE_DIR}/rar/rar15_codes.cpp
)

# The window memory each format needs: LHA's ring is 64 KiB, RAR's 1 MiB.
set(SFX_LHA_WINDOW_BYTES 65536)
set(SFX_RAR_WINDOW_BYTES 1048576)

# sfx_core_sources(VAR FORMATS lha rar ...): the shell and the given formats'
# sources in VAR, and in VAR_WINDOW the window memory the largest of them
# needs.
function(sfx_core_sources var)
  cmake_parse_arguments(ARG "" "" "FORMATS" ${ARGN})
  set(sources ${SFX_SHELL_SOURCES})
  set(window 0)
  foreach(format ${ARG_FORMATS})
    string(TOUPPER ${format} upper)
    list(APPEND sources ${SFX_${upper}_SOURCES})
    if(SFX_${upper}_WINDOW_BYTES GREATER window)
      set(window ${SFX_${upper}_WINDOW_BYTES})
    endif()
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
  set(${var}_WINDOW ${window} PARENT_SCOPE)
endfunction()
