#!/usr/bin/env bash
# Builds Klavora when needed and runs it on the current desktop session.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/build.sh"
exec "$here/build/app/klavora"
