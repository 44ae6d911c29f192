#!/usr/bin/env bash
# Checks the download that scripts/package-windows.sh made: the zip holds
# the programs (salvik.exe when the window was built), stripped, each with
# its manifest and version resource; the README, the licence notice and
# the licence folder of every library; and a relink kit that links
# salvik-carve.exe again from the libraries of this build. The packed
# carver and the relinked one must both run under Wine, and the MSI must
# install the same folder under Wine and remove it again. Exits non-zero on
# the first fault, which it names.
#
#   scripts/test-windows-package.sh      (after scripts/build-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-windows
host=x86_64-w64-mingw32

fail() {
  echo "test-windows-package.sh: $*" >&2
  exit 1
}

if ! command -v wrestool >/dev/null || ! command -v unzip >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends icoutils unzip
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
name=salvik-$version-windows-x64
zip=$out/$name.zip
[ -f "$zip" ] || fail "no $zip"
echo "== checking $(basename "$zip")"
work=$out/package-check
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
top=$work/$name

expected=(salvik-carve.exe README.txt LICENCES.txt relink/relink.sh
  relink/build-windows.sh licences/common-licenses/LGPL-3.txt
  licences/common-licenses/GPL-3.txt)
for lib in zlib bzip2 xz zstd libarchive libzip libjpeg-turbo giflib libogg \
  libFLAC libwebp libtiff libde265 libxml2 libewf OpenSSL libdeflate CLI11 \
  MinGW-w64 GCC-runtime; do
  expected+=("licences/$lib/debian-copyright.txt")
done
programs=(salvik-carve.exe)
if [ -f "$out/ui/salvik.exe" ]; then
  programs+=(salvik.exe)
  expected+=(salvik.exe licences/Qt/debian-copyright.txt)
fi
for f in "${expected[@]}"; do
  [ -s "$top/$f" ] || fail "$name.zip holds no $f"
done
grep -q "libewf" "$top/LICENCES.txt" || fail "LICENCES.txt names no libewf"
grep -qE "@[A-Z_]+@" "$top/README.txt" "$top/LICENCES.txt" &&
  fail "a placeholder was left in README.txt or LICENCES.txt"

# Stripped, and carrying what Windows reads at start: the manifest with the
# program's execution level, and the version.
for program in "${programs[@]}"; do
  exe=$top/$program
  if "$host-objdump" -h "$exe" | grep -q '\.debug_'; then
    fail "$program is not stripped"
  fi
  manifest=$(wrestool -x --raw -t 24 "$exe" | tr -d '\0')
  version_info=$(wrestool -x --raw -t 16 "$exe" | tr -d '\0')
  level=asInvoker
  [ "$program" = salvik.exe ] && level=requireAdministrator
  grep -q "level=\"$level\"" <<<"$manifest" || fail "$program: no $level manifest"
  grep -q '<activeCodePage[^>]*>UTF-8<' <<<"$manifest" ||
    fail "$program: its manifest sets no UTF-8 code page"
  grep -q "ProductVersion$version" <<<"$version_info" ||
    fail "$program: no version resource of version $version"
  echo "   $program: $(stat -c %s "$exe") bytes, $level, version $version"
done

wine=$(command -v wine64 || command -v wine)
export WINEPREFIX=$out/wine WINEARCH=win64 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="mscoree,mshtml="
runs() {  # runs EXE: it prints its version under Wine
  local said
  said=$("$wine" "$1" --version 2>&1 | tr -d '\r')
  [ "$said" = "salvik-carve $version" ] || fail "$1 --version said: $said"
}
runs "$top/salvik-carve.exe"

# The relink kit links the carver again from the build's own libraries.
DEPS=$(cat "$out/deps-folder" 2>/dev/null || echo "$out/deps") \
  sh "$top/relink/relink.sh" >"$work/relink.log" 2>&1 ||
  fail "relink.sh failed: $(tail -n 5 "$work/relink.log")"
runs "$top/relink/salvik-carve.exe"

# The installer puts the zip's files in Program Files\Salvik, and takes
# them away again.
msi=$out/$name.msi
[ -f "$msi" ] || fail "no $msi"
installed="$WINEPREFIX/drive_c/Program Files/Salvik"
"$wine" msiexec /i "Z:$msi" /qn >"$work/msi.log" 2>&1 || fail "installing $msi failed"
for f in "${expected[@]}"; do
  [ -s "$installed/$f" ] || fail "the MSI installed no $f"
done
runs "C:/Program Files/Salvik/salvik-carve.exe"
"$wine" msiexec /x "Z:$msi" /qn >>"$work/msi.log" 2>&1 || fail "removing $msi failed"
[ ! -e "$installed/salvik-carve.exe" ] || fail "removing the MSI left salvik-carve.exe"
wineserver -w || true
echo "The download holds ${#programs[@]} program(s), their licences and a relink kit that links; its MSI installs and uninstalls."
