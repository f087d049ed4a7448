#!/usr/bin/env bash
# Builds everything and runs every test: the front end's (Vitest, Playwright with Debian's chromium)
# and the C++ tests under CTest inside a private D-Bus session. GUI tests start their own Xvfb.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"

# No accessibility bus: GTK would start one per test process.
export NO_AT_BRIDGE=1
export GTK_A11Y=none

echo "== front end"
(cd "$here/web" && npm test && KLAVORA_WEB_DIST="$here/build/web/dist" npm run e2e)

echo "== C++"
jobs="$(nproc)"
dbus-run-session -- ctest --test-dir "$here/build" --output-on-failure -j"$jobs" --timeout 900
