#!/bin/sh
# Makes the real PE files that the executable finder tests carve: a signed
# PE32 (its certificate table behind the last section), an unstripped PE32+
# (its COFF symbol and string tables behind the last section) and that one
# signed (the certificate table behind the string table). Needs the Debian
# packages gcc-mingw-w64-i686-win32, gcc-mingw-w64-x86-64-win32, openssl and
# osslsigncode. Run from this folder; the files are committed, so the tests
# do not need the tools. The signer's key is new on every run, so the
# signed files' sizes can change: the tests pin them.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/hello.c" <<'C'
#include <stdio.h>
int main(void) { puts("Salvik test program"); return 0; }
C
ld_flags="-Wl,--no-insert-timestamp"
i686-w64-mingw32-gcc -O2 -s $ld_flags -o "$tmp/hello32.exe" "$tmp/hello.c"
# Without -s the symbols stay; --strip-debug drops only the DWARF sections,
# which would make the file ten times larger.
x86_64-w64-mingw32-gcc -O2 -Wl,--strip-debug $ld_flags -o symbols64.exe \
  "$tmp/hello.c"

# A self-signed certificate is enough for an Authenticode signature; no
# time stamp, which would need a network service.
openssl req -x509 -newkey rsa:2048 -nodes -days 36500 \
  -subj "/CN=Salvik test signer" -keyout "$tmp/key.pem" \
  -out "$tmp/cert.pem" 2>/dev/null
sign="osslsigncode sign -certs $tmp/cert.pem -key $tmp/key.pem -h sha256"
$sign -n "Salvik test" -in "$tmp/hello32.exe" -out signed32.exe >/dev/null
$sign -n "Salvik test" -in symbols64.exe -out signed_symbols64.exe >/dev/null
osslsigncode verify -CAfile "$tmp/cert.pem" signed32.exe >/dev/null
osslsigncode verify -CAfile "$tmp/cert.pem" signed_symbols64.exe >/dev/null
chmod 644 signed32.exe symbols64.exe signed_symbols64.exe
