#!/usr/bin/env bash
# Builds and runs the upload benchmark: the service client against `curl -T` over loopback.
#   bench/upload_bench.sh [--size-mb N]    (default 1024)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KLAVORA_BUILD_DIR:-$root/build}"
cmake --build "$build" --target upload_bench -j4
exec "$build/tests/upload/upload_bench" "$@"
