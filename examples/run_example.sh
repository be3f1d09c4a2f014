#!/usr/bin/env bash
# Runs the shipped example in a scratch directory: an automatic nightly run, a mass edit, what
# it did and why a user has her level (--last, --explain), and the ratio listing, showing
# everything printed and written.
# Usage: run_example.sh <quorvint> <mirelund> <make_example_users> <example dir> <scratch dir>
set -euo pipefail
quorvint=$1 mirelund=$2 make_users=$3 example_dir=$4 scratch=$5

rm -rf "$scratch"
mkdir -p "$scratch"
cp "$example_dir/QUORVINT.CFG" "$scratch/"
"$make_users" "$scratch/USERS.BBS"
cd "$scratch"

show() { printf '\n===== %s =====\n' "$1"; }
# The screen, the log and the bulletins are code page 437 with CR LF files; show them readably
# on a UTF-8 terminal without changing the files. The programs' screens are asked for in code
# page 437, which they would otherwise turn into UTF-8 in a pipe under a UTF-8 locale.
readable() { iconv -f CP437 -t UTF-8 | tr -d '\r' | tr '\f\001' '\n '; }
export QUORVINT_SCREEN=cp437

show "quorvint (the nightly automatic run)"
"$quorvint" | readable
show "quorvint.log"
readable < quorvint.log
show "TOPUSERS.ASC (the ASCII bulletin; TOPUSERS.ANS holds the same boxes in box characters)"
readable < TOPUSERS.ASC
show "quorvint IF A1=1 C1=1 (a mass edit: every user with flag A1 gets flag C1 as well)"
"$quorvint" IF A1=1 C1=1 | readable
show "quorvint --last (what the mass edit just did, from QUORVINT.LST)"
"$quorvint" --last | readable
show "quorvint --explain=\"kira valdez\" (why a run now gives her the level it gives)"
"$quorvint" --explain="kira valdez" | readable
show "mirelund USERS.BBS (the ratio listing)"
"$mirelund" USERS.BBS | readable
show "files written in $scratch"
ls -l
