# SPDX-License-Identifier: MIT
# Shell helpers that write GEM IMG files byte by byte; sourced by the
# hostile-input tests.

# bytes HEX: writes the bytes, given as pairs of hex digits.
bytes() { printf "$(printf '%s' "$1" | tr -d ' ' | sed 's/\(..\)/\\x\1/g')"; }
# header PLANES PATTERN WIDTH HEIGHT (hex words): an 8-word IMG header.
header() { bytes "0001 0008 00$1 $2 0055 0055 $3 $4"; }
# repeated HEX COUNT_LOG2: the bytes, repeated 2^COUNT_LOG2 times.
repeated() {
  bytes "$1" >unit
  local i
  for ((i = 0; i < $2; i++)); do cat unit unit >twice && mv twice unit; done
  cat unit && rm -f unit
}
# replication_bomb: a 65535-wide line replicated 255 times, sixteen times
# over, then cut: a 1 KiB file announcing four gigapixels.
replication_bomb() {
  header 01 0001 FFFF FFFF
  { bytes 0000FFFF; repeated FF 6; bytes C0; } >line
  local i
  for ((i = 0; i < 16; i++)); do cat line; done
  rm -f line
  bytes 80
}
# damaged_files CHECK: writes the files that every host must refuse in the
# same words, cut short, overshooting or hostile, and calls CHECK NAME WORDS
# after each.
damaged_files() {
  local check=$1
  { header 01 0001 0010 0003; bytes "80021234 80025678 80"; } >cut-stream.img
  "$check" cut-stream.img "truncated or corrupt row data after row 2 of 3"
  { header 01 0001 0010 0002; bytes "03 02"; } >overshoot.img
  "$check" overshoot.img "truncated or corrupt row data in the first row"
  { header 04 0001 0008 0002; bytes "80 01 ff"; } >cut-colours.img
  "$check" cut-colours.img "truncated or corrupt row data in the first row"
  # Absurd dimensions with almost no data.
  { header 04 0001 FFFF FFFF; bytes "8005 0102030405"; } >absurd-size.img
  "$check" absurd-size.img "truncated or corrupt row data in the first row"
  # A pattern of 65535 bytes in a row of 2.
  { header 01 FFFF 0010 0004; bytes "0001"; repeated 00 12; } >huge-pattern.img
  "$check" huge-pattern.img "truncated or corrupt row data in the first row"
  # 4 MiB of scan-line records that produce nothing.
  { header 01 0001 0010 0004; repeated 0000FFFF 20; } >endless-scan-lines.img
  "$check" endless-scan-lines.img "truncated or corrupt row data in the first row"
  # 4 MiB of pattern runs of a pattern length of 0.
  { header 01 0000 0010 0004; repeated 0001 21; } >zero-length-patterns.img
  "$check" zero-length-patterns.img "truncated or corrupt row data in the first row"
}
