#!/usr/bin/env bash
# Runs the two outside plug-in checkers on the module the normal build made:
# Steinberg's VST3 validator (plain and extended) and pluginval at strictness
# 10 (headless; with its editor tests under a virtual X server; in random
# order, three times). Called by scripts/test.sh after the tests; runs alone
# on an existing build. Each run's log goes to <build>/validators/.
#
#   scripts/validate.sh [--after-tests]   --after-tests: called once the tests
#                                         have passed (only the skip line says so)
#
# FLINTLOW_BUILD_DIR chooses the build directory (default: build/). The
# checkers are binaries built from their public sources (README.md says how),
# in ../shared/tools/ beside the project (FLINTLOW_TOOLS_DIR chooses another
# place). Without them the check is skipped with one line and exit 0, except
# when FLINTLOW_REQUIRE_CHECKERS=1 or CI=true: then a missing checker fails.
set -euo pipefail

after_tests=0
for arg in "$@"; do
    case "$arg" in
        --after-tests) after_tests=1 ;;
        *) echo "usage: $0 [--after-tests]" >&2; exit 2 ;;
    esac
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_BUILD_DIR:-$root/build}"
tools="${FLINTLOW_TOOLS_DIR:-$root/../shared/tools}"

fail() {
    echo "validate.sh: $*" >&2
    exit 1
}

missing=()
for tool in vst3-validator pluginval; do
    [ -x "$tools/$tool" ] || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    what="no ${missing[0]}${missing[1]:+ and no ${missing[1]}} in $tools"
    provide="build both (README.md says how) and put them there, or set FLINTLOW_TOOLS_DIR to their folder"
    # CI must never pass without them, so there a missing checker fails.
    if [ "${FLINTLOW_REQUIRE_CHECKERS:-}" = 1 ] || [ "${CI:-}" = true ]; then
        fail "$what, and the outside checkers are required here (FLINTLOW_REQUIRE_CHECKERS=1 or CI=true): $provide"
    fi
    passed=""
    [ "$after_tests" -eq 0 ] || passed=" The tests themselves passed."
    echo "validate.sh: skipped the outside checkers, Steinberg's VST3 validator and pluginval: $what.$passed To run them, $provide."
    exit 0
fi
command -v xvfb-run > /dev/null || fail "xvfb-run is missing: run scripts/setup.sh"

[ -f "$build/CMakeCache.txt" ] || fail "no build in $build: build first (scripts/test.sh)"
config="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")"
module="$build/Flintlow_artefacts/${config}/VST3/Flintlow.vst3"
[ -d "$module" ] || fail "the build made no module at $module"

# pluginval ignores a list of disabled tests that it cannot open.
disabledInRandomOrder="$root/scripts/pluginval-disabled-in-random-order.txt"
[ -f "$disabledInRandomOrder" ] || fail "$disabledInRandomOrder is missing"

logs="$build/validators"
rm -rf "$logs"
mkdir -p "$logs"

# pluginval also reads every option from an environment variable of the same
# name (SKIP_GUI_TESTS, RANDOMISE, ...); one left in the environment would
# quietly change what is checked here.
unset VALIDATE SAMPLE_RATES BLOCK_SIZES RANDOM_SEED DATA_FILE STRICTNESS_LEVEL TIMEOUT_MS REPEAT \
    RANDOMISE SKIP_GUI_TESTS DISABLED_TESTS VST3VALIDATOR OUTPUT_DIR OUTPUT_FILENAME VERBOSE

# Runs one checker with its output in logs/<name>.log and prints its time.
# Returns the checker's exit status.
run() {
    local name="$1"
    shift
    local start status=0
    start="$(date +%s%N)"
    "$@" > "$logs/$name.log" 2>&1 || status=$?
    printf 'validate.sh: %-24s %6.1f s  exit %d\n' "$name" \
        "$(( ($(date +%s%N) - start) / 1000000 ))e-3" "$status"
    return "$status"
}

# Prints which of pluginval's tests failed, the first few failed
# expectations and the end of the log (where a crash or a time-out shows).
report() {
    echo "validate.sh: $1 failed; its log is $logs/$1.log" >&2
    awk '/^Starting tests in: / { test = $0; sub (/^Starting tests in: /, "", test); sub (/\.\.\.$/, "", test) }
         /^FAILED!!/ { print "failed: " test ": " $0 }
         /^!!! / && shown++ < 5' "$logs/$1.log" >&2
    echo "..." >&2
    tail -n 5 "$logs/$1.log" >&2
    status=1
}

status=0

# The validator exits non-zero on any failed test, and one always fails:
# "Scan Programs" reports that the single program has no name. The processor
# offers one program and names it with the empty string, so hosts list no
# preset name of their own above the plug-in's. That one failure, with that
# one message, is accepted; any other failure, a crash or a changed count
# fails the check.
check_validator() {
    local name="$1" log="$logs/$1.log"
    awk '
        /^\[XXXXXXX Failed\]$/ { failed[++n] = current; next }
        /^\[Succeeded\]$/ { next }
        /^\[.*\]$/ { current = substr ($0, 2, length ($0) - 2); next }
        /^ERROR: / { errors[current] = errors[current] $0 "\n" }
        /^Result: [0-9]+ tests passed, [0-9]+ tests failed$/ { result = $5 }
        END {
            if (result == "") { print "no result line: the validator did not finish"; exit 1 }
            if (result != n) { print "the result counts " result " failures, the log shows " n; exit 1 }
            bad = 0
            for (i = 1; i <= n; ++i)
            {
                if (failed[i] == "Scan Programs" &&
                    errors[failed[i]] == "ERROR: Programlist 000->Program 000: has no name!!!\n")
                    continue
                print "failed: " failed[i]
                printf "%s", errors[failed[i]]
                bad = 1
            }
            exit bad
        }' "$log" >&2 || {
        echo "validate.sh: $name failed; its log is $log" >&2
        status=1
        return 0
    }
    echo "validate.sh: $name: no failure other than the known \"Scan Programs\" one"
}

run vst3-validator "$tools/vst3-validator" "$module" || true
check_validator vst3-validator
run vst3-validator-extended "$tools/vst3-validator" -e "$module" || true
check_validator vst3-validator-extended

# pluginval picks a new random seed each run and prints it near the top of
# its log; pass it back with --random-seed to repeat a failure.
pluginval=("$tools/pluginval" --strictness-level 10)

run pluginval-headless "${pluginval[@]}" --skip-gui-tests "$module" || report pluginval-headless
run pluginval-editor xvfb-run -a "${pluginval[@]}" "$module" || report pluginval-editor

# In random order, "Plugin state restoration" cannot pass: it writes random
# values to every parameter, saves, writes others, loads and expects the
# first ones back. The output gain and the aggressive switch are not part of
# the saved state on purpose (a learned state brings its own make-up gain
# back as the output gain; the switch only shapes the next learning), and
# glue mode is saved as on or off, so the raw value the test wrote in between
# does not come back. In the default order it passes only because the test
# before it wrote the same values, which also means it would not notice a
# value left out of the restore: the hosted and in-process state tests cover
# restoring. pluginval's list of disabled tests has no comment syntax, hence
# this note here. Headless, because its editor tests wait on purpose and
# would add some 40 s for three rounds.
run pluginval-random-order "${pluginval[@]}" --skip-gui-tests --repeat 3 --randomise \
    --disabled-tests "$disabledInRandomOrder" "$module" ||
    report pluginval-random-order

[ "$status" -eq 0 ] || fail "a checker failed (logs in $logs)"
echo "validate.sh: both checkers passed (logs in $logs)"
