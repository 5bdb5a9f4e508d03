#!/bin/bash
# Builds every deliverable this machine can build (the Audio Unit natively,
# the VST3 and AAX modules for Windows x86-64), then plays audio through the
# Audio Unit (scripts/build.sh [host options] [FILE.wav]). Installs the
# Debian packages it needs when they are missing. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-packages.sh $(cat scripts/packages-native.txt scripts/packages-windows.txt)
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)"
win_deps=$(scripts/win-deps.sh)  # an assignment, so that a failure stops here
cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DVADRIK_WIN_DEPS="$win_deps" >/dev/null
cmake --build build/win -j "$(nproc)"
# The main job: play FILE.wav (or, without one, a 1 kHz tone) through the
# Audio Unit as a host does, printing its readout and its shared-block slot.
build/native/host/vadrik_au_host "$@"
