#!/usr/bin/env bash
# Builds everything and runs every test: the front end's (Vitest, Playwright with Debian's chromium)
# and the C++ tests under CTest inside a private D-Bus session. GUI tests start their own Xvfb.
#
# The tests run under the test reaper (tests/support/reaper): every process started during the run is
# handed to it when its parent goes, so at the end it sees exactly the processes this run left behind
# (Xvfb, dbus-daemon, pulseaudio, klavora, ...), never other processes on the machine. Any such process
# fails the run (status 70) after being named and ended.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [[ "${1:-}" != "--under-reaper" ]]; then
  bash "$here/scripts/build.sh"
  # The run's temporary files all go into one folder, removed once the reaper has seen every process of
  # the run end: a test's web page processes or sound player can still write into that test's folders
  # after it has removed them, and a test that leaves with _exit removes nothing.
  # Open like /tmp itself: some tests run a step as another user.
  run_tmp="$(mktemp -d "${TMPDIR:-/tmp}/klavora-tests.XXXXXX")" && chmod 1777 "$run_tmp"
  trap 'rm -rf "$run_tmp"' EXIT
  status=0
  TMPDIR="$run_tmp" "$here/build/tests/support/klavora_test_reaper" --grace-ms 10000 \
    bash "${BASH_SOURCE[0]}" --under-reaper || status=$?
  if [[ $status -eq 70 ]]; then
    echo "== the test run left processes behind (named above)" >&2
  elif [[ $status -eq 0 ]]; then
    echo "== no process left behind"
  fi
  exit "$status"
fi

# No accessibility bus: GTK would start one per test process.
export NO_AT_BRIDGE=1
export GTK_A11Y=none

echo "== layout (clang-format, ESLint)"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z -- '*.cpp' '*.h' ':!web/' | xargs -0 clang-format --dry-run --Werror)
fi
(cd "$here/web" && npm run --silent lint)

echo "== front end"
(cd "$here/web" && npm test && KLAVORA_WEB_DIST="$here/build/web/dist" npm run e2e)

echo "== C++"
jobs="$(nproc)"
dbus-run-session -- ctest --test-dir "$here/build" --output-on-failure -j"$jobs" --timeout 900
