#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the demo and the
# benchmarks need. Idempotent: quiet and quick when everything is present.
set -euo pipefail

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format-16
    # protocol library
    nanopb libnanopb-dev
    # benchmarks: the reference parser
    libprotobuf-dev protobuf-compiler libbenchmark-dev
    # tests
    libgtest-dev libgmock-dev python3
    # console (Qt Core/Network/Multimedia; Widgets come with qt6-base-dev)
    qt6-base-dev qt6-multimedia-dev libqt6sql6-sqlite
    # the incident journal shared by several desks, and the throwaway server its tests start
    libqt6sql6-psql postgresql
    # map: Qt WebEngine with its web channel
    qt6-webengine-dev qt6-webchannel-dev
    # desktop console: SVG pictures rendered at build time, the screenshot test, CJK font
    qt6-svg-dev xvfb xauth fonts-wqy-microhei
    # desktop tests with a window manager (focus and stacking), keys sent as
    # a person types them, screenshots of the whole screen (the picture scripts)
    openbox xdotool x11-apps imagemagick
    # codec: FFmpeg's EVRC decoder, test speech
    libavcodec-dev libavformat-dev libavutil-dev libswresample-dev espeak-ng sox
    # video calls: H.264 (libx264 through libavcodec), picture scaling, Opus speech
    libswscale-dev libopus-dev
    # real-audio test: a private sound server
    pulseaudio pulseaudio-utils
    # installing and packaging: icons from SVG, manual pages from --help, the
    # Debian package's dependencies and its checks
    librsvg2-bin help2man dpkg-dev lintian appstream desktop-file-utils systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} > 0)); then
    echo "setup: installing ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The map pages' script libraries (Leaflet, proj4, Proj4Leaflet), pinned by
# the lock file; copied beside the program at build time. npm comes with
# Node.js; Debian's own npm package is the fallback.
MAP_RES="$(dirname "$0")/../console/resources/map"
if [ ! -f "$MAP_RES/node_modules/leaflet/dist/leaflet.js" ]; then
    if ! command -v npm >/dev/null; then
        ${SUDO:-} apt-get install -y -qq --no-install-recommends npm >/dev/null
    fi
    echo "setup: installing the map pages' script libraries (npm)"
    (cd "$MAP_RES" && npm ci --no-audit --no-fund --silent)
fi
