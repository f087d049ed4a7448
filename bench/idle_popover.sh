#!/usr/bin/env bash
# Idle and popover costs of the whole program (all its processes, WebKit's included), pinned to two
# cores (taskset -c 0,1) under a private Xvfb and session bus, with an empty library and with 50
# captures plus 25 captures shared from elsewhere (the fake sharing service of tests/support).
# Compares programs in one run, interleaved, and prints every run and the medians:
#   bench/idle_popover.sh [rounds] [name=path ...]
# Without programs it measures this build's klavora against BASELINE (a klavora built from an earlier
# commit) when that is set, else alone. IDLE_SECONDS (default 60) sets the idle period; SERVICE_BIN
# runs a service built elsewhere and builds nothing.
# Targets: idle with 50 + 25 rows within 1.2x of the empty library's idle CPU per minute; opening the
# popover costs at most 1 CPU-s and 30 MB more, and its pixels settle within 0.5 s. CPU is exact where the
# bench may make a control group for each run (as root), else counted in 0.01 s clock ticks.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
rounds="${1:-3}"
shift || true
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  [ -n "${BASELINE:-}" ] && programs+=("baseline=$BASELINE")
  programs+=("this=$build/app/klavora")
fi

service_bin="${SERVICE_BIN:-}"  # another build of the service (then nothing is built here)
if [ -z "$service_bin" ]; then
  cmake --build "$build" --target idle_popover_service klavora >/dev/null
  service_bin="$build/tests/app/windows/idle_popover_service"
fi

work="$(mktemp -d)"
xvfb_pid=""
xcompmgr_pid=""
service_pid=""
cleanup() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ -n "$xcompmgr_pid" ]; then kill "$xcompmgr_pid" 2>/dev/null || true; wait "$xcompmgr_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Everything but the program runs on the other cores.
# (nproc --all: the script itself may be started pinned to the two measured cores.)
others="2-$(( $(nproc --all) - 1 ))"
taskset -c "$others" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")" XDG_SESSION_TYPE=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
# A compositing manager, as on a desktop: the popover is a see-through window.
taskset -c "$others" xcompmgr >/dev/null 2>&1 &
xcompmgr_pid=$!

mkfifo "$work/service.in"
taskset -c "$others" "$service_bin" <"$work/service.in" >"$work/service.out" &
service_pid=$!
exec 4>"$work/service.in"
for _ in $(seq 100); do [ -s "$work/service.out" ] && break; sleep 0.1; done
service_url="$(head -n1 "$work/service.out")"

args=()
for p in "${programs[@]}"; do args+=(--program "$p"); done
taskset -c "$others" dbus-run-session -- python3 "$root/bench/idle_popover_driver.py" "${args[@]}" \
  --service "$service_url" --rounds "$rounds" --idle "${IDLE_SECONDS:-60}" --work "$work"
