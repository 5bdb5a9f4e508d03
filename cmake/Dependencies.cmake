# The libraries the plug-in builds on, found through pkg-config: Debian's
# packages natively, the cross-built prefix for Windows.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft freetype2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
