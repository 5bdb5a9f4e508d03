# The libraries the plug-in builds on, found through pkg-config: Debian's
# packages natively, the cross-built prefix for Windows.
if(CMAKE_CROSSCOMPILING)
  # The prefix scripts/win-deps.sh builds and prints.
  set(VADRIK_WIN_DEPS "" CACHE PATH "Prefix of the static Windows dependencies (scripts/win-deps.sh prints it)")
  if(NOT VADRIK_WIN_DEPS OR NOT EXISTS "${VADRIK_WIN_DEPS}/lib/pkgconfig")
    message(FATAL_ERROR "VADRIK_WIN_DEPS='${VADRIK_WIN_DEPS}' holds no dependency prefix: "
                        "give -DVADRIK_WIN_DEPS=\"$(scripts/win-deps.sh)\"")
  endif()
  # A build tree moving to another prefix forgets what pkg-config found in
  # the old one.
  if(DEFINED _VADRIK_WIN_DEPS_USED AND NOT _VADRIK_WIN_DEPS_USED STREQUAL VADRIK_WIN_DEPS)
    get_cmake_property(_vadrik_cached CACHE_VARIABLES)
    foreach(_v IN LISTS _vadrik_cached)
      if(_v MATCHES "^(pkgcfg_lib_|__pkg_config_checked_|__pkg_config_arguments_)")
        unset(${_v} CACHE)
      endif()
    endforeach()
  endif()
  set(_VADRIK_WIN_DEPS_USED "${VADRIK_WIN_DEPS}" CACHE INTERNAL "")
  # pkg-config sees the dependency prefix only, and answers with the static
  # link lines (Libs.private too), so the imported targets link completely.
  set(ENV{PKG_CONFIG_LIBDIR} "${VADRIK_WIN_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  set(PKG_CONFIG_ARGN "--static" CACHE STRING "Arguments to supply to pkg-config")
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft freetype2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
