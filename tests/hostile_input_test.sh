#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# gemimg under truncated, corrupt and hostile files: every case must end
# with exit status 1 and its message, leave no output file (nor a temporary
# one), and finish within a time and an address-space limit.
#
#   hostile_input_test.sh GEMIMG MODULE SCRATCH [--no-memory-limit]
#
# --no-memory-limit is for sanitizer builds, whose shadow memory needs more
# address space than any sensible limit.
set -uo pipefail
tests=$(cd "$(dirname "$0")" && pwd)
gemimg=$1
export GEMIMG_MODULE=$2
scratch=$3
memory_limit_kb=262144
if [ "${4:-}" = --no-memory-limit ]; then memory_limit_kb=unlimited; fi
time_limit=30

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch" || exit 1

# shellcheck source=img_bytes.sh
source "$tests/img_bytes.sh"

failures=0
# check NAME COMMAND MESSAGE: runs gemimg COMMAND on NAME.
check() {
  local name=$1 command=$2 message=$3 output status err elapsed start
  if [ "$command" = decode ]; then output=$name.png; else output=$name.out.img; fi
  start=$(date +%s)
  err=$( (ulimit -v "$memory_limit_kb"; timeout "$time_limit" "$gemimg" "$command" "$name" -o "$output") 2>&1 >/dev/null)
  status=$?
  elapsed=$(( $(date +%s) - start ))
  local problem=""
  if [ "$status" = 124 ]; then problem="did not finish within ${time_limit} s"
  elif [ "$status" != 1 ]; then problem="exit status $status, not 1"
  elif [[ "$err" != *"$message"* ]]; then problem="message is not \"$message\""
  elif [ -e "$output" ]; then problem="left the output file $output"
  elif ls -A | grep -q '^\.'; then problem="left a temporary file: $(ls -A | grep '^\.' | tr '\n' ' ')"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem (stderr: $err)"
    failures=$((failures + 1))
  else
    echo "ok   $name (${elapsed} s): $err"
  fi
  rm -f "$output"
}

# Truncated and corrupt.
bytes "0001 0008 0001 0001 0055" >cut-header.img
check cut-header.img decode "cut-header.img: too short for a GEM IMG file (10 bytes)"
{ printf 'GEM IMG, honestly: '; repeated 00 10; } >text.img
check text.img decode "text.img: not a GEM IMG file"

# Truncated, corrupt and hostile, in the words of every host.
check_decode() { check "$1" decode "$1: $2"; }
damaged_files check_decode
replication_bomb >replication-bomb.img
check replication-bomb.img decode "replication-bomb.img: truncated or corrupt row data after row 4080 of 65535"

# Pictures to encode that announce far more than they hold.
{ printf 'P4\n65535 65535\n'; repeated 00 6; } >absurd-size.pbm
check absurd-size.pbm encode "absurd-size.pbm: truncated: the pixel data ends in row 0 of 65535"
{ printf 'P5\n65535 65535\n65535\n'; repeated 00 6; } >absurd-size.pgm
check absurd-size.pgm encode "absurd-size.pgm: truncated: the pixel data ends in row 0 of 65535"
{ printf 'P7\nWIDTH 65535\nHEIGHT 65535\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n'; repeated 00 6; } >absurd-size.pam
check absurd-size.pam encode "absurd-size.pam: truncated: the pixel data ends in row 0 of 65535"
# A PAM header of 4 MiB of comment lines, and one of a single endless line.
{ printf 'P7\n'; repeated 230A 21; } >endless-header.pam
check endless-header.pam encode "endless-header.pam: the PAM header ends before its ENDHDR line"
{ printf 'P7\nWIDTH 1'; repeated 20 22; } >endless-line.pam
check endless-line.pam encode "endless-line.pam: a PAM header line longer than 255 characters"

if [ "$failures" != 0 ]; then
  echo "$failures hostile inputs were not handled"
  exit 1
fi
echo "every hostile input was refused in bounded time and memory"
