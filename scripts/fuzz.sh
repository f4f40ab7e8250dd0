#!/usr/bin/env bash
# Builds the saved-state fuzzer (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build directory of its own, writes a seed
# corpus of real chunks and fuzzes for a bounded time.
#
#   scripts/fuzz.sh [seconds [libFuzzer options...]]      seconds default 60
#
# FLINTLOW_FUZZ_BUILD_DIR chooses the build directory (default: build-fuzz/).
# Inputs that crash are written into that directory as crash-*.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift $(( $# > 0 ? 1 : 0 ))

"$root/scripts/setup.sh"

# Everything is instrumented for coverage; only the fuzzer links libFuzzer's main.
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DFLINTLOW_SANITIZE=address,undefined \
    -DFLINTLOW_BUILD_FUZZERS=ON -DFLINTLOW_BUILD_HOSTING=OFF
cmake --build "$build" --target flintlow_state_fuzzer flintlow_state_seeds

corpus="$build/state-corpus"
mkdir -p "$corpus"
"$build/tests/fuzz/flintlow_state_seeds" "$corpus"

"$build/tests/fuzz/flintlow_state_fuzzer" \
    -max_total_time="$seconds" \
    -max_len=16384 \
    -timeout=10 \
    -rss_limit_mb=4096 \
    -print_final_stats=1 \
    -dict="$root/tests/fuzz/state.dict" \
    -artifact_prefix="$build/" \
    "$@" \
    "$corpus"
