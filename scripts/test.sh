#!/bin/bash
# Builds and runs every test: the native build, the native build under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer.
# Installs the Debian packages it needs when they are missing. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/install-packages.sh $(cat scripts/packages-native.txt)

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
