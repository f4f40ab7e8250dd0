#!/usr/bin/env bash
# scripts/validate.sh without the outside checkers: skipped with one line and
# exit 0 on a user's machine, a failure where they are required (CI, or
# FLINTLOW_REQUIRE_CHECKERS=1). The build folder is an empty scratch one, so a
# run that wrongly goes on to the checkers fails instead of checking anything.
#
#   validate_script_test.sh VALIDATE_SCRIPT
set -uo pipefail

script="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/empty" "$scratch/half" "$scratch/build"
printf '#!/bin/sh\nexit 0\n' > "$scratch/half/pluginval"
chmod +x "$scratch/half/pluginval"
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# what | tools folder | environment (NAME=value ...) | arguments | exit |
# a text the output must not hold | texts it must hold...
cases=(
    "none, by hand|empty|||0|tests themselves passed|skipped the outside checkers, Steinberg's VST3 validator and pluginval|no vst3-validator and no pluginval in $scratch/empty.|FLINTLOW_TOOLS_DIR|README.md"
    "none, after the tests|empty||--after-tests|0||skipped the outside checkers|The tests themselves passed.|FLINTLOW_TOOLS_DIR"
    "no such folder|absent|||0||skipped the outside checkers|no vst3-validator and no pluginval in $scratch/absent."
    "only pluginval|half|||0|no pluginval|skipped the outside checkers|: no vst3-validator in $scratch/half.|FLINTLOW_TOOLS_DIR"
    "CI not true|empty|CI=false FLINTLOW_REQUIRE_CHECKERS=0|--after-tests|0||skipped the outside checkers"
    "required|empty|FLINTLOW_REQUIRE_CHECKERS=1|--after-tests|1|skipped|no vst3-validator and no pluginval|required"
    "in CI|empty|CI=true|--after-tests|1|skipped|no vst3-validator and no pluginval|required"
    "in CI, only pluginval|half|CI=true||1|skipped|no vst3-validator in|required"
)

for row in "${cases[@]}"; do
    IFS='|' read -r what folder environment arguments status unwanted rest <<< "$row"
    IFS='|' read -r -a wanted <<< "$rest"
    # Neither the caller's CI nor its FLINTLOW_REQUIRE_CHECKERS may leak in.
    # shellcheck disable=SC2086
    output="$(env -u CI -u FLINTLOW_REQUIRE_CHECKERS FLINTLOW_TOOLS_DIR="$scratch/$folder" \
        FLINTLOW_BUILD_DIR="$scratch/build" $environment bash "$script" $arguments 2>&1)"
    actual=$?
    [ "$actual" -eq "$status" ] || fail "$what: exit $actual, expected $status: $output"
    [ "$(printf '%s\n' "$output" | wc -l)" -eq 1 ] || fail "$what: not one line: $output"
    for text in "${wanted[@]}"; do
        [[ "$output" == *"$text"* ]] || fail "$what: no \"$text\" in: $output"
    done
    [ -z "$unwanted" ] || [[ "$output" != *"$unwanted"* ]] || fail "$what: \"$unwanted\" in: $output"
done

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
