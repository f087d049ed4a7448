#!/usr/bin/env bash
# Installs what is missing, then configures and builds Klavora (and its tests) in ./build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLAVORA_BUILD_WEB=ON "$@"
cmake --build "$here/build" -j"$(nproc)"
