#!/bin/bash
# Builds every deliverable this machine can build (the Audio Unit natively,
# the VST3 and AAX modules for Windows x86-64), then plays audio through the
# Audio Unit. Installs the Debian packages it needs when they are missing.
# Run as root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The host program's options are checked before the long build, as the
# program checks them and in its words: a misspelt option or a value it
# would refuse fails at once.
help=false
file=
args=("$@")
bad() {  # option, why
  echo "scripts/build.sh: $1: $2 (see --help)" >&2
  exit 2
}
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[i]}
  case $a in
    -h|--help) help=true ;;
    --enable) ;;
    --bundle|--png|--block|--seconds)
      ((i + 1 < ${#args[@]})) || bad "$a" "needs a value"
      i=$((i + 1))
      v=${args[i]}
      case $a in
        --png) [ -n "$v" ] || bad "$a" "the file name is empty" ;;
        --block)
          [[ $v =~ ^[[:space:]]*\+?[0-9]+$ ]] && ((10#${v//[[:space:]+]/} >= 1 && 10#${v//[[:space:]+]/} <= 8192)) ||
            bad "$a" "'$v' is not a whole number of frames from 1 to 8192" ;;
        --seconds)
          [[ $v =~ ^[[:space:]]*\+?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?$ ]] &&
            awk -v s="$v" 'BEGIN { s += 0; exit !(s > 0 && s <= 1.7976931348623157e308) }' ||
            bad "$a" "'$v' is not a number of seconds above 0" ;;
      esac ;;
    -*) bad "$a" "unknown option" ;;
    *) [ -z "$file" ] || bad "$a" "a second file: one file is played at a time"
       file=$a ;;
  esac
done

if $help; then
  cat <<USAGE
usage: scripts/build.sh [HOST OPTIONS] [FILE]

Builds build/native (the Audio Unit, the host program, the native tests) and
build/win (the VST3 and AAX modules, the Windows tests), then plays FILE (any
audio file libsndfile reads) or a 1 kHz tone through the Audio Unit with
build/native/host/vadrik_au_host, passing it the options and FILE. Relative
paths are taken from the current folder. The host program's options:

USAGE
  [ -x "$root/build/native/host/vadrik_au_host" ] &&
    "$root/build/native/host/vadrik_au_host" --help | sed -n '/^  --help/d; /^  /p' ||
    echo "  (build once to list them: --bundle DIR, --enable, --png FILE, --block N, --seconds S)"
  exit 0
fi

"$root/scripts/install-packages.sh" $(cat "$root/scripts/packages-native.txt" "$root/scripts/packages-windows.txt")
cmake -S "$root" -B "$root/build/native" -G Ninja >/dev/null
cmake --build "$root/build/native" -j "$(nproc)"
win_deps=$("$root/scripts/win-deps.sh")  # an assignment, so that a failure stops here
cmake -S "$root" -B "$root/build/win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVADRIK_WIN_DEPS="$win_deps" >/dev/null
cmake --build "$root/build/win" -j "$(nproc)"
# The main job, run from the caller's folder so that its paths hold: play
# FILE (or, without one, a 1 kHz tone) through the Audio Unit as a host does,
# printing its readout and its shared-block slot.
"$root/build/native/host/vadrik_au_host" "$@"
