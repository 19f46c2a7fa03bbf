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
