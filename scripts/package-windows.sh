#!/usr/bin/env bash
# Packs the Windows build of scripts/build-windows.sh into the download,
# build-windows/salvik-<version>-windows-x64.zip, and the same folder as an
# installer, salvik-<version>-windows-x64.msi (made by wixl, which installs
# it as Program Files\Salvik with a Start menu entry for the window):
#
#   salvik.exe, salvik-carve.exe   stripped (salvik.exe when it was built)
#   README.txt                     for the people who run them
#   LICENCES.txt, licences/        every linked library's licence, the
#                                  Debian source package and version it was
#                                  built from, and what the LGPL asks
#   relink/                        the programs' own object code and the link
#                                  commands, to link them again with changed
#                                  libraries (the LGPL's static-link case)
#
# It fails when a program links an archive of the build's library prefix
# that the licence table below does not cover.
#
#   scripts/package-windows.sh      (after scripts/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
# The libraries' folder that build-windows.sh built into (its cache).
deps=$(cat "$out/deps-folder" 2>/dev/null || echo "$out/deps")
host=x86_64-w64-mingw32

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
[ -n "$version" ] || {
  echo "package-windows.sh: no project version in $out/CMakeCache.txt; run scripts/build-windows.sh first" >&2
  exit 1
}
name=salvik-$version-windows-x64
stage=$out/package/$name
zip=$out/$name.zip
msi=$out/$name.msi

install_packages() {
  local missing=() p
  for p in zip wixl binutils-mingw-w64-x86-64; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
      grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The programs in the download: build-tree path and name.
programs=()
[ -f "$out/ui/salvik.exe" ] && programs+=(ui/salvik.exe)
programs+=(cli/salvik-carve.exe)

# One row per library linked into a program:
#   folder | Debian source package | archives (globs on the path linked) |
#   licence files of its source tree
# Debian's copyright file comes with every row, from the package's tree in
# the libraries' folder (src/), or for a package installed rather than built here
# (zlib, CLI11, MinGW-w64, GCC's runtime) from /usr/share/doc/BINARY/.
libraries=(
  "zlib|libz-mingw-w64:libz-mingw-w64-dev|*-mingw32/lib/libz.a|"
  "bzip2|bzip2|*/libbz2.a|LICENSE"
  "xz|xz-utils|*/liblzma.a|COPYING"
  "zstd|libzstd|*/libzstd.a|LICENSE"
  "libarchive|libarchive|*/libarchive.a|COPYING"
  "libzip|libzip|*/libzip.a|LICENSE"
  "libjpeg-turbo|libjpeg-turbo|*/libjpeg.a|LICENSE.md README.ijg"
  "giflib|giflib|*/libgif.a|COPYING"
  "libogg|libogg|*/libogg.a|COPYING"
  "libFLAC|flac|*/libFLAC.a|COPYING.Xiph"
  "libwebp|libwebp|*/libwebp.a */libwebpdemux.a */libwebpmux.a */libwebpdecoder.a|COPYING PATENTS"
  "libtiff|tiff|*/libtiff.a|LICENSE.md"
  "libde265|libde265|*/libde265.a|COPYING"
  "libxml2|libxml2|*/libxml2.a|Copyright"
  "libewf|libewf|*/libewf.a|COPYING COPYING.LESSER"
  "OpenSSL|openssl|*/libcrypto.a|LICENSE.txt"
  "libdeflate|libdeflate|*/libdeflate.a|COPYING"
  "Qt|qt6-base:libqt6core6|*Qt6*.a */plugins/*.a|"
  "CLI11|cli11:libcli11-dev||"
  "MinGW-w64|mingw-w64:mingw-w64-common|*-mingw32/lib/lib*.a|"
  "GCC-runtime|gcc-mingw-w64:gcc-mingw-w64-base||"
)
# The GNU and Apache texts that Debian's copyright files name by their
# place on a Debian system, /usr/share/common-licenses/.
common_licences="Apache-2.0 GPL-2 GPL-3 LGPL-2.1 LGPL-3"

# The link command of a program, as CMake's build ran it, in words.
link_words() {
  local line
  line=$(ninja -C "$out" -t commands "$1" | tail -n 1)
  line=${line#: && }
  line=${line% && :}
  echo "$line"
}

# Every archive under the library prefix, or of MinGW, that a program links
# must be matched by a row; prints the archives that are not.
unlicensed_archives() {
  local program word row globs glob matched
  for program in "${programs[@]}"; do
    for word in $(link_words "$program"); do
      case $word in *.a) ;; *) continue ;; esac
      case $word in deps/* | /*) ;; *) continue ;; esac
      matched=
      for row in "${libraries[@]}"; do
        IFS='|' read -r _ _ globs _ <<<"$row"
        for glob in $globs; do
          # shellcheck disable=SC2053
          [[ $word == $glob ]] && matched=1
        done
      done
      [ -n "$matched" ] || echo "$word"
    done
  done | sort -u
}

# The Debian source package and version a row was built from.
source_version() {  # source_version PACKAGE[:BINARY]
  local package=${1%%:*} binary=${1#*:} dsc
  dsc=$(ls "$deps/dl/$package"/*.dsc 2>/dev/null | head -n 1 || true)
  if [ -n "$dsc" ]; then
    sed -n 's/^Version: //p' "$dsc"
  else
    dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null || true
  fi
}

# Copies a row's licence files into licences/<folder>/ and prints its line
# for LICENCES.txt; Qt's row gives nothing when the window was not built.
licence_row() {
  local folder package files src binary ver dir f copyright
  IFS='|' read -r folder package _ files <<<"$1"
  binary=${package#*:}
  package=${package%%:*}
  src=$deps/src/$package
  if [ "$folder" = Qt ] && [ ! -f "$out/ui/salvik.exe" ]; then return 0; fi
  ver=$(source_version "$package:$binary")
  dir=$stage/licences/$folder
  mkdir -p "$dir"
  copyright=$src/debian/copyright
  [ -f "$copyright" ] || copyright=/usr/share/doc/$binary/copyright
  [ -f "$copyright" ] || {
    echo "package-windows.sh: no copyright file for $folder ($copyright)" >&2
    exit 1
  }
  cp "$copyright" "$dir/debian-copyright.txt"
  for f in $files; do
    [ -f "$src/$f" ] || {
      echo "package-windows.sh: $folder: no $f in $src" >&2
      exit 1
    }
    cp "$src/$f" "$dir/$(basename "$f")"
  done
  printf '  %-14s Debian source package %s, version %s\n' "$folder" "$package" "$ver"
}

# The link command of $1 rewritten to run in relink/: the build tree's own
# objects and archives copied beside it, the library prefix's archives read
# from $DEPS (the libraries' folder of a build of the same libraries).
relink_command() {
  local program=$1 word skip= args=()
  for word in $(link_words "$program"); do
    if [ -n "$skip" ]; then skip=; continue; fi
    case $word in
      */"$host"-g++-posix) args+=('"$CXX"') ;;
      -o) skip=1; args+=(-o "$(basename "$program")") ;;
      -Wl,--out-implib,*) ;;
      deps/*) args+=("\"\$DEPS/${word#deps/}\"") ;;
      "$deps"/*) args+=("\"\$DEPS/${word#"$deps"/}\"") ;;
      *.obj | *.res | *.a)
        if [ -f "$out/$word" ]; then
          mkdir -p "$stage/relink/objects/$(dirname "$word")"
          cp "$out/$word" "$stage/relink/objects/$word"
          args+=("objects/$word")
        else
          args+=("$word")
        fi
        ;;
      *) args+=("$word") ;;
    esac
  done
  echo "${args[*]}"
}

write_relink() {
  local program
  mkdir -p "$stage/relink"
  {
    cat <<'EOF'
#!/bin/sh
# Links the programs of this download again from the object code in
# objects/ and the libraries under $DEPS (a folder laid out as the
# libraries' folder of Salvik's scripts/build-windows.sh, whose prefix/
# holds the static libraries), with Debian's MinGW-w64 g++ (POSIX threads).
# Put a changed library's archive in its place under $DEPS, then run:
#
#   DEPS=/path/to/deps sh relink.sh
set -eu
cd "$(dirname "$0")"
: "${DEPS:?set DEPS to the folder whose prefix/lib holds the libraries}"
CXX=${CXX:-x86_64-w64-mingw32-g++-posix}
EOF
    for program in "${programs[@]}"; do
      echo "$(relink_command "$program")"
    done
  } >"$stage/relink/relink.sh"
  cp "$root/scripts/build-windows.sh" "$stage/relink/build-windows.sh"
}

write_licences() {
  local row l list=$out/package/libraries.txt
  for row in "${libraries[@]}"; do licence_row "$row"; done >"$list"
  mkdir -p "$stage/licences/common-licenses"
  for l in $common_licences; do
    cp "/usr/share/common-licenses/$l" "$stage/licences/common-licenses/$l.txt"
  done
  sed -e "s/@VERSION@/$version/g" -e "/^@LIBRARY_LIST@\$/{r $list" -e 'd}' \
    "$root/platform/windows/LICENCES.txt" >"$stage/LICENCES.txt"
}

# The installer: every file of the folder through wixl-heat, salvik.exe
# declared in salvik.wxs for its Start menu entry. wixl reads relative
# paths only, hence the runs from the package folder.
write_msi() {
  local window=no
  [ -f "$stage/salvik.exe" ] && window=yes
  cp "$root/platform/windows/salvik.ico" "$out/package/salvik.ico"
  (cd "$out/package" &&
    find "$name" -type f ! -path "$name/salvik.exe" | sort |
    wixl-heat -p "$name/" --component-group Files --var var.SourceDir \
      --directory-ref INSTALLDIR --win64 >files.wxs &&
    wixl -a x64 -D Version="$version" -D Window=$window -D SourceDir="$name" \
      -D IconFile=salvik.ico -D Win64=yes -o "$msi" \
      "$root/platform/windows/salvik.wxs" files.wxs)
}

install_packages
unlisted=$(unlicensed_archives)
if [ -n "$unlisted" ]; then
  echo "package-windows.sh: linked, but in no row of the licence table:" >&2
  echo "$unlisted" | sed 's/^/  /' >&2
  exit 1
fi

rm -rf "$stage" "$zip" "$msi"
mkdir -p "$stage"
for program in "${programs[@]}"; do
  "$host-strip" -o "$stage/$(basename "$program")" "$out/$program"
done
sed "s/@VERSION@/$version/g" "$root/platform/windows/README.txt" >"$stage/README.txt"
if [ ! -f "$out/ui/salvik.exe" ]; then
  sed -i '3a\\nThis download holds salvik-carve.exe only: the window, salvik.exe, was\nnot built. The parts about the window do not apply to it.' \
    "$stage/README.txt"
fi
write_licences
write_relink
# Notepad of Windows before 10 shows only CR LF line ends.
find "$stage" -name '*.txt' -exec sed -i 's/\r*$/\r/' {} +
(cd "$out/package" && zip -q -r -9 "$zip" "$name")
echo "== $zip: $(du -k "$zip" | cut -f1) KiB"
write_msi
echo "== $msi: $(du -k "$msi" | cut -f1) KiB"
