#!/bin/bash
# Builds the Windows x86-64 dependencies (zlib, libpng, FreeType, libebur128,
# pixman, cairo) as static mingw-w64 libraries from Debian's source packages
# and prints the install prefix on the last line of stdout:
#
#   prefix=$(scripts/win-deps.sh)
#
# The prefix lives outside the source tree, in a folder keyed by the source
# package versions and by this script's content: the first run takes a couple
# of minutes, later runs return the cached prefix in about a second.
#
# Environment:
#   VADRIK_WIN_DEPS_CACHE    cache root (default /var/cache/vadrik-nuba-send/win-deps,
#                            or ~/.cache/vadrik-nuba-send/win-deps where that is not writable)
#   VADRIK_WIN_DEPS_REFRESH  1 = refresh the source package lists first
#   VADRIK_WIN_DEPS_JOBS     parallel jobs (default: nproc)
#
# Logs go to stderr (a line as each library starts and one with the time it
# took, and a note when a package builds from an older revision than the
# newest listed) and to <prefix>/share/win-deps/logs/ (full).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
cache=${VADRIK_WIN_DEPS_CACHE:-/var/cache/vadrik-nuba-send/win-deps}
jobs=${VADRIK_WIN_DEPS_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
# Source package names (built in the order set at the end).
packages=(zlib libpng1.6 freetype libebur128 pixman cairo)

log() { echo "win-deps: $*" >&2; }
die() { log "error: $*"; exit 1; }

if [ -z "${VADRIK_WIN_DEPS_CACHE:-}" ] && ! { mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; }; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/vadrik-nuba-send/win-deps  # not root
fi
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# --- source package lists ---------------------------------------------------
# A private apt configuration: deb-src entries derived from this machine's own
# entries (same URIs, suites, components and key), with their own lists, so the
# system's apt setup stays as it is.
aptdir="$cache/apt"
aptopt=(-o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
        -o "Dir::State::Lists=$aptdir/lists"
        -o "Dir::Cache=$aptdir/cache"
        -o "Dir::Cache::Archives=$aptdir/cache/archives"
        -o "Debug::NoLocking=1")
[ "$(id -u)" -ne 0 ] || aptopt+=(-o "APT::Sandbox::User=root")

derive_deb_src() {
  python3 - <<'PY'
import glob, os, re, sys
out = []
def emit(uris, suites, comps, signed):
    if not uris or not suites:
        return
    s = "Types: deb-src\nURIs: %s\nSuites: %s\n" % (" ".join(uris), " ".join(suites))
    if comps:
        s += "Components: %s\n" % " ".join(comps)
    if signed:
        s += "Signed-By: %s\n" % signed
    out.append(s)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n[ \t]*\n", open(path).read()):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += "\n" + line.rstrip()
                continue
            k, _, v = line.partition(":")
            key = k.strip().lower()
            fields[key] = v.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").strip().lower() == "no":
            continue
        emit(fields.get("uris", "").split(), fields.get("suites", "").split(),
             fields.get("components", "").split(), fields.get("signed-by", ""))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    if not os.path.exists(path):
        continue
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", line)
        if not m:
            continue
        sm = re.search(r"signed-by=([^\s\]]+)", m.group(1) or "")
        emit([m.group(2)], [m.group(3)], m.group(4).split(), sm.group(1) if sm else "")
if not out:
    sys.exit("no apt source entries found to derive deb-src entries from")
sys.stdout.write("\n".join(out))
PY
}

refresh_lists() {
  log "refreshing source package lists"
  mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$aptdir/cache/archives/partial"
  derive_deb_src > "$aptdir/sources.list.d/deb-src.sources.tmp"
  mv "$aptdir/sources.list.d/deb-src.sources.tmp" "$aptdir/sources.list.d/deb-src.sources"
  rm -f "$aptdir/lists/.complete"
  # An entry without sources (a third-party archive) fails alone; what counts
  # is that some source lists arrived.
  apt-get "${aptopt[@]}" -qq update >&2 || log "warning: apt-get update reported errors"
  if ! compgen -G "$aptdir/lists/*_Sources*" >/dev/null; then
    die "no source package lists could be fetched"
  fi
  touch "$aptdir/lists/.complete"
}

# "package version..." lines, versions newest first, for every package.
list_versions() {
  local p v out i
  declare -A seen=()
  while read -r p v; do seen[$p]+=" $v"; done < <(
    apt-cache "${aptopt[@]}" showsrc --only-source "${packages[@]}" 2>/dev/null |
      awk '/^Package: /{p=$2} /^Version: /{print p, $2}' | sort -u)
  for p in "${packages[@]}"; do
    out=()
    for v in ${seen[$p]:-}; do  # insertion sort by Debian's version order
      i=${#out[@]}
      while [ "$i" -gt 0 ] && dpkg --compare-versions "$v" gt "${out[$((i-1))]}"; do
        out[$i]=${out[$((i-1))]}; i=$((i-1))
      done
      out[$i]=$v
    done
    echo "$p ${out[*]:-}"
  done
}

# --- key and fast path --------------------------------------------------------
if [ "${VADRIK_WIN_DEPS_REFRESH:-0}" = 1 ] || [ ! -e "$aptdir/lists/.complete" ]; then
  command -v python3 >/dev/null || "$here/install-packages.sh" python3
  exec 9>"$cache/.lock"; flock 9
  if [ "${VADRIK_WIN_DEPS_REFRESH:-0}" = 1 ] || [ ! -e "$aptdir/lists/.complete" ]; then
    refresh_lists
  fi
  exec 9>&-
fi

declare -A avail
keytext="script $(sha256sum < "$self" | cut -c1-64)"
while read -r p vs; do
  [ -n "$vs" ] || die "no source package '$p' in the lists (try VADRIK_WIN_DEPS_REFRESH=1)"
  avail[$p]=$vs
  keytext+=$'\n'"$p $vs"
done < <(list_versions)
key=$(printf '%s\n' "$keytext" | sha256sum | cut -c1-16)
prefix="$cache/$key"

if [ -e "$prefix/.complete" ]; then
  touch "$prefix/.complete" 2>/dev/null || true  # marks it as in use
  echo "$prefix"
  exit 0
fi

exec 9>"$cache/.lock"
flock 9
if [ -e "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

start=$(date +%s)
log "building into $prefix (first run takes a few minutes)"
"$here/install-packages.sh" \
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  cmake ninja-build meson pkg-config make patch xz-utils bzip2 dpkg-dev python3

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib \
       STRIP=$host-strip WINDRES=$host-windres RC=$host-windres
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" PKG_CONFIG_SYSROOT_DIR=""
export CFLAGS="-O2" CXXFLAGS="-O2" CPPFLAGS="" LDFLAGS=""

srcdir="$cache/src"
work="$cache/build-$key"
logs="$prefix/share/win-deps/logs"
mkdir -p "$srcdir" "$work" "$logs" "$prefix/.stamps"
printf '%s\n' "$keytext" > "$prefix/share/win-deps/key.txt"

# --- fetching -----------------------------------------------------------------
# Lines "url file size SHA256:hash" of one source package version.
uris_of() {
  apt-get "${aptopt[@]}" --print-uris source "$1=$2" 2>/dev/null |
    sed -n "s/^'\([^']*\)' \([^ ]*\) \([0-9]*\) SHA256:\([0-9a-f]*\)$/\1 \2 \3 \4/p"
}
have_file() {  # file sha256
  [ -f "$srcdir/$1" ] && [ "$(sha256sum < "$srcdir/$1" | cut -c1-64)" = "$2" ]
}
# SHA256 of a file as the .dsc lists it.
dsc_sha256() {  # dsc file
  awk -v f="$2" 'BEGIN{s=0} /^Checksums-Sha256:/{s=1;next} /^[^ ]/{s=0} s && $3==f {print $1}' "$1"
}

declare -A chosen_version chosen_dsc chosen_orig chosen_debian
# Says so when a package builds from an older revision than the newest listed.
note_older() {  # package version
  local newest=${avail[$1]%% *}
  [ "$2" = "$newest" ] ||
    log "$1: the newest revision $newest could not be fetched: using the older $2 (see $logs/fetch.log)"
}
fetch() {
  local p=$1 v f sha fallback="" line
  for v in ${avail[$p]}; do
    local files=() missing=0 orig="" deb="" dsc=""
    while read -r _ f _ sha; do
      files+=("$f $sha")
      have_file "$f" "$sha" || missing=1
    done < <(uris_of "$p" "$v")
    [ ${#files[@]} -gt 0 ] || continue
    if [ $missing = 1 ]; then
      log "fetching $p $v"
      # exits 100 when a part is missing on the archive: judged below
      (cd "$srcdir" && apt-get "${aptopt[@]}" -qq source --download-only "$p=$v" >>"$logs/fetch.log" 2>&1) || true
    fi
    for line in "${files[@]}"; do
      f=${line% *}; sha=${line#* }
      have_file "$f" "$sha" || continue
      case $f in
        *.dsc) dsc=$f ;;
        *.orig.tar.*.asc|*.orig-*) ;;
        *.orig.tar.*) orig=$f ;;
        *.debian.tar.*|*.diff.gz) deb=$f ;;
      esac
    done
    [ -n "$orig" ] || continue
    if [ -n "$dsc" ]; then  # the upstream tarball must be the one the .dsc names
      sha=$(dsc_sha256 "$srcdir/$dsc" "$orig")
      [ "$sha" = "$(sha256sum < "$srcdir/$orig" | cut -c1-64)" ] ||
        die "$orig does not match the SHA256 in $dsc"
      if [ -n "$deb" ]; then
        sha=$(dsc_sha256 "$srcdir/$dsc" "$deb")
        [ "$sha" = "$(sha256sum < "$srcdir/$deb" | cut -c1-64)" ] || deb=""
      fi
    fi
    if [ -n "$deb" ] && [ -n "$dsc" ]; then
      chosen_version[$p]=$v; chosen_dsc[$p]=$dsc; chosen_orig[$p]=$orig; chosen_debian[$p]=$deb
      note_older "$p" "$v"
      return 0
    fi
    [ -n "$fallback" ] || fallback="$v|$dsc|$orig"
  done
  if [ -z "$fallback" ]; then
    # Lists older than the archive name files it no longer has: refresh once.
    if [ -z "${VADRIK_WIN_DEPS_RETRIED:-}" ]; then
      log "could not fetch $p: refreshing the source package lists and starting again"
      exec 9>&-
      VADRIK_WIN_DEPS_REFRESH=1 VADRIK_WIN_DEPS_RETRIED=1 exec "$self"
    fi
    die "could not fetch any version of $p"
  fi
  IFS='|' read -r v dsc orig <<<"$fallback"
  log "$p: using the upstream tarball of $v (Debian's patches are not available)"
  note_older "$p" "$v"
  chosen_version[$p]=$v; chosen_dsc[$p]=$dsc; chosen_orig[$p]=$orig; chosen_debian[$p]=""
}

# Applies the Debian patches that change the library's own C code (security
# and bug fixes); patches to build files, docs, demos, tests or configuration
# are left out: we build with the upstream build systems.
apply_debian_patches() {  # package source-dir
  local p=$1 dir=$2 deb="${chosen_debian[$1]}" pd f relevant name
  [ -n "$deb" ] || return 0
  pd="$work/$p-debian"
  rm -rf "$pd"; mkdir -p "$pd"
  case $deb in
    *.debian.tar.*) tar -xf "$srcdir/$deb" -C "$pd" ;;
    *.diff.gz) return 0 ;;  # a diff.gz carries the packaging only for our packages
  esac
  [ -f "$pd/debian/patches/series" ] || return 0
  while read -r name _; do
    case $name in ''|'#'*) continue ;; esac
    case "$p/$name" in
      freetype/enable-subpixel-rendering.patch) continue ;;  # a configuration choice
    esac
    relevant=no
    for f in $(sed -n 's#^+++ [^/ ]*/\([^[:space:]]*\).*#\1#p' "$pd/debian/patches/$name"); do
      case $f in
        test/*|tests/*|contrib/*|ft2demos/*|ft2docs/*|util/*|perf/*|boilerplate/*|doc/*|docs/*) ;;
        *.c|*.h) relevant=yes ;;
      esac
    done
    [ $relevant = yes ] || continue
    patch -d "$dir" -p1 -N -s --no-backup-if-mismatch < "$pd/debian/patches/$name" >>"$logs/$p.log" 2>&1 ||
      die "Debian patch $name does not apply to $p"
    echo "$name" >> "$prefix/share/win-deps/patches-$p.txt"
  done < "$pd/debian/patches/series"
}

unpack() {  # package -> prints source dir
  local p=$1 dir
  dir="$work/$p"
  rm -rf "$dir"; mkdir -p "$dir"
  tar -xf "$srcdir/${chosen_orig[$p]}" -C "$dir" --strip-components=1
  : > "$prefix/share/win-deps/patches-$p.txt"
  apply_debian_patches "$p" "$dir"
  echo "$dir"
}

# --- cross configurations ----------------------------------------------------------
cat > "$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cat > "$work/cross.meson" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

cmake_build() {  # package source-dir cmake-args...
  local p=$1 dir=$2; shift 2
  cmake -S "$dir" -B "$dir/_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >>"$logs/$p.log" 2>&1
  cmake --build "$dir/_build" -j "$jobs" >>"$logs/$p.log" 2>&1
  cmake --install "$dir/_build" >>"$logs/$p.log" 2>&1
}

# --- the libraries ---------------------------------------------------------------
build_zlib() {
  local dir; dir=$(unpack zlib)
  # Debian's tarball has no win32/Makefile.gcc: use the configure script.
  (cd "$dir" && CHOST=$host ./configure --static --prefix="$prefix" &&
     make -j "$jobs" libz.a && make install) >>"$logs/zlib.log" 2>&1
}

build_libpng1.6() {
  local dir; dir=$(unpack libpng1.6)
  cmake_build libpng1.6 "$dir" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix" -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_EXECUTABLES=ON
}

build_freetype() {
  local dir; dir=$(unpack freetype)
  # Against our zlib: the bundled copy would clash with libz.a at link time.
  cmake_build freetype "$dir" -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON \
    -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

build_libebur128() {
  local dir; dir=$(unpack libebur128)
  cmake_build libebur128 "$dir" -DENABLE_INTERNAL_QUEUE_H=ON
}

build_pixman() {
  local dir; dir=$(unpack pixman)
  # A static pixman must not mark its functions dllexport: a DLL linking it
  # would re-export them all.
  sed -i "s/^if cc.has_function_attribute('dllexport')$/if get_option('default_library') == 'shared' and cc.has_function_attribute('dllexport')/" \
    "$dir/pixman/meson.build"
  grep -q "default_library') == 'shared' and cc.has_function_attribute('dllexport')" "$dir/pixman/meson.build" ||
    die "pixman: export macro fix did not apply"
  (cd "$dir" &&
     meson setup _build --cross-file "$work/cross.meson" --prefix "$prefix" --libdir lib \
       --buildtype release -Ddefault_library=static -Dtests=disabled -Dgtk=disabled \
       -Dlibpng=disabled -Dopenmp=disabled -Dtimers=false -Dgnuplot=false &&
     ninja -C _build -j "$jobs" && ninja -C _build install) >>"$logs/pixman.log" 2>&1
}

build_cairo() {
  local dir; dir=$(unpack cairo)
  # Without the win32 font and pdf/ps, cairo-misc.c still uses the UTF-16
  # conversion on Windows, but its declaration is left out.
  sed -i 's/^#if CAIRO_HAS_WIN32_FONT || CAIRO_HAS_QUARTZ_FONT || CAIRO_HAS_PDF_OPERATORS$/& || defined(_WIN32)/' \
    "$dir/src/cairoint.h"
  grep -q 'CAIRO_HAS_PDF_OPERATORS || defined(_WIN32)$' "$dir/src/cairoint.h" ||
    die "cairo: UTF-16 declaration fix did not apply"
  # A static cairo has no DllMain to set up its locks (CRITICAL_SECTIONs on
  # Windows) and only some entry points do it lazily: a FreeType font face as
  # the first call hangs. Set them up when the module loads instead, which
  # also removes the race of two threads making the first call at once.
  cat >> "$dir/src/cairo-mutex.c" <<'EOF'

#if defined(_WIN32) && _CAIRO_MUTEX_IMPL_USE_STATIC_INITIALIZER
static void __attribute__((constructor))
_cairo_mutex_initialize_at_load (void)
{
    CAIRO_MUTEX_INITIALIZE ();
}
#endif
#if defined(_WIN32) && _CAIRO_MUTEX_IMPL_USE_STATIC_FINALIZER
static void __attribute__((destructor))
_cairo_mutex_finalize_at_unload (void)
{
    CAIRO_MUTEX_FINALIZE ();
}
#endif
EOF
  # _FORTIFY_SOURCE would need libssp at the final link (__memcpy_chk).
  sed -i 's/ -Wp,-D_FORTIFY_SOURCE=2//' "$dir/configure"
  (cd "$dir" &&
     PKG_CONFIG="pkg-config --static" CPPFLAGS="-Wp,-U_FORTIFY_SOURCE -DCAIRO_WIN32_STATIC_BUILD" \
     ./configure --host=$host --build="$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)" \
       --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking \
       --enable-png=yes --enable-ft=yes --disable-fc \
       --disable-xlib --disable-xlib-xrender --disable-xcb --disable-xlib-xcb --disable-xcb-shm \
       --disable-qt --disable-quartz --disable-quartz-font --disable-quartz-image \
       --disable-win32 --disable-win32-font --disable-os2 --disable-beos --disable-drm \
       --disable-gallium --disable-gl --disable-glesv2 --disable-glesv3 --disable-cogl \
       --disable-directfb --disable-vg --disable-egl --disable-glx --disable-wgl \
       --disable-script --disable-ps --disable-pdf --disable-svg --disable-test-surfaces \
       --disable-tee --disable-xml --disable-pthread --disable-gobject --disable-trace \
       --disable-interpreter --disable-symbol-lookup --disable-valgrind --disable-gtk-doc &&
     make -C src -j "$jobs" && make -C src install) >>"$logs/cairo.log" 2>&1
  rm -f "$prefix"/lib/*.la
  if $host-nm "$prefix/lib/libcairo.a" 2>/dev/null | grep -q ' U __[a-z]*_chk$'; then
    die "cairo still refers to fortified functions"
  fi
}

for p in "${packages[@]}"; do
  fetch "$p"
done

# Builds one package unless its stamp says it is there; run in the background.
build_job() {
  local p=$1 t0 rc
  if [ -e "$prefix/.stamps/$p" ] && [ "$(cat "$prefix/.stamps/$p")" = "${chosen_version[$p]}" ]; then
    return 0
  fi
  t0=$(date +%s)
  log "building $p ${chosen_version[$p]} (log: $logs/$p.log)"
  # a subshell outside any condition, so that errexit holds inside
  set +e
  ( set -e; "build_$p" )
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    log "$p failed; last lines of $logs/$p.log:"
    tail -n 30 "$logs/$p.log" >&2 || true
    return 1
  fi
  echo "${chosen_version[$p]}" > "$prefix/.stamps/$p"
  log "$p ${chosen_version[$p]} built in $(( $(date +%s) - t0 )) s"
}
declare -A job
start() { build_job "$1" & job[$1]=$!; }
finish() {
  local p failed=""
  for p in "$@"; do wait "${job[$p]}" || failed+=" $p"; done
  if [ -n "$failed" ]; then
    log "failed:$failed"
    wait || true  # let the other builds end before leaving
    exit 1
  fi
}
# Independent libraries build side by side; cairo needs pixman, FreeType,
# libpng and zlib.
start zlib; start pixman; start libebur128
finish zlib
start libpng1.6
finish libpng1.6
start freetype
finish freetype pixman
start cairo
finish cairo libebur128

for p in "${packages[@]}"; do
  printf '%s %s %s %s\n' "$p" "${chosen_version[$p]}" "${chosen_orig[$p]}" \
    "${chosen_debian[$p]:-(upstream tarball only)}"
done > "$prefix/share/win-deps/sources.txt"

rm -rf "$work"
touch "$prefix/.complete"
# Prefixes of other script versions or sources left unused for two weeks go,
# and so do work folders of failed builds.
for d in "$cache"/*/; do
  d=${d%/}
  if [[ $(basename "$d") =~ ^build-[0-9a-f]{16}$ ]] && [ -e "$d/toolchain.cmake" ]; then
    [ -n "$(find "$d" -maxdepth 0 -newermt '-1 day')" ] || rm -rf "$d"
  elif [[ $(basename "$d") =~ ^[0-9a-f]{16}$ ]] && [ -e "$d/share/win-deps/key.txt" ] &&
       [ "$d" != "$prefix" ]; then
    [ -n "$(find "$d/.complete" -newermt '-14 days' 2>/dev/null)" ] || rm -rf "$d"
  fi
done
log "done in $(( $(date +%s) - start )) s"
echo "$prefix"
