#!/usr/bin/env bash
# The man pages must render without a single warning under both formatters a Debian system
# uses, and give every option that --help lists a tagged paragraph of its own; the manual must
# stay plain ASCII text of at most 80 columns and explain every message that the configuration
# reader can print.
# Usage: docs_test.sh <source dir> <quorvint> <mirelund>
# Without mandoc or groff the formatters' checks are skipped (exit status 77), unless
# QUORVINT_REQUIRE_DOC_TOOLS is set and not empty, as CI sets it: then their absence fails.
set -uo pipefail
src=$1
quorvint=$2
mirelund=$3
failed=0

# The long options at the head of the lines of --help's option list ("  --undo  take ...",
# "  -h, --help  show ..."), one a line.
listed_options() {
  "$1" --help | sed -nE 's/^ {2}(-[a-z], )?(--[a-z][a-z-]*).*/\2/p'
}

# The tags of the tagged paragraphs (the line after each .TP) of the page's OPTIONS section,
# with roff's \- as a plain hyphen.
option_tags() {
  awk '/^\.SH / { in_options = ($2 == "OPTIONS") }
       in_options && tag { print; tag = 0 }
       in_options && /^\.TP/ { tag = 1 }' "$1" | sed 's/\\-/-/g; s/"//g'
}

# An option whose paragraph runs on in the one before it (a .TP left out) renders as a word of
# that paragraph, which no formatter warns of.
check_option_paragraphs() {
  local page=$1 program=$2 options tags option
  options=$(listed_options "$program")
  if [ -z "$options" ]; then echo "$program --help lists no option"; failed=1; fi
  tags=$(option_tags "$page")
  for option in $options; do
    grep -qE -- "(^|[ ,])$option([^a-z-]|\$)" <<< "$tags" ||
      { echo "${page##*/}: $option has no tagged paragraph (.TP) of its own in OPTIONS"; failed=1; }
  done
}
check_option_paragraphs "$src/docs/quorvint.1" "$quorvint"
check_option_paragraphs "$src/docs/mirelund.1" "$mirelund"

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

if ! command -v mandoc > /dev/null || ! command -v groff > /dev/null; then
  if [ -n "${QUORVINT_REQUIRE_DOC_TOOLS:-}" ]; then
    echo "mandoc or groff missing, and QUORVINT_REQUIRE_DOC_TOOLS is set: the man pages went unchecked"
    exit 1
  fi
  [ "$failed" -eq 0 ] || exit "$failed"
  echo "mandoc or groff missing: the man pages' formatting skipped"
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

[ "$failed" -eq 0 ] && echo "man pages and manual clean"
exit "$failed"
