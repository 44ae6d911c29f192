#!/bin/bash
# Builds one benchmark image, deterministic from its seed.
#
#   bench/make_bench_image.sh KIND SIZE SEED IMAGE [PIECE]
#
# KIND and what SIZE and PIECE mean (sizes as 64K, 256M, 2G):
#   noise   SIZE bytes of random bytes, no files (an AES-128-CTR key stream
#           keyed by the seed, from openssl)
#   text    SIZE bytes of documentation, manual pages, licences, headers and
#           Python sources laid end to end (make_concat_image.py)
#   binary  SIZE bytes of shared libraries laid end to end
#   corpus  a SIZE image of the real files of make_corpus.sh in noise, with
#           truncated and fragmented copies (salvik-make-image); the corpus
#           folder comes from $CORPUS_DIR
#   zip     one stored zip archive (zip -0) of PIECE bytes of random data, so
#           its end record lies PIECE bytes behind its first header, in SIZE
#           bytes of noise
#   mp4     one MP4 of about PIECE bytes, made by ffmpeg from a lavfi test
#           source encoded losslessly (x264 -qp 0, which is what makes it
#           large; its moov box comes last), in SIZE bytes of noise
#   iso     one ISO 9660 image of about PIECE bytes made by xorriso from a
#           folder of random files, in SIZE bytes of noise
#   stick   a SIZE FAT32 volume used like a camera card or a USB stick: real
#           photos, videos, archives and documents written, some deleted and
#           others written over them, so that deleted files lie in pieces
#           (make_fragmented_image.py, 4 KiB clusters; its corpus is made
#           once in $FRAG_CORPUS_DIR, default beside the image)
# The three kinds with a piece write a manifest beside the image
# (IMAGE.manifest.tsv) that check_recovery.py reads; so does corpus. A
# stick image has IMAGE.truth.json instead, for check_fragments.py.
#
# Tools: $MAKE_IMAGE is salvik-make-image (needed by corpus, zip, mp4, iso).
set -euo pipefail

usage() {
  echo "usage: $0 KIND SIZE SEED IMAGE [PIECE]" >&2
  exit 2
}
[ $# -ge 4 ] && [ $# -le 5 ] || usage
kind=$1
size_text=$2
seed=$3
image=$4
piece_text=${5:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3

export LC_ALL=C TZ=UTC
# 2000-01-01 00:00:00 UTC, as make_corpus.sh uses.
export SOURCE_DATE_EPOCH=946684800
STAMP=@$SOURCE_DATE_EPOCH

bytes() {  # bytes SIZE: the byte count of 64K, 256M, 2G or plain digits
  numfmt --from=iec "${1%iB}" 2>/dev/null ||
    { echo "make_bench_image.sh: bad size $1" >&2; exit 2; }
}

size=$(bytes "$size_text")
image_dir=$(dirname "$image")
mkdir -p "$image_dir"
image=$(cd "$image_dir" && pwd)/$(basename "$image")
rm -f "$image" "$image.manifest.tsv" "$image.truth.json"

# noise_file BYTES KEY_TEXT PATH: random bytes keyed by the text. AES-CTR
# from openssl runs at gigabytes a second, several times faster than
# anything this script could compute itself.
noise_file() {
  local key
  key=$(printf '%s' "$2" | sha256sum | cut -c1-32)
  # head ends the stream early, which openssl reports as a failure.
  { openssl enc -aes-128-ctr -nosalt -K "$key" -iv 0 -in /dev/zero 2>/dev/null ||
    true; } | head -c "$1" >"$3"
  [ "$(stat -c %s "$3")" -eq "$1" ] ||
    { echo "make_bench_image.sh: openssl wrote too few bytes to $3" >&2; exit 1; }
}

need_make_image() {
  [ -x "${MAKE_IMAGE:-}" ] ||
    { echo "make_bench_image.sh: set MAKE_IMAGE to salvik-make-image" >&2; exit 1; }
}

work=$(mktemp -d "$image_dir/.make_bench_image.XXXXXX")
trap 'rm -rf "$work"' EXIT

# embed PIECE_FILE: the piece at a seeded position in noise, SIZE bytes of
# noise around it.
embed() {
  need_make_image
  local piece_size
  piece_size=$(stat -c %s "$1")
  "$MAKE_IMAGE" --seed "$seed" --filler noise --size $((piece_size + size)) \
    "$image" "$1" >/dev/null
}

case $kind in
  noise)
    noise_file "$size" "salvik-bench-noise-$seed" "$image"
    ;;
  text | binary)
    "$python" "$here/make_concat_image.py" "$kind" --size "$size" \
      --seed "$seed" "$image" >/dev/null
    ;;
  corpus)
    need_make_image
    [ -d "${CORPUS_DIR:-}" ] ||
      { echo "make_bench_image.sh: set CORPUS_DIR to a make_corpus.sh folder" >&2; exit 1; }
    mapfile -t files < <(find "$CORPUS_DIR" -maxdepth 1 -type f ! -name '.*' | sort)
    "$MAKE_IMAGE" --seed "$seed" --filler noise --size "$size" \
      --truncated 6 --fragmented 6 "$image" "${files[@]}" >/dev/null
    ;;
  zip)
    piece=$(bytes "$piece_text")
    # The local header, central directory and end record take well under
    # 64 KiB; the archive stays just short of PIECE. Random data of 200 MiB
    # holds the end record's signature by chance one time in twenty, and a
    # piece ends at the first one: such data is drawn again.
    try=0
    while :; do
      noise_file $((piece - 65536)) "salvik-bench-zip-$seed-$try" "$work/random.bin"
      LC_ALL=C grep -q -a -F $'PK\x05\x06' "$work/random.bin" || break
      try=$((try + 1))
    done
    touch -d "$STAMP" "$work/random.bin"
    (cd "$work" && zip -q -X -0 piece.zip random.bin)
    embed "$work/piece.zip"
    ;;
  mp4)
    piece=$(bytes "$piece_text")
    # This recipe writes about 33.97 MB per second of video on any machine
    # (lossless x264 of a fixed source); a fixed thread count keeps the
    # bytes the same from run to run.
    seconds=$(awk -v b="$piece" 'BEGIN { printf "%.2f", b / 33965000 }')
    ffmpeg -hide_banner -loglevel error -nostdin -y \
      -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$seconds" \
      -f lavfi -i "sine=frequency=440:duration=$seconds" \
      -vf "noise=alls=30:allf=t+u:all_seed=$seed" \
      -c:v libx264 -preset ultrafast -qp 0 -threads 8 -c:a aac -b:a 128k \
      -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1 \
      "$work/piece.mp4"
    embed "$work/piece.mp4"
    ;;
  iso)
    piece=$(bytes "$piece_text")
    # Files of 64 MiB, or a quarter of a small piece.
    file_size=$((64 << 20))
    [ "$piece" -ge $((4 * file_size)) ] || file_size=$((piece / 4))
    count=$(((piece + file_size - 1) / file_size))
    mkdir -p "$work/tree"
    for i in $(seq 1 "$count"); do
      noise_file "$file_size" "salvik-bench-iso-$seed-$i" \
        "$work/tree/$(printf 'random_%03d.bin' "$i")"
    done
    find "$work/tree" -exec touch -h -d "$STAMP" {} +
    xorriso -as mkisofs -quiet -r -J -V SALVIK_BENCH -o "$work/piece.iso" \
      "$work/tree" 2>"$work/xorriso.log" ||
      { cat "$work/xorriso.log" >&2; exit 1; }
    rm -rf "$work/tree"
    embed "$work/piece.iso"
    ;;
  stick)
    "$python" "$here/make_fragmented_image.py" "$image" "$image.truth.json" \
      --size-mib $((size >> 20)) --cluster-kib 4 --seed "$seed" \
      --corpus "${FRAG_CORPUS_DIR:-$image_dir/frag-corpus}" >/dev/null
    ;;
  *)
    echo "make_bench_image.sh: unknown kind $kind" >&2
    usage
    ;;
esac
