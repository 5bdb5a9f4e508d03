# Imported targets for the static Windows dependencies in VADRIK_WIN_DEPS
# (set by cmake/mingw-w64-x86_64.cmake):
#
#   WinDeps::zlib  WinDeps::png  WinDeps::freetype  WinDeps::pixman
#   WinDeps::cairo (image surface, PNG, FreeType)  WinDeps::ebur128
#
# Each target carries its include folders and the libraries it depends on,
# so linking WinDeps::cairo yields the working static order
# cairo, pixman-1, freetype, png16, z.
include_guard(GLOBAL)

if(NOT VADRIK_WIN_DEPS OR NOT EXISTS "${VADRIK_WIN_DEPS}/lib")
  message(FATAL_ERROR "WinDeps: VADRIK_WIN_DEPS is not set; configure with "
                      "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake")
endif()

# _win_dep(name library "include subfolders" dependencies...)
function(_win_dep name lib subdirs)
  set(location "${VADRIK_WIN_DEPS}/lib/lib${lib}.a")
  if(NOT EXISTS "${location}")
    message(FATAL_ERROR "WinDeps: ${location} is missing; rebuild with scripts/win-deps.sh")
  endif()
  set(dirs "${VADRIK_WIN_DEPS}/include")
  foreach(sub IN LISTS subdirs)
    list(APPEND dirs "${VADRIK_WIN_DEPS}/include/${sub}")
  endforeach()
  add_library(WinDeps::${name} STATIC IMPORTED GLOBAL)
  set_target_properties(WinDeps::${name} PROPERTIES
    IMPORTED_LOCATION "${location}"
    INTERFACE_INCLUDE_DIRECTORIES "${dirs}"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

_win_dep(zlib     z        ""          )
_win_dep(png      png16    "libpng16"  WinDeps::zlib m)
_win_dep(freetype freetype "freetype2" WinDeps::zlib)
_win_dep(pixman   pixman-1 "pixman-1"  )
_win_dep(cairo    cairo    "cairo"     WinDeps::pixman WinDeps::freetype WinDeps::png)
_win_dep(ebur128  ebur128  ""          m)
