#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Qt plugin under truncated, corrupt and hostile files: every case must
# fail through QImageReader (a null image and the reader's error) with the
# plugin's words in its log, read whole and as a thumbnail, within a time
# and a memory limit.
#
#   qt_hostile_test.sh GEM_QT_READ SCRATCH [--sanitized]
#
# Under --sanitized the sanitizer's shadow memory rules out an address-space
# limit; its allocator is limited instead, to the same effect on the picture.
set -uo pipefail
tests=$(cd "$(dirname "$0")/../../tests" && pwd)
qt_read=$1
scratch=$2
memory_limit_kb=1048576
if [ "${3:-}" = --sanitized ]; then
  memory_limit_kb=unlimited
  export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=1024${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
time_limit=60

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

# shellcheck source=../../tests/img_bytes.sh
source "$tests/img_bytes.sh"

failures=0
# read_once NAME LOGGED [SIZE]: reads NAME, scaled to SIZE when given; the
# log must hold LOGGED.
read_once() {
  local name=$1 message=$2 size=${3:-} status out err elapsed start problem=""
  start=$(date +%s)
  out=$( (ulimit -v "$memory_limit_kb"; timeout "$time_limit" "$qt_read" "$name" $size) 2>err)
  status=$?
  err=$(cat err)
  elapsed=$(($(date +%s) - start))
  if [ "$status" = 124 ]; then problem="did not finish within ${time_limit} s"
  elif [ "$status" != 1 ]; then problem="exit status $status, not 1"
  elif [[ "$out" != "error: "* ]]; then problem="no reader error: $out"
  elif [[ "$err" != *"$message"* ]]; then problem="the log does not say \"$message\""
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name ${size:-whole}: $problem (log: $err)"
    failures=$((failures + 1))
  else
    echo "ok   $name ${size:-whole} (${elapsed} s): $err"
  fi
}
# check NAME MESSAGE [THUMBNAIL_MESSAGE]: whole, then as a 64 x 64 thumbnail.
check() {
  read_once "$1" "$1: $2"
  read_once "$1" "$1: ${3:-$2}" 64x64
}

# Truncated, corrupt and hostile, in the words of every host.
damaged_files check
# A 16 x 16 picture followed by 4 GiB of zeros, which are records that
# produce nothing: only what the picture can need is read.
{ header 01 0001 0010 0010; } >sparse.img
truncate -s 4G sparse.img
check sparse.img "truncated or corrupt row data in the first row"
# The replication bomb: too large an image to make whole; as a thumbnail it
# is decoded as far as it goes.
replication_bomb >replication-bomb.img
check replication-bomb.img "a picture of 65535 x 65535 pixels needs 512.0 MiB of memory to read, \
more than the budget of 128.0 MiB (the reader's allocation limit, QT_IMAGEIO_MAXALLOC)" \
  "truncated or corrupt row data after row 4080 of 65535"

# No module where the environment says: every read fails with the reason.
{ header 01 0001 0010 0001; bytes "8002ffff"; } >good.img
GEMIMG_MODULE=$scratch/no-such-module.so read_once good.img "cannot load the filter module $scratch/no-such-module.so"
rm -f sparse.img

if [ "$failures" != 0 ]; then
  echo "$failures hostile inputs were not handled"
  exit 1
fi
echo "every hostile input was refused in bounded time and memory"
