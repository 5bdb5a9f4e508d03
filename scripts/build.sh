#!/bin/bash
# Builds every deliverable this machine can build, then plays audio through
# the Audio Unit (scripts/build.sh [FILE.wav]). Installs the Debian
# packages it needs when they are missing. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh $(cat scripts/packages-native.txt)
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)"
# The main job: play FILE.wav (or, without one, a 1 kHz tone) through the
# Audio Unit as a host does, printing its readout and its shared-block slot.
build/native/host/vadrik_au_host "$@"
