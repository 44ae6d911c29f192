#!/bin/sh
# Makes the real 7z archives and scripts that the archive and script finder
# tests carve. Needs the Debian packages p7zip-full, libpython3.11-stdlib,
# python3-pip, vim-runtime and cmake-data. Run from this folder; the files
# are committed, so the tests do not need the tools (the one archive larger
# than 5 MiB is made at test time, when 7z is there).
set -eu
cd "$(dirname "$0")"

# Python scripts behind "#!/usr/bin/env python": an ASCII one of 29 KB, and
# a short one with an em dash (three bytes of UTF-8) in its docstring.
cp /usr/lib/python3.11/trace.py trace.py
cp /usr/lib/python3/dist-packages/pip/_vendor/requests/certs.py certs.py

# Batch files behind "@echo off": one with LF line ends, one with CR LF.
cp /usr/share/vim/vim90/macros/less.bat less.bat
cp /usr/share/cmake-3.25/Modules/Platform/GNUtoMS_lib.bat.in gnutoms_lib.bat
chmod 644 trace.py certs.py less.bat gnutoms_lib.bat

# 7z archives of those files: stored (-mx0), LZMA2 at the default and the
# highest level, and one with its header encrypted, whose start header is
# still plain.
files="trace.py certs.py less.bat gnutoms_lib.bat"
z="7z a -bd -bso0 -bsp0"
rm -f stored.7z normal.7z ultra.7z encrypted.7z
$z -mx0 stored.7z $files
$z -mx5 normal.7z $files
$z -mx9 ultra.7z $files
$z -mx5 -psalvik -mhe=on encrypted.7z $files
