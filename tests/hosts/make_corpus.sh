#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The files on which every host must agree with gemimg: the samples, files
# that Netpbm's pbmtogem writes, the tests' XIMG files, the unusual and
# hostile files of the tests and of the fuzzers, the samples cut short and
# with bytes changed, and .img files that are no GEM IMG files at all. Every
# host's conformance test reads the directory that this writes, and nothing
# else:
#
#   make_corpus.sh DIRECTORY MAKE_XIMG_FILES
#
# Every file is named *.img, as a user's files are, so that hosts that go by
# the name as well as by the content are asked about each of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
directory=$1
make_ximg_files=$2

rm -rf "$directory"
mkdir -p "$directory"
cd "$directory"
# shellcheck source=tests/img_bytes.sh
source "$root/tests/img_bytes.sh"

# The samples, whole, cut short and with a byte changed.
for sample in desktop colours; do
  cp "$root/samples/$sample.img" "sample-$sample.img"
  size=$(stat -c %s "sample-$sample.img")
  for length in 0 1 15 16 17 18 40 300 $((size / 2)) $((size - 1)); do
    head -c "$length" "sample-$sample.img" >"cut-$sample-$length.img"
  done
  for offset in 16 17 20 100 $((size / 3)) $((size - 2)); do
    for value in 00 80 ff; do
      { head -c "$offset" "sample-$sample.img"; bytes "$value"; tail -c +$((offset + 2)) "sample-$sample.img"; } \
        >"changed-$sample-$offset-$value.img"
    done
  done
done

# Netpbm's encoder, which chooses its records differently from the module's.
pbmmake -g 1 1 >one-pixel.pbm
pbmmake -g 37 13 >grey-37x13.pbm
pbmmake -b 16 2 >black-16x2.pbm
pbmmake -w 300 5 >white-300x5.pbm
pbmtext -builtin fixed 'GEM IMG, 1985' >text.pbm
gemtopnm "$root/samples/desktop.img" >desktop.pbm
for picture in one-pixel grey-37x13 black-16x2 white-300x5 text desktop; do
  pbmtogem "$picture.pbm" >"pbmtogem-$picture.img" 2>/dev/null
  rm "$picture.pbm"
done

# The XIMG files of the tests: those hosts read in their palettes, and those
# they refuse.
ximg=$(mktemp -d)
"$make_ximg_files" "$ximg"
for file in "$ximg"/*.img; do cp "$file" "ximg-$(basename "$file")"; done
rm -rf "$ximg"

# The unusual and hostile files whose words every host's own tests check.
while IFS=$'\t' read -r name hex _; do
  case $name in '#'* | '') continue ;; esac
  bytes "$hex" >"table-$name.img"
done <"$root/tests/refusals.txt"

# Truncated, corrupt and hostile files that stay small.
{ header 01 0001 0010 0003; bytes "80021234 80025678 80"; } >cut-stream.img
{ header 01 0001 0010 0002; bytes "03 02"; } >overshoot.img
{ header 04 0001 0008 0002; bytes "80 01 ff"; } >cut-colours.img
{ header 04 0001 FFFF FFFF; bytes "8005 0102030405"; } >absurd-size.img
{ header 01 FFFF 0010 0004; bytes "0001"; repeated 00 12; } >huge-pattern.img
{ header 01 0001 0010 0004; repeated 0000FFFF 16; } >endless-scan-lines.img
{ header 01 0000 0010 0004; repeated 0001 16; } >zero-length-patterns.img
{ header 01 0001 0010 0010; repeated 00 16; } >zeros-after-header.img
{ header 01 0001 0000 0005; } >zero-width.img
{ header 04 0001 0005 0000; } >zero-height.img
{ header 01 0001 0010 0001; bytes "8002ffff"; } >one-row.img
{ bytes "0001 0009 0001 0001 0055 0055 0010 0001 0000"; bytes "8002f00f"; } >nine-words.img
{ bytes "0001 0008 0001 0001 002a 0015 0010 0001"; bytes "8002aa55"; } >non-square-pixels.img
{ bytes "0001 0008 0001 0001 0000 0000 0010 0001"; bytes "8002aa55"; } >no-pixel-size.img
{ bytes "0001 0008 0001 0001 ffff 0001 0010 0001"; bytes "8002aa55"; } >extreme-pixel-size.img
replication_bomb >replication-bomb.img

# What the fuzzers found and started from.
for kind in loader probe; do
  for file in "$root/fuzz/corpus/$kind"/* "$root/fuzz/regressions/$kind"/*; do
    [ -f "$file" ] && cp "$file" "fuzz-$kind-$(basename "$file").img"
  done
done

# .img files of other kinds: a disk image, text, and noise.
head -c 65536 /dev/zero >disk-image.img
printf 'This is not a picture.\nIt is a text file named .img.\n' >text-file.img
printf '\x89PNG\r\n\x1a\n' >png-signature.img
head -c 4096 "$root/samples/desktop.png" >png-file.img
LC_ALL=C awk 'BEGIN { srand(1985); for (i = 0; i < 3000; i++) printf "%c", int(rand() * 256) }' >noise.img
