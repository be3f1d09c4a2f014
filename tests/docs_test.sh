#!/usr/bin/env bash
# The man pages must render without a single warning under both formatters a Debian system
# uses; the manual must stay plain ASCII text of at most 80 columns and explain every message
# that the configuration reader can print.
# Usage: docs_test.sh <source dir>
set -uo pipefail
src=$1
failed=0

if ! command -v mandoc > /dev/null || ! command -v groff > /dev/null; then
  echo "mandoc or groff missing: skipped"
  exit 77
fi

for page in "$src/docs/quorvint.1" "$src/docs/mirelund.1"; do
  out=$(mandoc -T lint -W style "$page" 2>&1)
  if [ -n "$out" ]; then echo "mandoc -T lint: $out"; failed=1; fi
  out=$(groff -ww -b -man -z -t "$page" 2>&1)
  if [ -n "$out" ]; then echo "groff -ww: $out"; failed=1; fi
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 groff -ww -man -Tutf8 "$page" 2>&1 > /dev/null)
  if [ -n "$out" ]; then echo "groff -Tutf8: $out"; failed=1; fi
done

doc=$src/docs/QUORVINT.DOC
if LC_ALL=C grep -n '[^ -~]' "$doc"; then echo "QUORVINT.DOC: a byte that is not printable ASCII"; failed=1; fi
if awk 'length > 80 { print FILENAME ":" NR ": " length " columns"; bad = 1 } END { exit !bad }' "$doc"; then
  failed=1
fi

# Each message on one line of the manual, so a sysop finds it by searching for its words: the
# configuration reader's fatal messages, and those of --strict, are the tables between the two
# marks of each file.
while IFS= read -r message; do
  grep -qF -- "$message" "$doc" || { echo "QUORVINT.DOC does not explain: $message"; failed=1; }
done < <(sed -n '/Fatal messages: begin/,/Fatal messages: end/p' "$src/quorvint/config.cc" \
           "$src/quorvint/check.cc" |
         grep -o '"[^"\\]*"' | tr -d '"' | sort -u)

# The driver's own fatal messages, and the lister's messages up to their variable part.
while IFS= read -r message; do
  grep -qF -- "$message" "$doc" || { echo "QUORVINT.DOC does not explain: $message"; failed=1; }
done < <({ grep -oh 'fatal_config_error(screen_*, "[^"]*")' "$src/quorvint/driver.cc" |
             sed 's/^[^"]*"//; s/")$//'
           grep -oh '"\(ERROR\|Warning\|Format\)[^"\\]*' "$src/mirelund/lister.cc" |
             sed 's/^"//; s/ *$//'; } | sort -u)

[ "$failed" -eq 0 ] && echo "man pages and manual clean"
exit "$failed"
