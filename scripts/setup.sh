#!/usr/bin/env bash
# Installs the system packages the build and the tests need. Idempotent and
# quick when everything is already present.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev libflac-dev libvorbis-dev
    libgtest-dev libbenchmark-dev
    # a sans-serif family with a bold face for the editor's texts on a bare machine
    fontconfig fonts-dejavu-core
    clang libclang-rt-dev ccache
    python3
    # setfacl/getfacl for the tests of the ACL a replaced output file keeps
    acl
    # Runtime of the outside checkers in ../shared/tools (see scripts/validate.sh)
    libpng16-16 libjpeg62-turbo libasound2 libfreetype6 libbrotli1 xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
