#!/usr/bin/env bash
# Builds everything (engine, finders, platform, command line, window, tests,
# benchmarks) with Clang and its thread-safety analysis in its own build
# folder: every GUARDED_BY, REQUIRES and EXCLUDES of the sources is proved
# at each lock, and any warning of the analysis fails the build. Nothing is
# run; the build is unoptimised and without debug information, to be quick.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${THREAD_SAFETY_BUILD_DIR:-build-thread-safety}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DSALVIK_THREAD_SAFETY=ON
log="$build/thread-safety.log"
status=0
# Past the first failure, so that every finding is told at once.
cmake --build "$build" -j"$(nproc)" -- -k 0 2>&1 | tee "$log" || status=$?
# -Werror=thread-safety makes the analysis's warnings errors; one of the
# family left a warning fails here all the same. Its diagnostics end in
# [-Wthread-safety-...] or [-Werror,-Wthread-safety-...].
found='\[-W(error,-W)?thread-safety[a-z-]*\]'
if grep -E "$found" "$log" >/dev/null; then
  echo "thread-safety: the analysis found these:" >&2
  grep -E "$found" "$log" | sort -u >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "thread-safety: the build failed" >&2
  exit "$status"
fi
echo "thread-safety: no warning of the analysis"
