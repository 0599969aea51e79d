#!/usr/bin/env bash
# Installs everything the build, the tests and the application need, then prepares the
# third-party sources. Safe to run again: each step is skipped when already done.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl python3
  libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg fonts-dejavu-core fonts-noto-color-emoji fonts-symbola fonts-noto-core pango1.0-tools
  libcurl4-openssl-dev libsodium-dev libbrotli-dev libarchive-dev minisign
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libepoxy-dev gstreamer1.0-libav
  gstreamer1.0-plugins-good webkit2gtk-driver python3-selenium xvfb xauth dbus-daemon libglib2.0-bin
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  chromium
)
# Node.js may come from elsewhere (with its own npm); take Debian's only when there is none.
command -v npm >/dev/null 2>&1 || DEB_PACKAGES+=(nodejs npm)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "[setup] installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Interface packages.
if [ -f ui/package.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund)
  fi
fi

for s in scripts/setup.d/*.sh; do
  [ -e "$s" ] && bash "$s"
done
echo "[setup] done"
