#!/bin/sh
# Installs the Debian packages the build, the program, the tests and the benchmarks need, when any is missing.
set -eu
PACKAGES="
build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libgtest-dev
libbenchmark-dev libx11-dev libxext-dev libxdamage-dev
webkit2gtk-driver xvfb xauth trayer xdotool x11-utils imagemagick xclip
dbus-x11 dbus-daemon at-spi2-core xdg-utils
fonts-noto-color-emoji
nodejs npm
"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Node and npm may come from the machine image rather than Debian's packages.
if command -v node >/dev/null 2>&1; then missing=$(echo "$missing" | tr ' ' '\n' | grep -vx -e nodejs -e npm | tr '\n' ' '); fi
missing=$(echo $missing)
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends $missing
