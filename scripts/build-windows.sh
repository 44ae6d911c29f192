#!/usr/bin/env bash
# Cross-builds salvik-carve.exe, the window salvik.exe and the test programs
# for 64-bit Windows with MinGW-w64, on Debian bookworm, as root (apt-get
# update and install run first). Every library the programs and the tests
# link, Qt among them, is built static from Debian's own source package,
# with the smallest configuration that keeps the verdicts those of the Linux
# build (the same decoders: liblzma, bzip2 and zstd behind libarchive; jpeg,
# zlib, lzma, zstd and webp behind libtiff), into one prefix in a cache
# folder outside the clone (see below). A library whose recipe in this
# script is unchanged since it was built there is not built again, so later
# runs, and later clones on the same machine, reuse it.
#
#   scripts/build-windows.sh          (JOBS=N: parallel jobs, nproc by default)
#
# Output: build-windows/cli/salvik-carve.exe, build-windows/ui/salvik.exe and
# build-windows/tests/.../*.exe
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows

# The libraries' cache: SALVIK_WINDOWS_CACHE, else /var/cache/salvik/
# windows-deps, else (neither writable) build-windows/deps in the clone.
# Built from scratch they take about 19 minutes on 2 cores (JOBS=2), Qt 12
# of them; the programs then take 3.5 more.
# Its prefix's package files hold the prefix's path, so the cache stays
# where it was built.
deps=${SALVIK_WINDOWS_CACHE:-/var/cache/salvik/windows-deps}
if ! mkdir -p "$deps" 2>/dev/null || [ ! -w "$deps" ]; then
  deps=$out/deps
fi
# Where they are, for the scripts that come after (the download's licences
# and relink kit are taken from there).
mkdir -p "$out"
echo "$deps" >"$out/deps-folder"
prefix=$deps/prefix
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
export SALVIK_WINDOWS_PREFIX=$prefix
toolchain=$root/scripts/mingw-w64-x86_64.cmake

install_packages() {
  local packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev nasm perl
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
    # the tests' own sources, and the carver's header-only option parser
    libgtest-dev libcli11-dev
    # to run the tests
    wine64 wine
    # Qt's host tools for its cross build and the window's (moc, uic, rcc)
    qt6-base-dev qt6-base-dev-tools
    # the fonts of the window's tests under Wine; to drive the window under
    # Wine as a user would, and photograph it
    fonts-dejavu-core xvfb xdotool x11-apps imagemagick
  )
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
      grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# apt-get source needs a deb-src line; bookworm's main is enough.
ensure_deb_src() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list \
    /etc/apt/sources.list.d/; then
    return 0
  fi
  cat >/etc/apt/sources.list.d/salvik-deb-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq
}

# Unpacks Debian's source package $1 (its patches applied) into
# $deps/src/$1 and prints that folder.
source_of() {
  local package=$1 dir=$deps/src/$1
  if [ ! -d "$dir" ]; then
    mkdir -p "$deps/dl/$package" "$deps/src"
    rm -rf "$dir.tmp"
    (cd "$deps/dl/$package" &&
      { ls ./*.dsc >/dev/null 2>&1 ||
        apt-get source -qq --download-only "$package" >&2; } &&
      dpkg-source -x ./*.dsc "$dir.tmp" >/dev/null)
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

# Headers of static libraries that would otherwise declare their functions
# as imported from a DLL.
static_defines="-DLZMA_API_STATIC -DLIBXML_STATIC -DZIP_STATIC \
-DLIBARCHIVE_STATIC -DFLAC__NO_DLL"

# Configures the CMake project in $1 in $deps/build/NAME, static and in
# release, with the options that follow.
cmake_configure() {
  local src=$1 name=$2
  shift 2
  cmake -S "$src" -B "$deps/build/$name" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$static_defines" -DCMAKE_CXX_FLAGS="$static_defines" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DPKG_CONFIG_ARGN=--static "$@"
}

# Configures, builds and installs into the prefix the CMake project of
# Debian's source package $1 (PACKAGE or PACKAGE/FOLDER), with the options
# that follow.
cmake_lib() {
  local name=${1%%/*} folder=${1#*/} src
  [ "$folder" = "$1" ] && folder=
  shift
  src=$(source_of "$name")/$folder
  cmake_configure "$src" "$name" "$@"
  cmake_install "$name"
}

cmake_install() {
  cmake --build "$deps/build/$1" -j"$jobs"
  cmake --install "$deps/build/$1"
}

# The key of library $1's build: a digest of its recipe, the function
# build_$1 (and key_$1's answer where there is one), with the helpers and
# the toolchain every recipe goes through. The source package's version is
# not in it otherwise: a source is fetched once.
recipe_key() {
  {
    declare -f "build_$1" source_of cmake_configure cmake_lib cmake_install
    # What else a recipe depends on, where it says so.
    ! declare -F "key_$1" >/dev/null || "key_$1"
    echo "$static_defines"
    cat "$toolchain" "$root/scripts/mingw-w64-static-libs.cmake"
  } | sha256sum | cut -d' ' -f1
}

# Runs `build_<name>` unless its stamp holds the key of its recipe as it is
# now; its output goes to $deps/build/<name>.log, whose end is shown when it
# fails. A library rebuilt installs over its old files in the prefix; those
# built against it keep their build (all are static, and the programs link
# the new one).
built() {
  local name=$1 log=$deps/build/$1.log key
  key=$(recipe_key "$name")
  [ "$(cat "$deps/stamps/$name" 2>/dev/null)" = "$key" ] && return 0
  echo "== building $name for Windows"
  mkdir -p "$deps/build" "$deps/stamps"
  local start=$SECONDS
  # In the background, so that set -e still holds inside the build.
  ("build_$name") >"$log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$log"
    echo "build-windows.sh: building $name failed; its log: $log" >&2
    exit 1
  fi
  echo "$key" >"$deps/stamps/$name"
  echo "   $name: $((SECONDS - start)) s"
}

build_bzip2() {
  local src
  src=$(source_of bzip2)
  make -C "$src" -j"$jobs" CC="$host-gcc-posix" AR="$host-ar" \
    RANLIB="$host-ranlib" CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" libbz2.a \

  install -D -m644 "$src/bzlib.h" "$prefix/include/bzlib.h"
  install -D -m644 "$src/libbz2.a" "$prefix/lib/libbz2.a"
}

# Without getopt_long the xz and xzdec programs are left out. This CMake
# build writes no package file, which libtiff's names.
build_xz() {
  cmake_lib xz-utils -DHAVE_GETOPT_LONG=OFF
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/liblzma.pc" <<EOF
prefix=$prefix
Name: liblzma
Description: General purpose data compression library
Version: 5.4.1
Libs: -L\${prefix}/lib -llzma
Cflags: -I\${prefix}/include -DLZMA_API_STATIC
EOF
}

build_zstd() {
  cmake_lib libzstd/build/cmake -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
}

# libarchive builds its shared and static libraries from the same sources;
# only the static one is built, and installed by hand. Its 7-Zip and RAR
# readers use zlib, bzip2 and liblzma (neither zstd nor lz4), and no
# password is ever given, so no crypto library either.
build_libarchive() {
  local b=$deps/build/libarchive src
  src=$(source_of libarchive)
  cmake_configure "$src" libarchive -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_LIBB2=OFF \
    -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
    -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_CNG=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE
  cmake --build "$b" -j"$jobs" --target archive_static
  install -D -m644 "$b/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  install -m644 "$src/libarchive/archive.h" \
    "$src/libarchive/archive_entry.h" "$prefix/include/"
  install -D -m644 "$b/build/pkgconfig/libarchive.pc" \
    "$prefix/lib/pkgconfig/libarchive.pc"
}

build_libzip() {
  cmake_lib libzip -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_BZIP2=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

# libdeflate 1.14 builds with its own Makefile (CMake came with 1.15): its
# static library alone, which that Makefile calls libdeflatestatic.lib for
# MinGW, installed as the libdeflate.a the linker looks for.
build_libdeflate() {
  local src
  src=$(source_of libdeflate)
  make -C "$src" -j"$jobs" CC="$host-gcc-posix" AR="$host-ar" \
    libdeflatestatic.lib
  install -D -m644 "$src/libdeflate.h" "$prefix/include/libdeflate.h"
  install -D -m644 "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefix
Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: 1.14
Libs: -L\${prefix}/lib -ldeflate
Cflags: -I\${prefix}/include
EOF
}

build_libjpeg() {
  cmake_lib libjpeg-turbo -DENABLE_SHARED=OFF \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON
}

build_giflib() {
  local src
  src=$(source_of giflib)
  make -C "$src" -j"$jobs" CC="$host-gcc-posix" AR="$host-ar" \
    CFLAGS="-O2 -std=gnu99 -Wall" libgif.a
  install -D -m644 "$src/gif_lib.h" "$prefix/include/gif_lib.h"
  install -D -m644 "$src/libgif.a" "$prefix/lib/libgif.a"
}

build_ogg() {
  cmake_lib libogg -DINSTALL_DOCS=OFF
}

# Its stack protector would need MinGW's libssp in every link.
build_flac() {
  cmake_lib flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
    -DWITH_OGG=ON -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF
}

build_webp() {
  cmake_lib libwebp -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
    -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
    -DWEBP_BUILD_EXTRAS=OFF
}

build_tiff() {
  cmake_lib tiff -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Dlerc=OFF \
    -Dlibdeflate=OFF -Djpeg12=OFF
}

build_de265() {
  cmake_lib libde265 -DENABLE_SDL=OFF -DENABLE_DECODER=OFF \
    -DENABLE_ENCODER=OFF
}

build_xml2() {
  cmake_lib libxml2 -DLIBXML2_WITH_PYTHON=OFF \
    -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
    -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF \
    -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF \
    -DLIBXML2_WITH_PROGRAMS=OFF -DLIBXML2_WITH_TESTS=OFF
}

# libewf's own build is autotools; it carries the libyal libraries it
# needs, whose generated headers only an in-tree build finds. Only the
# library's folders are made, not its tools, bindings or manuals.
build_ewf() {
  local src
  src=$(source_of libewf)
  local subdirs="include common libcerror libcthreads libcdata libcdatetime"
  subdirs+=" libclocale libcnotify libcsplit libuna libcfile libcpath libbfio"
  subdirs+=" libfcache libfdata libfvalue libmfdata libhmac libewf"
  (cd "$src" &&
    ./configure --host=$host CC="$host-gcc-posix" \
      CPPFLAGS="-I$prefix/include $ewf_wide_names" LDFLAGS="-L$prefix/lib" \
      --prefix="$prefix" --enable-static --disable-shared \
      --without-libfuse --without-openssl --enable-winapi=yes \
      --enable-wide-character-type \
 &&
    make -j"$jobs" SUBDIRS="$subdirs" &&
    make -C include install &&
    make -C libewf install &&
    install -D -m644 libewf.pc "$prefix/lib/pkgconfig/libewf.pc")
}

# OpenSSL's own Configure, libcrypto alone.
build_openssl() {
  local src
  src=$(source_of openssl)
  mkdir -p "$deps/build/openssl"
  (cd "$deps/build/openssl" &&
    "$src/Configure" mingw64 --cross-compile-prefix=$host- \
      --prefix="$prefix" --libdir=lib no-shared no-tests \
      no-module no-legacy no-engine no-dso \
 &&
    make -j"$jobs" build_libs &&
    make install_dev)
}

# Debian ships GoogleTest as its sources (libgtest-dev), built like the rest.
build_gtest() {
  cmake_configure /usr/src/googletest googletest -DINSTALL_GTEST=ON \
    -DBUILD_GMOCK=OFF
  cmake_install googletest
}

# CLI11 is headers only: Debian's copy, with a package file that points at
# it inside the prefix (the host's would put /usr/include on the path).
build_cli11() {
  mkdir -p "$prefix/include" "$prefix/lib/cmake/CLI11"
  cp -r /usr/include/CLI "$prefix/include/"
  cat >"$prefix/lib/cmake/CLI11/CLI11Config.cmake" <<'EOF'
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
}

# ---- Qt, for the window salvik.exe and its tests ----
# The host Qt's CMake packages, in Debian's multiarch folder: Qt for Windows
# would look for them in ${QT_HOST_PATH}/lib/cmake, which does not exist.
qt_host_cmake=/usr/lib/x86_64-linux-gnu/cmake
# qtbase from Debian's qt6-base, of the version of the host's Qt tools
# (qt6-base-dev-tools: moc, uic, rcc), which a cross build of Qt runs from
# QT_HOST_PATH; static, with only what the window and its tests use.
# Installed into the libraries' prefix, where the project's toolchain
# (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY) lets find_package(Qt6) see it.
# Its build tree (over 2 GB) and unpacked source are deleted after install.
# The host tools' version, which the Windows Qt must match (moc's output
# is checked against it): a new one rebuilds Qt.
key_qt() {
  dpkg-query -W -f='${Version}' qt6-base-dev
}

build_qt() {
  local src b=$deps/build/qt6-base version
  version=$(key_qt)
  if ! ls "$deps/dl/qt6-base/"*"_${version#*:}.dsc" >/dev/null 2>&1; then
    rm -rf "$deps/dl/qt6-base" "$deps/src/qt6-base"
    mkdir -p "$deps/dl/qt6-base"
    (cd "$deps/dl/qt6-base" && apt-get source -qq --download-only "qt6-base=$version")
  fi
  src=$(source_of qt6-base)
  local options=(
    -xplatform win32-g++ -qt-host-path /usr -prefix "$prefix"
    -release -static -nomake examples -nomake tests -nomake benchmarks
    # Neither the window nor its tests draw through OpenGL or talk D-Bus;
    # ICU is left out for the Windows API's own text functions.
    -no-opengl -no-dbus -no-icu
    # Qt's own copies where the project has none of its own for Windows.
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz
    # FreeType only because the offscreen platform, which the window's
    # tests run on, is built only with it.
    -qt-freetype
    # The project's libjpeg-turbo, not Qt's bundled libjpeg: the two share
    # over 200 symbol names, and a static link would take either one
    # depending on the link order, silently (the engine's JPEG check once
    # ran Qt's copy and filed a valid photo as corrupted).
    -system-libjpeg
    # Modules and features the window does not use.
    -no-feature-sql -no-feature-network -no-feature-printsupport
    -no-feature-concurrent -no-feature-xml -no-feature-vulkan
    -no-feature-zstd -no-feature-androiddeployqt
    # Debian's +dfsg source drops src/3rdparty/wintab, whose <wintab.h>
    # the windows platform plugin includes for tablets; MinGW lacks it.
    -no-feature-tabletevent
    # Qt 6.4 compiles its DirectWrite font database only with Direct2D:
    # with direct2d off and directwrite3 on, linking the window fails on an
    # undefined QWindowsDirectWriteFontDatabase constructor.
    -no-feature-direct2d -no-feature-directwrite3
  )
  # Qt Core and libarchive both carry the BLAKE2 reference code under the
  # same external names, so static links with both fail on multiple
  # definitions: Qt's copies are renamed.
  local f
  for f in blake2 blake2b blake2b_init blake2b_init_param blake2b_init_key \
    blake2b_update blake2b_final blake2s blake2s_init blake2s_init_param \
    blake2s_init_key blake2s_update blake2s_final; do
    options+=(-D "$f=qt_$f")
  done
  rm -rf "$b"
  mkdir -p "$b"
  # After `--`, CMake's own options: the project's toolchain, and where
  # the host's Qt CMake packages are.
  (cd "$b" && "$src/configure" "${options[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR="$qt_host_cmake")
  cmake --build "$b" -j"$jobs"
  cmake --install "$b"
  rm -rf "$b" "$src"
}

install_packages
ensure_deb_src
mkdir -p "$deps"
# One build of the libraries at a time in a cache shared by the clones on
# this machine.
exec 9>"$deps/lock"
flock 9
# pkg-config reads the prefix's package files and MinGW's, never the host's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig:/usr/$host/lib/pkgconfig
export PKG_CONFIG_PATH=

# libewf opens the names its wide calls are given with CreateFileW only
# when its own strings are wide (UNICODE) and those calls are built
# (--enable-wide-character-type); its narrow calls would pass the name
# through the system's code page. One built before that is built again.
ewf_wide_names="-DUNICODE -D_UNICODE"
if [ -f "$deps/stamps/ewf" ] && ! grep -q -- "$ewf_wide_names" "$deps/build/ewf.log"; then
  rm -rf "$deps/stamps/ewf" "$deps/src/libewf"
  # Their link does not follow the library's file: linked again.
  find "$out/cli" "$out/tests" -name '*.exe' -delete 2>/dev/null || true
fi

for lib in bzip2 xz zstd libarchive libzip libdeflate libjpeg giflib ogg flac \
  webp tiff de265 xml2 ewf openssl gtest cli11 qt; do
  built "$lib"
done
flock -u 9

echo "== building Salvik for Windows"
# A build folder configured against another prefix (the libraries built in
# the clone before the cache existed) keeps that prefix's paths in its
# cache: it is configured afresh.
if [ "$(cat "$out/configured-prefix" 2>/dev/null)" != "$prefix" ]; then
  rm -rf "$out/CMakeCache.txt" "$out/CMakeFiles"
fi
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="$static_defines" -DPKG_CONFIG_ARGN=--static \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$qt_host_cmake" \
  -DSALVIK_BUILD_UI=ON \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
echo "$prefix" >"$out/configured-prefix"
cmake --build "$out" -j"$jobs" --target salvik-carve salvik_engine_tests \
  salvik_finders_tests salvik_platform_tests salvik_cli_tests

# ---- the window, salvik.exe, and its tests ----
cmake --build "$out" -j"$jobs" --target salvik salvik_ui_window_tests \
  salvik_ui_scan_tests salvik_ui_bounce_bar_tests

# The download, build-windows/salvik-<version>-windows-x64.zip.
bash scripts/package-windows.sh
