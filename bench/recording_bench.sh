#!/usr/bin/env bash
# Screen recording cost: Klavora's recorder against `ffmpeg -f x11grab ... -c:v libx264 -preset veryfast -bf 0`
# on the same moving 1920x1080 picture of a private Xvfb, in one run, both pinned to the same two CPUs.
# Prints CPU seconds per recorded second, peak memory and frames delivered for each, and their ratio.
#   bench/recording_bench.sh [--seconds N] [--cpus A,B]      (BUILD_DIR picks the build folder, default build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

cmake --build "$build" --target recording_bench >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 +extension Composite +extension RANDR \
  3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }

DISPLAY=":$(head -n1 "$work/display")" XDG_SESSION_TYPE=x11 "$build/tests/recording/recording_bench" compare "$@"
