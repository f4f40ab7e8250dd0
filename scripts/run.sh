#!/usr/bin/env bash
# Sets up the machine, builds the Flintlow VST3 module and the offline host,
# installs the module into ~/.vst3 and renders the demo input through the
# installed module. Extra arguments go to the offline host (for example a WAV
# file to process instead of the demo; see --help).
#
# FLINTLOW_BUILD_DIR chooses the build directory (default: build/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)" --target Flintlow_VST3 flintlow_offline_host

config="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
bundle="$build/Flintlow_artefacts/${config}/VST3/Flintlow.vst3"
if [ ! -d "$bundle" ]; then
    echo "run.sh: the build made no module at $bundle" >&2
    exit 1
fi

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Flintlow.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Flintlow.vst3"

if [ $# -eq 0 ]; then
    set -- -o "$build/demo-out.wav"
fi

"$build/tools/flintlow_offline_host" --plugin "$HOME/.vst3/Flintlow.vst3" "$@"
