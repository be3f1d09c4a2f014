#!/usr/bin/env bash
# Runs every fuzz target for a while on a scratch copy of its seed corpus and fails on any
# finding, keeping the input that caused it. A target's seeds are those kept in the repository
# (fuzz/corpus/<target>/) and those the build made from the tests' configuration builder
# (fuzz/corpus/<target>/ of the build tree, described in tests/support/config_seeds.cc); the
# configuration and record-pass targets have only made ones. Neither corpus is ever written.
#
#   fuzz/smoke.sh [seconds per target, default 30] [build directory, default build/fuzz]
#
# The targets and the made seeds come from `cmake --preset fuzz && cmake --build --preset fuzz`.
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${2:-$root/build/fuzz}" && pwd)
targets=(config_fuzzer command_line_fuzzer record_pass_fuzzer mirelund_walk_fuzzer journal_fuzzer)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=$build/fuzz-findings

failed=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  if [ ! -x "$binary" ]; then
    echo "fuzz/smoke.sh: $binary is missing; build it with: cmake --build --preset fuzz" >&2
    exit 2
  fi
  corpus=$scratch/$target
  mkdir -p "$corpus"
  for seeds in "$root/fuzz/corpus/$target" "$build/fuzz/corpus/$target"; do
    if [ -d "$seeds" ]; then cp "$seeds/"* "$corpus/"; fi
  done
  if [ -z "$(ls -A "$corpus")" ]; then
    echo "fuzz/smoke.sh: $target has no seeds; build them with: cmake --build --preset fuzz" >&2
    exit 2
  fi
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/$target-")
  if [ -f "$root/fuzz/$target.dict" ]; then options+=(-dict="$root/fuzz/$target.dict"); fi

  echo "== $target, $seconds s"
  log=$scratch/$target.log
  # The run log and the bulletins a target writes stay in memory; the working directory is
  # the scratch one all the same.
  if (cd "$scratch" && "$binary" "${options[@]}" "$corpus" >"$log" 2>&1); then
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log" || true
  else
    failed=1
    echo "!! $target found a fault:"
    tail -n 60 "$log"
    mkdir -p "$findings"
    for artifact in "$scratch/$target-"*; do
      [ -e "$artifact" ] || continue
      cp "$artifact" "$findings/"
      echo "!! input kept as $findings/$(basename "$artifact")"
    done
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz/smoke.sh: at least one target found a fault" >&2
  exit 1
fi
echo "fuzz/smoke.sh: ${#targets[@]} targets, $seconds s each, no finding"
