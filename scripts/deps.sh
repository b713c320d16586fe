#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and benchmarking Tracewell needs.
# Quick when everything is already there.
set -euo pipefail

packages=(
    # build
    cmake g++ make pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev libasound2-dev
    libjpeg62-turbo-dev libqcustomplot-dev libdw-dev
    # run time
    qt6-qpa-plugins ffmpeg alsa-utils fonts-noto-color-emoji fonts-dejavu-core fonts-symbola
    # tests and benchmarks
    xvfb xauth socat libyuv-dev imagemagick python3 libxtst-dev
    # lint gates (scripts/lint.sh)
    clang-format clang-tidy
    # screenshots of the running program (scripts/screenshots.sh)
    xdotool
    # example firmware and the emulators that boot it
    gcc-arm-none-eabi qemu-system-arm qemu-system-x86
    # the Debian package and its checks
    dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
