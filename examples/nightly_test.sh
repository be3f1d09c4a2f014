#!/usr/bin/env bash
# Runs the shipped nightly.sh on a scratch board with the real programs, as cron would: silent
# after a good run, a readable message and a non-zero status whenever something needs a look,
# and nothing half-written on the board. Then checks the systemd units where systemd-analyze
# is installed.
# Usage: nightly_test.sh <examples dir> <quorvint> <mirelund> <make_example_users>
set -uo pipefail
examples=$1 quorvint=$2 mirelund=$3 make_users=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvint-nightly-test-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1 case_failed=1; }

board=$scratch/board bulletins=$scratch/bulletins backup=$scratch/backup
stub=$scratch/stub-quorvint
export QV_DIR=$board QV_USERS=$board/USERS.BBS QV_BACKUP_DIR=$backup \
       QV_BULLETIN_DIR=$bulletins QV_QUORVINT=$quorvint QV_MIRELUND=$mirelund
unset QUORVINT_SCREEN QV_BULLETINS QV_RATIOS QV_RATIOS_SCREEN

# A fresh board: the example users file and the example configuration, whose first directive
# (the users file) is set to $1.
new_board() {
  rm -rf "$board" "$bulletins" "$backup"
  mkdir -p "$board" "$bulletins" "$backup"
  "$make_users" "$board/USERS.BBS" || exit 1
  awk -v users="$1" '!done && $0 != "" && !/^;/ { print users; done = 1; next } { print }' \
    "$examples/QUORVINT.CFG" > "$board/QUORVINT.CFG"
  cp -p "$board/USERS.BBS" "$scratch/USERS.BBS.before"
}

# Runs nightly.sh as cron does, with nothing on standard input (so that nothing it runs can
# eat the table a loop below reads there), keeping everything it prints in $out and its exit
# status in $status.
run_nightly() {
  status=0 case_failed=0
  out=$("$examples/nightly.sh" 2>&1 < /dev/null) || status=$?
}

# A message mailed to the sysop: UTF-8 throughout, with no raw code page 437 bullet or rule.
expect_readable() {
  printf '%s' "$out" | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1 || fail "$1: output is not UTF-8"
  if printf '%s' "$out" | LC_ALL=C grep -q "[$(printf '\376\304')]"; then
    fail "$1: output holds raw code page 437 bytes"
  fi
}

expect_status() { [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"; }
expect_output() { grep -qF -- "$2" <<< "$out" || fail "$1: output lacks \"$2\""; }
show_output() { [ "$case_failed" -eq 0 ] || printf -- '--- output of nightly.sh:\n%s\n---\n' "$out"; }

# A good run: not a byte printed, and everything in place.
new_board USERS.BBS
run_nightly
expect_status "good run" 0
[ -z "$out" ] || fail "good run: nightly.sh printed something"
cmp -s "$scratch/USERS.BBS.before" "$backup/USERS.BBS.$(LC_ALL=C date +%a)" ||
  fail "good run: no copy of the users file as it was before the run"
cmp -s "$scratch/USERS.BBS.before" "$board/USERS.BBS" && fail "good run: quorvint changed nothing"
[ -s "$board/quorvint.log" ] || fail "good run: quorvint wrote no log"
for bulletin in TOPUSERS.ANS TOPUSERS.ASC; do
  cmp -s "$board/$bulletin" "$bulletins/$bulletin" || fail "good run: $bulletin not copied"
done
(cd "$board" && "$mirelund" USERS.BBS > "$scratch/ratios.expected")
cmp -s "$scratch/ratios.expected" "$board/ratios.txt" || fail "good run: ratios.txt is not the listing"
leftovers=$(find "$board" "$bulletins" -name '*.new')
[ -z "$leftovers" ] || fail "good run: temporary files left behind: $leftovers"
show_output

# quorvint stops (line 1 of the configuration names a users file that is not there): the
# board stays as it was and nothing is copied onward.
new_board "$scratch/missing/USERS.BBS"
run_nightly
expect_status "quorvint stops" 1
[ "$(head -n 1 <<< "$out")" = "quorvint stopped; the board is unchanged:" ] ||
  fail "quorvint stops: no heading"
expect_output "quorvint stops" "Unable to open USERS.BBS"
expect_readable "quorvint stops"
[ -z "$(ls -A "$bulletins")" ] || fail "quorvint stops: bulletins were copied"
[ -e "$board/ratios.txt" ] && fail "quorvint stops: a ratio listing was written"
show_output

# The copy of the users file fails: quorvint does not run at all.
new_board USERS.BBS
QV_BACKUP_DIR=$scratch/missing run_nightly
expect_status "backup fails" 1
expect_output "backup fails" "quorvint did not run and the board is unchanged"
cmp -s "$scratch/USERS.BBS.before" "$board/USERS.BBS" || fail "backup fails: quorvint ran"
[ -e "$board/quorvint.log" ] && fail "backup fails: quorvint ran"
show_output

# mirelund fails after a good update: its error text is mailed, never left in the listing.
new_board USERS.BBS
echo "yesterday's listing" > "$board/ratios.txt"
QV_BACKUP_DIR='' QV_USERS=$scratch/missing/USERS.BBS run_nightly
expect_status "mirelund fails" 3
expect_output "mirelund fails" "mirelund failed with exit status 1; ratios.txt was left as it was:"
expect_output "mirelund fails" "Unable to open user file"
expect_readable "mirelund fails"
[ "$(cat "$board/ratios.txt")" = "yesterday's listing" ] || fail "mirelund fails: ratios.txt changed"
cmp -s "$board/TOPUSERS.ANS" "$bulletins/TOPUSERS.ANS" || fail "mirelund fails: bulletins not copied"
show_output

# The bulletins cannot be copied (their directory is gone) after a good update: the update
# stands, the ratio listing is still written, and the sysop hears of it.
new_board USERS.BBS
QV_BULLETIN_DIR=$scratch/missing run_nightly
expect_status "bulletin copy fails" 3
[ "$(head -n 1 <<< "$out")" = \
  "quorvint finished, but the bulletins could not all be copied to $scratch/missing:" ] ||
  fail "bulletin copy fails: no heading"
expect_readable "bulletin copy fails"
cmp -s "$scratch/USERS.BBS.before" "$board/USERS.BBS" && fail "bulletin copy fails: quorvint changed nothing"
(cd "$board" && "$mirelund" USERS.BBS > "$scratch/ratios.expected")
cmp -s "$scratch/ratios.expected" "$board/ratios.txt" ||
  fail "bulletin copy fails: ratios.txt is not the listing"
show_output

# The outcomes of quorvint that a healthy scratch board does not produce, from a stand-in:
# its status, what it prints on standard error, the status and heading expected of nightly.sh,
# and whether the bulletins are copied.
while IFS='|' read -r name action errors expected heading copied; do
  printf '#!/bin/sh\necho " %s Quorvint finished"\n%s\n%s\n' "$(printf '\342\226\240')" \
    "${errors:+echo \"$errors\" >&2}" "$action" > "$stub"
  chmod +x "$stub"
  new_board USERS.BBS
  echo bulletin | tee "$board/TOPUSERS.ANS" > "$board/TOPUSERS.ASC"
  QV_QUORVINT=$stub run_nightly
  expect_status "$name" "$expected"
  [ "$(head -n 1 <<< "$out")" = "$heading" ] || fail "$name: heading \"$(head -n 1 <<< "$out")\""
  [ -z "$errors" ] || expect_output "$name" "$errors"
  if [ "$copied" = yes ]; then
    [ -e "$bulletins/TOPUSERS.ANS" ] || fail "$name: bulletins not copied"
  else
    [ -z "$(ls -A "$bulletins")" ] || fail "$name: bulletins were copied"
  fi
  show_output
done << 'EOF'
warnings|exit 0|quorvint: warning: 2 records skipped|0|quorvint finished with warnings:|yes
not finished|exit 2|quorvint: TOPUSERS.ANS: No space left on device|2|quorvint made its changes to the users file but could not finish the run;|no
killed|kill -TERM $$||143|quorvint was killed by signal 15 before it finished;|no
EOF

# The unit files, with ExecStart pointing at this nightly.sh, since the one they name is on a
# board that does not exist here.
if command -v systemd-analyze > /dev/null; then
  mkdir "$scratch/units"
  sed "s|^ExecStart=.*|ExecStart=$examples/nightly.sh|" "$examples/quorvint-nightly.service" \
    > "$scratch/units/quorvint-nightly.service"
  cp "$examples/quorvint-nightly.timer" "$scratch/units/"
  out=$(systemd-analyze verify --man=no "$scratch/units/quorvint-nightly.service" \
          "$scratch/units/quorvint-nightly.timer" 2>&1) || fail "systemd-analyze verify failed"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "systemd-analyze missing: the unit files were not verified"
fi

[ "$failed" -eq 0 ] && echo "nightly.sh: silent when all is well, readable when not"
exit "$failed"
