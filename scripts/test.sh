#!/bin/bash
# Builds and runs the tests, stage by stage:
#   native  the native build
#   asan    the native build under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan    the native build under ThreadSanitizer
#   win     the Windows x86-64 build (dependencies cross-built from Debian's
#           source packages), its tests under wine
# Installs the Debian packages it needs when they are missing. Run as root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
all_stages="native asan tsan win"

usage() {
  cat <<USAGE
usage: scripts/test.sh [STAGE...]

Runs the given stages in order, all of them by default: $all_stages.
Each builds its tree under build/ (build/native, build/asan, build/tsan,
build/win), checks that building again has nothing left to do, and runs its
tests with ctest. A stage that fails does not stop the others: each stage's
verdict is printed at the end, and the exit status is 1 when any failed.
One test alone: see README.md.
USAGE
}
stages=()
for a in "$@"; do
  case $a in
    -h|--help) usage; exit 0 ;;
    native|asan|tsan|win) stages+=("$a") ;;
    *) echo "scripts/test.sh: '$a' is not a stage (stages: $all_stages; see --help)" >&2; exit 2 ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || read -r -a stages <<<"$all_stages"

scripts/install-packages.sh $(cat scripts/packages-native.txt scripts/packages-windows.txt)

run_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A second configure and build, with nothing changed, must build nothing.
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  if ! ninja -C "$dir" -n | grep -qx 'ninja: no work to do.'; then
    echo "a second build of $dir would rebuild:" >&2
    ninja -C "$dir" -n -d explain 2>&1 | head -n 20 >&2
    return 1
  fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

run_stage() {  # stage
  case $1 in
    native)
      echo "== native build and tests"
      run_build build/native ;;
    asan)
      echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
      ASAN_OPTIONS=detect_leaks=1 run_build build/asan -DVADRIK_SANITIZE=address,undefined ;;
    tsan)
      echo "== ThreadSanitizer"
      run_build build/tsan -DVADRIK_SANITIZE=thread ;;
    win)
      echo "== Windows x86-64 build, tests under wine"
      local win_deps
      win_deps=$(scripts/win-deps.sh)  # apart from the local, so that a failure stops here
      run_build build/win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVADRIK_WIN_DEPS="$win_deps" ;;
  esac
}

# Each stage in a subshell of its own that stops at its first failure; the
# next stage runs all the same.
verdicts=()
failed=0
for stage in "${stages[@]}"; do
  set +e
  (set -e; run_stage "$stage")
  status=$?
  set -e
  if [ "$status" = 0 ]; then
    verdicts+=("$stage passed")
  else
    verdicts+=("$stage FAILED (exit $status)")
    failed=1
  fi
done

echo "== verdicts"
printf '%s\n' "${verdicts[@]}"
exit "$failed"
