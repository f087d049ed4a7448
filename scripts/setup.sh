#!/usr/bin/env bash
# Installs everything Klavora needs to build, run and test on Debian 12, as root.
# Safe to run again: apt and npm only add what is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates lld
  # shell layer: GTK, WebKitGTK, tray, X11
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libx11-dev libxext-dev
  # capture: XCB and colour conversion
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-composite0-dev
  libxcb-res0-dev libxcb-screensaver0-dev libxcb-xtest0-dev libxcb-damage0-dev libxcb-shape0-dev libyuv-dev libpng-dev
  # media, audio, sounds
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libpulse-dev libcanberra-dev
  # network, crypto, data, logging
  libcurl4-openssl-dev libssl-dev libsodium-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libexpected-dev libbrotli-dev libcpp-httplib-dev brotli
  # tests
  libgtest-dev libgmock-dev xvfb xauth xdotool xclip x11-utils x11-xserver-utils imagemagick
  dbus dbus-bin libglib2.0-bin pulseaudio pulseaudio-utils openbox xcompmgr chromium
  ffmpeg curl procps minisign
  # layout checks
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Node.js for the front-end build: the machine's own when it is new enough, else Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends nodejs npm
fi

cd "$here/web"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
