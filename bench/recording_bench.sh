#!/usr/bin/env bash
# Recording cost through the whole program: Klavora records the whole screen (its record shortcut, the
# selection view, its recording frame and tray clock all running) against
#   ffmpeg -f x11grab -framerate 30 ... -c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv420p
# at the same frame size (scaled like Klavora's recording, at most 1920 on the long side), on a moving
# picture of a private Xvfb at each screen size, both pinned to the same two CPUs (the X server and the
# picture's painter on the others), several runs taking turns. Prints each run and the medians: CPU per
# second, main-process peak memory, Klavora's memory before and after, frames missed against the number
# expected (bench/recording_bench_driver.py).
#   bench/recording_bench.sh [--seconds N] [--runs N] [--sizes "1920x1080 2560x1440 3840x2160"] [--cpus A,B]
#                            [--split]
# (--split: each Klavora run also prints its CPU per process and per thread; BUILD_DIR picks the build
# folder, default build/). The capture engine alone against ffmpeg:
#   DISPLAY=... build/tests/recording/recording_bench compare [--seconds N] [--cpus A,B]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
seconds=20 runs=5 sizes="1920x1080 2560x1440 3840x2160" cpus="0,1"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --split) export SPLIT=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

cmake --build "$build" --target recording_bench klavora >/dev/null

# The X server and the moving picture run on the CPUs the two recorders don't (when the machine has any):
# sharing the measured CPUs with them added their cache and scheduling noise to both sides' figures.
others="$(python3 -c 'import os, sys
measured = {int(c) for c in sys.argv[1].split(",")}
print(",".join(str(c) for c in sorted(os.sched_getaffinity(0) - measured)))' "$cpus")"
elsewhere=()
[ -n "$others" ] && elsewhere=(taskset -c "$others")

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export NO_AT_BRIDGE=1 GTK_A11Y=none NO_COLOR=1

for size in $sizes; do
  exec 3<> "$work/display-$size"
  "${elsewhere[@]}" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${size}x24" +extension Composite +extension RANDR \
    >/dev/null 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  for _ in $(seq 100); do [ -s "$work/display-$size" ] && break; sleep 0.1; done
  [ -s "$work/display-$size" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display-$size")"
  # The moving picture, in a process of its own: not measured.
  "${elsewhere[@]}" "$build/tests/recording/recording_bench" paint &
  painter=$!
  pids+=("$painter")
  mkdir -p "$work/$size"
  dbus-run-session -- python3 "$root/bench/recording_bench_driver.py" "$build/app/klavora" "$size" "$seconds" \
    "$runs" "$cpus" "$work/$size"
  kill "$painter" "$xvfb" 2>/dev/null || true
  wait "$painter" "$xvfb" 2>/dev/null || true
  exec 3>&-
done
