# Cross-compiling the tools (mksfx.exe, stub_balance.exe) for Windows 7 and
# later with Debian's MinGW-w64: console programs, the C and C++ runtime
# linked in.  The POSIX thread model's compilers, for the LHA writer's
# std::thread.  A build directory of its own (build/win32-tools), beside the
# stubs' build/win32:
#   cmake -S . -B build/win32-tools -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-tools.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(SFX_WINDOWS_TOOLS ON CACHE BOOL "Build the tools for Windows instead of the stubs")
