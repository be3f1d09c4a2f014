#!/usr/bin/env bash
# Installs the build into a scratch prefix and runs the installed programs on the installed
# example configuration, as a sysop would after `cmake --install`.
# Usage: install_test.sh <build dir> <make_example_users>
set -euo pipefail
build=$1 make_users=$2

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvint-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > "$prefix/install.out"

fail() { echo "FAIL: $*" >&2; exit 1; }
doc=$prefix/share/doc/quorvint
for f in bin/quorvint bin/mirelund share/doc/quorvint/QUORVINT.DOC \
         share/doc/quorvint/examples/QUORVINT.CFG share/doc/quorvint/copyright; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
changelog=$(ls "$doc/changelog"* 2> /dev/null | head -n 1)
[ -n "$changelog" ] || fail "no changelog installed"
case $changelog in
  *.gz) top=$(gzip -dc "$changelog" | head -n 1) || fail "$changelog is not gzip" ;;
  *) top=$(head -n 1 "$changelog") ;;
esac
[[ $top =~ ^quorvint\ \([0-9.]+\)\  ]] || fail "the changelog starts with '$top', not a release entry"
head -n 1 "$doc/copyright" | grep -q '^Format: .*copyright-format/1.0/' || fail "copyright is not DEP-5"
grep -qx 'License: MIT' "$doc/copyright" || fail "copyright names no MIT licence"
[ -x "$prefix/bin/quorvint" ] && [ -x "$prefix/bin/mirelund" ] || fail "programs not executable"
for page in quorvint mirelund; do
  installed=$(ls "$prefix/share/man/man1/$page.1"* 2> /dev/null | head -n 1)
  [ -n "$installed" ] || fail "man page $page.1 not installed"
  if command -v man > /dev/null; then
    MANWIDTH=80 man -l "$installed" 2> /dev/null | grep -q "QUORVINT.DOC" ||
      fail "man -l does not render $installed"
  fi
done

# A stripped install, as the packages have it, also drops the sections that Debian's own
# packages drop.
if command -v readelf > /dev/null; then
  cmake --install "$build" --prefix "$prefix/stripped" --strip > /dev/null
  for program in quorvint mirelund; do
    sections=$(readelf -S -W "$prefix/stripped/bin/$program")
    if grep -qE '\.(comment|note) ' <<< "$sections" || grep -q '\.debug' <<< "$sections"; then
      fail "cmake --install --strip left a .comment, .note or debug section in $program"
    fi
  done
fi

run=$prefix/run
mkdir "$run"
cp "$prefix/share/doc/quorvint/examples/QUORVINT.CFG" "$run/"
"$make_users" "$run/USERS.BBS"
cd "$run"

status=0
QUORVINT_SCREEN= "$prefix/bin/quorvint" > screen.out || status=$?
[ "$status" -eq 0 ] || { cat screen.out; fail "quorvint exited with status $status"; }
grep -qx " $(printf '\376') Quorvint finished" screen.out || { cat screen.out; fail "no closing line"; }
for f in quorvint.log QUORVINT.BBS TOPUSERS.ANS TOPUSERS.ASC; do
  [ -s "$f" ] || fail "the example run wrote no $f"
done

status=0
"$prefix/bin/mirelund" USERS.BBS > listing.out || status=$?
[ "$status" -eq 0 ] || { cat listing.out; fail "mirelund exited with status $status"; }
[ "$(grep -c '^' listing.out)" -gt 12 ] || { cat listing.out; fail "mirelund listed too little"; }

echo "installed into $prefix: both programs ran the example"
