# Cross-build of the 32-bit Windows DLLs with Debian's MinGW-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The posix thread model compilers, because GoogleTest needs std::mutex and
# the default win32 model has none. Everything is linked with -static so that
# no libgcc, libstdc++ or winpthread DLL has to travel with the modules.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TGA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TGA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TGA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TGA_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${TGA_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${TGA_MINGW_TRIPLET}-objdump)
set(CMAKE_STRIP ${TGA_MINGW_TRIPLET}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${TGA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the files (the export table's time stamp among them), so
# that one commit links the same bytes; scripts/package has strip write the
# commit's time as the header's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Test programs (add_test on an executable target) run under Wine.
find_program(TGA_WINE NAMES wine)
if(TGA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TGA_WINE})
endif()
