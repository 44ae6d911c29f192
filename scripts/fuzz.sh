#!/usr/bin/env bash
# Builds the fuzz targets with Clang in their own build folder and runs each
# over its seed corpus (fuzz/corpus/<run>), FUZZ_JOBS at a time (one per
# core by default). The finder target runs once for every finder of the
# list of kinds (fuzz/corpus/finder_<key> holds its seeds, if any).
#
# All runs share one budget, FUZZ_BUDGET seconds of wall time (480 by
# default): each run gets an equal share of it on every core, the engine
# target, whose every input is a whole run, three shares. FUZZ_SECONDS, when
# set, gives every run that many seconds instead. Fails when any target
# crashes, leaks, hangs on one input or breaks one of its checks; the input
# that did it is kept in <build>/crashes and its log printed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${FUZZ_BUILD_DIR:-build-fuzz}
budget=${FUZZ_BUDGET:-480}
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

# The runs: one per finder, from the program's own list of kinds, and one
# for each other target.
runs_list=()
for key in $(SALVIK_FUZZ_LIST_KINDS=1 "$build/fuzz/fuzz_finder"); do
  runs_list+=("finder_$key")
done
for target in validate piece_end header_scan engine reassembly ewf; do
  runs_list+=("$target")
done
for dir in fuzz/corpus/*; do
  name=${dir##*/}
  [[ " ${runs_list[*]} " == *" $name "* ]] ||
    echo "fuzz.sh: fuzz/corpus/$name belongs to no run; its seeds are unused" >&2
done
shares=$((${#runs_list[@]} + 2))
# With more cores than runs a share would outlast the budget: no run is
# given more than the engine's three shares can take within it.
seconds=$((budget * jobs / shares))
[ "$seconds" -le $((budget / 3)) ] || seconds=$((budget / 3))
seconds=${FUZZ_SECONDS:-$seconds}
[ "$seconds" -ge 5 ] || seconds=5
engine_seconds=$((3 * seconds))

runs="$build/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs/logs" "$runs/work" "$build/crashes"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1

# One target: new inputs go to a scratch corpus, so the committed seeds stay
# as they are. An input that takes over 30 s counts as a hang.
run_one() {
  local name=$1 time=$seconds program=$1 kind= rss=2560
  [ "$name" = engine ] && time=$engine_seconds
  # libewf 20140813 loses the buffer of a chunk it fails to unpack (the leak
  # fuzz/ewf_fuzz.cpp suppresses): over a long run on many cores those add
  # up to gigabytes. The ewf run gets room for them; one allocation is
  # still held to the usual bound.
  [ "$name" = ewf ] && rss=8192
  if [[ $name == finder_* ]]; then
    program=finder
    kind=${name#finder_}
  fi
  local corpora=("$runs/work/$name")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  mkdir -p "$runs/work/$name"
  if SALVIK_FUZZ_KIND="$kind" "$build/fuzz/fuzz_$program" \
    -max_total_time="$time" -timeout=30 \
    -rss_limit_mb="$rss" -malloc_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$name-" \
    "${corpora[@]}" >"$runs/logs/$name.log" 2>&1; then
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
echo "fuzzing ${#runs_list[@]} runs, ${seconds} s each (engine ${engine_seconds} s), $jobs at a time"
printf '%s\n' "${runs_list[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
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
