#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test through CTest.
#
# FLINTLOW_BUILD_DIR chooses the build directory (default: build/).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FLINTLOW_BUILD_DIR:-$root/build}"
jobs="$(nproc)"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$jobs"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
