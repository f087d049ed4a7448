#!/usr/bin/env bash
# Screenshot speed as whole processes: a one-shot process through the capture engine against ImageMagick's
# `import -window root` and `ffmpeg -f x11grab -frames:v 1`, on one private 1920x1080 Xvfb, in one run,
# rotating order. Prints the medians and the medians of the paired ratios.
#   bench/capture_screenshot.sh [ROUNDS]      (BUILD_DIR picks the build folder, default build/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
rounds="${1:-10}"

cmake --build "$build" --target capture_screenshot_bench >/dev/null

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

DISPLAY=":$(head -n1 "$work/display")" XDG_SESSION_TYPE=x11 "$build/capture/capture_screenshot_bench" "$rounds"
