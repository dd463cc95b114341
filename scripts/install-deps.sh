#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: runs apt-get only when something is missing.
set -euo pipefail

PACKAGES=(
    # build
    cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
    # libraries
    libfmt-dev zlib1g-dev libminizip-dev libdeflate-dev nettle-dev libgmp-dev libncurses-dev
    libsdl2-dev libglew-dev libopenal-dev libvorbis-dev libopusfile-dev
    libpng-dev libjpeg62-turbo-dev libwebp-dev libfreetype-dev libcurl4-openssl-dev
    # display and sound for tests: Xvfb with Mesa's software GL, OpenAL Soft's file back end
    xvfb xauth x11-utils libgl1-mesa-dri fonts-dejavu-core
    # the console's glyph font, packed into the base pak
    fonts-unifont
    # fixture makers and network namespaces
    sox opus-tools vorbis-tools imagemagick iproute2 ffmpeg xdotool
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libphysfs-dev libassimp-dev libirrlicht-dev python3 python3-cryptography tmux util-linux procps
    # real game data for data-labelled tests
    nexuiz-data
)

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
