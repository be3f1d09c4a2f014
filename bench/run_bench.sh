#!/usr/bin/env bash
# The benchmark: builds the programs and the tools in Release (preset "bench"), generates
# synthetic users files, and times against the floor, in one run and interleaved round by
# round so that the machine's drift cancels:
#   quorvint full      bench/full.cfg: log, lottery (a day's first run), bulletins
#   quorvint minimal   bench/minimal.cfg: the automatic update alone
#   mirelund           the listing, to a file
#   floor + log        bench/floor.cc with its snprintf log
#   floor              bench/floor.cc without the log
#   floor + writeback  the same, handing its writes to the disk every 64 blocks as quorvint
#                      does: against it, quorvint minimal shows its own cost alone
# Prints medians with their spread, ratios, nanoseconds per record and peak RSS.
#
# Usage: bench/run_bench.sh [records ...]        (default: 10000 100000 1000000)
# Environment: BENCH_DIR   scratch directory (default build/bench-release/scratch; it must be
#                          on a real file system for the flushes to mean anything)
#              BENCH_ROUNDS  rounds per size (default: 30, 20 and 12 for the three sizes)
#              BENCH_SEED    generator seed (default 1)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench-release
scratch=${BENCH_DIR:-$build/scratch}
seed=${BENCH_SEED:-1}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)

command -v hyperfine > /dev/null || {
  echo "run_bench.sh: hyperfine is needed (apt-get install hyperfine)" >&2
  exit 1
}

echo "Building (cmake --workflow --preset bench) ..."
mkdir -p "$root/build"
(cd "$root" && cmake --workflow --preset bench > "$root/build/bench-build.log" 2>&1) || {
  cat "$root/build/bench-build.log" >&2
  exit 1
}
quorvint=$build/quorvint/quorvint
mirelund=$build/mirelund/mirelund
make_users=$build/bench/make_users
floor=$build/bench/floor
peak_rss=$build/bench/peak_rss
restore=$root/bench/restore.sh

programs=(quorvint_full quorvint_minimal mirelund floor_log floor_nolog floor_writeback)
declare -A label=(
  [quorvint_full]="quorvint full" [quorvint_minimal]="quorvint minimal"
  [mirelund]="mirelund to a file" [floor_log]="floor with log" [floor_nolog]="floor without log"
  [floor_writeback]="floor + writeback")
# Which floor each program is held against, and the target ratio.
declare -A floor_of=([quorvint_full]=floor_log [quorvint_minimal]=floor_nolog [mirelund]=floor_log)
declare -A target_of=([quorvint_full]=1.0 [quorvint_minimal]=1.2 [mirelund]=1.0)

rounds_for() {
  if [ -n "${BENCH_ROUNDS:-}" ]; then echo "$BENCH_ROUNDS"
  elif [ "$1" -le 10000 ]; then echo 30
  elif [ "$1" -le 100000 ]; then echo 20
  else echo 12; fi
}

# The command line, working directory and pristine state file of one program.
setup_program() {
  local program=$1 dir=$2
  state=""
  case $program in
    quorvint_full) cmd=("$quorvint"); state=$dir/../QUORVINT.BBS.pristine ;;
    quorvint_minimal) cmd=("$quorvint"); state=$dir/../QUORVINT.BBS.pristine ;;
    mirelund) cmd=("$mirelund" USERS.BBS) ;;
    floor_log) cmd=("$floor" USERS.BBS floor.log) ;;
    floor_nolog) cmd=("$floor" USERS.BBS) ;;
    floor_writeback) cmd=("$floor" --writeback USERS.BBS) ;;
  esac
}

prepare_size() {
  local records=$1 base=$scratch/$records
  mkdir -p "$base"
  if [ ! -f "$base/USERS.pristine" ] || [ "$(cat "$base/seed" 2> /dev/null)" != "$seed" ]; then
    "$make_users" "$base/USERS.pristine" "$records" "$seed"
    echo "$seed" > "$base/seed"
  fi
  # The state file of a day that never comes: the creation mark 8717 and day 0.
  { printf '\x0d\x22'; head -c 1022 /dev/zero; } > "$base/QUORVINT.BBS.pristine"
  for program in "${programs[@]}"; do mkdir -p "$base/$program"; done
  cp "$root/bench/full.cfg" "$base/quorvint_full/QUORVINT.CFG"
  cp "$root/bench/minimal.cfg" "$base/quorvint_minimal/QUORVINT.CFG"
}

# One timed run through hyperfine; appends the seconds to the program's list of times.
time_once() {
  local program=$1 base=$2 dir=$2/$1
  setup_program "$program" "$dir"
  local output=/dev/null
  [ "$program" = mirelund ] && output=./listing.txt
  (cd "$dir" && hyperfine -N --runs 1 --style none --export-csv "$base/last.csv" \
    --output "$output" \
    --prepare "bash $restore $base/USERS.pristine $dir $state" "${cmd[*]}" > /dev/null)
  awk -F, 'NR == 2 { print $2 }' "$base/last.csv" >> "$base/$program.times"
}

measure_rss() {
  local program=$1 base=$2 dir=$2/$1
  setup_program "$program" "$dir"
  bash "$restore" "$base/USERS.pristine" "$dir" $state
  local output=/dev/null
  [ "$program" = mirelund ] && output=./listing.txt
  local result
  result=$(cd "$dir" && "$peak_rss" "$output" "${cmd[@]}")
  [ "${result#* }" = 0 ] || {
    echo "run_bench.sh: ${label[$program]} failed (exit status ${result#* }) at $records" >&2
    exit 1
  }
  echo "${result% *}" > "$base/$program.rss"
}

# Median and quartiles of a column of numbers: "median q1 q3".
quartiles() {
  sort -g | awk '{ v[NR] = $1 }
    function at(p,   i, f) { i = 1 + p * (NR - 1); f = int(i); return v[f] + (i - f) * (v[f + 1 < NR ? f + 1 : NR] - v[f]) }
    END { printf "%.9f %.9f %.9f\n", at(0.5), at(0.25), at(0.75) }'
}

declare -A median_ns
report_size() {
  local records=$1 base=$scratch/$1 rounds=$2
  printf '\n%s records, %s interleaved rounds\n' "$records" "$rounds"
  printf '  %-20s %10s %21s %10s %9s  %s\n' program "median ms" "spread (IQR) ms" "ns/record" \
    "peak RSS" "ratio (median of paired rounds)"
  for program in "${programs[@]}"; do
    read -r median q1 q3 < <(quartiles < "$base/$program.times")
    local ns rss ratio_text=""
    ns=$(awk -v m="$median" -v n="$records" 'BEGIN { printf "%.1f", m * 1e9 / n }')
    median_ns[$records,$program]=$ns
    rss=$(cat "$base/$program.rss")
    if [ -n "${floor_of[$program]:-}" ]; then
      local floor=${floor_of[$program]} ratio
      ratio=$(paste "$base/$program.times" "$base/$floor.times" | awk '{ print $1 / $2 }' |
        quartiles | awk '{ printf "%.3f (IQR %.3f-%.3f)", $1, $2, $3 }')
      ratio_text="$ratio vs ${label[$floor]}"
      echo "${ratio%% *}" > "$base/$program.ratio"
    fi
    printf '  %-20s %10.2f %10.2f - %8.2f %10s %6s KiB  %s\n' "${label[$program]}" \
      "$(awk -v m="$median" 'BEGIN { print m * 1000 }')" \
      "$(awk -v m="$q1" 'BEGIN { print m * 1000 }')" "$(awk -v m="$q3" 'BEGIN { print m * 1000 }')" \
      "$ns" "$rss" "$ratio_text"
  done
  local own
  own=$(paste "$base/quorvint_minimal.times" "$base/floor_writeback.times" |
    awk '{ print $1 / $2 }' | quartiles | awk '{ printf "%.3f (IQR %.3f-%.3f)", $1, $2, $3 }')
  echo "${own%% *}" > "$base/quorvint_minimal.own_ratio"
  printf '  %-20s %s vs floor + writeback: its cost without the head start\n' \
    "quorvint minimal" "$own"
}

for records in "${sizes[@]}"; do
  base=$scratch/$records
  rounds=$(rounds_for "$records")
  echo "Preparing $records records in $base ..."
  prepare_size "$records"
  for program in "${programs[@]}"; do rm -f "$base/$program.times"; done
  for ((round = 0; round < rounds; round++)); do
    # Each round starts with another program, so no program always follows the same one.
    for ((k = 0; k < ${#programs[@]}; k++)); do
      time_once "${programs[(round + k) % ${#programs[@]}]}" "$base"
    done
  done
  for program in "${programs[@]}"; do measure_rss "$program" "$base"; done
done

echo
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2> /dev/null || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores; scratch on $(df -T "$scratch" | awk 'NR == 2 { print $2 }')"
echo "Results (times are wall clock per run; the users file is flushed to disk in every run)"
for records in "${sizes[@]}"; do report_size "$records" "$(rounds_for "$records")"; done

echo
echo "Targets"
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "NOT met"; fi; }
last=${sizes[-1]}
for program in quorvint_full quorvint_minimal mirelund; do
  ratio=$(cat "$scratch/$last/$program.ratio")
  ok=$(awk -v r="$ratio" -v t="${target_of[$program]}" 'BEGIN { print (r <= t) ? 1 : 0 }')
  printf '  %-20s at %s records: %s x %-19s (target %s x)  %s\n' "${label[$program]}" "$last" \
    "$ratio" "${label[${floor_of[$program]}]}" "${target_of[$program]}" "$(verdict "$ok")"
done
printf '  (informational) quorvint minimal at %s records: %s x floor + writeback\n' "$last" \
  "$(cat "$scratch/$last/quorvint_minimal.own_ratio")"
# Constant memory: at most 4 MiB, and no more at the largest size than at the smallest (a few
# pages of slack for what the loader and the allocator happen to touch).
for program in quorvint_full quorvint_minimal mirelund; do
  line="  peak RSS of ${label[$program]}:"
  ok=1
  for records in "${sizes[@]}"; do
    rss=$(cat "$scratch/$records/$program.rss")
    line+=" $rss KiB at $records;"
    [ "$rss" -le 4096 ] || ok=0
  done
  first=$(cat "$scratch/${sizes[0]}/$program.rss") largest=$(cat "$scratch/$last/$program.rss")
  [ "$largest" -le $((first + 256)) ] || ok=0
  printf '%s at most 4096 KiB, the same at every size  %s\n' "$line" "$(verdict "$ok")"
done
if [ ${#sizes[@]} -ge 2 ]; then
  previous=${sizes[-2]}
  for program in quorvint_full quorvint_minimal mirelund; do
    a=${median_ns[$previous,$program]} b=${median_ns[$last,$program]}
    # Linear means no dearer per record on the larger file; cheaper is fixed costs (process
    # start, the disk's flush latency) spread over more records.
    ok=$(awk -v a="$a" -v b="$b" 'BEGIN { print (b <= a * 1.10) ? 1 : 0 }')
    change=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%+.0f%%", (b / a - 1) * 100 }')
    printf '  linear, %-20s %s ns/record at %s, %s at %s: %s (at most +10%%)  %s\n' \
      "${label[$program]}:" "$b" "$last" "$a" "$previous" "$change" "$(verdict "$ok")"
  done
fi
