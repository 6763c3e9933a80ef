#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Safe to run again.
# Recommended packages come along: the web view plays video and draws text with them.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  clang libclang-rt-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libsodium-dev libzip-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libdbusmenu-glib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  python3 minisign zip unzip curl
  xvfb xauth dbus dbus-x11 python3-dbusmock python3-dbus gnome-keyring libglib2.0-bin
  imagemagick x11-utils xdotool openbox wmctrl python3-gi gir1.2-gtk-3.0
  weston
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
