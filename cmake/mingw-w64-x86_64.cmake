# Cross toolchain for Windows x86-64: Debian's mingw-w64 with POSIX threads.
#
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         [-DVADRIK_WIN_DEPS=/path/to/prefix]
#
# VADRIK_WIN_DEPS is the prefix holding the static Windows builds of the
# dependencies (scripts/win-deps.sh prints it). It is taken from the cache
# variable given with -D, else from the environment variable of the same
# name, else scripts/win-deps.sh is run to build or find it (about a second
# once built).
#
# Libraries are found with pkg-config (find_package(PkgConfig) and
# pkg_check_modules), as in the native build.
#
# Every executable and module is linked statically (no libwinpthread-1.dll or
# libstdc++ DLL to ship) and tests run under wine through scripts/wine-run.sh.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vadrik_host x86_64-w64-mingw32)
get_filename_component(_vadrik_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_C_COMPILER ${_vadrik_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vadrik_host}-g++-posix)
set(CMAKE_RC_COMPILER ${_vadrik_host}-windres)
find_program(CMAKE_AR ${_vadrik_host}-ar)
find_program(CMAKE_RANLIB ${_vadrik_host}-ranlib)
find_program(CMAKE_OBJDUMP ${_vadrik_host}-objdump)
find_program(CMAKE_STRIP ${_vadrik_host}-strip)

# The dependency prefix. try_compile projects re-read this file without the
# cache, so the value also goes to the environment of this CMake process.
# A prefix this file found itself is looked up again at each configure, so
# that a changed scripts/win-deps.sh takes effect.
if(VADRIK_WIN_DEPS AND NOT VADRIK_WIN_DEPS STREQUAL _VADRIK_WIN_DEPS_FOUND)
  # given by the user
elseif(NOT "$ENV{VADRIK_WIN_DEPS}" STREQUAL "")
  set(VADRIK_WIN_DEPS "$ENV{VADRIK_WIN_DEPS}")
else()
  message(STATUS "Building or finding the Windows dependencies (scripts/win-deps.sh)")
  execute_process(
    COMMAND "${_vadrik_root}/scripts/win-deps.sh"
    OUTPUT_VARIABLE _vadrik_deps_out
    RESULT_VARIABLE _vadrik_deps_rc)
  if(NOT _vadrik_deps_rc EQUAL 0)
    message(FATAL_ERROR "scripts/win-deps.sh failed (${_vadrik_deps_rc})")
  endif()
  string(STRIP "${_vadrik_deps_out}" _vadrik_deps_out)
  string(REGEX REPLACE ".*\n" "" VADRIK_WIN_DEPS "${_vadrik_deps_out}")
  set(_VADRIK_WIN_DEPS_FOUND "${VADRIK_WIN_DEPS}" CACHE INTERNAL "")
  set(VADRIK_WIN_DEPS "${VADRIK_WIN_DEPS}" CACHE PATH
      "Prefix of the static Windows dependencies (scripts/win-deps.sh)" FORCE)
endif()
if(NOT EXISTS "${VADRIK_WIN_DEPS}/lib/pkgconfig")
  message(FATAL_ERROR "VADRIK_WIN_DEPS='${VADRIK_WIN_DEPS}' holds no dependency prefix")
endif()
set(VADRIK_WIN_DEPS "${VADRIK_WIN_DEPS}" CACHE PATH
    "Prefix of the static Windows dependencies (scripts/win-deps.sh)")
set(ENV{VADRIK_WIN_DEPS} "${VADRIK_WIN_DEPS}")
# A build tree moving to another prefix forgets what pkg-config found in the
# old one.
if(DEFINED _VADRIK_WIN_DEPS_USED AND NOT _VADRIK_WIN_DEPS_USED STREQUAL VADRIK_WIN_DEPS)
  get_cmake_property(_vadrik_cached CACHE_VARIABLES)
  foreach(_v IN LISTS _vadrik_cached)
    if(_v MATCHES "^(pkgcfg_lib_|__pkg_config_checked_|__pkg_config_arguments_)")
      unset(${_v} CACHE)
    endif()
  endforeach()
endif()
set(_VADRIK_WIN_DEPS_USED "${VADRIK_WIN_DEPS}" CACHE INTERNAL "")

# Headers and libraries come from the dependency prefix and the mingw-w64
# sysroot only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH "${VADRIK_WIN_DEPS}" /usr/${_vadrik_host})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the dependency prefix only, and answers with the static
# link lines (Libs.private too), so pkg_check_modules(... IMPORTED_TARGET ...)
# targets link completely.
set(ENV{PKG_CONFIG_LIBDIR} "${VADRIK_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN "--static" CACHE STRING "Arguments to supply to pkg-config")

# Self-contained binaries: the C and C++ runtimes and winpthread are linked in.
set(_vadrik_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vadrik_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_vadrik_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_vadrik_static}")

# add_test() of a Windows executable runs it under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_vadrik_root}/scripts/wine-run.sh")
