#!/usr/bin/env bash
# Runs the shipped nightly.sh on scratch boards with the real programs, as cron runs it: in
# cron's bare environment with the example crontab's variables, silent after a good night, a
# readable mail without the banner and a status that says what happened whenever something
# needs a look, nothing half-written on the board, and one line per night in the system log.
# Then installs the build and checks the systemd units, where systemd-analyze is installed.
# Usage: nightly_test.sh <examples dir> <quorvint> <mirelund> <make_example_users> <build dir>
set -uo pipefail
examples=$1 quorvint=$2 mirelund=$3 make_users=$4 build=$5

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvint-nightly-test-XXXXXX")
listener=''
trap '[ -z "$listener" ] || kill "$listener" 2> /dev/null; rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1 case_failed=1; }

bbs=$scratch/bbs board=$scratch/bbs/quorvint backup=$scratch/bbs/backup
today=$(date +%Y-%m-%d) weekday=$(LC_ALL=C date +%a)
mkdir -p "$scratch/home"

# The variables of the example crontab, as cron gives them to the job (quotes taken off).
cron_variables=()
while IFS= read -r line; do
  [[ $line =~ ^([A-Za-z_][A-Za-z0-9_]*)[[:blank:]]*=[[:blank:]]*(.*)$ ]] || continue
  name=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
  [[ $value =~ ^\"(.*)\"$ || $value =~ ^\'(.*)\'$ ]] && value=${BASH_REMATCH[1]}
  cron_variables+=("$name=$value")
done < "$examples/quorvint.crontab"
[[ " ${cron_variables[*]} " == *" CONTENT_TYPE=text/plain; charset=utf-8 "* ]] ||
  fail "quorvint.crontab: the mail's charset is not set: ${cron_variables[*]}"

# The system log: the real logger, sent to a socket of the test's own that a listener reads.
# Where logger or python3 is missing, a stand-in writes the line as logger would send it, from
# the arguments that nightly.sh gives (-t <tag> -p <priority> -- <text>).
syslog=$scratch/syslog logger_stub=$scratch/logger
if command -v logger > /dev/null && command -v python3 > /dev/null; then
  python3 - "$scratch/log.socket" "$syslog" << 'EOF' &
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
server.bind(sys.argv[1])
with open(sys.argv[2], "ab", buffering=0) as log:
    while True:
        log.write(server.recv(65536).rstrip(b"\n") + b"\n")
EOF
  listener=$!
  for _ in $(seq 50); do [ -S "$scratch/log.socket" ] && break; sleep 0.1; done
  printf '#!/bin/sh\nexec logger --socket-errors=on -u "%s" "$@"\n' "$scratch/log.socket" \
    > "$logger_stub"
else
  echo "logger or python3 missing: the system log line is checked from a stand-in"
  cat > "$logger_stub" << EOF
#!/bin/sh
case \$4 in user.notice) priority=13 ;; user.warning) priority=12 ;; *) priority=11 ;; esac
printf '<%s>%s: %s\n' "\$priority" "\$2" "\$6" >> "$syslog"
EOF
fi
chmod +x "$logger_stub"

# A fresh board below $bbs: the example users file at $1 (relative to quorvint's directory),
# and the example configuration with its first line (the users file), its TOP line and its
# default level set to $2, $3 and $4. nightly.sh is copied beside it, as a sysop copies it.
# $scratch/bulletins is an empty directory to copy the bulletins to.
new_board() {
  rm -rf "$bbs" "$scratch/bulletins"
  mkdir -p "$board" "$scratch/bulletins"
  users_file=$1
  [[ $users_file == /* ]] || users_file=$board/$users_file
  mkdir -p "$(dirname "$users_file")"
  "$make_users" "$users_file" || exit 1
  awk -v users="$2" -v top="$3" -v level="$4" '
    $0 == "" || /^;/ { print; next }
    { n++ }
    n == 1 { print users; next }
    n == 4 { print top; next }
    n == 5 { print level; next }
    { print }' "$examples/QUORVINT.CFG" > "$board/QUORVINT.CFG"
  cp -p "$users_file" "$scratch/USERS.BBS.before"
  cp "$examples/nightly.sh" "$board/nightly.sh"
  : > "$syslog"
}

# Sets one of the settings at the top of the board's copy of nightly.sh, as the sysop edits it.
set_in_script() {
  sed -i "s|^: \"\${$1=.*}\"$|: \"\${$1=$2}\"|" "$board/nightly.sh"
  grep -qxF ": \"\${$1=$2}\"" "$board/nightly.sh" || fail "nightly.sh has no setting $1"
}

# Runs the board's nightly.sh as cron does: the bare environment of cron with the crontab's
# variables and the settings given as arguments (NAME=value; any other argument goes to
# nightly.sh), and nothing on standard input (so that nothing it runs can eat the table a loop
# below reads there). The tests run as root in CI, so root is allowed unless a case says
# otherwise. Keeps everything it prints in $out, standard error in $err too, and its exit
# status in $status.
run_nightly() {
  local settings=() arguments=() argument
  for argument in "$@"; do
    if [[ $argument =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
      settings+=("$argument")
    else
      arguments+=("$argument")
    fi
  done
  status=0 case_failed=0
  out=$(${as_user:+"${as_user[@]}"} env -i HOME="$scratch/home" LOGNAME=bbs USER=bbs \
          PATH=/usr/bin:/bin SHELL=/bin/sh "${cron_variables[@]}" QV_DIR="$board" \
          QV_BACKUP_DIR="$backup" QV_QUORVINT="$quorvint" QV_MIRELUND="$mirelund" \
          QV_LOGGER="$logger_stub" QV_ALLOW_ROOT=yes "${settings[@]}" \
          "$board/nightly.sh" "${arguments[@]}" 2> >(tee "$scratch/stderr") < /dev/null) ||
    status=$?
  err=$(cat "$scratch/stderr")
}

# A message mailed to the sysop: UTF-8 throughout, with no raw code page 437 bullet or rule,
# and without the banner that opens the screen.
expect_mail() {
  printf '%s' "$out" | iconv -f UTF-8 -t UTF-8 > /dev/null 2>&1 || fail "$1: output is not UTF-8"
  if printf '%s' "$out" | LC_ALL=C grep -q "[$(printf '\376\304')]"; then
    fail "$1: output holds raw code page 437 bytes"
  fi
  if grep -qE '^Quorvint [0-9.]+ |^─+$|power-tool' <<< "$out"; then
    fail "$1: the banner was mailed"
  fi
}

expect_status() { [ "$status" -eq "$2" ] || fail "$1: exit status $status, expected $2"; }
expect_output() { grep -qF -- "$2" <<< "$out" || fail "$1: output lacks \"$2\""; }
expect_heading() {
  [ "$(head -n 1 <<< "$out")" = "$2" ] || fail "$1: heading \"$(head -n 1 <<< "$out")\""
}
expect_silent() {
  expect_status "$1" 0
  [ -z "$out" ] || fail "$1: nightly.sh printed something"
}
expect_unchanged() {
  cmp -s "$scratch/USERS.BBS.before" "$users_file" || fail "$1: the users file changed"
  [ -e "$board/quorvint.log" ] && fail "$1: a log was written"
}
expect_updated() {
  cmp -s "$scratch/USERS.BBS.before" "$users_file" && fail "$1: quorvint changed nothing"
  cmp -s "$scratch/USERS.BBS.before" "$backup/${users_file##*/}.$weekday" ||
    fail "$1: no copy of the users file as it was before the run"
  (cd "$board" && "$mirelund" "$users_file" > "$scratch/ratios.expected")
  cmp -s "$scratch/ratios.expected" "$board/ratios.txt" || fail "$1: ratios.txt is not the listing"
  cmp -s "$board/quorvint.log" "$board/logs/quorvint.log.$today" ||
    fail "$1: no dated copy of the log"
  leftovers=$(find "$bbs" -name '*.new')
  [ -z "$leftovers" ] || fail "$1: temporary files left behind: $leftovers"
}
# The night's line in the system log, which may reach the listener a moment after the night.
expect_syslog() {
  for _ in $(seq 50); do grep -qF -- "$2" "$syslog" && return; sleep 0.1; done
  fail "$1: the system log lacks \"$2\": $(cat "$syslog")"
}
show_output() {
  [ "$case_failed" -eq 0 ] || printf -- '--- output of nightly.sh:\n%s\n---\n' "$out"
}

# Every file and directory of the board, the backups and the bulletins' copies: its path,
# mode, size and time, and each file's checksum.
board_tree() {
  (cd "$scratch" && find bbs bulletins -printf '%p %m %s %T@\n' | LC_ALL=C sort &&
    find bbs bulletins -type f -exec sha256sum -- {} + | LC_ALL=C sort)
}
expect_tree() {
  local now
  now=$(board_tree)
  [ "$now" = "$before" ] ||
    fail "$1: the board's files changed: $(diff <(echo "$before") <(echo "$now") | grep '^[<>]')"
}

# Stand-ins that only note that they ran, in $scratch/ran, for the board's user too.
mkdir -p "$scratch/stand-in" "$scratch/ran"
chmod 1777 "$scratch/ran"
for program in quorvint logger; do
  printf '#!/bin/sh\necho "$*" >> "%s"\n' "$scratch/ran/$program" > "$scratch/stand-in/$program"
  chmod +x "$scratch/stand-in/$program"
done
expect_not_run() {
  [ -e "$scratch/ran/$2" ] && fail "$1: $2 ran: $(cat "$scratch/ran/$2")"
  rm -f "$scratch/ran/$2"
}

# The script as the shell language, which /bin/sh may be dash or another: no bashisms.
if command -v shellcheck > /dev/null; then
  shellcheck -s sh -S warning "$examples/nightly.sh" || fail "shellcheck finds fault in nightly.sh"
else
  echo "shellcheck missing: nightly.sh was not checked for bashisms"
fi

example_top='TOP TOPUSERS.ANS TOPUSERS.ASC'

# A good night: not a byte printed, everything in place, the log's dated copies kept for
# QV_LOG_DAYS days, the bulletins copied on, the report kept, and the night's line in the log.
new_board USERS.BBS USERS.BBS "$example_top" 20
mkdir "$board/logs"
day() { date -d "$today - $1 days" +%Y-%m-%d; }
touch "$board/logs/quorvint.log.$(day 13)" "$board/logs/quorvint.log.$(day 14)" \
      "$board/logs/quorvint.log.2001-01-01" "$board/logs/quorvint.log.keep"
run_nightly QV_BULLETIN_DIR="$scratch/bulletins" QV_LOG_DAYS=14 QV_REPORT=report.json
expect_silent "good night"
expect_updated "good night"
for bulletin in TOPUSERS.ANS TOPUSERS.ASC; do
  cmp -s "$board/$bulletin" "$scratch/bulletins/$bulletin" ||
    fail "good night: $bulletin not copied"
done
kept=$(cd "$board/logs" && echo *)
[ "$kept" = "quorvint.log.$(day 13) quorvint.log.$today quorvint.log.keep" ] ||
  fail "good night: the log's copies kept are $kept"
counts=$(python3 - "$board/report.json" << 'EOF'
import json, sys
report = json.load(open(sys.argv[1]))
print(f"users {report['counts']['records_seen']}, changed {report['records_changed']}, "
      f"winners {len(report['winners'])}")
EOF
) || fail "good night: no report"
expect_syslog "good night" "quorvint-nightly: $board: $counts, warnings 0, status 0 (done)"
grep -q '^<13>' "$syslog" || fail "good night: the night's line is not user.notice"
show_output

# A board under a DOS emulator: QUORVINT.CFG names its files as DOS does, the drive's
# directory is set in nightly.sh, and the names are stored in another case. The bulletins are
# the board's own, so QV_BULLETIN_DIR, naming their directory, copies nothing.
new_board "$bbs/drive-c/ra/users.bbs" 'C:\RA\USERS.BBS' \
  'TOP C:\RA\TXT\TOPUSERS.ANS C:\RA\TXT\TOPUSERS.ASC' 20
mkdir "$bbs/drive-c/ra/txt"
set_in_script QUORVINT_DRIVE_C "$bbs/drive-c"
before=$(board_tree)
run_nightly --dry-run QV_BULLETIN_DIR="$bbs/drive-c/ra/txt/."
expect_status "DOS paths, dry run" 0
expect_tree "DOS paths, dry run"
show_output
run_nightly QV_BULLETIN_DIR="$bbs/drive-c/ra/txt/."
expect_silent "DOS paths"
expect_updated "DOS paths"
[ -s "$bbs/drive-c/ra/txt/TOPUSERS.ANS" ] && [ -s "$bbs/drive-c/ra/txt/TOPUSERS.ASC" ] ||
  fail "DOS paths: the bulletins are not in the board's directory"
[ -e "$board/TOPUSERS.ANS" ] && fail "DOS paths: a bulletin was written in quorvint's directory"
expect_syslog "DOS paths" "status 0 (done)"
show_output

# The same board without the drive's directory: the check stops the night before anything is
# copied or created, and says which variable to set.
set_in_script QUORVINT_DRIVE_C ''
rm -rf "$backup" "$board/logs" "$board"/quorvint.log* "$board/QUORVINT.BBS" "$board/QUORVINT.LST"
cp -p "$users_file" "$scratch/USERS.BBS.before"
run_nightly
expect_status "no drive" 1
expect_heading "no drive" \
  "quorvint --check found a fault; quorvint did not run and the board is unchanged:"
expect_output "no drive" "set QUORVINT_DRIVE_C"
expect_mail "no drive"
expect_unchanged "no drive"
[ -e "$backup" ] || [ -e "$board/QUORVINT.BBS" ] && fail "no drive: the night made files"
expect_syslog "no drive" "users -, changed -, winners -, warnings 0, status 1 (board unchanged)"
show_output

# Bulletins that the TOP line puts in the board's own directory, by their Linux paths.
new_board USERS.BBS USERS.BBS "TOP $bbs/txt/TOPUSERS.ANS $bbs/txt/TOPUSERS.ASC" 20
mkdir "$bbs/txt"
run_nightly
expect_silent "bulletins in the board"
expect_updated "bulletins in the board"
[ -s "$bbs/txt/TOPUSERS.ANS" ] && [ -s "$bbs/txt/TOPUSERS.ASC" ] ||
  fail "bulletins in the board: not written there"
show_output

# A complete run that warns (a default level off the ladder): exit 4 and a mail with the
# warning and the screen, without the banner.
new_board USERS.BBS USERS.BBS "$example_top" 25
run_nightly
expect_status "warning" 4
expect_heading "warning" "quorvint finished with warnings:"
expect_output "warning" \
  "quorvint: warning: QUORVINT.CFG line 28: \"25\" was taken as the default level"
expect_output "warning" " ■ Quorvint finished"
expect_mail "warning"
expect_updated "warning"
warnings=$(grep -c '^quorvint: warning: ' <<< "$out")
expect_syslog "warning" "warnings $warnings, status 4 (done, with warnings)"
grep -q '^<12>' "$syslog" || fail "warning: the night's line is not user.warning"
show_output

# quorvint stops: with --strict, a decimal comma in the ratio limits. The board stays as it
# was, nothing is copied onward and no log is kept.
new_board USERS.BBS USERS.BBS "$example_top" 20
sed -i 's/^0\.25 0\.5 1 2$/0,25 0.5 1 2/' "$board/QUORVINT.CFG"
run_nightly QV_BULLETIN_DIR="$scratch/bulletins"
expect_status "quorvint stops" 1
expect_heading "quorvint stops" "quorvint stopped; the board is unchanged:"
expect_output "quorvint stops" "--strict made the warning above an error; nothing was changed"
expect_mail "quorvint stops"
expect_unchanged "quorvint stops"
[ -n "$(ls -A "$scratch/bulletins")" ] && fail "quorvint stops: bulletins were copied"
[ -e "$board/ratios.txt" ] && fail "quorvint stops: a ratio listing was written"
[ -e "$board/logs" ] && fail "quorvint stops: a log was kept"
expect_syslog "quorvint stops" "warnings 1, status 1 (board unchanged)"
show_output

# quorvint first finishes a run that was interrupted (a committed journal waits: the machine
# went down just after the run, before its journal's new name QUORVINT.LST reached the disk,
# and a copy of the users file was put back in place), then stops for the decimal comma: the
# board holds that run's changes but none of the night's, and the mail and the night's line
# say so; status 1.
new_board USERS.BBS USERS.BBS "$example_top" 20
(cd "$board" && "$quorvint" > /dev/null 2>&1) || fail "interrupted run: quorvint failed"
mv "$board/QUORVINT.LST" "$board/QUORVINT.JNL"
cp -- "$scratch/USERS.BBS.before" "$users_file"
sed -i 's/^0\.25 0\.5 1 2$/0,25 0.5 1 2/' "$board/QUORVINT.CFG"
run_nightly QV_BULLETIN_DIR="$scratch/bulletins"
expect_status "interrupted run finished" 1
expect_heading "interrupted run finished" \
  "quorvint finished an interrupted run, then stopped before any change of its own;"
expect_output "interrupted run finished" \
  "the board holds that run's changes, and none of tonight's:"
expect_output "interrupted run finished" \
  " was finished, and this run stopped before any change of its own"
expect_mail "interrupted run finished"
cmp -s "$scratch/USERS.BBS.before" "$users_file" &&
  fail "interrupted run finished: the users file does not hold that run's changes"
[ -e "$board/QUORVINT.JNL" ] && fail "interrupted run finished: its journal is still there"
[ -n "$(ls -A "$scratch/bulletins")" ] && fail "interrupted run finished: bulletins were copied"
# The night's run changed no record: the interrupted run's count is not the night's.
expect_syslog "interrupted run finished" \
  "changed -, winners 0, warnings 1, status 1 (interrupted run finished, tonight's run stopped)"
show_output

# A setting that cannot be used, and a copy of the users file that fails (a leftover
# directory where the copy is first written): quorvint does not run at all.
new_board USERS.BBS USERS.BBS "$example_top" 20
run_nightly QV_LOG_DAYS="two weeks"
expect_status "days of logs" 1
expect_output "days of logs" 'QV_LOG_DAYS is "two weeks", not a number of days'
expect_unchanged "days of logs"
show_output
mkdir -p "$backup/USERS.BBS.$weekday.new/in-the-way"
run_nightly
expect_status "backup fails" 1
expect_heading "backup fails" \
  "nightly.sh: the users file could not be copied to $backup/USERS.BBS.$weekday;"
expect_output "backup fails" "quorvint did not run and the board is unchanged:"
expect_unchanged "backup fails"
show_output

# The copies after a good update fail, the bulletins' directory gone during the run: the
# update stands and the sysop hears of it.
new_board USERS.BBS USERS.BBS "$example_top" 20
printf '#!/bin/sh\necho "ERROR - Unable to read user file: Input/output error"\n%s\nexit 1\n' \
  'echo "mirelund: cannot read $1: Input/output error" >&2' > "$scratch/mirelund"
printf '#!/bin/sh\n"%s" "$@"\nstatus=$?\n[ "$1" = --check ] || rm -r "%s"\nexit $status\n' \
  "$quorvint" "$scratch/bulletins" > "$scratch/quorvint"
chmod +x "$scratch/mirelund" "$scratch/quorvint"
echo "yesterday's listing" > "$board/ratios.txt"
run_nightly QV_MIRELUND="$scratch/mirelund" QV_QUORVINT="$scratch/quorvint" \
  QV_BULLETIN_DIR="$scratch/bulletins"
expect_status "copies fail" 3
expect_heading "copies fail" \
  "quorvint finished, but the bulletins could not all be copied to $scratch/bulletins:"
expect_output "copies fail" "mirelund failed with exit status 1; ratios.txt was left as it was:"
expect_output "copies fail" "mirelund: cannot read $users_file: Input/output error"
expect_mail "copies fail"
[ "$(cat "$board/ratios.txt")" = "yesterday's listing" ] || fail "copies fail: ratios.txt changed"
cmp -s "$scratch/USERS.BBS.before" "$users_file" && fail "copies fail: quorvint changed nothing"
expect_syslog "copies fail" "status 3 (done, but not everything was copied or written)"
show_output

# --help, --dry-run and a bad command line touch nothing, on a board where the night would
# write everything: a week-old copy of the users file to replace, a backup directory's parent to
# make it in, a log to keep, a report, a ratio listing and the bulletins to copy. No line goes
# to the system log either. A bad command line says so on standard error alone.
new_board USERS.BBS USERS.BBS "$example_top" 20
mkdir "$backup" "$board/logs"
echo "last week's board" > "$backup/USERS.BBS.$weekday"
touch -d '7 days ago' "$backup/USERS.BBS.$weekday"
echo "last week's log" > "$board/logs/quorvint.log.$(day 7)"
before=$(board_tree)
untouched=(QV_LOGGER="$scratch/stand-in/logger" QV_REPORT=report.json
           QV_BULLETIN_DIR="$scratch/bulletins" QUORVINT_DRIVE_D="$scratch/d")
while IFS='|' read -r name arguments expected text; do
  # shellcheck disable=SC2086 # the arguments are words
  run_nightly "${untouched[@]}" $arguments
  expect_status "$name" "$expected"
  expect_output "$name" "$text"
  if [ "$expected" -eq 2 ]; then
    [ "$out" = "$err" ] || fail "$name: nightly.sh printed on standard output"
  fi
  expect_mail "$name"
  expect_tree "$name"
  expect_not_run "$name" logger
  show_output
done << EOF
help|--help|0|Usage: nightly.sh [--dry-run | --help]
dry run|--dry-run|0| ■ Dry run: nothing was written
bad argument|--bogus|2|nightly.sh: unknown argument "--bogus"
two arguments|--dry-run --help|2|Usage: nightly.sh [--dry-run | --help]
EOF

# --help names every setting at the script's top with its value, and each further drive set.
run_nightly "${untouched[@]}" --help
for setting in $(sed -n 's/^: "\${\([A-Z_]*\).*/\1/p' "$examples/nightly.sh") QUORVINT_DRIVE_D; do
  grep -q "^  $setting=" <<< "$out" || fail "help: the setting $setting is not shown"
done
for shown in QV_DIR="$board" QV_BACKUP_DIR="$backup" QV_REPORT=report.json QV_LOG_DAYS=14 \
             QV_LOG_DIR=logs QUORVINT_DRIVE_C= QUORVINT_DRIVE_D="$scratch/d" QV_ALLOW_ROOT=yes; do
  grep -qxF "  $shown" <<< "$out" || fail "help: \"$shown\" is not shown"
done
show_output

# A dry run's outcomes: the night's exit status, what the run would do, nothing written. A
# decimal comma stops it as --strict stops the night.
while IFS='|' read -r name level edit expected heading text; do
  new_board USERS.BBS USERS.BBS "$example_top" "$level"
  [ -z "$edit" ] || sed -i "$edit" "$board/QUORVINT.CFG"
  before=$(board_tree)
  run_nightly --dry-run QV_LOGGER="$scratch/stand-in/logger" QV_BULLETIN_DIR="$scratch/bulletins"
  expect_status "$name" "$expected"
  expect_heading "$name" "$heading"
  expect_output "$name" "$text"
  expect_mail "$name"
  expect_tree "$name"
  expect_not_run "$name" logger
  show_output
done << 'EOF'
dry run warns|25||4|quorvint --dry-run: the night's run would finish with warnings; nothing was written:|quorvint: warning: QUORVINT.CFG line 28: "25" was taken as the default level
dry run stops|20|s/^0\.25 0\.5 1 2$/0,25 0.5 1 2/|1|quorvint --dry-run: the night's run would stop with the board unchanged:|--strict made the warning above an error; nothing was changed
EOF

# Root is refused, the night and a dry run alike, unless QV_ALLOW_ROOT=yes: quorvint does not
# run and nothing is made. Where the tests do not run as root, an id that says root stands in.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  mkdir "$scratch/as-root"
  printf '#!/bin/sh\necho 0\n' > "$scratch/as-root/id"
  chmod +x "$scratch/as-root/id"
  as_root=(PATH="$scratch/as-root:/usr/bin:/bin")
fi
new_board USERS.BBS USERS.BBS "$example_top" 20
before=$(board_tree)
for arguments in '' --dry-run; do
  run_nightly QV_ALLOW_ROOT=no "${as_root[@]}" QV_QUORVINT="$scratch/stand-in/quorvint" \
    $arguments
  expect_status "root $arguments" 1
  expect_heading "root $arguments" \
    "nightly.sh: started as root; quorvint did not run and the board is unchanged."
  expect_output "root $arguments" "QV_ALLOW_ROOT=yes lets root run it."
  expect_not_run "root $arguments" quorvint
  expect_tree "root $arguments"
  show_output
done

# Two runs on one day: the second keeps the copy of the users file that the first made, the
# board as the day found it, where a week-old copy of the weekday was replaced. The copies
# have the users file's mode (0660, which umask 022 would make 0644 and 027 0640).
new_board USERS.BBS USERS.BBS "$example_top" 20
chmod 0660 "$users_file"
mkdir "$backup"
echo "last week's board" > "$backup/USERS.BBS.$weekday"
touch -d '7 days ago' "$backup/USERS.BBS.$weekday"
for run in "first run" "second run"; do
  run_nightly
  expect_silent "$run"
  expect_updated "$run"
  mode=$(stat -c %a "$backup/USERS.BBS.$weekday")
  [ "$mode" = 660 ] || fail "$run: the copy of the users file has mode $mode, not 660"
  show_output
done

# A directory of the settings that the night could not write in stops it before quorvint
# runs, a dry run too, with nothing made or changed: not even the backup directory, which the
# night would make.
while IFS='|' read -r name settings message; do
  new_board USERS.BBS USERS.BBS "$example_top" 20
  before=$(board_tree)
  # shellcheck disable=SC2086 # the settings are words
  run_nightly QV_QUORVINT="$scratch/stand-in/quorvint" $settings
  expect_status "$name" 1
  expect_heading "$name" "nightly.sh: the night could not write where its settings say;"
  expect_output "$name" "quorvint did not run and the board is unchanged:"
  expect_output "$name" "$message"
  expect_not_run "$name" quorvint
  expect_tree "$name"
  show_output
done << EOF
backup's parent missing|QV_BACKUP_DIR=$scratch/missing/backup|  QV_BACKUP_DIR: $scratch/missing/backup does not exist, nor does $scratch/missing to make it in
log directory a file|QV_LOG_DIR=QUORVINT.CFG|  QV_LOG_DIR: QUORVINT.CFG is not a directory
bulletins' directory missing|QV_BULLETIN_DIR=$scratch/missing|  QV_BULLETIN_DIR: $scratch/missing does not exist
report's directory missing|QV_REPORT=$scratch/missing/report.json|  the directory of QV_REPORT: $scratch/missing does not exist
listing's directory a file|QV_RATIOS=QUORVINT.CFG/ratios.txt|  the directory of QV_RATIOS: QUORVINT.CFG is not a directory
dry run|--dry-run QV_BULLETIN_DIR=$scratch/missing|  QV_BULLETIN_DIR: $scratch/missing does not exist
EOF

# Directories there but not writable for the board's user, who is nobody where the tests run
# as root (for whom every directory is writable): each named, and quorvint does not run.
new_board USERS.BBS USERS.BBS "$example_top" 20
mkdir "$backup" "$board/locked"
chmod 0555 "$backup" "$board/locked"
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  chmod 0755 "$scratch"
  chown -R nobody "$bbs"
fi
if [ "$(id -u)" -ne 0 ] ||
  { [ ${#as_user[@]} -gt 0 ] && "${as_user[@]}" test -x "$board/nightly.sh"; }; then
  before=$(board_tree)
  run_nightly QV_QUORVINT="$scratch/stand-in/quorvint" QV_LOGGER= QV_RATIOS= \
    QV_LOG_DIR=locked/logs
  expect_status "not writable" 1
  expect_output "not writable" "  QV_BACKUP_DIR: $backup is not writable"
  expect_output "not writable" \
    "  QV_LOG_DIR: locked/logs does not exist, and locked is not writable to make it in"
  expect_not_run "not writable" quorvint
  expect_tree "not writable"
  show_output
else
  echo "no setpriv, or nobody cannot reach $scratch: unwritable directories were not tried"
fi
as_user=()

# The outcomes of quorvint that a healthy scratch board does not produce, from a stand-in that
# leaves the check to the real program: its status, what it prints on standard error, the
# status and the beginning of the heading expected of nightly.sh.
while IFS='|' read -r name action errors expected heading; do
  printf '#!/bin/sh\n[ "$1" != --check ] || exec "%s" "$@"\n' "$quorvint" > "$scratch/quorvint"
  printf 'printf "\\nQuorvint 2.31 x\\n-\\nThe\\nbanner\\npower-tool\\n\\n"\n' \
    >> "$scratch/quorvint"
  printf 'echo " %s Quorvint finished"\n%s\n%s\n' "$(printf '\342\226\240')" \
    "${errors:+echo \"$errors\" >&2}" "$action" >> "$scratch/quorvint"
  chmod +x "$scratch/quorvint"
  new_board USERS.BBS USERS.BBS "$example_top" 20
  run_nightly QV_QUORVINT="$scratch/quorvint" QV_BULLETIN_DIR="$scratch/bulletins"
  expect_status "$name" "$expected"
  [[ $(head -n 1 <<< "$out") == "$heading"* ]] || fail "$name: heading \"$(head -n 1 <<< "$out")\""
  [ -z "$errors" ] || expect_output "$name" "$errors"
  expect_mail "$name"
  [ -n "$(ls -A "$scratch/bulletins")" ] && fail "$name: bulletins were copied"
  show_output
done << 'EOF'
not finished|exit 2|quorvint: TOPUSERS.ANS: No space left on device|2|quorvint made its changes
killed|kill -TERM $$||143|quorvint was killed by signal 15 before it finished;
EOF

# The units as installed, and the ones to copy with ExecStart pointing at this nightly.sh,
# since the one they name is on a board that does not exist here: clean for systemd, and
# rated 4.0 or better (an exposure of at most 40 out of 100) by its security check.
if command -v systemd-analyze > /dev/null; then
  prefix=$scratch/prefix units=$scratch/units
  cmake --install "$build" --prefix "$prefix" > "$scratch/install.out" ||
    fail "cmake --install failed"
  installed=$prefix/lib/systemd/system
  grep -qxF "ExecStart=$prefix/libexec/quorvint/nightly.sh" \
    "$installed/quorvint-nightly@.service" ||
    fail "the installed template does not run the installed nightly.sh"
  mkdir "$units"
  sed "s|^ExecStart=.*|ExecStart=$examples/nightly.sh|" "$examples/quorvint-nightly.service" \
    > "$units/quorvint-nightly.service"
  cp "$examples/quorvint-nightly.timer" "$units/"
  instance=$(systemd-escape --path "$bbs")
  for unit in "$units/quorvint-nightly.service" "$units/quorvint-nightly.timer" \
              "$installed/quorvint-nightly@$instance.service" \
              "$installed/quorvint-nightly@$instance.timer"; do
    out=$(systemd-analyze verify --man=no "$unit" 2>&1) ||
      fail "systemd-analyze verify $unit failed"
    [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
    [[ $unit == *.service ]] || continue
    out=$(systemd-analyze security --offline=yes --threshold=40 "$unit" 2>&1) ||
      fail "systemd-analyze security rates $unit worse than 4.0: $(tail -n 1 <<< "$out")"
    exposure=$(sed -n 's/^.* Overall exposure level for .*: \([0-9.]*\) .*$/\1/p' <<< "$out")
    awk -v level="$exposure" 'BEGIN { exit !(level != "" && level <= 4.0) }' ||
      fail "systemd-analyze security: $unit rated \"$exposure\", not 4.0 or better"
  done
else
  echo "systemd-analyze missing: the unit files were not verified"
fi

[ "$failed" -eq 0 ] && echo "nightly.sh: silent when all is well, readable when not"
exit "$failed"
