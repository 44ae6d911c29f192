#!/usr/bin/env bash
# Takes a screenshot of the window as it opens, under a virtual X server
# (Xvfb), into docs/window.png. Needs the Debian packages xvfb, x11-apps and
# imagemagick, and a build of the window (BUILD_DIR, default build-ui).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-ui}
out=${1:-docs/window.png}
[ -x "$build/ui/salvik" ] || {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSALVIK_BUILD_TESTS=OFF
  cmake --build "$build" --target salvik
}
display=:$((100 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display "$build/ui/salvik" >/dev/null 2>&1 &
app=$!
sleep 3
mkdir -p "$(dirname "$out")"
DISPLAY=$display xwd -root -silent | convert xwd:- -trim "$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"))"
