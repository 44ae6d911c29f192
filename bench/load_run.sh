#!/bin/bash
# Load run of the command-line carver: an 8 GiB sparse image holding a few
# real files (one at the start, one across the 4 GiB mark, one near the end),
# carved with every kind selected twice: once to the end, once stopped with
# Ctrl-C (SIGINT) half-way. Prints the wall time, the speed and the peak
# memory of each run, and fails when a file does not come back whole or a
# run does not end as it must (status 0, then 130 with its summary).
#
#   bench/load_run.sh BUILD_DIR [WORKDIR]
#
# BUILD_DIR is a CMake build of this project (its salvik-carve is run);
# WORKDIR (default a temporary folder, removed afterwards) holds the image,
# which takes almost no room, and the carved files. LOAD_SIZE_GIB changes
# the image's size (default 8).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [WORKDIR]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
carver=$(cd "$1" && pwd)/cli/salvik-carve
[ -x "$carver" ] || { echo "no salvik-carve in $1" >&2; exit 2; }
if [ $# -eq 2 ]; then
  work=$2
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
gib=${LOAD_SIZE_GIB:-8}
size=$((gib * 1024 * 1024 * 1024))
data="$here/../tests"

image="$work/load.img"
rm -f "$image"
truncate -s "$size" "$image"
# Offsets past 4 GiB need 64 bits everywhere: the middle file lies across
# the 4 GiB mark when the image is large enough, just before half-way else.
middle=$((size / 2 - 1000))
if [ "$size" -gt $((4 * 1024 * 1024 * 1024 + 1048576)) ]; then
  middle=$((4 * 1024 * 1024 * 1024 - 1000))
fi
# file  offset  folder
placed=(
  "$data/engine/data/jpeg_progressive.jpg 1048575 valid/jpg"
  "$data/engine/data/pdf_incremental.pdf $middle valid/pdf"
  "$data/finders/data/tone.mp3 $((size - 100000)) valid/mp3"
)
for p in "${placed[@]}"; do
  read -r file offset _ <<<"$p"
  dd if="$file" of="$image" bs=1 seek="$offset" conv=notrunc status=none
done

# Every planted file whose offset is below `limit` must lie, whole, in the
# folder of its kind under `out`.
check_files() { # out limit
  local out=$1 limit=$2 missing=0
  for p in "${placed[@]}"; do
    read -r file offset folder <<<"$p"
    [ "$offset" -lt "$limit" ] || continue
    local found=no
    for carved in "$out/$folder"/*; do
      [ -f "$carved" ] && cmp -s "$carved" "$file" && found=yes
    done
    if [ $found = no ]; then
      echo "MISSING: $(basename "$file") at offset $offset" >&2
      missing=1
    fi
  done
  return $missing
}

report() { # name seconds bytes peak_kib
  awk -v n="$1" -v s="$2" -v b="$3" -v k="$4" 'BEGIN {
    printf "%-10s %8.1f s  %8.1f MiB/s  peak memory %.1f MiB\n",
      n, s, b / 1048576 / (s > 0 ? s : 1), k / 1024 }'
}

status=0

# To the end.
out="$work/whole"
rm -rf "$out"
/usr/bin/time -f "%e %M" -o "$work/time.whole" \
  "$carver" -q "$image" "$out" >"$work/whole.log" 2>&1 || {
  echo "the run to the end failed:" >&2
  tail -n 5 "$work/whole.log" >&2
  status=1
}
read -r secs peak < <(tail -n 1 "$work/time.whole")
report "to the end" "$secs" "$size" "$peak"
check_files "$out" "$size" || status=1
grep -q "^Done. " "$work/whole.log" || { echo "no summary" >&2; status=1; }

# Stopped half-way: the progress lines (every 5 s on a pipe) tell how far
# the run has come.
out="$work/stopped"
rm -rf "$out"
/usr/bin/time -f "%e %M" -o "$work/time.stopped" \
  "$carver" "$image" "$out" >"$work/stopped.log" 2>"$work/stopped.err" &
runner=$!
half=no
for _ in $(seq 1 3600); do
  sleep 0.5
  if grep -qE '\((5[0-9]|[6-9][0-9])\.[0-9]%\)' "$work/stopped.err"; then
    half=yes
    break
  fi
  kill -0 $runner 2>/dev/null || break
done
carver_pid=$(pgrep -P $runner || true)
[ -n "$carver_pid" ] && kill -INT "$carver_pid" 2>/dev/null
wait $runner && code=0 || code=$?
read -r secs peak < <(tail -n 1 "$work/time.stopped")
reached=$(grep -oE '\([0-9]+\.[0-9]%\)' "$work/stopped.err" | tail -n 1 | tr -d '()%')
printf "%-10s %8.1f s  stopped at %s%%  peak memory %.1f MiB\n" stopped \
  "$secs" "${reached:-?}" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
if [ $half = no ]; then
  echo "the run never showed half-way in its progress" >&2
  status=1
elif [ $code -ne 130 ]; then
  echo "stopped run ended with status $code, not 130" >&2
  status=1
fi
grep -q "^Done. " "$work/stopped.log" || { echo "no summary" >&2; status=1; }
check_files "$out" $((size / 2)) || status=1

exit $status
