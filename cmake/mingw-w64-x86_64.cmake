# Cross toolchain for Windows x86-64: Debian's mingw-w64 with POSIX threads.
#
#   cmake -S . -B build/win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVADRIK_WIN_DEPS="$(scripts/win-deps.sh)"
#
# VADRIK_WIN_DEPS is the prefix of the static Windows builds of the
# dependencies, which scripts/win-deps.sh builds and prints; the build finds
# them there with pkg-config (cmake/Dependencies.cmake). Every executable and
# module is linked statically (no libwinpthread-1.dll or libstdc++ DLL to
# ship) and tests run under wine through scripts/wine-run.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vadrik_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vadrik_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vadrik_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_vadrik_host}-windres)
find_program(CMAKE_AR ${_vadrik_host}-ar)
find_program(CMAKE_RANLIB ${_vadrik_host}-ranlib)
find_program(CMAKE_OBJDUMP ${_vadrik_host}-objdump)
find_program(CMAKE_STRIP ${_vadrik_host}-strip)

# Headers and libraries come from the dependency prefix and the mingw-w64
# sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH ${VADRIK_WIN_DEPS} /usr/${_vadrik_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained binaries: the C and C++ runtimes and winpthread are linked in.
set(_vadrik_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vadrik_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vadrik_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vadrik_static}")

# add_test() of a Windows executable runs it under wine.
get_filename_component(_vadrik_scripts "${CMAKE_CURRENT_LIST_DIR}/../scripts" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vadrik_scripts}/wine-run.sh")
