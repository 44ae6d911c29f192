#!/usr/bin/env bash
# Runs the Windows build from scripts/build-windows.sh under Wine: the
# engine, finder, platform and command-line test programs (the suites that
# need host programs, named ...OnHost, left out) and the window's tests,
# then carves the sample image of real files with salvik-carve.exe and with
# a Linux salvik-carve and compares the two output trees: the same files
# with the same bytes, the same log lines and the same report, paths and
# times aside. Exits non-zero on any failed test or difference, which it
# prints.
#
#   scripts/test-windows.sh          (builds what is missing or changed first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
win=$root/build-windows
linux=${LINUX_BUILD_DIR:-$root/build-linux-ref}
work=$win/compare

# Up to date in seconds when nothing changed.
scripts/build-windows.sh
wine=$(command -v wine64 || command -v wine)
export WINEPREFIX=$win/wine WINEARCH=win64 WINEDEBUG=-all
# No window is ever opened: no display, and no Gecko or Mono installer.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="

failed=()
for program in tests/salvik_engine_tests tests/salvik_finders_tests \
  tests/salvik_platform_tests tests/cli/salvik_cli_tests; do
  name=$(basename "$program")
  echo "== $name.exe under Wine"
  log=$win/$name.wine.log
  if "$wine" "$win/$program.exe" --gtest_filter='-*OnHost.*' >"$log" 2>&1; then
    grep -E '^\[  (PASSED|SKIPPED) ' "$log" || true
  else
    grep -E '^\[  (FAILED|PASSED|SKIPPED) |^\[==========\]' "$log" || tail -n 20 "$log"
    failed+=("$name")
  fi
  # Each skip names its reason on the line after it.
  tr -d '\r' <"$log" | grep -A1 ': Skipped$' | grep -vE ': Skipped$|^--$' |
    sort | uniq -c | sed 's/^ */   skipped: /' || true
done

# ---- the window's tests, on Qt's offscreen platform ----
# Wine hands a program its WINEQT_* variables as QT_*. With no console,
# QtTest would log to OutputDebugString rather than standard error. The
# offscreen platform reads its fonts from a folder (here the DejaVu fonts
# of Debian's fonts-dejavu-core), or lays text out with none. A test that
# hangs is ended after five minutes.
for name in salvik_ui_window_tests salvik_ui_scan_tests \
  salvik_ui_bounce_bar_tests; do
  echo "== $name.exe under Wine"
  log=$win/$name.wine.log
  if WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1 \
    WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu' \
    timeout 300 "$wine" "$win/ui/tests/$name.exe" >"$log" 2>&1; then
    tr -d '\r' <"$log" | grep -E '^Totals: ' || true
  else
    tr -d '\r' <"$log" | grep -E -A2 '^FAIL! ' || tail -n 20 "$log"
    tr -d '\r' <"$log" | grep -E '^Totals: ' || true
    failed+=("$name")
  fi
  tr -d '\r' <"$log" | grep -E '^SKIP ' | sed 's/^/   /' || true
done

# A Linux build of the same sources, for the carver to compare with and
# the image maker.
if [ ! -x "$linux/cli/salvik-carve" ] || [ ! -x "$linux/bench/salvik-make-image" ]; then
  echo "== building the Linux salvik-carve to compare with"
  scripts/install-deps.sh
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSALVIK_BUILD_UI=OFF -DSALVIK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$linux" -j"$(nproc)" --target salvik-carve salvik-make-image >/dev/null

# The sample image, as scripts/sample.sh makes it: real files of each kind
# hidden in noise.
mkdir -p "$work"
if [ ! -f "$work/corpus/.complete" ]; then
  rm -rf "$work/corpus"
  bench/make_corpus.sh "$work/corpus" >/dev/null
  touch "$work/corpus/.complete"
fi
image=$work/sample.img
if [ ! -f "$image" ]; then
  "$linux/bench/salvik-make-image" --seed 1 --size 64M "$image" \
    $(find "$work/corpus" -type f ! -name '.*' | sort) >/dev/null
fi

echo "== carving the sample image with salvik-carve.exe and on Linux"
rm -rf "$work/linux" "$work/windows"
linux_status=0 windows_status=0
"$linux/cli/salvik-carve" -q "$image" "$work/linux" \
  >"$work/linux.log" 2>"$work/linux.err" || linux_status=$?
# Wine shows the Linux file system as drive Z:.
"$wine" "$win/cli/salvik-carve.exe" -q "Z:$image" "Z:$work/windows" \
  >"$work/windows.log" 2>"$work/windows.err" || windows_status=$?

differences=0
differ() {  # differ WHAT FILE_A FILE_B
  if ! diff -u --label "Linux $1" --label "Windows $1" "$2" "$3" \
    >"$work/$1.diff"; then
    echo "The $1 differ:"
    head -n 40 "$work/$1.diff"
    differences=1
  fi
}

if [ "$linux_status" != "$windows_status" ]; then
  echo "Exit statuses differ: Linux $linux_status, Windows $windows_status"
  differences=1
fi

# Every carved file and its SHA-256, the report aside.
digests() {
  (cd "$1" && find . -type f ! -name 'report*.xml' -print0 | sort -z |
    xargs -0 -r sha256sum)
}
digests "$work/linux" >"$work/linux.files"
digests "$work/windows" >"$work/windows.files"
differ files "$work/linux.files" "$work/windows.files"

# The log lines, the output folder's name and the separators aside.
normalize_log() {  # normalize_log LOG OUTDIR
  tr '\\' '/' <"$1" | sed 's/\r$//' | sed "s|$2|OUTDIR|g"
}
normalize_log "$work/linux.log" "$work/linux" >"$work/linux.lines"
normalize_log "$work/windows.log" "Z:$work/windows" >"$work/windows.lines"
differ log "$work/linux.lines" "$work/windows.lines"
normalize_log "$work/linux.err" "$work/linux" >"$work/linux.errors"
normalize_log "$work/windows.err" "Z:$work/windows" >"$work/windows.errors"
differ errors "$work/linux.errors" "$work/windows.errors"

# The report, its times and the source's path aside.
normalize_report() {
  sed -E -e 's|<([a-z:_]*_time)>[^<]*</|<\1>TIME</|g' \
    -e 's|<image_filename>[^<]*</|<image_filename>IMAGE</|g' "$1"
}
normalize_report "$work/linux/report.xml" >"$work/linux.report"
normalize_report "$work/windows/report.xml" >"$work/windows.report"
differ report "$work/linux.report" "$work/windows.report"

# Wine's server for this prefix lingers a few seconds after its last
# program; it is waited for, so that nothing of the run outlives it.
wineserver -w || true

carved=$(wc -l <"$work/linux.files")
if [ "$differences" -eq 0 ]; then
  echo "The same $carved files, log and report from both carvers."
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "test-windows.sh: failed under Wine: ${failed[*]}" >&2
fi
if [ ${#failed[@]} -gt 0 ] || [ "$differences" -ne 0 ]; then
  exit 1
fi
