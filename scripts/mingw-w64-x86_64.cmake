# CMake toolchain for 64-bit Windows programs built with Debian's MinGW-w64
# (the POSIX thread model, which GCC's std::thread and std::mutex need).
# SALVIK_WINDOWS_PREFIX, from the environment, is where the libraries built
# for Windows are installed; libraries and headers are looked up only there
# and in MinGW's own tree, never among the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $ENV{SALVIK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every library is static, so that the programs run from any folder (and
# under Wine) without DLLs beside them: FindZLIB takes MinGW's libz.a
# rather than its import library, and the programs link the C and C++
# runtimes in.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static-libs.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs are run through Wine where CMake needs to run them.
find_program(SALVIK_WINE NAMES wine64 wine)
if(SALVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SALVIK_WINE})
endif()
