#!/usr/bin/env bash
# Puts one benchmark directory back as it was before a run, so every timed run starts alike:
# the pristine users file (flushed to disk, so the timed run's own flush has only its own
# writes to do), the lottery state of a day that never comes (so the lottery draws, as on the
# day's first run), and none of the previous run's output files (so no run pays for emptying
# them).
# Usage: restore.sh <pristine users file> <directory> [<pristine state file>]
set -euo pipefail
users=$1 dir=$2 state=${3:-}

rm -f "$dir/quorvint.log" "$dir/TOPUSERS.ANS" "$dir/TOPUSERS.ASC" "$dir/floor.log" \
  "$dir/listing.txt"
cp -f "$users" "$dir/USERS.BBS"
sync "$dir/USERS.BBS"
if [ -n "$state" ]; then cp -f "$state" "$dir/QUORVINT.BBS"; fi
