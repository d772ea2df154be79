#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Glidewisp needs to build (and, with --tests, to run its tests).
# Only missing packages are installed; apt waits for a held dpkg lock instead of failing.
set -euo pipefail

packages=(build-essential cmake pkg-config libgtk2.0-dev libx11-dev libxtst-dev
          libcurl4-openssl-dev librsvg2-bin libsoup-3.0-dev libqrencode-dev libdbusmenu-glib-dev)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev libxi-dev xvfb xdotool x11-utils imagemagick python3-xlib
             trayer openbox iproute2 clang clang-format libclang-rt-14-dev libfuzzer-14-dev
             desktop-file-utils appstream locales file dpkg-dev man-db wmctrl lintian
             chromium zbar-tools python3-websockets dbus-daemon libglib2.0-bin
             xdg-desktop-portal python3-gi)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
apt_opts=(-o DPkg::Lock::Timeout=600 -q)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"
