#!/usr/bin/env bash
# Pause and resume latency as the user sees it: the time from the pause shortcut (ctrl+alt+p) to the tray
# clock's change ("● mm:ss" to "⏸ mm:ss" and back), read over D-Bus from the tray item, while a whole-screen
# recording runs under a private Xvfb with a fresh HOME. Prints one line per key press and the median and
# worst of each; with a second program given (the peer, e.g. a build of main), runs both in one go.
# Usage: bench/pause_latency.sh [presses] [path to klavora] [path to a peer klavora]
# Needs the real front end (the selection view answers the overlay), xdotool and gdbus.
set -euo pipefail
presses="${1:-6}"
here="$(cd "$(dirname "$0")/.." && pwd)"
exe="${2:-$here/build/app/klavora}"
peer="${3:-}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
export NO_AT_BRIDGE=1 GTK_A11Y=none NO_COLOR=1 KLAVORA_LOG="info"

# One program: record the whole screen, then press pause `presses` times, a second apart.
run_one() {
  local name="$1" program="$2" home="$work/home-$1"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  HOME="$home" XDG_RUNTIME_DIR="$home/run" dbus-run-session -- \
    python3 "$here/bench/pause_latency_driver.py" "$name" "$program" "$presses" "$home"
}

run_one "this" "$exe"
if [ -n "$peer" ]; then run_one "peer" "$peer"; fi
