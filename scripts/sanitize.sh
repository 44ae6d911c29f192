#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# its own build folder and runs every test there. Any report of either
# sanitizer ends the program that made it, so the test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${SANITIZE_BUILD_DIR:-build-asan}
# -O1 keeps the tests quick enough and the reports' stacks whole.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSALVIK_SANITIZE=ON -DCMAKE_CXX_FLAGS="-O1 -fno-sanitize-recover=undefined"
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
