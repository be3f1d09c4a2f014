#!/usr/bin/env bash
# Puts one benchmark directory back as it was before a run, so every timed run starts alike:
# the scenario's pristine users file, and the whole file system flushed (so the timed run's
# flushes have only its own writes to do, not what the run before it left unflushed, such as
# the first-run floor's log), the lottery state of another day (so the lottery draws), and
# nothing else but the configuration: none of the previous run's output files (so no run pays
# for keeping, emptying or replacing them: its log and bulletins, their .qvold copies, its
# QUORVINT.LST), nor the journal and temporary files of a run that was interrupted (which the
# next run would otherwise stop to finish or discard). What goes is found, not named, so the
# names a run gives its files may change.
# Usage: restore.sh <pristine users file> <directory> [<pristine state file>]
set -euo pipefail
users=$1 dir=$2 state=${3:-}

find "${dir:?}" -mindepth 1 -maxdepth 1 ! -name QUORVINT.CFG ! -name USERS.BBS -exec rm -rf {} +
cp -f "$users" "$dir/USERS.BBS"
if [ -n "$state" ]; then cp -f "$state" "$dir/QUORVINT.BBS"; fi
sync -f "$dir/USERS.BBS"
