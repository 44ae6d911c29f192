#!/usr/bin/env bash
# Installs the Debian packages that building and testing Salvik need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libzip-dev libarchive-dev zlib1g-dev libcli11-dev
  # CRC-32s and ZIP members' inflating with libdeflate
  libdeflate-dev
  # the run's report: libxml2 writes it, OpenSSL digests the files
  libxml2-dev libssl-dev
  # the JPEG check decodes photos with libjpeg-turbo
  libjpeg62-turbo-dev
  # and GIF images with giflib
  libgif-dev
  # FLAC streams are decoded with libFLAC, Ogg pages read with libogg
  libflac-dev libogg-dev
  # and WebP images with libwebp
  libwebp-dev
  # and TIFF images with libtiff, and the HEVC data of HEIC images with
  # libde265
  libtiff-dev libde265-dev
  # Expert Witness (E01) images are read with libewf, and the tests make
  # theirs with ewfacquire
  libewf-dev ewf-tools
  qt6-base-dev python3 openssl time
  # the format check of changed lines
  clang-format
  # fuzz targets: Clang and its libFuzzer runtime
  clang libclang-rt-14-dev llvm
  # tools that make the real files the tests and the sample image carve
  imagemagick ghostscript qpdf libimage-exiftool-perl libjpeg-turbo-progs
  groff-base zip unzip p7zip-full ffmpeg xorriso gcc-mingw-w64-x86-64 sqlite3
  # the fragmented-image benchmark formats and fills a FAT32 volume
  dosfstools mtools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
