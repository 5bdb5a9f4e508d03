#!/bin/bash
# Builds and runs every test: the native build, the native build under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and the Windows x86-64 build (dependencies cross-built from Debian's source
# packages, tests under wine).
# Installs the Debian packages it needs when they are missing. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-packages.sh $(cat scripts/packages-native.txt scripts/packages-windows.txt)

run_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600
}

echo "== native build and tests"
run_build build/native
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 run_build build/asan -DVADRIK_SANITIZE=address,undefined
echo "== ThreadSanitizer"
run_build build/tsan -DVADRIK_SANITIZE=thread
echo "== Windows x86-64 build, tests under wine"
win_deps=$(scripts/win-deps.sh)  # an assignment, so that a failure stops here
run_build build/win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVADRIK_WIN_DEPS="$win_deps"
