#!/usr/bin/env bash
# Builds Salvik, makes a sample disk image of real files of each kind hidden
# in noise, carves it with salvik-carve and shows what came back; then the
# same for a small FAT32 card whose files lie in pieces.
#
#   scripts/sample.sh [WORKDIR]     (default: ./sample)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target salvik-carve salvik-make-image

work=${1:-sample}
mkdir -p "$work"
if [ ! -f "$work/corpus/.complete" ]; then
  rm -rf "$work/corpus"
  bench/make_corpus.sh "$work/corpus"
  touch "$work/corpus/.complete"
fi

"$build/bench/salvik-make-image" --seed 1 --size 64M \
  "$work/sample.img" $(find "$work/corpus" -type f ! -name '.*' | sort)
rm -rf "$work/recovered"
"$build/cli/salvik-carve" -q "$work/sample.img" "$work/recovered"

echo
echo "== Recovered into $work/recovered:"
(cd "$work/recovered" && find . -type f | sort | sed 's|^\./|  |')
echo
echo "== Files of the image that came back byte for byte:"
python3 bench/check_recovery.py "$work/sample.img.manifest.tsv" "$work/recovered"

# A used card: a FAT32 image whose files were written into the holes that
# deleted ones left, so that many lie in two or three pieces.
if [ ! -f "$work/card.img" ]; then
  python3 bench/make_fragmented_image.py --small --corpus "$work/card-corpus" \
    "$work/card.img" "$work/card.truth.json"
fi
rm -rf "$work/card-recovered"
"$build/cli/salvik-carve" -q "$work/card.img" "$work/card-recovered" \
  >"$work/card.log"
echo
echo "== Files of a used card put back together from their pieces:"
grep -B1 '^  fragments:' "$work/card.log" | grep -v '^--$' || true
echo
python3 bench/check_fragments.py --image "$work/card.img" \
  "$work/card.truth.json" "$work/card-recovered"
