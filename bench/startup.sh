#!/usr/bin/env bash
# Start-up time: from exec of the program to its first page (the popover) finished loading, under a private
# Xvfb, pinned to two CPUs. Two figures, each over several runs with its median:
#   first launch - a fresh HOME each run (settings, library and caches made anew);
#   warm         - the same HOME again and again, after one launch has set it up (the usual start).
# Every run stops the program (SIGTERM, then waits for it); the whole bench runs in one D-Bus session that
# ends with it, accessibility is off, and at the end any process still carrying this run's mark is listed
# (and stopped): the bench leaves nothing behind.
# Usage: bench/startup.sh [runs] [path to klavora]        (CPUS picks the CPUs, default 0,1)
set -euo pipefail
runs="${1:-7}"
exe="${2:-$(cd "$(dirname "$0")/.." && pwd)/build/app/klavora}"
cpus="${CPUS:-0,1}"

if [ -z "${KLAVORA_STARTUP_INNER:-}" ]; then
  work="$(mktemp -d)"
  mark="klavora-startup-$$-$RANDOM"
  xvfb_pid=""
  cleanup() {
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$work"
  }
  trap cleanup EXIT
  exec 3<> "$work/displayfd"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/displayfd")"
  export NO_AT_BRIDGE=1 GTK_A11Y=none NO_COLOR=1 KLAVORA_LOG="info,klavora_shell=debug"
  export KLAVORA_STARTUP_INNER="$work" KLAVORA_BENCH_MARK="$mark"
  status=0
  dbus-run-session -- bash "$0" "$runs" "$exe" || status=$?
  # Anything of this run still alive is a leak of the bench (or of the program): say so, then stop it.
  left=()
  for env in /proc/[0-9]*/environ; do
    pid="${env#/proc/}"; pid="${pid%/environ}"
    [ "$pid" = "$$" ] && continue
    if { tr '\0' '\n' < "$env"; } 2>/dev/null | grep -qx "KLAVORA_BENCH_MARK=$mark"; then left+=("$pid"); fi
  done
  if [ "${#left[@]}" -gt 0 ]; then
    echo "left behind:"; for p in "${left[@]}"; do echo "  $p $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)"; done
    kill "${left[@]}" 2>/dev/null || true
    status=1
  else
    echo "no process left behind"
  fi
  exit "$status"
fi

work="$KLAVORA_STARTUP_INNER"
# One launch; prints the milliseconds to the first page, and stops the program.
launch() {
  local home="$1" log="$1/out.log" pid start end
  mkdir -p "$home/run"; chmod 700 "$home/run"
  : > "$log"
  start=$(date +%s%N)
  HOME="$home" XDG_RUNTIME_DIR="$home/run" taskset -c "$cpus" "$exe" > "$log" 2>&1 &
  pid=$!
  until grep -q "page loaded label=tray" "$log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "klavora exited early:" >&2; cat "$log" >&2; return 1; fi
    sleep 0.005
  done
  end=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $(( (end - start) / 1000000 ))
}
median() { sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

first=() warm=()
launch "$work/warm-home" > /dev/null  # sets up the warm HOME (not counted)
for i in $(seq "$runs"); do
  # Taking turns, so that both see the same machine.
  ms=$(launch "$work/fresh-$i"); first+=("$ms"); echo "run $i: first launch ${ms} ms"
  ms=$(launch "$work/warm-home"); warm+=("$ms"); echo "run $i: warm ${ms} ms"
done
echo "first launch: median $(printf '%s\n' "${first[@]}" | median) ms over $runs runs (fresh HOME)"
echo "warm start:   median $(printf '%s\n' "${warm[@]}" | median) ms over $runs runs (same HOME), pinned to CPUs $cpus"
