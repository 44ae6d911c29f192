#!/usr/bin/env bash
# Runs the Windows build from scripts/build-windows.sh under Wine: the
# engine, finder, platform and command-line test programs (the suites that
# need host programs, named ...OnHost, left out) and the window's tests,
# then carves the sample image of real files with salvik-carve.exe and with
# a Linux salvik-carve and compares the two output trees: the same files
# with the same bytes, the same log lines and the same report, paths and
# times aside. Last, salvik.exe carves the same image, driven as a user
# would under Xvfb, and its files are compared with the Linux carver's.
# Exits non-zero on any failed test or difference, which it prints.
#
#   scripts/test-windows.sh          (builds what is missing or changed first)
#   SHOT=docs/window-windows.png scripts/test-windows.sh   (the README's shot)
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

# Wine shows every name that starts with a dot as hidden; told to show
# them, it keeps the hidden attribute a program sets, as NTFS does.
"$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null || true

# Output drives that refuse the writer, for the tests that need them: a
# full one (a 1 MiB tmpfs) and a write-protected one (a read-only tmpfs),
# which Wine shows under Z: as it shows the rest. Mounting needs root;
# without it those tests skip.
drives=$win/drives
unmount_drives() {
  umount "$drives/full" 2>/dev/null || true
  umount "$drives/read-only" 2>/dev/null || true
}
unmount_drives
mkdir -p "$drives/full" "$drives/read-only"
trap unmount_drives EXIT
if mount -t tmpfs -o size=1m tmpfs "$drives/full" 2>/dev/null; then
  export SALVIK_FULL_DRIVE="Z:$drives/full"
fi
if mount -t tmpfs -o ro,size=1m tmpfs "$drives/read-only" 2>/dev/null; then
  export SALVIK_READ_ONLY_DRIVE="Z:$drives/read-only"
fi

# An Expert Witness image in four segments, for the carver's test of image
# paths: ewfacquire is Linux's, and the folder's name is beyond any code
# page. One PDF in noise that does not compress.
ewf=$win/ewf
if command -v ewfacquire >/dev/null && [ ! -f "$ewf/.complete" ]; then
  rm -rf "$ewf"
  mkdir -p "$ewf/Fotos ÄÖÜ 写真"
  python3 -c 'import random, sys
r = random.Random(7)
pdf = open(sys.argv[1], "rb").read()
sys.stdout.buffer.write(r.randbytes(1000000) + pdf + r.randbytes(2200000))' \
    tests/engine/data/pdf_plain.pdf >"$ewf/card.raw"
  ewfacquire -u -q -c fast -S 1048576 -t "$ewf/Fotos ÄÖÜ 写真/card" \
    "$ewf/card.raw" >/dev/null
  touch "$ewf/.complete"
fi
if [ -f "$ewf/.complete" ]; then
  export SALVIK_EWF_FOLDER="Z:$ewf"
fi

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

# On a console, which Wine gives a program started on a terminal (here
# script(1)'s): the names beyond ASCII in the carver's lines come out
# whole. Wine's console adds escape codes of its own, taken away before
# the lines are read, and breaks lines at 80 columns.
echo "== salvik-carve.exe on a console"
console_in="$work/console_写真"
rm -rf "$console_in" "$work/console_out"
mkdir -p "$console_in"
cp tests/engine/data/pdf_plain.pdf "$console_in/card_ä.img"
script -qec "'$wine' '$win/cli/salvik-carve.exe' -t pdf \
  'Z:$console_in/card_ä.img' 'Z:$work/console_out'" \
  "$work/console.typescript" </dev/null >/dev/null 2>&1 || true
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.typescript" | tr -d '\r' \
  >"$work/console.lines"
for line in "Reading Z:$console_in/card_ä.img" "Done. 1 file(s) extracted"; do
  if ! grep -qF "$line" "$work/console.lines"; then
    echo "The console does not show: $line"
    grep -aE 'Reading|Done' "$work/console.lines" | head -n 5
    differences=1
  fi
done

# ---- the window, driven as a user would under a virtual X server ----
# salvik.exe carves the same image: "Image file..." and Wine's open dialog,
# the output folder typed in, "Start recovery" and the confirmation, all by
# keys sent to the window (the widgets reached by the tab order, as in
# scripts/window-scan.sh). When its report is closed, the window is
# photographed (SHOT, by default into the comparison folder) and its output
# tree compared with the Linux carver's, file by file.
window_run() {
  local out=$work/window shot=${SHOT:-$work/window-windows.png}
  local display xvfb app window kinds
  # A display number no other X server holds.
  display=$((100 + RANDOM % 100))
  while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  display=:$display
  rm -rf "$out"
  Xvfb "$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  DISPLAY=$display "$wine" "$win/ui/salvik.exe" >"$work/window.log" 2>&1 &
  app=$!
  (
    export DISPLAY=$display
    # Each step waits at most 60 s for the window it needs.
    find_window() { timeout 60 xdotool search --sync --name "$1" | head -1; }
    window=$(find_window "^Salvik - Deleted File Recovery$")
    [ -n "$window" ] || { echo "the window did not open"; exit 1; }
    timeout 20 xdotool windowfocus --sync "$window"
    xdotool key Tab Tab space
    [ -n "$(find_window "^Disk image to scan$")" ] ||
      { echo "the open dialog did not open"; exit 1; }
    sleep 1
    xdotool type --delay 5 "Z:${image//\//\\}"
    xdotool key Return
    # Wine's open dialog takes a few seconds to close.
    for _ in $(seq 60); do
      [ -z "$(xdotool search --name "^Disk image to scan$")" ] && break
      sleep 0.5
    done
    sleep 0.5
    timeout 20 xdotool windowfocus --sync "$window"
    xdotool key Tab ctrl+a
    xdotool type --delay 5 "Z:${out//\//\\}"
    kinds=$("$linux/cli/salvik-carve" --list-types | grep -c .)
    for _ in $(seq $((kinds + 2))); do xdotool key Tab; done
    xdotool key space
    [ -n "$(find_window "^Confirm$")" ] ||
      { echo "the confirmation did not open"; exit 1; }
    sleep 1
    xdotool key Return
    # The run has ended when its report is closed.
    for _ in $(seq 600); do
      grep -q "</dfxml>" "$out/report.xml" 2>/dev/null && break
      sleep 0.5
    done
    grep -q "</dfxml>" "$out/report.xml" 2>/dev/null ||
      { echo "the run did not end within 5 minutes"; exit 1; }
    sleep 1
    mkdir -p "$(dirname "$shot")"
    xwd -root -silent | convert xwd:- -trim +repage "$shot"
    echo "   screenshot: $shot"
  )
  local status=$?
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  return $status
}

echo "== carving the sample image from salvik.exe's window, under Wine"
if window_run; then
  digests "$work/window" >"$work/window.files"
  if diff -u --label "Linux files" --label "window files" \
    "$work/linux.files" "$work/window.files" >"$work/window-files.diff"; then
    echo "   the same $(wc -l <"$work/window.files") files as the Linux carver's"
  else
    echo "The window's files differ:"
    head -n 40 "$work/window-files.diff"
    differences=1
  fi
else
  echo "The window could not be driven through a run (its log: $work/window.log)"
  differences=1
fi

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
