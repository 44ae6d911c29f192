#!/bin/bash
# Carves a FAT32 image of fragmented real files with salvik-carve, photorec
# and foremost, and prints each one's recoveries (check_fragments.py) and
# wall time side by side.
#
#   bench/fragments_bench.sh
#
# Environment:
#   BENCH_DIR         work folder: corpus, cached images, outputs, results
#                     (default /tmp/salvik-fragments-bench)
#   SALVIK_CARVE      the carver (default build/cli/salvik-carve)
#   BENCH_TOOLS       tools to run (default "salvik salvik-all photorec
#                     foremost": salvik-carve on one thread and on every core)
#   FRAG_SIZE_MIB, FRAG_CLUSTER_KIB, FRAG_SEED
#                     the image (defaults 260, 4, 1: make_fragmented_image.py's)
#   FRAG_CHECK_ARGS   more arguments for check_fragments.py, such as
#                     "--max-wrong-valid 0": a tool that fails them fails the run
#   BENCH_SMOKE=1     a small image of few files, salvik alone: for CI
#
# The image is made once per recipe (its arguments and the generator's
# sources) and kept under BENCH_DIR/images; each tool's output is removed
# after it is scored, its table kept under BENCH_DIR/results.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/peers.sh
source "$here/peers.sh"

BENCH_DIR=${BENCH_DIR:-/tmp/salvik-fragments-bench}
CARVER=${SALVIK_CARVE:-$root/build/cli/salvik-carve}
size=${FRAG_SIZE_MIB:-260}
cluster=${FRAG_CLUSTER_KIB:-4}
seed=${FRAG_SEED:-1}
smoke=${BENCH_SMOKE:-0}
tools=${BENCH_TOOLS:-salvik salvik-all photorec foremost}
small=()
if [ "$smoke" = 1 ]; then
  tools=salvik
  small=(--small)
fi
python=/usr/bin/python3
[ -x "$python" ] || python=python3

for c in mkfs.vfat mcopy mdel; do
  command -v "$c" >/dev/null 2>&1 ||
    { echo "fragments_bench.sh: $c is missing (Debian packages dosfstools, mtools)" >&2; exit 1; }
done
if [ ! -x "$CARVER" ]; then
  echo "fragments_bench.sh: no carver at $CARVER: build it or set SALVIK_CARVE" >&2
  exit 1
fi

mkdir -p "$BENCH_DIR/images" "$BENCH_DIR/results"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd)
name=frag-${size}m-${cluster}k-seed$seed${small:+-small}
image=$BENCH_DIR/images/$name.img
truth=$image.truth.json
recipe="$name $(cat "$here"/make_fragmented_image.py "$here"/fat32.py \
  "$here"/fragment_corpus.py | sha256sum | cut -c1-16)"
if [ -f "$image" ] && [ -f "$truth" ] && [ "$(cat "$image.recipe" 2>/dev/null)" = "$recipe" ]; then
  echo "== $name: reusing $image"
else
  echo "== $name: building"
  rm -f "$image" "$truth" "$image.recipe"
  "$python" "$here/make_fragmented_image.py" "$image" "$truth" --size-mib "$size" \
    --cluster-kib "$cluster" --seed "$seed" --corpus "$BENCH_DIR/corpus" "${small[@]}" \
    >"$image.summary.txt"
  printf '%s\n' "$recipe" >"$image.recipe"
fi
[ ! -f "$image.summary.txt" ] || sed 's/^/   /' "$image.summary.txt"

read -r -a check_args <<<"${FRAG_CHECK_ARGS:-}"
results=$BENCH_DIR/results/$name
rm -rf "$results"
mkdir -p "$results"
failed=0
lines=()
for tool in $tools; do
  if ! command -v "$(tool_program "$tool")" >/dev/null 2>&1; then
    echo "note: $tool is not installed; left out"
    continue
  fi
  out=$BENCH_DIR/out/$tool
  bash -c "$(tool_prepare "$tool" "$out")"
  command=$(tool_command "$tool" "$image" "$out")
  echo "== $tool: $command"
  start=$EPOCHREALTIME
  status=0
  (cd "$(tool_workdir "$tool" "$out")" && bash -c "$command") >"$results/$tool.log" 2>&1 ||
    status=$?
  end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  [ "$status" -eq 0 ] || echo "warning: $tool exited with status $status (see $results/$tool.log)"
  mkdir -p "$out"
  move_tool_reports "$tool" "$out" "$results/$tool"
  check=0
  "$python" "$here/check_fragments.py" --image "$image" "${check_args[@]}" "$truth" "$out" \
    >"$results/$tool.txt" || check=$?
  [ "$check" -eq 0 ] || failed=1
  files=$(find "$out" -type f | wc -l)
  totals=$("$python" "$here/check_fragments.py" --image "$image" --totals "$truth" "$out")
  lines+=("$(printf '%-10s %7ss %6s files  %s' "$tool" "$seconds" "$files" "$totals")")
  rm -rf "$out"
done

echo ""
echo "== $name: real files carved byte for byte (exact/files, and how many under valid/)"
printf '%s\n' "${lines[@]}"
echo ""
echo "Tables in $results/<tool>.txt."
exit "$failed"
