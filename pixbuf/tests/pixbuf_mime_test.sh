#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The MIME type both ways it is installed: in a prefix of its own ahead of
# the system's database (XDG_DATA_DIRS=PREFIX/share:/usr/share), and merged
# into one database with the system's freedesktop.org.xml. Either way GEM
# IMG files are image/x-gem by their header, whatever their name, and no
# other *.img is: disk images, text and noise keep the system's type.
#
#   pixbuf_mime_test.sh CONTENT_TYPE MIME_XML SYSTEM_MIME_DIR SAMPLES SCRATCH
set -uo pipefail
content_type=$1 mime_xml=$2 system_mime=$3 samples=$4 scratch=$5
tests=$(cd "$(dirname "$0")/../../tests" && pwd)
# shellcheck source=../../tests/img_bytes.sh
source "$tests/img_bytes.sh"

rm -rf "$scratch"
mkdir -p "$scratch/prefix/share/mime/packages" "$scratch/merged/share/mime/packages" "$scratch/files"
cp "$mime_xml" "$scratch/prefix/share/mime/packages/gemimg.xml"
cp "$mime_xml" "$scratch/merged/share/mime/packages/gemimg.xml"
cp "$system_mime/packages/freedesktop.org.xml" "$scratch/merged/share/mime/packages/"
update-mime-database "$scratch/prefix/share/mime" >/dev/null 2>&1
update-mime-database "$scratch/merged/share/mime" >/dev/null 2>&1

cd "$scratch/files" || exit 1
cp "$samples/desktop.img" desktop.img
cp "$samples/colours.img" colours.img
cp "$samples/desktop.img" DESKTOP.IMG
cp "$samples/colours.img" picture-without-extension
{ header 04 0002 0280 0190; bytes 0000FF01; } >nine-words.img
head -c 65536 /dev/zero >zeros.img
printf 'a letter, not a picture\n' >text.img
RANDOM=1
for ((i = 0; i < 4096; i++)); do printf "\\x$(printf %02x $((RANDOM % 256)))"; done >noise.img
# An ext2 file system: its superblock's magic at byte 1080.
{ head -c 1080 /dev/zero; bytes 53EF; head -c 2966 /dev/zero; } >ext2.img

failures=0
# expect LAYOUT FILE TYPE: the file has that type in that layout; TYPE
# "not image/x-gem" asks only that it is not ours.
expect() {
  local layout=$1 file=$2 wanted=$3 got
  got=$(XDG_DATA_DIRS=$data_dirs XDG_DATA_HOME=$scratch/no-home "$content_type" "$file" | cut -d' ' -f2)
  if [ "$wanted" = "not image/x-gem" ] && [ "$got" != image/x-gem ]; then
    echo "ok   $layout: $file is $got"
  elif [ "$got" = "$wanted" ]; then
    echo "ok   $layout: $file is $got"
  else
    echo "FAIL $layout: $file is $got (wanted: $wanted)"
    failures=$((failures + 1))
  fi
}

for layout in prefix merged; do
  if [ "$layout" = prefix ]; then
    data_dirs=$scratch/prefix/share:$(dirname "$system_mime")
  else
    data_dirs=$scratch/merged/share
  fi
  for file in desktop.img colours.img DESKTOP.IMG picture-without-extension nine-words.img; do
    expect "$layout" "$file" image/x-gem
  done
  expect "$layout" zeros.img application/x-raw-disk-image
  for file in text.img noise.img ext2.img; do
    expect "$layout" "$file" "not image/x-gem"
  done
done

if [ "$failures" != 0 ]; then
  echo "$failures files had the wrong type"
  exit 1
fi
echo "only GEM IMG files are image/x-gem, in a prefix and merged"
