#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test through CTest.
#
#   ./scripts/test.sh                    the whole suite, in-process and hosted,
#                                        then the VST3 validator and pluginval
#                                        on the module (scripts/validate.sh)
#   ./scripts/test.sh --with-sanitizers  then the in-process tests again under
#                                        AddressSanitizer + UndefinedBehaviorSanitizer
#                                        and the concurrency stress test under
#                                        ThreadSanitizer (clang); this is what CI runs
#
# FLINTLOW_BUILD_DIR chooses the build directory (default: build/); the
# sanitizer builds go beside it, into build-asan/ and build-tsan/. Each stage
# starts with a line "== <stage>" (.ci/run adds the time to it).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

sanitizers=0
for arg in "$@"; do
    case "$arg" in
        --with-sanitizers) sanitizers=1 ;;
        *) echo "usage: $0 [--with-sanitizers]" >&2; exit 2 ;;
    esac
done

stage() { echo "== $*"; }

stage "setting up"
"$root/scripts/setup.sh"

stage "building"
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$jobs"
# The hosted editor tests open windows: a virtual X server when there is no display.
ctest_cmd=(ctest)
if [ -z "${DISPLAY:-}" ]; then
    ctest_cmd=(xvfb-run -a -s "-screen 0 1280x1024x24" ctest)
fi
stage "tests"
"${ctest_cmd[@]}" --test-dir "$build" --output-on-failure --parallel "$jobs"

# The outside checkers, once, on this build's module (not on the sanitizer builds).
stage "outside checkers"
FLINTLOW_BUILD_DIR="$build" "$root/scripts/validate.sh" --after-tests

if [ "$sanitizers" -eq 1 ]; then
    # Only what each sanitizer needs: no hosting, no module loading.
    sanitized_build() {
        local dir="$1" sanitize="$2"
        cmake -S "$root" -B "$dir" -G Ninja \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DFLINTLOW_SANITIZE="$sanitize" \
            -DFLINTLOW_BUILD_HOSTING=OFF
    }

    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

    asan="${build}-asan"
    stage "building under AddressSanitizer + UndefinedBehaviorSanitizer"
    sanitized_build "$asan" "address,undefined"
    cmake --build "$asan" --parallel "$jobs"
    stage "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
    ctest --test-dir "$asan" --output-on-failure --parallel "$jobs" -LE stress

    # The binaries where the message thread meets the audio thread and the
    # analysis threads (the capture's and the worker's tests replace the
    # allocator, which ThreadSanitizer's runtime also does).
    tsan="${build}-tsan"
    stage "building the concurrency tests under ThreadSanitizer"
    sanitized_build "$tsan" "thread"
    threaded=(flintlow_state_stress_tests flintlow_control_tests flintlow_offline_pickup_tests)
    cmake --build "$tsan" --parallel "$jobs" --target "${threaded[@]}"
    stage "concurrency tests under ThreadSanitizer"
    for binary in "${threaded[@]}"; do
        "$(find "$tsan/tests" -type f -name "$binary" | head -n 1)"
    done
fi
