#!/bin/bash
# Runs a Windows program under wine and passes its exit code through:
#
#   scripts/wine-run.sh prog.exe [args...]
#
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs Windows tests with it.
# The wine prefix belongs to the test run: $VADRIK_WINEPREFIX if set, else
# <build tree>/wine-prefix for a program inside a CMake build tree (found by
# its CMakeCache.txt), else ${TMPDIR:-/tmp}/vadrik-wine-<uid>. It is created
# on first use, once, even when several tests start together, with wine's
# null graphics driver: windows can be created without a display.
#
# Environment: VADRIK_WINEPREFIX, VADRIK_WINE (default /usr/lib/wine/wine64),
# WINEDEBUG (default -all).
set -u

if [ $# -lt 1 ]; then
  echo "usage: $0 prog.exe [args...]" >&2
  exit 2
fi
wine=${VADRIK_WINE:-/usr/lib/wine/wine64}
if [ ! -x "$wine" ] && [ -z "${VADRIK_WINE:-}" ]; then
  "$(dirname "${BASH_SOURCE[0]}")/install-packages.sh" wine64 >&2 || true
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver64
if [ ! -x "$wine" ]; then
  echo "wine-run: $wine not found (install wine64)" >&2
  exit 127
fi

prefix=${VADRIK_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  d=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || d=
  while [ -n "$d" ] && [ "$d" != / ] && [ ! -e "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  if [ -n "$d" ] && [ "$d" != / ]; then
    prefix=$d/wine-prefix
  else
    prefix=${TMPDIR:-/tmp}/vadrik-wine-$(id -u)
  fi
fi
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: their installers would ask through a dialog.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# The wine server and the system processes it starts (services, devices)
# outlive a program by some seconds. Started here with their output going
# nowhere and without our lock's descriptor, they hold neither a test's output
# pipe nor the lock; the server ends by itself 10 s after the last program.
server_running() {
  local id
  id=server-$(stat -c %D "$prefix" 2>/dev/null)-$(printf %x "$(stat -c %i "$prefix" 2>/dev/null || echo 0)")
  # Wine puts its server's folder under /run/user/<uid>/wine where that
  # exists, else under $TMPDIR (or /tmp) in a folder wine-XXXXXX.
  for base in "${TMPDIR:-/tmp}" /tmp; do
    for s in "/run/user/$(id -u)/wine/$id/socket" "$base/.wine-$(id -u)/$id/socket" "$base"/wine-*/"$id/socket"; do
      [ -S "$s" ] && return 0
    done
  done
  return 1
}
if [ ! -e "$prefix/.vadrik-ready" ] || ! server_running; then
  mkdir -p "$(dirname "$prefix")"
  exec 8>"$prefix.lock"
  flock 8
  if [ ! -e "$prefix/.vadrik-ready" ]; then
    # also completes a prefix whose set-up was cut short
    timeout 300 "$wine" wineboot -i </dev/null >/dev/null 2>&1 8>&-
    # Windows without a display: wine's null graphics driver lets programs
    # create windows and draw into them headless, as tests of editors do.
    # The desktop started above keeps its driver: end this prefix's server
    # (nothing else runs on it yet) so that the next start uses the setting.
    timeout 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
      </dev/null >/dev/null 2>&1 8>&-
    "$wineserver" -k </dev/null >/dev/null 2>&1 8>&-
    timeout 60 "$wineserver" -w </dev/null >/dev/null 2>&1 8>&-
    touch "$prefix/.vadrik-ready"
  fi
  if ! server_running; then
    "$wineserver" -p10 </dev/null >/dev/null 2>&1 8>&-
    timeout 120 "$wine" wineboot </dev/null >/dev/null 2>&1 8>&-
  fi
  exec 8>&-
fi

exec "$wine" "$@"
