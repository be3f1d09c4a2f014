#!/bin/sh
# Nightly level update of the board, for cron or a systemd timer: a check of QUORVINT.CFG and
# of every directory the night writes in, a copy of the users file, the quorvint run, a dated
# copy of its log, the bulletins copied on, the ratio listing, and one line in the system log.
#
#   nightly.sh            the night
#   nightly.sh --dry-run  the same checks and "quorvint --strict --dry-run" in the same
#                         directory with the same drives; writes nothing at all (no copy, no
#                         log, no report, no listing, no bulletin, no line in the system
#                         log), prints what the run would change, and exits 0, 1 or 4 as the
#                         night would
#   nightly.sh --help     its usage and the settings with their values; touches nothing
# Any other argument is a usage error (exit status 2, nothing touched). It refuses to run as
# root, whose files the board's own user could not replace, unless QV_ALLOW_ROOT=yes.
#
# The users file, the log and the bulletins are the ones QUORVINT.CFG names: "quorvint --check"
# gives their paths, DOS drives resolved, so each is written down there and nowhere else. A
# configuration that cannot be used, or a directory of the settings that is not there (and
# cannot be made) or is not writable, ends the night before quorvint runs and before anything
# is copied or changed. quorvint runs with --strict: a line that reads as other than it looks
# (a decimal comma, two blanks in the ladder) makes the run stop with the board as it was.
#
# The copy of the users file holds the board as the day found it: a second run on the same
# day keeps the copy that the day's first run made. It keeps the users file's mode, and is
# written under a temporary name first, so the weekday's name never holds half a copy.
#
# It prints nothing when everything went well, so cron mails (and the journal shows) only a
# night that needs a look; what it prints leaves out quorvint's banner. Exit status:
#   0      everything done, and nothing warned of
#   1      the night's run changed nothing: "quorvint --check" found a fault in QUORVINT.CFG
#          or in a file it names, a directory of the settings cannot be written in, the users
#          file could not be copied, it was started as root, or quorvint stopped with the board
#          as it was (with --strict, also for a line that reads as other than it looks); the
#          message is printed. When quorvint first finished a run that was interrupted before
#          (its journal QUORVINT.JNL waited), the board holds that run's changes, but none of
#          the night's: the message and the night's line say so
#   2      quorvint committed its changes to the users file but could not finish the run; its
#          journal QUORVINT.JNL stays and the next run finishes the work. Also a bad command
#          line, with the usage on standard error, when nothing at all was done
#   3      the update is done, but the bulletins could not be copied, or the ratio listing,
#          the report or the dated copy of the log could not be written
#   4      everything done, but quorvint or mirelund warned; the warnings are printed
#   other  quorvint was killed by a signal (128 + the signal's number), could not be started
#          (126, 127), or ended with a status it never gives; and 129, 130 or 143 when
#          nightly.sh itself got SIGHUP, SIGINT or SIGTERM
#
# Each night also leaves one line in the system log (the journal under systemd), tagged
# quorvint-nightly: the quorvint directory, the users, the records changed, the lottery
# winners, the warnings and the exit status, for instance
#   /srv/bbs/quorvint: users 2000, changed 563, winners 2, warnings 0, status 0 (done)
#
# Edit the settings below, or give any of them in the environment (QV_DIR=... nightly.sh).
# Relative paths are taken from QV_DIR, as in QUORVINT.CFG.

# The directory of QUORVINT.CFG; quorvint runs there.
: "${QV_DIR:=/srv/bbs/quorvint}"
# For a board under a DOS emulator whose QUORVINT.CFG names its files as DOS does
# (C:\RA\USERS.BBS): the directory that the emulator mounts as drive C:, for quorvint and
# mirelund. Empty: the configuration names no drive C:. Each further drive gets a line of its
# own here, such as : "${QUORVINT_DRIVE_D=/srv/dos/d}".
: "${QUORVINT_DRIVE_C=}"
# A copy of the users file is made here before each run, one per weekday (USERS.BBS.Mon, ...),
# so a week of copies is kept; a copy made earlier the same day is kept as it is. A missing
# directory is created, its parent is not. Empty: no copy.
: "${QV_BACKUP_DIR=/srv/bbs/backup}"
# A directory that the bulletins of the TOP line are copied to after a complete run, for a
# board that reads them from elsewhere than QUORVINT.CFG has them written. Empty: no copying,
# as when the TOP line names the board's own bulletins (TOP C:\RA\TXT\TOPUSERS.ANS ...).
: "${QV_BULLETIN_DIR=}"
# A dated copy of the log of each complete run is kept here (quorvint.log.2026-12-24), for
# QV_LOG_DAYS days counting today; older copies are removed. A missing directory is created,
# its parent is not. Empty QV_LOG_DIR: no copies; QV_LOG_DAYS 0: none removed.
: "${QV_LOG_DIR=logs}"
: "${QV_LOG_DAYS=14}"
# quorvint's report of the night's run, as one line of JSON (quorvint --report), for a monitor
# or a web page; it is replaced every night. Empty: none.
: "${QV_REPORT=}"
# The ratio listing written by mirelund; empty: none. QV_RATIOS_SCREEN is its form: cp437, as
# the board's other text files, or utf8 for a listing read on a Linux terminal.
: "${QV_RATIOS=ratios.txt}"
: "${QV_RATIOS_SCREEN:=cp437}"
# The program that writes the night's line to the system log, when it is installed; empty:
# no line.
: "${QV_LOGGER=logger}"
# The two programs: found on PATH, or give their paths.
: "${QV_QUORVINT:=quorvint}"
: "${QV_MIRELUND:=mirelund}"
# yes: run as root too. Otherwise the night refuses root, as files that root creates on the
# board are ones the board's own user cannot replace the next night.
: "${QV_ALLOW_ROOT=no}"

set -u
# cron starts jobs with PATH=/usr/bin:/bin, and `cmake --install` puts the programs in
# /usr/local/bin.
PATH=$PATH:/usr/local/bin
export PATH
# Every drive set here or in the environment goes to both programs.
for drive in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
  eval "[ -z \"\${QUORVINT_DRIVE_$drive-}\" ] || export QUORVINT_DRIVE_$drive"
done

say() { printf '%s\n' "$*"; }

# Prints the files, each ending in a line end even when the program's text had none.
show() {
  for file in "$@"; do
    cat "$file"
    [ -z "$(tail -c 1 "$file")" ] || echo
  done
}

# quorvint's screen without the banner that opens it, which tells the sysop nothing: an empty
# line, the title, a rule, a paragraph and the empty line after it.
without_banner() {
  if [ -z "$(sed -n 1p "$1")" ] && sed -n 2p "$1" | grep -q '^Quorvint '; then
    sed '1,/^$/d' "$1"
  else
    cat "$1"
  fi
}

show_run() {
  without_banner "$work/screen" > "$work/screen.shown"
  show "$work/screen.shown" "$work/errors"
}

# The board reads its text files in code page 437; a mail is read in UTF-8.
readable() {
  case $QV_RATIOS_SCREEN in
    [Uu][Tt][Ff]8) cat ;;
    *) iconv -f CP437 -t UTF-8 ;;
  esac
}

# Copies $1 over $2 through a temporary name beside it, so that the board, reading $2 at any
# moment, finds the old file or the new one, never half of either.
put_in_place() {
  cp -- "$1" "$2.new" && mv -f -- "$2.new" "$2" && return 0
  rm -f -- "$2.new"
  return 1
}

# A directory of the settings, made when it is missing; a missing parent is more likely a
# disk that is not mounted, or a typing error, than a place to make.
directory_there() { [ -d "$1" ] || mkdir -- "$1"; }

# Says why the night could not write in the directory $2 of the setting $1, if it could not:
# it is there and writable, or, with $3 "made", it is missing but can be made in its parent.
# The access checks are the system's own, so a read-only mount counts as not writable too.
unwritable_directory() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    if [ ! -d "$2" ]; then
      say "  $1: $2 is not a directory"
    elif [ ! -w "$2" ] || [ ! -x "$2" ]; then
      say "  $1: $2 is not writable"
    fi
    return 0
  fi
  if [ "${3-}" != made ]; then
    say "  $1: $2 does not exist"
    return 0
  fi
  parent=$(dirname -- "$2")
  if [ ! -d "$parent" ]; then
    say "  $1: $2 does not exist, nor does $parent to make it in"
  elif [ ! -w "$parent" ] || [ ! -x "$parent" ]; then
    say "  $1: $2 does not exist, and $parent is not writable to make it in"
  fi
}

# Every directory that the night writes in, but quorvint's own, which quorvint checks itself.
unwritable_directories() {
  [ -z "$QV_BACKUP_DIR" ] || unwritable_directory QV_BACKUP_DIR "$QV_BACKUP_DIR" made
  [ -z "$QV_LOG_DIR" ] || unwritable_directory QV_LOG_DIR "$QV_LOG_DIR" made
  [ -z "$QV_BULLETIN_DIR" ] || unwritable_directory QV_BULLETIN_DIR "$QV_BULLETIN_DIR"
  [ -z "$QV_REPORT" ] ||
    unwritable_directory "the directory of QV_REPORT" "$(dirname -- "$QV_REPORT")"
  [ -z "$QV_RATIOS" ] ||
    unwritable_directory "the directory of QV_RATIOS" "$(dirname -- "$QV_RATIOS")"
}

# The users file as the day found it, in $copy. A copy dated today is the day's first run's,
# made before that run changed the board, so it stays; a week-old one is replaced. The copy
# keeps the users file's mode (cp -p) but takes the time it is made (touch), which dates it,
# and it reaches the disk (sync) under a temporary name before it takes the weekday's name.
back_up_users_file() {
  if [ -f "$copy" ] && [ "$(date -r "$copy" +%Y-%m-%d)" = "$today" ]; then return 0; fi
  directory_there "$QV_BACKUP_DIR" || return 1
  rm -f -- "$copy.new" && cp -p -- "$users_file" "$copy.new" && touch -- "$copy.new" &&
    { sync -- "$copy.new" 2> /dev/null || sync; } && mv -f -- "$copy.new" "$copy" && return 0
  rm -f -- "$copy.new"
  return 1
}

# The value of a "<label>: <value>" line of quorvint --check, the path as raw bytes.
checked() { LC_ALL=C sed -n "s/^$1: //p" "$work/check" | tail -n 1; }

# The days since 1970-01-01 of a date written YYYY-MM-DD (a civil calendar's day count), so
# that dated copies are kept for whole days whatever their times and the machine's clock.
day_number() {
  year=${1%%-*} month=${1#*-} day=${1##*-}
  month=${month%-*}
  month=${month#0} day=${day#0}
  if [ "$month" -le 2 ]; then year=$((year - 1)) month=$((month + 12)); fi
  era=$((year / 400))
  year_of_era=$((year - era * 400))
  day_of_year=$(((153 * (month - 3) + 2) / 5 + day - 1))
  echo $((era * 146097 + year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + \
    day_of_year - 719468))
}

# A directory's path with every symbolic link followed, or nothing when it is not there.
physical() { (cd -P -- "$1" 2> /dev/null && pwd); }

copy_bulletins() {
  copied_all=0
  for bulletin in "$graphics_bulletin" "$ascii_bulletin"; do
    [ -n "$bulletin" ] || continue
    # The TOP line already writes it there: the bulletin is where the board reads it.
    written_in=$(physical "${bulletin%/*}")
    [ -n "$written_in" ] && [ "$written_in" = "$(physical "$QV_BULLETIN_DIR")" ] && continue
    put_in_place "$bulletin" "$QV_BULLETIN_DIR/${bulletin##*/}" || copied_all=1
  done
  return "$copied_all"
}

# Today's copy of the log, and the copies that are past keeping removed.
keep_log() {
  kept=$QV_LOG_DIR/${run_log##*/}
  directory_there "$QV_LOG_DIR" && put_in_place "$run_log" "$kept.$today" || return 1
  [ "$log_days" -gt 0 ] || return 0
  oldest_kept=$(($(day_number "$today") - log_days + 1))
  for copy in "$kept".[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]; do
    [ -e "$copy" ] || continue
    [ "$(day_number "${copy##*.}")" -ge "$oldest_kept" ] || rm -f -- "$copy" || return 1
  done
}

# A number from the report, which quorvint writes as one line with its keys in a fixed order.
# No name or warning in it can hold a key with its quotes: JSON escapes every quote in a text.
# The interrupted run that the night finished first, the last key, has counts of its own.
report_number() {
  [ -s "$report" ] || return 0
  LC_ALL=C sed -n "s/,\"interrupted_run\":.*//; s/.*\"$1\":\([0-9][0-9]*\).*/\1/p" "$report"
}
# How many objects of a list of the report begin with the key $1.
report_count() {
  [ -s "$report" ] || return 0
  echo $(($(LC_ALL=C grep -o "{\"$1\":" "$report" | wc -l)))
}

# Whether quorvint, before it stopped, finished a run that had been interrupted: then the board
# holds that run's changes, though none of the night's. The report says so, or, when there is
# none, standard error.
finished_an_interrupted_run() {
  if [ -s "$report" ]; then
    LC_ALL=C grep -q '"interrupted_run":{"outcome":"finished"' "$report"
  else
    [ -n "$work" ] && [ -e "$work/errors" ] &&
      LC_ALL=C grep -q ' was finished, and this run stopped before any change of its own$' \
        "$work/errors"
  fi
}

night_line() {
  case $1 in
    0) outcome="done" ;;
    1)
      outcome="board unchanged"
      ! finished_an_interrupted_run || outcome="interrupted run finished, tonight's run stopped"
      ;;
    2) outcome="committed, the next run finishes it" ;;
    3) outcome="done, but not everything was copied or written" ;;
    4) outcome="done, with warnings" ;;
    *) outcome="ended early" ;;
  esac
  users=$(report_number records_seen)
  [ -n "$users" ] || users=${check_records%% *}
  warnings=$(report_count text)
  for said in errors check.err; do
    if [ -z "$warnings" ] && [ -n "$work" ] && [ -e "$work/$said" ]; then
      warnings=$(grep -c '^quorvint: warning: ' "$work/$said")
    fi
  done
  changed=$(report_number records_changed) winners=$(report_count record)
  printf '%s: users %s, changed %s, winners %s, warnings %s, status %s (%s)\n' "$QV_DIR" \
    "${users:--}" "${changed:--}" "${winners:--}" "${warnings:--}" "$1" "$outcome"
}

# The night's line in the system log; a machine without one loses only the line.
log_the_night() {
  case $1 in
    0) priority=notice ;;
    4) priority=warning ;;
    *) priority=err ;;
  esac
  if [ -n "$QV_LOGGER" ] && command -v "$QV_LOGGER" > /dev/null; then
    "$QV_LOGGER" -t quorvint-nightly -p "user.$priority" -- "$(night_line "$1")" \
      > /dev/null 2>&1 || :
  fi
}

# A dry run leaves no line: the system log holds the nights.
end_of_night() {
  [ "$mode" != night ] || log_the_night "$1"
  [ -z "$work" ] || rm -rf -- "$work"
}

usage() { say "Usage: nightly.sh [--dry-run | --help]"; }

# The settings as this night has them, from the script's top or the environment.
show_settings() {
  for setting in QV_DIR QUORVINT_DRIVE_C QV_BACKUP_DIR QV_BULLETIN_DIR QV_LOG_DIR QV_LOG_DAYS \
    QV_REPORT QV_RATIOS QV_RATIOS_SCREEN QV_LOGGER QV_QUORVINT QV_MIRELUND QV_ALLOW_ROOT; do
    eval "say \"  $setting=\${$setting}\""
  done
  for drive in A B D E F G H I J K L M N O P Q R S T U V W X Y Z; do
    eval "[ -z \"\${QUORVINT_DRIVE_$drive-}\" ] ||
      say \"  QUORVINT_DRIVE_$drive=\${QUORVINT_DRIVE_$drive}\""
  done
}

show_help() {
  usage
  cat << 'EOF'

The board's nightly level update: checks QUORVINT.CFG and the directories the night writes
in, copies the users file (a copy made earlier the same day is kept), runs quorvint --strict,
keeps a dated copy of its log, copies the bulletins on, writes the ratio listing and leaves a
line in the system log. It prints nothing after a good night. Never run it as root.

  --dry-run  make the same checks and run quorvint --strict --dry-run as the night would,
             with the same settings, writing nothing at all; show what the run would change,
             and exit 0, 1 or 4 as the night would
  --help     show this text and the settings

Settings, from the top of this script or the environment (relative paths are taken from
QV_DIR; an empty one turns its copy off):
EOF
  show_settings
  say "See QUORVINT.DOC, section 14."
}

# quorvint --dry-run in place of the run: its screen whatever became of it, under a heading
# that says what the night's run would do, and the exit status that the night would have.
dry_run() {
  status=0
  QUORVINT_SCREEN=utf8 "$QV_QUORVINT" --strict --dry-run > "$work/screen" 2> "$work/errors" ||
    status=$?
  case $status in
    0)
      if grep -q '^quorvint: warning: ' "$work/errors"; then
        say "quorvint --dry-run: the night's run would finish with warnings; nothing was written:"
        status=4
      else
        say "quorvint --dry-run: the night's run would finish; nothing was written:"
      fi
      ;;
    1) say "quorvint --dry-run: the night's run would stop with the board unchanged:" ;;
    *)
      if [ "$status" -gt 128 ]; then
        say "quorvint --dry-run was killed by signal $((status - 128)) before it finished:"
      else
        say "quorvint --dry-run ended with the unexpected exit status $status:"
      fi
      ;;
  esac
  show_run
  exit "$status"
}

# Where the night stops for its command line: before anything is touched.
mode=night
case $# in
  0) ;;
  1)
    case $1 in
      --dry-run) mode=dry-run ;;
      --help | -h)
        show_help
        exit 0
        ;;
      *)
        { say "nightly.sh: unknown argument \"$1\""; usage; } >&2
        exit 2
        ;;
    esac
    ;;
  *)
    { say "nightly.sh: one argument at most"; usage; } >&2
    exit 2
    ;;
esac

work='' report='' check_records=''
trap 'end_of_night "$?"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [ "$(id -u)" = 0 ] && [ "$QV_ALLOW_ROOT" != yes ]; then
  say "nightly.sh: started as root; quorvint did not run and the board is unchanged."
  say "Run it as the user who owns the board's files, who could not replace the copies that"
  say "root would make. QV_ALLOW_ROOT=yes lets root run it."
  exit 1
fi

case $QV_LOG_DAYS in
  '' | *[!0-9]*)
    say "nightly.sh: QV_LOG_DAYS is \"$QV_LOG_DAYS\", not a number of days; quorvint did not run"
    exit 1
    ;;
esac
# Without its leading zeros, which arithmetic would take for an octal number.
log_days=${QV_LOG_DAYS#"${QV_LOG_DAYS%%[!0]*}"}
log_days=${log_days:-0}
# The date at the start: a night that runs over midnight keeps one day's names. The weekday is
# in English whatever the locale, so that the names, and the week of copies, stay the same.
today=$(date +%Y-%m-%d)
weekday=$(LC_ALL=C date +%a)

if ! cd -- "$QV_DIR" 2> /dev/null; then
  say "nightly.sh: cannot change to the quorvint directory $QV_DIR"
  exit 1
fi
for program in "$QV_QUORVINT" ${QV_RATIOS:+"$QV_MIRELUND"}; do
  command -v "$program" > /dev/null ||
    { say "nightly.sh: $program not found (PATH is $PATH); quorvint did not run"; exit 1; }
done
unwritable=$(unwritable_directories)
if [ -n "$unwritable" ]; then
  say "nightly.sh: the night could not write where its settings say;"
  say "quorvint did not run and the board is unchanged:"
  say "$unwritable"
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvint-nightly.XXXXXX") ||
  { work=''; say "nightly.sh: cannot create a scratch directory; quorvint did not run"; exit 1; }
report=$work/report.json

# What the run will open, as it will find it. Warnings alone do not stop the night here: the
# run gives them again, and --strict stops it for those that say a line reads as other than
# it looks.
status=0
QUORVINT_SCREEN=cp437 "$QV_QUORVINT" --check > "$work/check" 2> "$work/check.err" || status=$?
users_file=$(checked 'users file')
if [ "$status" -gt 1 ] || grep -v '^quorvint: warning: ' "$work/check.err" | grep -q . ||
  [ -z "$users_file" ]; then
  say "quorvint --check found a fault; quorvint did not run and the board is unchanged:"
  show "$work/check.err"
  [ "$status" -le 1 ] || say "(quorvint --check ended with exit status $status)"
  [ -n "$users_file" ] || grep -q . "$work/check.err" ||
    say "(quorvint --check named no users file)"
  exit 1
fi
check_records=$(checked records)
run_log=$(checked log)
graphics_bulletin=$(checked 'graphics bulletin')
ascii_bulletin=$(checked 'ascii bulletin')

[ "$mode" = night ] || dry_run

if [ -n "$QV_BACKUP_DIR" ]; then
  copy=$QV_BACKUP_DIR/${users_file##*/}.$weekday
  if ! back_up_users_file 2> "$work/backup.err"; then
    say "nightly.sh: the users file could not be copied to $copy;"
    say "quorvint did not run and the board is unchanged:"
    show "$work/backup.err"
    exit 1
  fi
fi

status=0
QUORVINT_SCREEN=utf8 "$QV_QUORVINT" --strict "--report=$report" > "$work/screen" \
  2> "$work/errors" || status=$?

# The sysop's copy of the report, whatever became of the run.
keep_report() {
  [ -n "$QV_REPORT" ] || return 0
  put_in_place "$report" "$QV_REPORT" 2> "$work/report.err" && return 0
  say "the report could not be written to $QV_REPORT:"
  show "$work/report.err"
  grep '^quorvint: cannot write the report ' "$work/errors"
  return 1
}

case $status in
  0) ;;
  1)
    if finished_an_interrupted_run; then
      say "quorvint finished an interrupted run, then stopped before any change of its own;"
      say "the board holds that run's changes, and none of tonight's:"
    else
      say "quorvint stopped; the board is unchanged:"
    fi
    show_run
    keep_report
    exit 1
    ;;
  2)
    say "quorvint made its changes to the users file but could not finish the run;"
    say "the next run finishes it. The bulletins were not copied:"
    show_run
    keep_report
    exit 2
    ;;
  *)
    if [ "$status" -gt 128 ]; then
      say "quorvint was killed by signal $((status - 128)) before it finished;"
    else
      say "quorvint ended with the unexpected exit status $status;"
    fi
    say "the bulletins were not copied:"
    show_run
    keep_report
    exit "$status"
    ;;
esac

result=0 warned=0
# A complete run's notes (how many records it really changed, say) are no reason to write.
if grep -q '^quorvint: warning: ' "$work/errors"; then
  say "quorvint finished with warnings:"
  show_run
  warned=1
fi
keep_report || result=3

if [ -n "$QV_LOG_DIR" ] && [ -n "$run_log" ] && ! keep_log 2> "$work/log.err"; then
  say "quorvint finished, but its log could not be kept in $QV_LOG_DIR:"
  show "$work/log.err"
  result=3
fi

if [ -n "$QV_BULLETIN_DIR" ] && ! copy_bulletins 2> "$work/copy.err"; then
  say "quorvint finished, but the bulletins could not all be copied to $QV_BULLETIN_DIR:"
  show "$work/copy.err"
  result=3
fi

if [ -n "$QV_RATIOS" ]; then
  status=0
  QUORVINT_SCREEN=$QV_RATIOS_SCREEN "$QV_MIRELUND" "$users_file" > "$work/ratios" \
    2> "$work/ratios.err" || status=$?
  if [ "$status" -ne 0 ]; then
    say "mirelund failed with exit status $status; $QV_RATIOS was left as it was:"
    readable < "$work/ratios" > "$work/ratios.txt"
    show "$work/ratios.txt" "$work/ratios.err"
    result=3
  elif ! put_in_place "$work/ratios" "$QV_RATIOS" 2> "$work/copy.err"; then
    say "the ratio listing could not be written to $QV_RATIOS:"
    show "$work/copy.err"
    result=3
  elif [ -s "$work/ratios.err" ]; then
    say "mirelund finished with warnings:"
    show "$work/ratios.err"
    warned=1
  fi
fi
[ "$result" -ne 0 ] || [ "$warned" -eq 0 ] || result=4
exit "$result"
