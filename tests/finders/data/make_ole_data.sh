#!/bin/sh
# Makes the compound files the ole tests carve: Word, Excel and PowerPoint
# 97-2003 documents written by LibreOffice (Debian packages
# libreoffice-writer-nogui, libreoffice-calc-nogui, libreoffice-impress-nogui),
# an installer package built by wixl (package wixl, from msitools), and an
# Outlook message in each sector size, written by make_ole_msg.py since no
# free program writes one. Run from this folder; the files are committed,
# so the tests need none of these tools.
set -eu
cd "$(dirname "$0")"
here=$(pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -f letter.doc stock.xls banner.ppt tiny.msi note.msg note_v4.msg

# A profile of its own, so that no setting of the user's changes the files.
office() { HOME="$tmp/home" soffice --headless --convert-to "$1" --outdir "$tmp" "$2" >/dev/null; }

# A letter long enough that its WordDocument stream leaves the mini stream.
i=1
while [ $i -le 80 ]; do
  echo "Paragraph $i of a letter kept for the carver's tests, in plain text."
  i=$((i + 1))
done >"$tmp/letter.txt"
office doc "$tmp/letter.txt"

# A sheet of 300 rows: its Workbook stream spans many sectors.
{
  echo "item,count,price"
  i=1
  while [ $i -le 300 ]; do
    echo "part $i,$((i * 7 % 50)),$((i * 13 % 97)).25"
    i=$((i + 1))
  done
} >"$tmp/stock.csv"
office xls "$tmp/stock.csv"

# One banner slide. LibreOffice puts a 512 x 288 bitmap preview in the
# summary stream of every presentation it saves, whatever the page's size:
# the file is 449 KiB, most of it that white bitmap.
cat >"$tmp/banner.fodp" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>A slide</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
XML
office ppt "$tmp/banner.fodp"
mv "$tmp/letter.doc" "$tmp/stock.xls" "$tmp/banner.ppt" .

# An installer of one file, its cabinet embedded as a stream.
printf 'hello from the installer\n' >"$tmp/readme.txt"
cat >"$tmp/tiny.wxs" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="12345678-1234-1234-1234-123456789abd" Name="Salvik Tiny" Language="1033" Version="1.0.0" Manufacturer="Salvik" UpgradeCode="12345678-1234-1234-1234-123456789abc">
    <Package Id="12345678-1234-1234-1234-123456789abe" InstallerVersion="200" Compressed="yes" Comments="A tiny package"/>
    <Media Id="1" Cabinet="tiny.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="SalvikTiny">
          <Component Id="Readme" Guid="87654321-4321-4321-4321-cba987654321">
            <File Id="ReadmeTxt" Name="readme.txt" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Readme"/></Feature>
  </Product>
</Wix>
XML
(cd "$tmp" && wixl -o tiny.msi tiny.wxs)
mv "$tmp/tiny.msi" .

python3 "$here/make_ole_msg.py" note.msg 3
python3 "$here/make_ole_msg.py" note_v4.msg 4
