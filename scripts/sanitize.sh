#!/usr/bin/env bash
# Builds Klavora and its tests with AddressSanitizer and UBSan into ./build-sanitize and runs the CTest
# suite there (the whole suite, or the CTest arguments given, e.g. -R 'ShellLifetime'). Fails when a test
# fails or when any sanitizer report has a stack through our code (a frame in this source tree).
#
# Every process of the run (test programs, the program they start, the reaper) writes its reports into
# build-sanitize/sanitizer-reports/<name>.<pid>, never to its standard error: a program a test starts
# has its output in the test's temporary folder, which goes with the test. Reports with no frame of ours
# (inside a system library) are listed but do not fail the run.
#
# Leak checking is off (detect_leaks=0): the program leaves with _exit while its threads still run, and
# libx265 leaks in its encoder set-up. sanitizer-suppressions.txt names those leaks for whoever turns it
# on (ASAN_OPTIONS=detect_leaks=1 in the environment wins).
#
# Not part of scripts/test.sh (it doubles the run's time); run it before resolving an issue that touches
# C++ code.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-sanitize"
reports="$build/sanitizer-reports"

if [[ "${1:-}" != "--under-reaper" ]]; then
  bash "$here/scripts/setup.sh"
  # GCC 12 finds "maybe uninitialized" values in <regex> and std::function under the sanitizers where
  # there are none (config/src/origin.cpp): that one warning is off in this build only.
  flags="-fsanitize=address,undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized"
  # Test programs run while building (test discovery) already carry the sanitizers.
  export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLAVORA_BUILD_WEB=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
  cmake --build "$build" -j"$(nproc)"

  rm -rf "$reports"
  mkdir -p "$reports"
  # As scripts/test.sh: the run's temporary files in one folder of its own, every process of the run
  # under the reaper.
  run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/klavora-sanitize.XXXXXX")" && chmod 1777 "$run_tmp"
  trap 'rm -rf "$run_tmp"' EXIT
  started=$(date +%s)
  status=0
  TMPDIR="$run_tmp" "$build/tests/support/klavora_test_reaper" --grace-ms 10000 \
    bash "${BASH_SOURCE[0]}" --under-reaper "$@" || status=$?
  echo "== the run took $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s"

  # Our code: a stack frame (or a UBSan report's own line) whose source file is in one of this tree's
  # folders. Paths may be relative to another build folder (ccache hands out objects built elsewhere);
  # system headers inlined into our code come with a frame of ours, and system libraries have no file
  # names (no debug info).
  frames_of_ours() {
    {
      grep -E '^ *#[0-9]+ 0x' "$1" | awk '{print $NF}'
      grep -E ': runtime error: ' "$1" | cut -d' ' -f1
    } | grep -vE '^\(|^/usr/' |
      grep -cE '(^|/)(app|auth|bench|capture|config|media|platform|tests|upload|web)/[^:]*\.(c|cc|cpp|h|hpp):[0-9]+' || true
  }
  ours=()
  theirs=()
  shopt -s nullglob
  for report in "$reports"/*; do
    [[ -s "$report" ]] || continue
    if (($(frames_of_ours "$report") > 0)); then ours+=("$report"); else theirs+=("$report"); fi
  done
  for report in "${theirs[@]}"; do
    echo "== a sanitizer report without our code (not failing the run): $report"
    grep -m3 -E 'ERROR|runtime error|SUMMARY' "$report" || true
  done
  for report in "${ours[@]}"; do
    echo "== a sanitizer report through our code: $report"
    cat "$report"
  done
  if ((${#ours[@]})); then
    echo "== ${#ours[@]} sanitizer report(s) through our code (above)" >&2
    exit 1
  fi
  if [[ $status -ne 0 ]]; then
    echo "== the sanitized run failed (status $status; see above)" >&2
    exit "$status"
  fi
  echo "== no sanitizer report through our code; every test passed"
  exit 0
fi
shift

export NO_AT_BRIDGE=1
export GTK_A11Y=none
# Options given in the environment come after ours and win; where the reports go does not change.
common="log_path=$reports/report:log_exe_name=1"
export ASAN_OPTIONS="detect_leaks=0:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}:$common"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}:$common"
export LSAN_OPTIONS="suppressions=$here/scripts/sanitizer-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# Slower under the sanitizers: the tests that set no time limit get a longer one.
dbus-run-session -- ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 1800 "$@"
