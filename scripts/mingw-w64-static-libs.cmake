# Read after each project() of a Windows build (CMAKE_PROJECT_INCLUDE, from
# mingw-w64-x86_64.cmake): libraries are found as static archives only. The
# platform's own list, set after the toolchain file, puts import libraries
# (libz.dll.a) first, and FindPkgConfig turns every -l into such a path.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
