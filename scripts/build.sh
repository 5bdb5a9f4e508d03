#!/bin/bash
# Builds every deliverable this machine can build. Installs the Debian
# packages it needs when they are missing. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh $(cat scripts/packages-native.txt)
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)"
