#!/usr/bin/env bash
# Main-loop stalls of the real program while a recording starts, pauses, resumes, stops and joins and
# its upload runs (fake sharing service, private PulseAudio), under a private Xvfb, a session bus and a
# fresh HOME. Prints the worst stall of each phase and overall; the target is none over 20 ms.
#   bench/main_loop_stall.sh [runs]        (BUILD_DIR picks the build folder, default build/;
#                                           BENCH_BIN runs another build of the bench, e.g. an older one)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
runs="${1:-1}"

bin="${BENCH_BIN:-}"
if [ -z "$bin" ]; then
  cmake --build "$build" --target main_loop_stall_bench >/dev/null
  bin="$build/tests/app/recording/main_loop_stall_bench"
fi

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
export DISPLAY=":$(head -n1 "$work/display")" XDG_SESSION_TYPE=x11 NO_AT_BRIDGE=1 GTK_A11Y=none

for i in $(seq "$runs"); do
  home="$work/home$i"
  mkdir -p "$home/run" "$home/Videos" "$home/Pictures"
  chmod 700 "$home/run"
  echo "run $i"
  HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" KLAVORA_LOG=error \
    dbus-run-session -- "$bin" 2>"$home/stderr.log" || { cat "$home/stderr.log" >&2; exit 1; }
done
