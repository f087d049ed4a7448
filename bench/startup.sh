#!/usr/bin/env bash
# Start-up time: from exec of the program to the first page (the popover) finished loading, under a
# private Xvfb with a fresh HOME. Prints one line per run and the median.
# Usage: bench/startup.sh [runs] [path to klavora]
set -euo pipefail
runs="${1:-5}"
exe="${2:-$(cd "$(dirname "$0")/.." && pwd)/build/app/klavora}"
work="$(mktemp -d)"
trap 'kill "${xvfb_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

exec 3<> "$work/displayfd"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
export NO_AT_BRIDGE=1 NO_COLOR=1 KLAVORA_LOG="info,klavora_shell=debug"

times=()
for i in $(seq "$runs"); do
  home="$work/home$i"; mkdir -p "$home/run"; chmod 700 "$home/run"
  start=$(date +%s%N)
  HOME="$home" XDG_RUNTIME_DIR="$home/run" dbus-run-session -- "$exe" > "$home/out.log" 2>&1 &
  pid=$!
  until grep -q "page loaded label=tray" "$home/out.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "klavora exited early:"; cat "$home/out.log"; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  times+=("$ms")
  echo "run $i: ${ms} ms to the first page load"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "median: ${sorted[$(( ${#sorted[@]} / 2 ))]} ms over ${#sorted[@]} runs"
