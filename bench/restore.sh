#!/usr/bin/env bash
# Puts one benchmark directory back as it was before a run, so every timed run starts alike:
# the scenario's pristine users file, and the whole file system flushed (so the timed run's
# flushes have only its own writes to do, not what the run before it left unflushed, such as
# the first-run floor's log), the lottery state of another day (so the lottery draws), and none of
# the previous run's output files (so no run pays for emptying or replacing them), nor the
# journal and temporary files of a run that was interrupted (which the next run would
# otherwise stop to finish or discard).
# Usage: restore.sh <pristine users file> <directory> [<pristine state file>]
set -euo pipefail
users=$1 dir=$2 state=${3:-}

rm -f "$dir/quorvint.log" "$dir/TOPUSERS.ANS" "$dir/TOPUSERS.ASC" "$dir/floor.log" \
  "$dir/listing.txt" "$dir/QUORVINT.JNL" "$dir"/*.qvtmp
cp -f "$users" "$dir/USERS.BBS"
if [ -n "$state" ]; then cp -f "$state" "$dir/QUORVINT.BBS"; fi
sync -f "$dir/USERS.BBS"
