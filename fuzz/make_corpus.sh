#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<target>/
# from hand-made files, the files in samples/ and, when given, pictures that
# the project's own gemimg writes. Nothing is downloaded. Run it again after
# changing a harness's option layout, and commit the result.
#
#   fuzz/make_corpus.sh [--gemimg PATH]
set -euo pipefail
cd "$(dirname "$0")"
gemimg=""
if [ "${1:-}" = --gemimg ]; then gemimg=$2; fi

# bytes HEX...: the bytes written as pairs of hex digits, spaces ignored.
bytes() {
  local hex
  hex=$(printf '%s' "$*" | tr -d ' \n')
  printf "$(printf '%s' "$hex" | sed 's/\(..\)/\\x\1/g')"
}

# header WIDTH HEIGHT [PLANES] [PATTERN] [WORDS]: an IMG header as hex.
header() {
  local words=${5:-8}
  printf '0001 00%02x 00%02x %04x 0055 0055 %04x %04x' "$words" "${3:-1}" "${4:-1}" "$1" "$2"
  if [ "$words" = 9 ]; then printf ' 0000'; fi
}

# A few files of every record kind, as name and hex.
img_files() {
  echo "solid-16x2 $(header 16 2) 02 80 02 0FF0"
  echo "pattern-32x2 $(header 32 2 1 2) 0002 1234 0002 ABCD"
  echo "replicated-16x4 $(header 16 4) 0000FF04 8202"
  echo "planes-13x2 $(header 13 2 4) 0000FF02 82 80 02 A5C3 02 80 02 0F08"
  echo "long-header-8x1 $(header 8 1 1 1 9) 81"
  echo "pattern-length-0 $(header 8 3 1 0) 0005 81 0000FF00 01 81"
  echo "overshoot $(header 16 1) 03"
  echo "truncated-row $(header 64 2) 88 84"
  echo "zero-rows $(header 100 0)"
  echo "zero-width $(header 0 3)"
  echo "header-only $(header 8 8)"
  echo "short-header 0001000800010001005500550008"
  echo "bad-version 0002000800010001005500550008000181"
  # XIMG: "XIMG", a colour model and a palette of 0-1000 levels a colour.
  echo "ximg-4-planes 0001003b 0004 0001 0055 0055 0008 0001 $(ximg_palette 16) 01010101"
  echo "ximg-1-plane 00010011 0001 0001 0055 0055 0008 0001 $(ximg_palette 2) 81"
  echo "ximg-2-planes 00010017 0002 0001 0055 0055 0008 0001 $(ximg_palette 4) 0101"
  echo "ximg-cmy 0001003b 0004 0001 0055 0055 0008 0001 $(ximg_palette 16 0001) 01010101"
}

# ximg_palette COLOURS [MODEL]: "XIMG", the colour model (RGB) and as many
# colours, each red, green, blue, as hex.
ximg_palette() {
  printf '58494d47%s' "${2:-0000}"
  local i
  for ((i = 0; i < $1; ++i)); do printf '%04x%04x%04x' $((i * 66)) $((1000 - i * 61)) $((i * 13 % 1001)); done
}

rm -rf corpus
mkdir -p corpus/probe corpus/loader corpus/roundtrip corpus/saver

while read -r name hex; do
  bytes "$hex" >"corpus/probe/$name"
done < <(img_files)

# loader_options [key=value...]: the loader harness's option bytes as hex,
# from a plain load (4096-byte reads, depth 1, an honest host) with changes.
loader_options() {
  local rbs=1000 depth=00 flags=00 width=00000000 alloc=00 chunk=00 stop=ffff stopval=00
  local info=0000000000000000000000
  local setting
  for setting in "$@"; do eval "$setting"; done
  printf '%s' "$rbs$depth$flags$width$alloc$chunk$stop$stopval$info"
}

# Each file under a few host settings that reach different paths.
loader_variants() {
  echo "plain $(loader_options)"
  echo "reads19 $(loader_options rbs=0013)"
  echo "reads20 $(loader_options rbs=0014)"
  echo "reads18 $(loader_options rbs=0012)"
  echo "short-reads $(loader_options flags=08 chunk=06)"
  echo "set-up-100 $(loader_options flags=01 width=00000064 depth=02)"
  echo "stop-row1 $(loader_options stop=0001 stopval=01)"
  echo "scribble $(loader_options stopval=80)"
  echo "third-alloc $(loader_options alloc=03)"
}

while read -r name hex; do
  while read -r variant options; do
    bytes "$options $hex" >"corpus/loader/$name-$variant"
  done < <(loader_variants)
done < <(img_files)
# Hosts that describe what the file is not: huge, negative, wrong planes.
bytes "$(loader_options flags=04 info=0000FFFF0000FFFF010000) $(header 16 2) 02 80 02 0FF0" >corpus/loader/host-65535
bytes "$(loader_options flags=04 info=0001000000000002010000) $(header 16 2) 02 80 02 0FF0" >corpus/loader/host-65536
bytes "$(loader_options flags=04 info=FFFFFFF000000002040000) $(header 16 2) 02 80 02 0FF0" >corpus/loader/host-negative
bytes "$(loader_options flags=04 info=0000001000000002030000) $(header 16 2) 02 80 02 0FF0" >corpus/loader/host-3-planes
bytes "$(loader_options flags=06) $(header 16 2) 02 80 02 0FF0" >corpus/loader/host-refuses
bytes "$(loader_options flags=10) $(header 16 2) 02 80 02 0FF0" >corpus/loader/open-fails
bytes "$(loader_options flags=01 width=7FFFFFFF) $(header 16 2) 02 80 02 0FF0" >corpus/loader/bitmap-huge
bytes "$(loader_options depth=06) $(header 16 2) 02 80 02 0FF0" >corpus/loader/depth-6

# Round trips: width (2 bytes), height, flags, read size (2 bytes), read piece, pixels.
bytes "0010 02 00 0fed 00 0FF0 AAAA" >corpus/roundtrip/16x2
bytes "012c c8 07 0000 00 00FF 8001 7E7E 1234 5678" >corpus/roundtrip/300x200-bottom-up-inverted
bytes "0000 05 00 0000 00" >corpus/roundtrip/0x5
bytes "07ff f0 04 1000 00 $(printf "C3%.0s" $(seq 1 64)) 00 01 02 03" >corpus/roundtrip/2047x240-blocks
bytes "0001 ff 00 0001 00 80 00 80 80" >corpus/roundtrip/1x255-reads20
bytes "0000 03 14 0400 00 $(printf '%02x' $(seq 0 255))" >corpus/roundtrip/65535x3-cyclic
bytes "00c8 10 0c 0100 06 $(printf '%02x' $(seq 0 255))" >corpus/roundtrip/200x16-short-reads

# saver DIMENSIONS [SET-UP [ALLOC [OPEN [WRITE [REPORT]]]]]: the saver
# harness's option bytes, with depth 1, no fetch failure, as hex pairs.
saver() { bytes "00 00 $1 ${2:-00} ff 00 ${3:-00} ${4:-00} ${5:-00} ${6:-00}"; }
{ saver "0010 0000 02000000"; bytes 0FF0AA55; } >corpus/saver/16x2
{ saver "012c 0000 c8000000" 20; bytes "$(printf '%02x' $(seq 0 255))"; } >corpus/saver/300x200-inverted
{ saver "07ff 0000 ff000000" 80 00 00 02 30; bytes "$(printf '%02x' $(seq 0 255))"; } >corpus/saver/2047x255-short-write
{ bytes "00 01 00010000 00000001 00 ff 00 00 00 00 00"; } >corpus/saver/65536-wide
{ bytes "00 01 00000010 ffffffff 00 ff 00 00 00 00 00"; } >corpus/saver/negative-height
{ bytes "04 00 00100000 02000000 00 ff 00 00 00 00 00"; } >corpus/saver/depth-4
{ saver "0010 0000 02000000" 03; } >corpus/saver/prepare-fails
{ saver "0010 0000 02000000" 08; } >corpus/saver/null-row-buffer
{ saver "0010 0000 02000000" 10; } >corpus/saver/null-color-record
{ saver "0010 0000 04000000" 00 00 01; } >corpus/saver/open-fails
{ bytes "00 00 0010 0000 04000000 00 01 01 00 00 00 00"; } >corpus/saver/fetch-fails
{ saver "0010 0000 04000000" 00 02; } >corpus/saver/alloc-fails

if [ -d ../samples ]; then
  for sample in ../samples/*.img; do
    [ -e "$sample" ] || continue
    cp "$sample" "corpus/probe/sample-$(basename "$sample" .img)"
    { bytes "$(loader_options)"; cat "$sample"; } >"corpus/loader/sample-$(basename "$sample" .img)"
  done
fi

# Pictures that the project's own encoder writes, when gemimg is given.
if [ -n "$gemimg" ]; then
  scratch=$(mktemp -d)
  printf 'P1\n13 3\n1010101010101\n0000000000000\n1111111111111\n' >"$scratch/stripes.pbm"
  { printf 'P4\n300 20\n'; for i in $(seq 1 20); do printf '\x00\xff\x55%.0s' $(seq 1 13); done; } \
    >"$scratch/wide.pbm"
  printf 'P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n0 0 0  255 255 255  128 128 128\n' >"$scratch/colours.ppm"
  for picture in "$scratch"/*.p?m; do
    name=encoded-$(basename "$picture" | tr . -)
    if "$gemimg" encode "$picture" -o "$scratch/$name.img" 2>/dev/null; then
      cp "$scratch/$name.img" "corpus/probe/$name"
      { bytes "$(loader_options)"; cat "$scratch/$name.img"; } >"corpus/loader/$name"
    fi
  done
  rm -rf "$scratch"
fi

echo "corpus: $(ls corpus/probe | wc -l) probe, $(ls corpus/loader | wc -l) loader, $(ls corpus/roundtrip | wc -l) roundtrip, $(ls corpus/saver | wc -l) saver"
