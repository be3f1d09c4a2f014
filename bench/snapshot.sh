#!/usr/bin/env bash
# Keeps one benchmark directory as a run left it, and puts it back before every timed run of
# what comes after, for the undo of a first run. Whatever the run left is kept, without knowing
# the names: the users file, QUORVINT.BBS, the log, the bulletins, QUORVINT.LST and the
# .qvold files alike.
#
# The undo holds each file to the identity QUORVINT.LST gives it (device, inode and length),
# and the journal to the directory it was written in; a copy is another file, which the undo
# would rightly leave as it is. So the snapshot holds two things of every file: a hard link,
# which keeps the file itself alive once the undo has renamed another over its name (a kept
# .qvold over its target, its own record over QUORVINT.LST) or removed it, and a copy of its
# bytes, for the files the undo writes in place (the users file, QUORVINT.BBS). Putting the
# directory back links each name to its own file again and copies the bytes back into those
# whose bytes differ, then flushes the whole file system, as restore.sh does.
#
# Usage: snapshot.sh take <directory> <snapshot>
#        snapshot.sh restore <snapshot> <directory>
set -euo pipefail

# The names of the entries of a directory, hidden ones too, one a line.
entries() {
  find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n'
}

take() {
  local dir=$1 snapshot=$2 name
  rm -rf "$snapshot"
  mkdir -p "$snapshot/links" "$snapshot/bytes"
  while IFS= read -r name; do
    if [ ! -f "$dir/$name" ] || [ -L "$dir/$name" ]; then
      echo "snapshot.sh: $dir/$name is no regular file; a snapshot keeps only those" >&2
      exit 1
    fi
    ln "$dir/$name" "$snapshot/links/$name"
    cp -p "$dir/$name" "$snapshot/bytes/$name"
  done < <(entries "$dir")
}

restore() {
  local snapshot=$1 dir=$2 name
  # What the snapshot does not hold goes: the journal and temporary files of an undo that
  # was interrupted, which the next one would otherwise stop to finish.
  while IFS= read -r name; do
    [ -e "$snapshot/links/$name" ] || rm -rf "${dir:?}/$name"
  done < <(entries "$dir")
  while IFS= read -r name; do
    [ "$dir/$name" -ef "$snapshot/links/$name" ] || ln -f "$snapshot/links/$name" "$dir/$name"
    # Into the same file: a copy's new inode is what the undo must refuse.
    cmp -s "$snapshot/bytes/$name" "$dir/$name" || cp "$snapshot/bytes/$name" "$dir/$name"
  done < <(entries "$snapshot/links")
  sync -f "$dir"
}

case ${1:-} in
  take) take "$2" "$3" ;;
  restore) restore "$2" "$3" ;;
  *)
    echo "usage: snapshot.sh take <directory> <snapshot> | restore <snapshot> <directory>" >&2
    exit 2
    ;;
esac
