#!/usr/bin/env bash
# Carves a sample image from the desktop window, driven as a user would
# drive it (keys typed into the window under a virtual X server), then
# checks that the files came back byte for byte and keeps a screenshot of
# the window at the end of the run in docs/window-scan.png.
#
#   scripts/window-scan.sh [WORKDIR]     (default: ./sample-window)
#
# Needs the Debian packages xvfb, xdotool, x11-apps and imagemagick besides
# the build's.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-ui}
work=$(realpath -m "${1:-sample-window}")
shot=${SHOT:-docs/window-scan.png}
for tool in Xvfb xdotool xwd convert; do
  command -v "$tool" >/dev/null ||
    { echo "window-scan.sh: $tool is missing (xvfb, xdotool, x11-apps, imagemagick)" >&2; exit 2; }
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DSALVIK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target salvik salvik-carve salvik-make-image >/dev/null

mkdir -p "$work"
if [ ! -f "$work/corpus/.complete" ]; then
  rm -rf "$work/corpus"
  bench/make_corpus.sh "$work/corpus" >/dev/null
  touch "$work/corpus/.complete"
fi
image=$work/card.img
"$build/bench/salvik-make-image" --seed 7 --size 64M "$image" \
  $(find "$work/corpus" -type f ! -name '.*' | sort) >/dev/null
out=$work/recovered
rm -rf "$out"

display=:$((100 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "${app:-}" "$xvfb" 2>/dev/null || true' EXIT
export DISPLAY=$display
sleep 1
"$build/ui/salvik" >"$work/window.log" 2>&1 &
app=$!

# The window's own widgets are reached by the tab order: the drive list,
# Refresh, "Image file...", the folder entry, Browse..., one box per kind,
# then "Start recovery".
window=$(xdotool search --sync --name "^Salvik - Deleted File Recovery$" | head -1)
xdotool windowfocus --sync "$window"
xdotool key Tab Tab space
xdotool search --sync --name "^Disk image to scan$" >/dev/null
sleep 0.5
xdotool type --delay 5 "$image"
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$window"
xdotool key Tab ctrl+a
xdotool type --delay 5 "$out"
kinds=$("$build/cli/salvik-carve" --list-types | grep -c .)
for _ in $(seq $((kinds + 2))); do xdotool key Tab; done
xdotool key space
xdotool search --sync --name "^Confirm$" >/dev/null
sleep 0.5
xdotool key Return

# The run has ended when its report is closed.
for _ in $(seq 600); do
  grep -q "</dfxml>" "$out/report.xml" 2>/dev/null && break
  sleep 0.5
done
sleep 1
mkdir -p "$(dirname "$shot")"
xwd -root -silent | convert xwd:- -trim "$shot"
echo "screenshot: $shot"
python3 bench/check_recovery.py "$image.manifest.tsv" "$out"
