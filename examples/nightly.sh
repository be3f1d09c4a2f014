#!/bin/sh
# Nightly level update of the board, for cron or a systemd timer: a copy of the users file, the
# quorvint run, the bulletins copied to the board and the ratio listing.
#
# It prints nothing when everything went well, so cron mails (and the journal shows) only a run
# that needs a look. Exit status:
#   0      everything done; warnings of quorvint or mirelund, if any, were printed
#   1      nothing changed: the users file could not be copied, or quorvint stopped with the
#          board as it was (its message is printed)
#   2      quorvint committed its changes to the users file but could not finish the run; its
#          journal QUORVINT.JNL stays and the next run finishes the work
#   3      the update is done, but the bulletins could not be copied or the ratio listing
#          could not be written
#   other  quorvint was killed by a signal (128 + the signal's number), could not be started
#          (126, 127), or ended with a status it never gives
#
# Edit the settings below, or give any of them in the environment (QV_DIR=... nightly.sh).
# Relative paths are taken from QV_DIR, as in QUORVINT.CFG.

# The directory of QUORVINT.CFG; quorvint runs there.
: "${QV_DIR:=/srv/bbs/quorvint}"
# The users file, the same one that line 1 of QUORVINT.CFG names.
: "${QV_USERS:=/srv/bbs/USERS.BBS}"
# A copy of the users file is made here before each run, one per weekday (USERS.BBS.Mon, ...),
# so a week of copies is kept. Empty: no copy.
: "${QV_BACKUP_DIR=/srv/bbs/backup}"
# The bulletins that the TOP line of QUORVINT.CFG writes (separated by blanks), and the board's
# directory they are copied to after a complete run. Empty QV_BULLETIN_DIR: no copying.
: "${QV_BULLETINS=TOPUSERS.ANS TOPUSERS.ASC}"
: "${QV_BULLETIN_DIR=/srv/bbs/bulletins}"
# The ratio listing written by mirelund; empty: none. QV_RATIOS_SCREEN is its form: cp437, as
# the board's other text files, or utf8 for a listing read on a Linux terminal.
: "${QV_RATIOS=ratios.txt}"
: "${QV_RATIOS_SCREEN:=cp437}"
# The two programs: found on PATH, or give their paths.
: "${QV_QUORVINT:=quorvint}"
: "${QV_MIRELUND:=mirelund}"

set -u
# cron starts jobs with PATH=/usr/bin:/bin, and `cmake --install` puts the programs in
# /usr/local/bin.
PATH=$PATH:/usr/local/bin
export PATH

say() { printf '%s\n' "$*"; }

# Prints the files, each ending in a line end even when the program's text had none.
show() {
  for file in "$@"; do
    cat "$file"
    [ -z "$(tail -c 1 "$file")" ] || echo
  done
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

copy_bulletins() {
  copied_all=0
  set -f # the list is split at blanks, never expanded as a pattern
  for bulletin in $QV_BULLETINS; do
    put_in_place "$bulletin" "$QV_BULLETIN_DIR/${bulletin##*/}" || copied_all=1
  done
  set +f
  return "$copied_all"
}

cd -- "$QV_DIR" 2> /dev/null || { say "nightly.sh: cannot change to the quorvint directory $QV_DIR"; exit 1; }
for program in "$QV_QUORVINT" ${QV_RATIOS:+"$QV_MIRELUND"}; do
  command -v "$program" > /dev/null ||
    { say "nightly.sh: $program not found (PATH is $PATH); quorvint did not run"; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvint-nightly.XXXXXX") ||
  { say "nightly.sh: cannot create a scratch directory; quorvint did not run"; exit 1; }
trap 'rm -rf -- "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "$QV_BACKUP_DIR" ]; then
  # The weekday in English whatever the locale, so that the names, and the week, stay the same.
  copy=$QV_BACKUP_DIR/${QV_USERS##*/}.$(LC_ALL=C date +%a)
  if ! cp -p -- "$QV_USERS" "$copy" 2> "$work/backup.err"; then
    say "nightly.sh: the users file could not be copied to $copy;"
    say "quorvint did not run and the board is unchanged:"
    show "$work/backup.err"
    exit 1
  fi
fi

status=0
QUORVINT_SCREEN=utf8 "$QV_QUORVINT" > "$work/screen" 2> "$work/errors" || status=$?
show_run() { show "$work/screen" "$work/errors"; }
case $status in
  0) ;;
  1)
    say "quorvint stopped; the board is unchanged:"
    show_run
    exit 1
    ;;
  2)
    say "quorvint made its changes to the users file but could not finish the run;"
    say "the next run finishes it. The bulletins were not copied:"
    show_run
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
    exit "$status"
    ;;
esac
# A complete run's notes (how many records it really changed, say) are no reason to write.
if grep -q ': warning: ' "$work/errors"; then
  say "quorvint finished with warnings:"
  show "$work/errors"
fi

result=0
if [ -n "$QV_BULLETIN_DIR" ] && ! copy_bulletins 2> "$work/copy.err"; then
  say "quorvint finished, but the bulletins could not all be copied to $QV_BULLETIN_DIR:"
  show "$work/copy.err"
  result=3
fi

if [ -n "$QV_RATIOS" ]; then
  status=0
  QUORVINT_SCREEN=$QV_RATIOS_SCREEN "$QV_MIRELUND" "$QV_USERS" > "$work/ratios" \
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
  fi
fi
exit "$result"
