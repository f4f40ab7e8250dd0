#!/usr/bin/env bash
# Installs a built Flintlow.vst3 bundle as ~/.vst3/Flintlow.vst3, without its
# debug information, the way users and DAWs expect a module.
#
#   scripts/install.sh BUNDLE STAGED
#
# STAGED receives the stripped copy (the build's own bundle, which the tests
# load, keeps its debug information). An existing ~/.vst3/Flintlow.vst3 is
# replaced only when it is recognisably Flintlow's; anything else there is
# left alone, and the script then exits with 3 so that the caller can use
# STAGED instead. Other failures exit with 1.
set -euo pipefail

if [ $# -ne 2 ] || [ ! -d "$1" ]; then
    echo "usage: $0 BUNDLE STAGED (BUNDLE: the built Flintlow.vst3)" >&2
    exit 1
fi

bundle="$1"
staged="$2"
installed="$HOME/.vst3/Flintlow.vst3"

rm -rf "$staged"
mkdir -p "$(dirname "$staged")"
cp -R "$bundle" "$staged"
find "$staged/Contents" -name Flintlow.so -exec strip --strip-unneeded {} +

# A bundle this script put there: a real folder that holds nothing but a
# Flintlow module (and the module description the framework may add).
# Otherwise sets `reason`.
reason=""
is_flintlow_bundle() {
    local dir="$1" module others
    if [ -L "$dir" ] || [ ! -d "$dir" ]; then
        reason="it is not a folder but a link or a file"
        return 1
    fi
    module="$(find "$dir/Contents" -mindepth 2 -maxdepth 2 -type f -path '*-linux/Flintlow.so' 2>/dev/null | head -n 1)"
    if [ -z "$module" ] || ! grep -qa "Quillfen" "$module"; then
        reason="it holds no Flintlow module"
        return 1
    fi
    others="$(find "$dir" -mindepth 1 ! -type d ! -path '*/Contents/*-linux/Flintlow.so' \
        ! -path '*/Contents/Resources/moduleinfo.json' | head -n 1)"
    if [ -n "$others" ]; then
        reason="it also holds other files, such as ${others#"$dir"/}"
        return 1
    fi
}

mkdir -p "$HOME/.vst3"

if [ ! -e "$installed" ] && [ ! -L "$installed" ]; then
    cp -R "$staged" "$installed"
    echo "Installed $installed ($(du -sh "$installed" | cut -f1))"
elif is_flintlow_bundle "$installed"; then
    rm -rf "$installed.new"
    cp -R "$staged" "$installed.new"
    rm -rf "$installed"
    mv "$installed.new" "$installed"
    echo "Replaced the Flintlow module in $installed ($(du -sh "$installed" | cut -f1))"
else
    echo "install.sh: left $installed in place: $reason." >&2
    echo "install.sh: Move it away to install Flintlow there; $staged holds the module to use." >&2
    exit 3
fi
