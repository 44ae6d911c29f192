# The tools run_bench.sh times beside salvik-carve: how each is installed,
# configured and called. Sourced by run_bench.sh; defines functions only.
#
# Every carver writes into a folder OUT of its own that the caller removes
# before each run.

# Debian packages of the peers, the timer and the resource meter.
PEER_PACKAGES=(foremost scalpel testdisk hyperfine time)
# What building the images needs beside the project's own install list.
IMAGE_PACKAGES=(openssl zip ffmpeg xorriso dosfstools mtools imagemagick
  libimage-exiftool-perl groff-base ghostscript)

# tool_program TOOL: the program that must be installed for TOOL.
tool_program() {
  case $1 in
    cat) echo cat ;;
    salvik | salvik-all) echo "${CARVER:-salvik-carve}" ;;
    foremost) echo foremost ;;
    scalpel) echo scalpel ;;
    photorec) echo photorec ;;
    *) return 1 ;;
  esac
}

# write_scalpel_conf PATH: a scalpel configuration with the kinds Salvik
# carves. Debian's /etc/scalpel/scalpel.conf has every kind commented out.
# Headers, footers and largest sizes are Salvik's where a header/footer
# carver can use them. Scalpel cannot find where a kind without a footer
# ends, so it writes its whole window: those windows are capped at 20 MiB
# (a longer one only writes filler), and short headers get the fixed bytes
# that stand around them in real files (BMP's reserved field and info
# header size, ID3's version, the DOS stub of a linker, the small size of
# an ftyp box), as scalpel's sample does for BMP: bare, they match noise
# every 64 KiB, and "ftyp" alone matches thousands of times in
# documentation, each match writing a whole window. JSON's two-byte header
# with nothing fixed behind it is left out.
write_scalpel_conf() {
  cat >"$1" <<'EOF'
# extension  case-sensitive  largest-size  header  [footer]
jpg   y  31457280   \xff\xd8\xff              \xff\xd9
png   y  31457280   \x89PNG\x0d\x0a\x1a\x0a   IEND\xaeB\x60\x82
gif   y  10485760   GIF87a                    \x00\x3b
gif   y  10485760   GIF89a                    \x00\x3b
pdf   y  104857600  %PDF-                     %%EOF
zip   y  209715200  PK\x03\x04                PK\x05\x06
html  n  10485760   <html                     </html>
bmp   y  20971520   BM????\x00\x00\x00\x00????\x28\x00\x00\x00
bmp   y  20971520   BM????\x00\x00\x00\x00????\x6c\x00\x00\x00
bmp   y  20971520   BM????\x00\x00\x00\x00????\x7c\x00\x00\x00
mp4   y  20971520   \x00\x00\x00?ftyp
mp3   y  20971520   ID3\x03\x00
mp3   y  20971520   ID3\x04\x00
rar   y  20971520   Rar!\x1a\x07
7z    y  20971520   7z\xbc\xaf\x27\x1c
iso   y  20971520   \x01CD001\x01
exe   y  20971520   MZ\x90\x00\x03\x00\x00\x00
py    y  2097152    #!/usr/bin/env\x20python
bat   y  1048576    @echo\x20off
EOF
}

# tool_command TOOL IMAGE OUT: the command line, quoted for a shell, that
# carves IMAGE into OUT (cat reads IMAGE to standard output, which the timer
# discards). Needs CARVER, and SCALPEL_CONF for scalpel.
tool_command() {
  local tool=$1 image=$2 out=$3
  case $tool in
    cat) printf 'cat %q' "$image" ;;
    # One thread, pinned like the peers; and every core, not pinned.
    salvik) printf '%q -q -j 1 %q %q' "$CARVER" "$image" "$out" ;;
    salvik-all) printf '%q -q %q %q' "$CARVER" "$image" "$out" ;;
    # All built-in kinds; -Q keeps its messages short. It prints what it
    # finds in zip members on standard output, which the timer discards.
    foremost) printf 'foremost -Q -t all -o %q -i %q' "$out" "$image" ;;
    scalpel) printf 'scalpel -c %q -o %q %q' "$SCALPEL_CONF" "$out" "$image" ;;
    # The scripted mode: no partition table, every 512-byte sector tried as
    # a start (its default guesses a larger cluster from the first files it
    # meets), every kind it knows, whole space. Files start at sector
    # boundaries only: photorec recovers nothing placed in between.
    photorec)
      printf 'photorec /log /d %q /cmd %q %q' "$out/recup" "$image" \
        partition_none,blocksize,512,fileopt,everything,enable,search
      ;;
    *) return 1 ;;
  esac
}

# tool_prepare TOOL OUT: the shell command run before each timed run.
# photorec writes into a folder that must exist, and its log into the
# working folder, which the timed command enters.
tool_prepare() {
  local tool=$1 out=$2
  case $tool in
    photorec) printf 'rm -rf %q && mkdir -p %q && sync' "$out" "$out" ;;
    *) printf 'rm -rf %q && sync' "$out" ;;
  esac
}

# tool_workdir TOOL OUT: the folder the timed command runs in.
tool_workdir() {
  case $1 in
    photorec) echo "$2" ;;
    *) echo "$BENCH_DIR" ;;
  esac
}

# move_tool_reports TOOL OUT DEST_PREFIX: moves the reports a tool writes
# beside the carved files out of OUT (photorec's XML report is dropped), so
# that only carved files are counted and checked.
move_tool_reports() {
  local tool=$1 out=$2 dest=$3 f
  case $tool in
    foremost | scalpel)
      [ ! -f "$out/audit.txt" ] || mv "$out/audit.txt" "$dest.audit.txt"
      ;;
    photorec)
      [ ! -f "$out/photorec.log" ] || mv "$out/photorec.log" "$dest.photorec.log"
      for f in "$out"/recup.*/report.xml; do
        [ ! -f "$f" ] || rm -f "$f"
      done
      ;;
  esac
}

# tool_version TOOL: one line naming the tool's version.
tool_version() {
  case $1 in
    cat) cat --version | head -n 1 ;;
    salvik) "$CARVER" --version ;;
    foremost) echo "foremost $(foremost -V 2>&1 | head -n 1)" ;;
    # Read whole: a reader that stops early makes a pipeline fail.
    scalpel) (scalpel -V 2>&1 || true) | sed -n '/^Scalpel version/{p;q}' ;;
    photorec) (photorec /version 2>&1 || true) | sed -n '/^PhotoRec/{s/,.*//;p;q}' ;;
  esac
}
