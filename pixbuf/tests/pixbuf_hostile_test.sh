#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gdk-pixbuf loader under truncated, corrupt and hostile files: every
# case must fail through gdk-pixbuf with a GError in gemimg's words, both
# from a file and fed in pieces, within a time and a memory limit, and leave
# nothing on disk (neither beside the file nor in TMPDIR); some also within
# a limit of peak resident memory.
#
#   pixbuf_hostile_test.sh PIXBUF_LOAD SCRATCH [--sanitized]
#
# Under --sanitized the sanitizer's shadow memory rules out an address-space
# limit and a resident-memory one; its allocator is limited instead, to the
# same effect on the picture.
set -uo pipefail
tests=$(cd "$(dirname "$0")/../../tests" && pwd)
pixbuf_load=$1
scratch=$2
memory_limit_kb=1048576
sanitized=false
if [ "${3:-}" = --sanitized ]; then
  sanitized=true
  memory_limit_kb=unlimited
  export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=1024${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
fi
time_limit=60

rm -rf "$scratch"
mkdir -p "$scratch/files" "$scratch/tmp"
cd "$scratch/files" || exit 1
export TMPDIR=$scratch/tmp

# shellcheck source=../../tests/img_bytes.sh
source "$tests/img_bytes.sh"

failures=0
# check NAME MESSAGE [RSS_KIB]: loads NAME through gdk-pixbuf; with RSS_KIB,
# within that peak resident size.
check() {
  local name=$1 message=$2 rss_limit=${3:-} status err elapsed start before after problem="" rss
  before=$(ls -A)
  start=$(date +%s)
  err=$( (ulimit -v "$memory_limit_kb"; timeout "$time_limit" "$pixbuf_load" "$name") 2>&1 >/dev/null)
  status=$?
  elapsed=$(( $(date +%s) - start ))
  after=$(ls -A)
  local lines
  lines=$(printf '%s\n' "$err" | grep -c -F -- "$message")
  rss=$(printf '%s\n' "$err" | sed -n 's/^peak RSS: \([0-9]*\) KiB$/\1/p')
  if [ "$status" = 124 ]; then problem="did not finish within ${time_limit} s"
  elif [ "$status" != 1 ]; then problem="exit status $status, not 1 (both ways failing)"
  elif [ "$lines" != 2 ]; then problem="not both messages say \"$message\""
  elif [ "$before" != "$after" ]; then problem="left files beside it: $after"
  elif [ -n "$(ls -A "$TMPDIR")" ]; then problem="left files in TMPDIR: $(ls -A "$TMPDIR")"
  elif [ -n "$rss_limit" ] && ! $sanitized && [ "${rss:-0}" -gt "$rss_limit" ]; then
    problem="peak RSS ${rss} KiB, over ${rss_limit} KiB"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem (stderr: $err)"
    failures=$((failures + 1))
  else
    echo "ok   $name (${elapsed} s): $(printf '%s' "$err" | head -1)"
  fi
}

# Truncated, corrupt and hostile, in the words of every host.
damaged_files check
# Gigabytes of zero bytes after a header of 16 x 16 pixels, in a sparse
# file: four zero bytes are a record that does nothing, so no row ever ends,
# and a load that held them all would take all of them into memory.
{ header 01 0001 0010 0010; } >sparse-zeros.img
truncate -s 4200000000 sparse-zeros.img
check sparse-zeros.img "truncated or corrupt row data in the first row" 65536
{ header 01 0001 0010 0010; bytes 8002ffff; } >zeros-after-a-row.img
truncate -s 100000000 zeros-after-a-row.img
check zeros-after-a-row.img "truncated or corrupt row data after row 1 of 16" 65536
rm -f sparse-zeros.img zeros-after-a-row.img
# The replication bomb, which as a pixbuf would take 12 GiB: over the
# loader's budget, refused before the pixbuf is made.
replication_bomb >replication-bomb.img
check replication-bomb.img "a picture of 65535 x 65535 pixels needs 12.0 GiB of memory to read, \
more than the budget of 1.0 GiB (the gdk-pixbuf loader's budget)" 262144

# No module where the environment says: every load fails with the reason.
{ header 01 0001 0010 0001; bytes "8002ffff"; } >good.img
GEMIMG_MODULE=$scratch/no-such-module.so check good.img \
  "cannot load the filter module $scratch/no-such-module.so"
# A bare name is not looked for in the program's working directory, even
# where a file of that name lies.
cp "$GEMIMG_MODULE" libimgfilter.so.0
GEMIMG_MODULE=libimgfilter.so.0 check good.img \
  "GEMIMG_MODULE must name the filter module by its absolute path, not \"libimgfilter.so.0\""
rm libimgfilter.so.0

if [ "$failures" != 0 ]; then
  echo "$failures hostile inputs were not handled"
  exit 1
fi
echo "every hostile input was refused in bounded time and memory"
