#!/usr/bin/env bash
# Builds Salvik, makes a sample disk image of real files of each kind hidden
# in noise, carves it with salvik-carve and shows what came back.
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
