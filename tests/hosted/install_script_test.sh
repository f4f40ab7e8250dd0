#!/usr/bin/env bash
# scripts/install.sh against what a user may already have in ~/.vst3, with a
# scratch HOME: a fresh install, the replacement of an earlier Flintlow
# bundle, and three things it must leave alone. The installed module has no
# debug information and still loads.
#
#   install_script_test.sh INSTALL_SCRIPT BUILT_BUNDLE OFFLINE_HOST
set -uo pipefail

script="$1" bundle="$2" host="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"
installed="$HOME/.vst3/Flintlow.vst3"
staged="$scratch/staged/Flintlow.vst3"
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Runs the script; checks its exit status and that its output holds a text.
expect() {
    local what="$1" status="$2" text="$3" output actual
    output="$("$script" "$bundle" "$staged" 2>&1)"
    actual=$?
    [ "$actual" -eq "$status" ] || fail "$what: exit $actual, expected $status: $output"
    [[ "$output" == *"$text"* ]] || fail "$what: no \"$text\" in: $output"
}

module_size() { find "$1/Contents" -name Flintlow.so -exec stat -c %s {} +; }

expect "fresh install" 0 "Installed $installed"
[ "$(module_size "$installed")" -lt "$(module_size "$bundle")" ] || fail "the installed module is not smaller than the build's"
readelf -S "$(find "$installed/Contents" -name Flintlow.so)" | grep -q '\.debug_' && fail "the installed module keeps debug sections"
"$host" -q --seconds 1 --plugin "$installed" -o "$scratch/out.wav" > /dev/null || fail "the installed module does not load"

expect "earlier Flintlow bundle" 0 "Replaced the Flintlow module in $installed"
[ -d "$installed" ] && [ ! -e "$installed.new" ] || fail "the replacement left no bundle or a stray copy"

echo notes > "$installed/Contents/notes.txt"
expect "bundle with other files" 3 "left $installed in place: it also holds other files, such as Contents/notes.txt"
[ -f "$installed/Contents/notes.txt" ] || fail "the user's file is gone"

rm -rf "$installed"
mkdir -p "$installed/Contents/x86_64-linux"
echo other > "$installed/Contents/x86_64-linux/Flintlow.so"
expect "another module" 3 "it holds no Flintlow module"
[ "$(cat "$installed/Contents/x86_64-linux/Flintlow.so")" = other ] || fail "another module was overwritten"

rm -rf "$installed"
mkdir -p "$scratch/elsewhere"
ln -s "$scratch/elsewhere" "$installed"
expect "link" 3 "it is not a folder but a link or a file"
[ -L "$installed" ] || fail "the link is gone"

[ -d "$staged" ] || fail "no stripped copy to use instead"

[ "$failures" -eq 0 ] && echo "install script: all cases passed"
exit "$failures"
