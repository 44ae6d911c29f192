#!/bin/bash
# Speed and memory benchmark: builds deterministic images, times
# salvik-carve on each beside cat, foremost, scalpel and photorec, and
# prints a table of median wall time, MiB/s, rate against cat, peak
# resident memory and files written, with the recovery of the images that
# hold known files and a check of the speed and memory goals.
#
#   bench/run_bench.sh [BUILD_DIR]
#
# BUILD_DIR (default: build) is a CMake build of this project; salvik-carve
# and salvik-make-image are taken from it, and built there in Release when
# missing. Outside smoke mode the script installs what it needs with
# apt-get (through sudo when not run as root): the project's packages
# (scripts/install-deps.sh), the peers, hyperfine and GNU time.
#
# Settings, from the environment:
#   BENCH_DIR      work folder for images, carved files and results
#                  (default /tmp/salvik-bench)
#   BENCH_RUNS     timed runs per tool and image; the median counts
#                  (default 3; cat, which takes a fraction of a second, runs
#                  at least 10 times)
#   BENCH_SEED     seed of the images (default 1)
#   BENCH_SMOKE    1: tiny images, one run, cat and salvik only, nothing
#                  installed; checks that the benchmark works, in seconds
#   BENCH_KEEP     1: keep the images, and reuse them next time when their
#                  recipe is unchanged (default: removed at the end)
#   BENCH_CPU      the one CPU every tool is pinned to with taskset
#                  (default 2; "none" pins nothing), but salvik-all:
#                  salvik-carve on every core
#   BENCH_TOOLS    tools to run (default "cat salvik salvik-all foremost
#                  scalpel photorec"; salvik is salvik-carve -j 1; cat is
#                  always run, as the reference)
#   BENCH_IMAGES   names of the images to run (default all, listed below)
#   BENCH_TIMEOUT  seconds after which one run is stopped (default 3600)
#   BENCH_RESERVE  free bytes a carver must leave on the disk (default 2G);
#                  one that leaves less, or writes more than twice its image
#                  and 1 GiB, is stopped (disk_guard.sh; exit status 125)
#   BENCH_INSTALL  0: install nothing (default 1; 0 in smoke mode)
#   BENCH_TIMER    loop: time runs in the shell even when hyperfine is
#                  there (default hyperfine when installed)
#   BENCH_APPEND   1: keep the earlier results of the images and tools not
#                  run now, and add or replace those run (cat is always
#                  run again with any other tool); for rerunning salvik
#                  alone after a change: BENCH_APPEND=1 BENCH_TOOLS=salvik
#
# The results stay in BENCH_DIR/results (the table in results.md, each
# run's timer output, GNU time report and check_recovery.py table).
set -euo pipefail

usage() {
  echo "usage: $0 [BUILD_DIR]" >&2
  exit 2
}
[ $# -le 1 ] || usage
case ${1:-} in -h | --help) usage ;; esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=bench/peers.sh
. "$here/peers.sh"

smoke=${BENCH_SMOKE:-0}
[ "$smoke" = 1 ] || smoke=0
BENCH_DIR=${BENCH_DIR:-/tmp/salvik-bench}
seed=${BENCH_SEED:-1}
keep=${BENCH_KEEP:-0}
cpu=${BENCH_CPU:-2}
timeout_s=${BENCH_TIMEOUT:-3600}
reserve=$(numfmt --from=iec "${BENCH_RESERVE:-2G}")
if [ "$smoke" = 1 ]; then
  runs=${BENCH_RUNS:-1}
  tools=${BENCH_TOOLS:-cat salvik salvik-all}
  install=${BENCH_INSTALL:-0}
else
  runs=${BENCH_RUNS:-3}
  tools=${BENCH_TOOLS:-cat salvik salvik-all foremost scalpel photorec}
  install=${BENCH_INSTALL:-1}
fi
case $runs in '' | *[!0-9]* | 0) echo "run_bench.sh: BENCH_RUNS must be a positive count" >&2; exit 2 ;; esac
python=/usr/bin/python3
[ -x "$python" ] || python=python3

# The images: name, kind, size, piece (see make_bench_image.sh), and the
# tools that run on them ("all", or "salvik": cat and salvik-carve alone).
# The noise series at 256 MiB, 1 GiB, 2 GiB and 4 GiB shows whether time
# grows linearly with the image; the zip, mp4 and iso images hold one large
# piece each, whose end lies hundreds of rounds behind its start, and come
# at a quarter of the size too, to show whether time grows linearly with
# the piece.
if [ "$smoke" = 1 ]; then
  image_list="
noise-32M  noise  32M  -    all
text-8M    text   8M   -    all
binary-8M  binary 8M   -    all
corpus-64M corpus 64M  -    all
zip-8M     zip    8M   8M   all
mp4-4M     mp4    8M   4M   all
iso-8M     iso    8M   8M   all"
else
  image_list="
noise-2G   noise  2G   -    all
text-1G    text   1G   -    all
binary-1G  binary 1G   -    all
corpus-1G  corpus 1G   -    all
stick-768M stick  768M -    all
zip-50M    zip    256M 50M  salvik
zip-200M   zip    256M 200M all
mp4-175M   mp4    256M 175M salvik
mp4-700M   mp4    256M 700M all
iso-1G     iso    64M  1G   salvik
iso-4G     iso    64M  4G   all
noise-256M noise  256M -    all
noise-1G   noise  1G   -    all
noise-4G   noise  4G   -    all"
fi

names=()
declare -A kind_of size_of piece_of tools_of
while read -r name kind size piece only; do
  [ -n "$name" ] || continue
  if [ -n "${BENCH_IMAGES:-}" ] && ! [[ " $BENCH_IMAGES " == *" $name "* ]]; then
    continue
  fi
  names+=("$name")
  kind_of[$name]=$kind
  size_of[$name]=$size
  piece_of[$name]=${piece#-}
  tools_of[$name]=$only
done <<<"$image_list"
if [ ${#names[@]} -eq 0 ]; then
  echo "run_bench.sh: no image named in BENCH_IMAGES; the images are:" \
    $(awk 'NF { print $1 }' <<<"$image_list") >&2
  exit 2
fi
selected_tools=(cat)
for tool in $tools; do
  tool_program "$tool" >/dev/null ||
    { echo "run_bench.sh: unknown tool $tool in BENCH_TOOLS" >&2; exit 2; }
  [ "$tool" = cat ] || selected_tools+=("$tool")
done

say() { printf '%s\n' "$*"; }
bytes() { numfmt --from=iec "${1%iB}"; }
human() { numfmt --to=iec --suffix=B --format=%.1f "$1"; }

# ---- packages --------------------------------------------------------------
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
install_missing() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  say "== installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}
if [ "$install" = 1 ]; then
  [ ! -x "$root/scripts/install-deps.sh" ] || "$root/scripts/install-deps.sh"
  install_missing "${PEER_PACKAGES[@]}" "${IMAGE_PACKAGES[@]}"
fi

# ---- the carver --------------------------------------------------------------
mkdir -p "${1:-${BUILD_DIR:-build}}"
build=$(cd "${1:-${BUILD_DIR:-build}}" && pwd)
CARVER=$build/cli/salvik-carve
MAKE_IMAGE=$build/bench/salvik-make-image
export MAKE_IMAGE
if [ ! -x "$CARVER" ] || [ ! -x "$MAKE_IMAGE" ]; then
  say "== building salvik-carve and salvik-make-image (Release) in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSALVIK_BUILD_UI=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target salvik-carve salvik-make-image >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ "$build_type" != Release ]; then
  say "warning: $build is a ${build_type:-unknown} build, not Release: its times say little"
fi

# ---- what is there to time and measure with ----------------------------------
have() { command -v "$1" >/dev/null 2>&1; }
timer=loop
if [ "${BENCH_TIMER:-}" != loop ] && have hyperfine; then timer=hyperfine; fi
meter=/usr/bin/time
[ -x "$meter" ] || meter=""
pin=()
if [ "$cpu" != none ]; then
  if have taskset && taskset -c "$cpu" true 2>/dev/null; then
    pin=(taskset -c "$cpu")
  else
    say "note: cannot pin to CPU $cpu (taskset missing, or no such CPU): no pinning"
    cpu=none
  fi
fi
tools_run=()
for tool in "${selected_tools[@]}"; do
  if have "$(tool_program "$tool")"; then
    tools_run+=("$tool")
  else
    say "note: $tool is not installed; left out"
  fi
done
[ -n "$meter" ] || say "note: GNU time (/usr/bin/time, package time) is missing: no peak RSS"
[ "$timer" = hyperfine ] || say "note: hyperfine is missing: runs are timed by the shell"

# The commands each kind of image is made with.
kind_needs() {
  case $1 in
    noise) echo openssl ;;
    text | binary) echo "$python" ;;
    corpus) echo "$python" ;;  # make_corpus.sh checks its own
    zip) echo openssl zip ;;
    mp4) echo ffmpeg ;;
    iso) echo openssl xorriso ;;
    stick) echo "$python" mkfs.vfat mcopy mdel convert exiftool zip ffmpeg groff ps2pdf ;;
  esac
}
kept=()
for name in "${names[@]}"; do
  missing=""
  for c in $(kind_needs "${kind_of[$name]}"); do have "$c" || missing+=" $c"; done
  if [ -z "$missing" ]; then
    kept+=("$name")
  elif [ "$smoke" = 1 ]; then
    say "note: $name left out: missing$missing"
  else
    echo "run_bench.sh: $name needs$missing" >&2
    exit 1
  fi
done
names=("${kept[@]}")

# ---- disk --------------------------------------------------------------------
# A run needs, at its peak, the images kept so far, the image being built
# with its piece and the piece's sources (an ISO is made from a folder of
# files of its size), and room for the carvers' output, which is allowed
# twice the image. Images kept from an earlier run are already counted by df.
recipe_of() {
  local name=$1
  printf '%s %s %s %s seed=%s %s\n' "$name" "${kind_of[$name]}" \
    "${size_of[$name]}" "${piece_of[$name]:--}" "$seed" \
    "$(cat "$here/make_bench_image.sh" "$here/make_concat_image.py" \
      "$here/make_fragmented_image.py" "$here/fat32.py" "$here/fragment_corpus.py" |
      sha256sum | cut -c1-16)"
}
images_dir=$BENCH_DIR/images
need=0
held=0
for name in "${names[@]}"; do
  image=$images_dir/$name.img
  s=$(bytes "${size_of[$name]}")
  p=0
  [ -z "${piece_of[$name]}" ] || p=$(bytes "${piece_of[$name]}")
  total=$((s + p))
  if [ "$keep" = 1 ] && [ -f "$image" ] &&
    [ "$(cat "$image.recipe" 2>/dev/null)" = "$(recipe_of "$name")" ]; then
    continue
  fi
  peak=$((held + total + (2 * p > 2 * total ? 2 * p : 2 * total)))
  [ "$peak" -le "$need" ] || need=$peak
  [ "$keep" != 1 ] || held=$((held + total))
done
need=$((need + (1 << 30)))
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(cd "$BENCH_DIR" && pwd)
images_dir=$BENCH_DIR/images
free=$(($(df -P -k "$BENCH_DIR" | awk 'NR == 2 { print $4 }') * 1024))
say "== work folder $BENCH_DIR: $(human "$free") free, $(human "$need") needed"
if [ "$free" -lt "$need" ]; then
  say "run_bench.sh: not enough free space in $BENCH_DIR: $(human "$free") free," \
    "$(human "$need") needed; free some, set BENCH_DIR elsewhere or pick fewer" \
    "images with BENCH_IMAGES" >&2
  exit 1
fi

results=$BENCH_DIR/results
outs=$BENCH_DIR/out
rm -rf "$outs"
if [ "${BENCH_APPEND:-0}" = 1 ] && [ -f "$results/images.tsv" ]; then
  for name in "${names[@]}"; do
    for tool in "${tools_run[@]}"; do rm -rf "${results:?}/$name/$tool"; done
  done
else
  rm -rf "$results"
fi
mkdir -p "$results" "$outs" "$images_dir"
cleanup() {
  rm -rf "$outs"
  if [ "$keep" != 1 ]; then rm -rf "$images_dir"; fi
}
trap cleanup EXIT
SCALPEL_CONF=$BENCH_DIR/scalpel.conf
write_scalpel_conf "$SCALPEL_CONF"

{
  printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf 'cpu_model\t%s\n' "$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)"
  printf 'cpus\t%s\n' "$(nproc)"
  printf 'memory\t%s\n' "$(($(awk '/^MemTotal/ { print $2 }' /proc/meminfo) * 1024))"
  printf 'runs\t%s\n' "$runs"
  printf 'pinned_cpu\t%s\n' "$cpu"
  printf 'load_at_start\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
  printf 'timer\t%s\n' "$timer"
  printf 'smoke\t%s\n' "$smoke"
  printf 'commit\t%s\n' "$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)"
  printf 'build\t%s (%s)\n' "$build" "${build_type:-unknown}"
  for tool in "${tools_run[@]}"; do
    printf 'version_%s\t%s\n' "$tool" "$(tool_version "$tool")"
  done
} >"$results/meta.tsv.new"
# An appended run's lines replace the earlier run's; the versions of the
# tools it did not run stay.
if [ -f "$results/meta.tsv" ] && [ "${BENCH_APPEND:-0}" = 1 ]; then
  cat "$results/meta.tsv" >>"$results/meta.tsv.new"
fi
awk -F '\t' '!seen[$1]++' "$results/meta.tsv.new" >"$results/meta.tsv"
rm -f "$results/meta.tsv.new"

# ---- the corpus of real files ------------------------------------------------
CORPUS_DIR=$BENCH_DIR/corpus
export CORPUS_DIR
for name in "${names[@]}"; do
  [ "${kind_of[$name]}" = corpus ] || continue
  corpus_id=$(sha256sum "$here/make_corpus.sh" | cut -d' ' -f1)
  if [ "$(cat "$CORPUS_DIR/.made_by" 2>/dev/null)" != "$corpus_id" ]; then
    say "== corpus: making $CORPUS_DIR"
    rm -rf "$CORPUS_DIR"
    if "$here/make_corpus.sh" "$CORPUS_DIR" >/dev/null; then
      echo "$corpus_id" >"$CORPUS_DIR/.made_by"
    elif [ "$smoke" = 1 ]; then
      say "note: the corpus could not be made: its image is left out"
      kept=()
      for n in "${names[@]}"; do [ "${kind_of[$n]}" = corpus ] || kept+=("$n"); done
      names=("${kept[@]}")
    else
      exit 1
    fi
  fi
  break
done

# ---- timing one tool on one image --------------------------------------------
# run_tool NAME IMAGE TOOL: times RUNS runs of TOOL on IMAGE, its output
# folder removed before each, and leaves in results/NAME/TOOL the timer's
# record, GNU time's reports, the count of files written and, where the
# image has a manifest, check_recovery.py's table.
run_tool() {
  local name=$1 image=$2 tool=$3
  local res=$results/$name/$tool out=$outs/$name/$tool
  mkdir -p "$res" "$outs/$name"
  local command prepare workdir wrapped
  command=$(tool_command "$tool" "$image" "$out")
  prepare=$(tool_prepare "$tool" "$out")
  workdir=$(tool_workdir "$tool" "$out")
  wrapped="timeout -k 10 $timeout_s"
  [ -z "$meter" ] || wrapped+=" $meter -v -a -o $(printf %q "$res/time-v.txt")"
  if [ "$tool" != cat ]; then
    wrapped+=" $(printf %q "$here/disk_guard.sh") $(printf %q "$BENCH_DIR")"
    wrapped+=" $((2 * $(stat -c %s "$image") + (1 << 30))) $reserve"
  fi
  [ ${#pin[@]} -eq 0 ] || [ "$tool" = salvik-all ] || wrapped+=" ${pin[*]}"
  wrapped+=" $command"
  printf '%s\n' "$wrapped" >"$res/command.txt"

  # Page-cached: the image is read once before every tool.
  cat "$image" >/dev/null
  local n=$runs
  [ "$tool" != cat ] || [ "$n" -ge 10 ] || n=10
  if [ "$timer" = hyperfine ]; then
    hyperfine --runs "$n" --ignore-failure --output null --style none \
      --prepare "$prepare" --export-json "$res/hyperfine.json" \
      --command-name "$tool" "cd $(printf %q "$workdir") && $wrapped" \
      >"$res/hyperfine.txt" 2>&1 ||
      say "warning: hyperfine failed on $tool, $name: see $res/hyperfine.txt"
  else
    local i start end status
    for i in $(seq 1 "$n"); do
      bash -c "$prepare"
      start=$EPOCHREALTIME
      status=0
      (cd "$workdir" && bash -c "$wrapped" >/dev/null 2>&1) || status=$?
      end=$EPOCHREALTIME
      printf '%s\t%s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')" \
        "$status" >>"$res/times.tsv"
    done
  fi

  local files=-
  if [ "$tool" != cat ]; then
    move_tool_reports "$tool" "$out" "$res/$tool"
    files=$(find "$out" -type f 2>/dev/null | wc -l)
    if [ -f "$image.manifest.tsv" ] && [ -d "$out" ]; then
      "$python" "$here/check_recovery.py" --image "$image" \
        "$image.manifest.tsv" "$out" >"$res/recovery.txt" 2>&1 || true
    fi
    if [ -f "$image.truth.json" ] && [ -d "$out" ]; then
      "$python" "$here/check_fragments.py" --image "$image" --totals \
        "$image.truth.json" "$out" >"$res/fragments.txt" 2>&1 || true
    fi
  fi
  printf '%s\n' "$files" >"$res/files.txt"
  rm -rf "$out"
  "$python" "$here/summarize.py" --line "$results" "$name" "$tool"
}

# ---- the images ----------------------------------------------------------------
touch "$results/images.tsv"
for name in "${names[@]}"; do
  image=$images_dir/$name.img
  recipe=$(recipe_of "$name")
  say ""
  if [ -f "$image" ] && [ "$(cat "$image.recipe" 2>/dev/null)" = "$recipe" ]; then
    say "== $name: reusing $image"
  else
    say "== $name: building"
    rm -f "$image" "$image.recipe" "$image.manifest.tsv"
    "$here/make_bench_image.sh" "${kind_of[$name]}" "${size_of[$name]}" "$seed" \
      "$image" ${piece_of[$name]:+"${piece_of[$name]}"}
    printf '%s\n' "$recipe" >"$image.recipe"
    # Written back now, not while the tools are timed.
    sync
  fi
  image_bytes=$(stat -c %s "$image")
  # One line per image, in the order of the list, an appended run's
  # replacing the earlier one.
  {
    grep -v "^$name"$'\t' "$results/images.tsv" || true
    piece_bytes=0
    if [ -n "${piece_of[$name]}" ] && [ -f "$image.manifest.tsv" ]; then
      piece_bytes=$(awk -F '\t' '!/^#/ && $6 == "whole" { print $2; exit }' "$image.manifest.tsv")
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "${kind_of[$name]}" "$image_bytes" \
      "$([ -f "$image.manifest.tsv" ] && echo yes || echo no)" "$piece_bytes"
  } >"$results/images.tsv.new"
  awk -F '\t' -v list="$(awk 'NF { print $1 }' <<<"$image_list")" '
    BEGIN { n = split(list, order, "\n"); for (i = 1; i <= n; i++) rank[order[i]] = i }
    { print rank[$1] "\t" $0 }' "$results/images.tsv.new" | sort -n | cut -f2- \
    >"$results/images.tsv"
  rm -f "$results/images.tsv.new"
  # Dropped from the page cache and read back: a file just written keeps
  # the small pages its writes made, which read at half the speed of the
  # large ones a read fills, so a new image and a reused one would differ.
  "$python" -c 'import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' "$image"
  cat "$image" >/dev/null
  available=$(($(awk '/^MemAvailable/ { print $2 }' /proc/meminfo) * 1024))
  if [ "$image_bytes" -gt "$available" ]; then
    say "warning: $name ($(human "$image_bytes")) is larger than the free memory: not wholly page-cached"
  fi
  for tool in "${tools_run[@]}"; do
    case $tool in cat | salvik | salvik-all) ;; *) [ "${tools_of[$name]}" = all ] || continue ;; esac
    run_tool "$name" "$image" "$tool"
  done
  if [ "$keep" != 1 ]; then
    rm -f "$image" "$image.manifest.tsv" "$image.truth.json" "$image.recipe"
  fi
done

say ""
"$python" "$here/summarize.py" "$results" | tee "$results/results.md"
say ""
say "Results in $results (the table in results.md)."
