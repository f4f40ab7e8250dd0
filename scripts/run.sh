#!/usr/bin/env bash
# Sets up the machine, builds the Flintlow VST3 module and the offline host,
# installs the module into ~/.vst3 (without its debug information) and renders
# the demo input through the installed module. Extra arguments go to the
# offline host (for example a WAV file to process instead of the demo; see
# --help).
#
# FLINTLOW_BUILD_DIR chooses the build directory (default: build/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_BUILD_DIR:-$root/build}"
host="$build/tools/flintlow_offline_host"
installed="$HOME/.vst3/Flintlow.vst3"

usage() {
    cat <<EOF
Usage: ./scripts/run.sh [options] [INPUT.wav]

Builds Flintlow, installs the module as $installed and renders
INPUT.wav (output INPUT-flintlow.wav beside it), or without INPUT the built-in
demo (output $build/demo-out.wav), through the installed module.
An existing $installed is replaced only when it is a Flintlow
module; anything else there is left alone, and the render then uses the module
from the build folder.

The options are the offline host's:
EOF
}

for arg in "$@"; do
    case "$arg" in
        -h | --help)
            usage
            echo
            # The host prints the same text, which needs no build; its
            # defaults are replaced by those this script passes it.
            text="$(cat "$root/tools/HostUsage.txt")"
            text="${text//'(default: flintlow-demo-out.wav in the current folder)'/"(default: $build/demo-out.wav)"}"
            text="${text//'(default: the one this build made)'/"(default: $installed)"}"
            printf '%s\n' "$text"
            exit 0
            ;;
    esac
done

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)" --target Flintlow_VST3 flintlow_offline_host

config="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
bundle="$build/Flintlow_artefacts/${config}/VST3/Flintlow.vst3"
if [ ! -d "$bundle" ]; then
    echo "run.sh: the build made no module at $bundle" >&2
    exit 1
fi

# Installed without debug information, and never over something that is
# not Flintlow's: then the stripped copy in the build folder is used.
staged="$build/install/Flintlow.vst3"
plugin="$installed"
status=0
"$root/scripts/install.sh" "$bundle" "$staged" || status=$?
if [ "$status" -eq 3 ]; then
    plugin="$staged"
    echo "run.sh: rendering with $staged" >&2
elif [ "$status" -ne 0 ]; then
    exit "$status"
fi

# --demo-output only matters for the demo; an input file or -o wins.
"$host" --plugin "$plugin" --demo-output "$build/demo-out.wav" "$@"
