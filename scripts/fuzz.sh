#!/usr/bin/env bash
# Builds the fuzz targets with Clang in their own build folder and runs each
# over its seed corpus (fuzz/corpus/<target>) for FUZZ_SECONDS seconds (60 by
# default; the engine target, whose every input is a whole run, for
# FUZZ_ENGINE_SECONDS, three times as long by default), FUZZ_JOBS at a time
# (one per core by default). Fails when any target crashes, leaks, hangs on
# one input or breaks one of its checks; the input that did it is kept in
# <build>/crashes and its log printed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
engine_seconds=${FUZZ_ENGINE_SECONDS:-$((3 * seconds))}
jobs=${FUZZ_JOBS:-$(nproc)}

if ! grep -q 'add_subdirectory(fuzz)' CMakeLists.txt; then
  echo "fuzz.sh: fuzz/ is not part of the build; CMakeLists.txt needs" >&2
  echo "  if(SALVIK_FUZZ) add_subdirectory(fuzz) endif()" >&2
  exit 2
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DSALVIK_FUZZ=ON \
  -DSALVIK_BUILD_UI=OFF -DSALVIK_BUILD_TESTS=OFF
cmake --build "$build" --target salvik_fuzz -j"$(nproc)"

runs="$build/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs/logs" "$runs/work" "$build/crashes"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1

# One target: new inputs go to a scratch corpus, so the committed seeds stay
# as they are. An input that takes over 30 s counts as a hang.
run_one() {
  local name=$1 time=$seconds
  [ "$name" = engine ] && time=$engine_seconds
  mkdir -p "$runs/work/$name"
  if "$build/fuzz/fuzz_$name" -max_total_time="$time" -timeout=30 \
    -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name-" \
    "$runs/work/$name" "fuzz/corpus/$name" >"$runs/logs/$name.log" 2>&1; then
    echo "fuzz $name: ok ($(grep -o 'stat::number_of_executed_units: [0-9]*' \
      "$runs/logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FAILED"
    touch "$runs/failed.$name"
  fi
}
export -f run_one
export build runs seconds engine_seconds

started=$(date +%s)
ls fuzz/corpus | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
echo "fuzzing took $(($(date +%s) - started)) s"

status=0
for f in "$runs"/failed.*; do
  [ -e "$f" ] || continue
  name=${f##*/failed.}
  echo "===== $name: last lines of $runs/logs/$name.log"
  tail -n 60 "$runs/logs/$name.log"
  status=1
done
exit $status
