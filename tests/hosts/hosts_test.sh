#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One host against gemimg, file by file over the corpus of make_corpus.sh:
# the same file is accepted or refused the same way, a refusal or failure
# in the same words, an accepted file at the same size, with the same
# pixels and colours and the same pixel size. Neither may crash, hang or
# exceed a memory limit on any file.
#
#   hosts_test.sh HOST HOST_READ GEMIMG MAKE_XIMG_FILES SCRATCH [--sanitized]
#
# HOST names the host in known_differences.txt (pixbuf, qt5, qt6).
# HOST_READ FILE PPM is the host's side (pixbuf/tests/pixbuf_hosts_read.c,
# qt/tests/gem_hosts_read.cc); it prints
#   claimed: yes|no       whether the host takes the file for GEM IMG by
#                         its content
#   picture: W x H        with the pixels in PPM, or
#   failed: [NAME: ]WORDS
#   dpi: X x Y  or  dpm: X x Y   the pixel size as the host exposes it,
#                         each side "none" where the file gives none
# and exits 0 or 1. Under --sanitized the sanitizer's shadow memory rules
# out an address-space limit; its allocator is limited instead.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=$1
host_read=$2
gemimg=$3
make_ximg_files=$4
scratch=$5
memory_limit_kb=1048576
if [ "${6:-}" = --sanitized ]; then
  memory_limit_kb=unlimited
  export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=1024${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
time_limit=60

rm -rf "$scratch"
mkdir -p "$scratch/out"
"$here/make_corpus.sh" "$scratch/corpus" "$make_ximg_files" || exit 1
cd "$scratch/corpus" || exit 1

# limited COMMAND...: runs it within the time and memory limits.
limited() { (ulimit -v "$memory_limit_kb"; timeout "$time_limit" "$@"); }
# nearest QUANTITY DIVISOR: the quotient rounded to the nearest, halves up.
nearest() { echo $((($1 + $2 / 2) / $2)); }
# density PER MICRONS: PER / MICRONS rounded, "none" for no pixel size or
# for one too large to give a whole dot a unit.
density() {
  local dots=0
  if [ "$2" != 0 ]; then dots=$(nearest "$1" "$2"); fi
  if [ "$dots" = 0 ]; then echo none; else echo "$dots"; fi
}

# known FILE: why the host is known to differ from gemimg over FILE, if it is.
known() {
  local pattern name why
  while IFS=$'\t' read -r pattern name why; do
    case $pattern in '#'* | '') continue ;; esac
    # shellcheck disable=SC2053
    if [[ $host == $pattern && $1 == "$name" ]]; then
      echo "$why"
      return
    fi
  done <"$here/known_differences.txt"
}

failures=0
files=0
for file in *.img; do
  files=$((files + 1))
  problem=""
  expected_ppm=$scratch/out/gemimg.ppm
  host_ppm=$scratch/out/host.ppm
  rm -f "$expected_ppm" "$host_ppm"

  gemimg_err=$(limited "$gemimg" decode "$file" -o "$expected_ppm" --format ppm -q 2>&1 >/dev/null)
  gemimg_status=$?
  host_out=$(limited "$host_read" "$file" "$host_ppm" 2>"$scratch/out/host.err")
  host_status=$?
  field() { printf '%s\n' "$host_out" | sed -n "s/^$1: //p"; }
  claimed=$(field claimed)

  if [ "$gemimg_status" != 0 ] && [ "$gemimg_status" != 1 ]; then
    problem="gemimg ended with status $gemimg_status: $gemimg_err"
  elif [ "$host_status" != 0 ] && [ "$host_status" != 1 ]; then
    problem="the host ended with status $host_status: $(cat "$scratch/out/host.err")"
  elif [ "$gemimg_status" = 0 ]; then
    { read -r _; read -r width height; } <"$expected_ppm"
    json=$("$gemimg" info "$file" --json)
    micron_x=$(printf '%s' "$json" | sed -n 's/.*"pixelWidthMicrons": \([0-9]*\).*/\1/p')
    micron_y=$(printf '%s' "$json" | sed -n 's/.*"pixelHeightMicrons": \([0-9]*\).*/\1/p')
    expected_dpi="$(density 25400 "$micron_x") x $(density 25400 "$micron_y")"
    expected_dpm="$(density 1000000 "$micron_x") x $(density 1000000 "$micron_y")"
    if [ "$host_status" != 0 ]; then
      problem="gemimg decodes it ($width x $height); the host says: $(field failed)"
    elif [ "$(field picture)" != "$width x $height" ]; then
      problem="the host's picture is $(field picture), gemimg's $width x $height"
    elif ! cmp -s "$expected_ppm" "$host_ppm"; then
      problem="the host's pixels differ from gemimg's ($(cmp "$expected_ppm" "$host_ppm" 2>&1 | head -1))"
    elif [ -n "$(field dpi)" ] && [ "$(field dpi)" != "$expected_dpi" ]; then
      problem="the host's pixel size is $(field dpi) dpi, gemimg's $expected_dpi"
    elif [ -n "$(field dpm)" ] && [ "$(field dpm)" != "$expected_dpm" ]; then
      problem="the host's pixel size is $(field dpm) dots a metre, gemimg's $expected_dpm"
    elif [ "$claimed" != yes ]; then
      problem="the host does not take it for GEM IMG by its content"
    fi
    summary="$width x $height"
  else
    words=$(printf '%s\n' "$gemimg_err" | head -1)
    words=${words#"gemimg: "}
    words=${words#"$file: "}
    host_words=$(field failed)
    host_words=${host_words#"$file: "}
    if [ "$host_status" = 0 ]; then
      problem="the host shows a picture of $(field picture); gemimg says: $words"
    elif [ "$host_words" != "$words" ]; then
      problem="the host says \"$host_words\"; gemimg says \"$words\""
    elif [ "$claimed" != no ] && ! "$gemimg" info "$file" >/dev/null 2>&1; then
      problem="the host takes it for GEM IMG by its content, which gemimg refuses: $words"
    fi
    summary=$words
  fi
  why=$(known "$file")
  if [ -n "$problem" ] && [ -n "$why" ]; then
    echo "known $file: $why: $problem"
  elif [ -n "$problem" ]; then
    echo "FAIL $file: $problem"
    failures=$((failures + 1))
  elif [ -n "$why" ]; then
    echo "FAIL $file: agrees now; its line in known_differences.txt ($why) can go"
    failures=$((failures + 1))
  else
    echo "ok   $file: $summary"
  fi
done

if [ "$failures" != 0 ]; then
  echo "$failures of $files files: the host and gemimg disagree"
  exit 1
fi
echo "all $files files: the host and gemimg agree"
