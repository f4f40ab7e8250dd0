#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build directory of their own and runs each
# for a bounded time: first over its kept findings (tests/fuzz/<name>-regressions)
# and its seed corpus, then on new inputs. Fails when an input crashes, hangs
# or trips a sanitizer; such an input is written into the build directory as
# <name>-crash-*, <name>-timeout-* or <name>-leak-*. Each fuzzer's run ends
# with one line of its executions; libFuzzer's whole output, with the
# dictionary it recommends, stays in the build directory as <name>.log.
#
#   scripts/fuzz.sh [seconds [libFuzzer options...]]   seconds per fuzzer, default 60
#
# FLINTLOW_FUZZERS chooses the fuzzers (default: all of them, "state wav");
# FLINTLOW_FUZZ_BUILD_DIR the build directory (default: build-fuzz/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift $(( $# > 0 ? 1 : 0 ))

# One line a fuzzer: its name, its largest input in bytes, and the seed writer
# that fills its corpus.
fuzzer_table=(
    "state 16384 flintlow_state_seeds"
    "wav 32768 flintlow_wav_seeds"
)

wanted="${FLINTLOW_FUZZERS:-}"
selected=()
for row in "${fuzzer_table[@]}"; do
    read -r name _ _ <<<"$row"
    if [ -z "$wanted" ] || [[ " $wanted " == *" $name "* ]]; then
        selected+=("$row")
    fi
done

if [ ${#selected[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzzer named in FLINTLOW_FUZZERS=\"$wanted\"" >&2
    exit 2
fi

"$root/scripts/setup.sh"

echo "== building the fuzzers"
# Everything is instrumented for coverage; only the fuzzers link libFuzzer's main.
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DFLINTLOW_SANITIZE=address,undefined \
    -DFLINTLOW_BUILD_FUZZERS=ON -DFLINTLOW_BUILD_HOSTING=OFF

targets=()
for row in "${selected[@]}"; do
    read -r name _ seeds <<<"$row"
    targets+=("flintlow_${name}_fuzzer" "$seeds")
done
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

for row in "${selected[@]}"; do
    read -r name max_len seeds <<<"$row"
    corpus="$build/$name-corpus"
    findings="$root/tests/fuzz/$name-regressions"
    mkdir -p "$corpus"
    "$build/tests/fuzz/$seeds" "$corpus"

    echo "== fuzzing $name for $seconds s"
    dictionary=()
    if [ -f "$root/tests/fuzz/$name.dict" ]; then
        dictionary=(-dict="$root/tests/fuzz/$name.dict")
    fi

    # New inputs go into the first directory; the findings are only read.
    # The recommended dictionary is for whoever tunes the fuzzer, not for the
    # run's output: it stays in the log.
    log="$build/$name.log"
    status=0
    "$build/tests/fuzz/flintlow_${name}_fuzzer" \
        -max_total_time="$seconds" \
        -max_len="$max_len" \
        -timeout=10 \
        -rss_limit_mb=4096 \
        -print_final_stats=1 \
        "${dictionary[@]}" \
        -artifact_prefix="$build/$name-" \
        "$@" \
        "$corpus" "$findings" 2>&1 |
        tee "$log" |
        sed -u '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d' ||
        status=$?

    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    if [ "$status" -ne 0 ]; then
        echo "fuzz.sh: $name: failed (exit $status) after ${executions:-an unknown number of} executions; its output is in $log" >&2
        exit "$status"
    fi
    echo "fuzz.sh: $name: ${executions:-?} executions, no finding (libFuzzer's output is in $log)"
done
