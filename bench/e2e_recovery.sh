#!/bin/bash
# End-to-end recovery check: builds the corpus of real files, embeds it in
# disk images of each filler, carves every image with salvik-carve and counts
# the files that came back byte for byte.
#
#   bench/e2e_recovery.sh BUILD_DIR [WORKDIR]
#
# BUILD_DIR is a CMake build of this project (salvik-make-image and
# salvik-carve are taken from it); WORKDIR (default BUILD_DIR/e2e_recovery)
# keeps the corpus, images, carved trees and logs for a closer look. The
# corpus is made again only when make_corpus.sh has changed.
#
# Settings, from the environment:
#   E2E_SIZE       image size (default 128M)
#   E2E_FILLERS    fillers to run, one image each (default "noise mixed")
#   E2E_SEED       seed of the first image; each further image adds one
#                  (default 1)
#   E2E_PARTIAL    truncated and fragmented copies per image (default 6)
#   E2E_MIN_RECALL passed on to check_recovery.py as --min-recall
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR [WORKDIR]" >&2
  exit 2
}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then usage; fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
work=${2:-$build/e2e_recovery}
size=${E2E_SIZE:-128M}
fillers=${E2E_FILLERS:-noise mixed}
seed=${E2E_SEED:-1}
partial=${E2E_PARTIAL:-6}
make_image=$build/bench/salvik-make-image
carver=$build/cli/salvik-carve
python=$(command -v python3 || true)

[ -n "$python" ] || { echo "e2e_recovery.sh: python3 not found" >&2; exit 1; }
if [ ! -x "$make_image" ]; then
  echo "e2e_recovery.sh: $make_image is missing;" \
    "build it with: cmake --build $build --target salvik-make-image" >&2
  exit 1
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

corpus=$work/corpus
corpus_id=$(sha256sum "$here/make_corpus.sh" | cut -d' ' -f1)
if [ "$(cat "$corpus/.made_by" 2>/dev/null)" != "$corpus_id" ]; then
  echo "== corpus: making $corpus"
  rm -rf "$corpus"
  "$here/make_corpus.sh" "$corpus"
  echo "$corpus_id" >"$corpus/.made_by"
else
  echo "== corpus: reusing $corpus"
fi
mapfile -t files < <(find "$corpus" -maxdepth 1 -type f ! -name '.*' | LC_ALL=C sort)
echo "   ${#files[@]} files, $(du -sh --apparent-size "$corpus" | cut -f1)"

if [ ! -x "$carver" ]; then
  echo "e2e_recovery.sh: $carver is missing: nothing carved." \
    "Build it with: cmake --build $build --target salvik-carve"
  for filler in $fillers; do
    "$make_image" --seed "$seed" --filler "$filler" --size "$size" \
      --truncated "$partial" --fragmented "$partial" \
      "$work/image_$filler.bin" "${files[@]}"
    seed=$((seed + 1))
  done
  exit 0
fi

check_args=()
[ -z "${E2E_MIN_RECALL:-}" ] || check_args+=(--min-recall "$E2E_MIN_RECALL")
status=0
for filler in $fillers; do
  image=$work/image_$filler.bin
  out=$work/carved_$filler
  log=$work/carve_$filler.log
  echo
  echo "== image: $filler filler, $size, seed $seed"
  "$make_image" --seed "$seed" --filler "$filler" --size "$size" \
    --truncated "$partial" --fragmented "$partial" "$image" "${files[@]}"
  rm -rf "$out"
  start=$(now)
  carve_status=0
  "$carver" -q "$image" "$out" >"$log" 2>&1 || carve_status=$?
  end=$(now)
  echo "   salvik-carve: exit $carve_status, $(seconds "$start" "$end") s," \
    "$(find "$out" -type f 2>/dev/null | wc -l) files written; log $log"
  if [ "$carve_status" -ne 0 ]; then
    tail -n 5 "$log" | sed 's/^/   | /'
    status=1
  fi
  if [ -d "$out" ]; then
    echo
    "$python" "$here/check_recovery.py" "${check_args[@]}" \
      "$image.manifest.tsv" "$out" || status=1
  fi
  seed=$((seed + 1))
done
exit $status
