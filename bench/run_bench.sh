#!/usr/bin/env bash
# The benchmark: builds the programs and the tools in Release (preset "bench"), generates
# synthetic users files, and times three scenarios against the floors (bench/floor.cc) and
# each other, in one run and interleaved round by round so that the machine's drift cancels.
# The two configurations, full.cfg and minimal.cfg, are made by the same build from the tests'
# configuration builder (tests/support/config_seeds.cc), into build/bench-release/bench/.
#
# First run: every timed run gets a fresh copy of the pristine users file, so nearly every
# record's level changes, and a lottery state of another day, so the lottery draws.
#   quorvint full      full.cfg: log, lottery, bulletins
#   quorvint minimal   minimal.cfg: the automatic update alone
#   mirelund           the listing, to a file
#   mirelund --csv     the listing as CSV, to a file
#   floor with log     every block written back, users file flushed; one log line per record
#   floor without log  the same without the log
#   floor, ladder      the automatic update of minimal.cfg (floor --ladder), only the
#                      blocks holding a change written back, users file flushed, no log
#   pwrite floor, log  floor --ladder --pwrite-per-change: no block written back, but each
#                      changed record's level with a pwrite of its own, users file flushed;
#                      one log line per record
#   pwrite floor       the same without the log
# Nightly: every timed run gets a fresh copy of the users file at its fixed point (made once
# per size by a run over the pristine file with the same configuration; the floors' by a pass
# of the floor with the same rule), and a state of another day: only the lottery's few records
# change.
#   quorvint full      full.cfg
#   quorvint minimal   minimal.cfg
#   floor with log     only the blocks holding a change written back (at its fixed point:
#                      none), users file and log flushed
#   floor without log  the same without the log: the cost of reading the file
#   floor, ladder      floor --ladder at its own fixed point: reading the file and deciding
#                      every record's level, no block written back, no log
# Undo of a first run: every timed run starts from the directory as a complete first run of
# quorvint full left it (bench/snapshot.sh: the users file, QUORVINT.BBS, the log, the
# bulletins, QUORVINT.LST and the .qvold files of the night before's log and bulletins), and
# takes it back.
#   quorvint --undo    held against the first run of quorvint full, round by round
# Prints medians with their spread, ratios of paired rounds, nanoseconds per record, peak RSS
# (the highest of three runs), the records each run changed, and which targets are met.
#
# Usage: bench/run_bench.sh [records ...]        (default: 10000 100000 1000000)
# Environment: BENCH_DIR   scratch directory (default build/bench-release/scratch; it must be
#                          on a real file system for the flushes to mean anything)
#              BENCH_ROUNDS  rounds per size (default: 30, 20 and 15 for the three sizes)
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
full_config=$build/bench/full.cfg
minimal_config=$build/bench/minimal.cfg
restore=$root/bench/restore.sh
snapshot=$root/bench/snapshot.sh

first_programs=(first_full first_minimal mirelund mirelund_csv floor_log floor_nolog floor_ladder
  floor_pwrite_log floor_pwrite)
nightly_programs=(nightly_full nightly_minimal floor_nightly_log floor_nightly_nolog
  floor_nightly_ladder)
undo_programs=(undo)
programs=("${first_programs[@]}" "${nightly_programs[@]}" "${undo_programs[@]}")
declare -A label=(
  [first_full]="quorvint full" [first_minimal]="quorvint minimal"
  [mirelund]="mirelund to a file" [mirelund_csv]="mirelund --csv" [floor_log]="floor with log"
  [floor_nolog]="floor without log" [floor_ladder]="floor, ladder"
  [floor_pwrite_log]="pwrite floor, log" [floor_pwrite]="pwrite floor" [nightly_full]="quorvint full"
  [nightly_minimal]="quorvint minimal" [floor_nightly_log]="floor with log"
  [floor_nightly_nolog]="floor without log" [floor_nightly_ladder]="floor, ladder"
  [undo]="quorvint --undo")
declare -A scenario_of
for program in "${first_programs[@]}"; do scenario_of[$program]="first run"; done
for program in "${nightly_programs[@]}"; do scenario_of[$program]="nightly"; done
scenario_of[undo]="undo of a first run"
# The users file each program's timed runs start from (the undo's is its snapshot's).
declare -A users_of=(
  [first_full]=USERS.pristine [first_minimal]=USERS.pristine [mirelund]=USERS.pristine
  [mirelund_csv]=USERS.pristine [floor_log]=USERS.pristine [floor_nolog]=USERS.pristine
  [floor_ladder]=USERS.pristine [floor_pwrite_log]=USERS.pristine [floor_pwrite]=USERS.pristine
  [nightly_full]=USERS.fixed-full [nightly_minimal]=USERS.fixed-minimal
  [floor_nightly_log]=USERS.fixed-floor [floor_nightly_nolog]=USERS.fixed-floor
  [floor_nightly_ladder]=USERS.fixed-ladder [undo]=undo.snapshot/bytes/USERS.BBS)
# What each program is held against, and the target ratio (none: informational); further
# yardsticks some programs are shown against, informational.
declare -A floor_of=([first_full]=floor_pwrite_log [first_minimal]=floor_pwrite
  [mirelund]=floor_log [mirelund_csv]=floor_log [nightly_full]=floor_nightly_log
  [nightly_minimal]=floor_nightly_ladder [undo]=first_full)
declare -A target_of=([first_full]=1.3 [first_minimal]=1.3 [mirelund]=1.0 [nightly_full]=0.75
  [nightly_minimal]=1.12 [undo]=1.0)
declare -A also_of=([first_full]=floor_log [first_minimal]="floor_ladder floor_nolog"
  [nightly_minimal]=floor_nightly_nolog)
# The programs whose memory and growth are held to a bound.
bounded=(first_full first_minimal nightly_full nightly_minimal undo mirelund mirelund_csv)

rounds_for() {
  if [ -n "${BENCH_ROUNDS:-}" ]; then echo "$BENCH_ROUNDS"
  elif [ "$1" -le 10000 ]; then echo 30
  elif [ "$1" -le 100000 ]; then echo 20
  else echo 15; fi
}

# The command line and pristine state file of one program.
setup_program() {
  local program=$1 base=$2
  state=$base/QUORVINT.BBS.pristine
  case $program in
    first_full | first_minimal | nightly_full | nightly_minimal) cmd=("$quorvint") ;;
    mirelund) cmd=("$mirelund" USERS.BBS) ;;
    mirelund_csv) cmd=("$mirelund" --csv USERS.BBS) ;;
    floor_log) cmd=("$floor" USERS.BBS floor.log) ;;
    floor_nolog) cmd=("$floor" USERS.BBS) ;;
    floor_nightly_log) cmd=("$floor" --changed-only --sync-log USERS.BBS floor.log) ;;
    floor_nightly_nolog) cmd=("$floor" --changed-only USERS.BBS) ;;
    floor_ladder | floor_nightly_ladder) cmd=("$floor" --ladder --changed-only USERS.BBS) ;;
    floor_pwrite_log) cmd=("$floor" --ladder --pwrite-per-change USERS.BBS floor.log) ;;
    floor_pwrite) cmd=("$floor" --ladder --pwrite-per-change USERS.BBS) ;;
    undo) cmd=("$quorvint" --undo) ;;
  esac
}

# The command that puts one program's directory back before each of its runs.
setup_restore() {
  local program=$1 base=$2 dir=$2/$1
  if [ "$program" = undo ]; then
    restore_cmd=(bash "$snapshot" restore "$base/undo.snapshot" "$dir")
  else
    restore_cmd=(bash "$restore" "$base/${users_of[$program]}" "$dir" "$state")
  fi
}

# The undo's directory holds its own configuration, in its snapshot.
config_of() {
  case $1 in
    first_full | nightly_full) echo "$full_config" ;;
    first_minimal | nightly_minimal) echo "$minimal_config" ;;
  esac
}

# The users file after one run of <command...> over the pristine file, in a directory of its
# own with the given configuration.
make_fixed_point() {
  local base=$1 output=$2 config=$3 dir=$1/fixed-point
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  [ -z "$config" ] || cp "$config" "$dir/QUORVINT.CFG"
  bash "$restore" "$base/USERS.pristine" "$dir" "$base/QUORVINT.BBS.pristine"
  (cd "$dir" && "$@" > run.out) || {
    echo "run_bench.sh: making $output failed:" >&2
    cat "$dir/run.out" >&2
    exit 1
  }
  mv "$dir/USERS.BBS" "$base/$output"
  rm -rf "$dir"
}

# Runs quorvint in <directory>; its screen goes to <directory>.out, and to standard error if
# it fails.
run_quorvint_in() {
  local dir=$1
  shift
  (cd "$dir" && "$quorvint" "$@" > "$dir.out") || {
    echo "run_bench.sh: quorvint $* in $dir failed:" >&2
    cat "$dir.out" >&2
    exit 1
  }
}

# The directory the undo is timed in, as a complete first run of quorvint full leaves it, and
# its snapshot. The undo holds the journal to the directory it was written in, so the first run
# runs where the undo will. The board had a night before, so the first run keeps its log and
# bulletins as .qvold files, which the undo puts back.
make_undo_snapshot() {
  local base=$1 dir=$1/undo
  rm -rf "$dir" "$base/undo.snapshot"
  mkdir -p "$dir"
  cp "$full_config" "$dir/QUORVINT.CFG"
  bash "$restore" "$base/USERS.pristine" "$dir" "$base/QUORVINT.BBS.pristine"
  run_quorvint_in "$dir"
  # The first run: the pristine users file and a state of another day again, in place.
  cp -f "$base/USERS.pristine" "$dir/USERS.BBS"
  cp -f "$base/QUORVINT.BBS.pristine" "$dir/QUORVINT.BBS"
  run_quorvint_in "$dir"
  bash "$snapshot" take "$dir" "$base/undo.snapshot"
}

# Whether the undo gave the board back: the pristine users file, every kept old file put back
# and the last run taken away (QUORVINT.LST the record of the undo, as --last says, in place of
# the run's). Says what is wrong on standard error.
undo_gave_back() {
  local base=$1 dir=$1/undo kind
  if ! cmp -s "$base/USERS.pristine" "$dir/USERS.BBS"; then
    echo "run_bench.sh: the undo left $(records_differing "$base/USERS.pristine" \
      "$dir/USERS.BBS") records unlike the pristine users file at $records" >&2
    return 1
  fi
  if compgen -G "$dir/*.qvold" > /dev/null; then
    echo "run_bench.sh: the undo left a .qvold file in $dir" >&2
    return 1
  fi
  # The record's lines go to standard error with --json; its second line is the kind.
  kind=$(cd "$dir" && "$quorvint" --last --json 2>&1 > /dev/null | sed -n 2p) || kind=
  if [[ $kind != "quorvint: kind: undo of the run of "* ]]; then
    echo "run_bench.sh: QUORVINT.LST in $dir is not the record of the undo" \
      "(quorvint --last: ${kind:-nothing})" >&2
    return 1
  fi
}

prepare_size() {
  local records=$1
  local base=$scratch/$records
  mkdir -p "$base"
  if [ ! -f "$base/USERS.pristine" ] || [ "$(cat "$base/seed" 2> /dev/null)" != "$seed" ]; then
    "$make_users" "$base/USERS.pristine" "$records" "$seed"
    echo "$seed" > "$base/seed"
  fi
  # The state file of a day that never comes: the creation mark 8717 and day 0.
  { printf '\x0d\x22'; head -c 1022 /dev/zero; } > "$base/QUORVINT.BBS.pristine"
  # Made afresh every time: the fixed point is the programs' as they are now.
  make_fixed_point "$base" USERS.fixed-full "$full_config" "$quorvint"
  make_fixed_point "$base" USERS.fixed-minimal "$minimal_config" "$quorvint"
  make_fixed_point "$base" USERS.fixed-floor "" "$floor" --changed-only USERS.BBS
  make_fixed_point "$base" USERS.fixed-ladder "" "$floor" --ladder --changed-only USERS.BBS
  # The ladder floor stands for the automatic update of minimal.cfg: one pass of each over the
  # same file must give the same bytes, or the floor is not doing that update's work.
  cmp -s "$base/USERS.fixed-ladder" "$base/USERS.fixed-minimal" || echo "run_bench.sh:" \
    "warning: floor --ladder and quorvint minimal differ on" \
    "$(records_differing "$base/USERS.fixed-ladder" "$base/USERS.fixed-minimal") records;" \
    "the ladder floor no longer follows minimal.cfg" >&2
  make_undo_snapshot "$base"
  for program in "${programs[@]}"; do
    mkdir -p "$base/$program"
    local config
    config=$(config_of "$program")
    [ -z "$config" ] || cp "$config" "$base/$program/QUORVINT.CFG"
  done
}

# One timed run through hyperfine; appends the seconds to the program's list of times.
time_once() {
  local program=$1 base=$2 dir=$2/$1
  setup_program "$program" "$base"
  setup_restore "$program" "$base"
  local output=/dev/null
  [[ $program = mirelund* ]] && output=./listing.txt
  # Without a shell (-N) hyperfine splits each command line as a shell would: the words are
  # quoted for it, and the program's name stands for its command in the CSV, whose second
  # column is then the time whatever the paths hold.
  local prepare command
  prepare=$(printf '%q ' "${restore_cmd[@]}")
  command=$(printf '%q ' "${cmd[@]}")
  (cd "$dir" && hyperfine -N --runs 1 --style none --export-csv "$base/last.csv" \
    --output "$output" --prepare "$prepare" --command-name "$program" "$command" > /dev/null)
  awk -F, 'NR == 2 { print $2 }' "$base/last.csv" >> "$base/$program.times"
}

# The number of 158-byte records in which two files of the same length differ.
records_differing() {
  cmp -l "$1" "$2" | awk '{ r = int(($1 - 1) / 158); if (r != last) { n++; last = r } }
    BEGIN { last = -1 } END { print n + 0 }' || true
}

# A few more runs, untimed, under the memory wrapper: the highest peak of them, since what the
# loader and the kernel happen to map varies from run to run. Also counts the records the
# last run changed, and checks that each undo gave the board back.
rss_runs=3
measure_rss() {
  local program=$1 base=$2 dir=$2/$1
  setup_program "$program" "$base"
  setup_restore "$program" "$base"
  local output=/dev/null
  [[ $program = mirelund* ]] && output=./listing.txt
  local result peak=0
  for ((run = 0; run < rss_runs; run++)); do
    "${restore_cmd[@]}"
    result=$(cd "$dir" && "$peak_rss" "$output" "${cmd[@]}")
    [ "${result#* }" = 0 ] || {
      echo "run_bench.sh: ${scenario_of[$program]}, ${label[$program]} failed" \
        "(exit status ${result#* }) at $records" >&2
      exit 1
    }
    [ "$program" != undo ] || undo_gave_back "$base" || exit 1
    [ "${result% *}" -le "$peak" ] || peak=${result% *}
  done
  echo "$peak" > "$base/$program.rss"
  records_differing "$base/${users_of[$program]}" "$dir/USERS.BBS" > "$base/$program.changed"
}

# Median and quartiles of a column of numbers: "median q1 q3".
quartiles() {
  sort -g | awk '{ v[NR] = $1 }
    function at(p,   i, f) { i = 1 + p * (NR - 1); f = int(i); return v[f] + (i - f) * (v[f + 1 < NR ? f + 1 : NR] - v[f]) }
    END { printf "%.9f %.9f %.9f\n", at(0.5), at(0.25), at(0.75) }'
}

# The median of the ratios of paired rounds of two programs, with its spread.
paired_ratio() {
  paste "$1" "$2" | awk '{ print $1 / $2 }' | quartiles |
    awk '{ printf "%.3f (IQR %.3f-%.3f)", $1, $2, $3 }'
}

declare -A median_ns
report_program() {
  local program=$1 records=$2 base=$3
  read -r median q1 q3 < <(quartiles < "$base/$program.times")
  local ns rss changed ratio_text=""
  ns=$(awk -v m="$median" -v n="$records" 'BEGIN { printf "%.1f", m * 1e9 / n }')
  median_ns[$records,$program]=$ns
  rss=$(cat "$base/$program.rss")
  changed=$(cat "$base/$program.changed")
  if [ -n "${floor_of[$program]:-}" ]; then
    local floor=${floor_of[$program]} ratio
    ratio=$(paired_ratio "$base/$program.times" "$base/$floor.times")
    ratio_text="$ratio vs ${label[$floor]}"
    echo "${ratio%% *}" > "$base/$program.ratio"
  fi
  local also
  for also in ${also_of[$program]:-}; do
    local ratio
    ratio=$(paired_ratio "$base/$program.times" "$base/$also.times")
    ratio_text+="; $ratio vs ${label[$also]}"
    echo "${ratio%% *}" > "$base/$program.$also.ratio"
  done
  printf '    %-18s %10.2f %10.2f - %8.2f %10s %6s KiB %8s  %s\n' "${label[$program]}" \
    "$(awk -v m="$median" 'BEGIN { print m * 1000 }')" \
    "$(awk -v m="$q1" 'BEGIN { print m * 1000 }')" "$(awk -v m="$q3" 'BEGIN { print m * 1000 }')" \
    "$ns" "$rss" "$changed" "$ratio_text"
}

report_size() {
  local records=$1 base=$scratch/$1 rounds=$2
  printf '\n%s records, %s interleaved rounds\n' "$records" "$rounds"
  printf '    %-18s %10s %21s %10s %10s %8s  %s\n' program "median ms" "spread (IQR) ms" \
    "ns/record" "peak RSS" "changed" "ratio (median of paired rounds)"
  echo "  first run: a fresh copy of the pristine users file every run"
  for program in "${first_programs[@]}"; do report_program "$program" "$records" "$base"; done
  echo "  nightly: a fresh copy of the users file at its fixed point every run"
  for program in "${nightly_programs[@]}"; do report_program "$program" "$records" "$base"; done
  echo "  undo of a first run: the directory as the first run of quorvint full left it, every run"
  for program in "${undo_programs[@]}"; do report_program "$program" "$records" "$base"; done
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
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
load_at_end=$(cut -d' ' -f1-3 /proc/loadavg)
# Outside a git checkout (a source archive) there is no commit to name, and git's failure
# must not end the run here, after all the timing.
if revision=$(git -C "$root" rev-parse --short HEAD 2> /dev/null); then
  edited=$(git -C "$root" status --porcelain --untracked-files=no -- common quorvint mirelund |
    wc -l)
  provenance="built from commit $revision, with $edited files of common/, quorvint/ and"
  provenance+=" mirelund/ edited since"
else
  provenance="built from a source tree that is not a git checkout"
fi

echo
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2> /dev/null || true)
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores; scratch on $(df -T "$scratch" | awk 'NR == 2 { print $2 }');" \
  "load average $load_at_start before, $load_at_end after"
echo "Programs: $provenance"
echo "Results (times are wall clock per run, every flush included; \"changed\" counts the records"
echo "a run changed in the users file)"
echo "  floors, first run: every block written back and the users file flushed, the log not"
echo "          nightly:   only blocks holding a change written back (none: the file is at the"
echo "                     floor's own fixed point); the users file and the log flushed"
echo "          ladder:    minimal.cfg's automatic update, only blocks holding a change written"
echo "                     back, the users file flushed, no log"
echo "          pwrite:    the ladder's update, each changed record's level written back with a"
echo "                     pwrite of its own, the users file flushed; with the log or without"
for records in "${sizes[@]}"; do report_size "$records" "$(rounds_for "$records")"; done

echo
echo "Targets"
verdict() { if [ "$1" = 1 ]; then echo "met"; else echo "NOT met"; fi; }
last=${sizes[-1]}
for program in first_full first_minimal mirelund mirelund_csv nightly_full nightly_minimal undo; do
  ratio=$(cat "$scratch/$last/$program.ratio")
  name="${scenario_of[$program]}, ${label[$program]}"
  yardstick=${floor_of[$program]}
  floor_name="${scenario_of[$yardstick]} ${label[$yardstick]}"
  if [ -z "${target_of[$program]:-}" ]; then
    printf '  (informational) %s at %s records: %s x %s\n' "$name" "$last" "$ratio" "$floor_name"
  else
    ok=$(awk -v r="$ratio" -v t="${target_of[$program]}" 'BEGIN { print (r <= t) ? 1 : 0 }')
    printf '  %-36s at %s records: %s x %-27s (target %s x)  %s\n' "$name" "$last" "$ratio" \
      "$floor_name" "${target_of[$program]}" "$(verdict "$ok")"
  fi
  for also in ${also_of[$program]:-}; do
    printf '  (informational) %s at %s records: %s x %s\n' "$name" "$last" \
      "$(cat "$scratch/$last/$program.$also.ratio")" "${scenario_of[$also]} ${label[$also]}"
  done
done
# Constant memory: at most 4 MiB, and no more at the largest size than at the smallest (a few
# pages of slack for what the loader and the allocator happen to touch).
for program in "${bounded[@]}"; do
  line="  peak RSS, ${scenario_of[$program]}, ${label[$program]}:"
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
  for program in "${bounded[@]}"; do
    a=${median_ns[$previous,$program]} b=${median_ns[$last,$program]}
    # Linear means no dearer per record on the larger file; cheaper is fixed costs (process
    # start, the disk's flush latency) spread over more records.
    ok=$(awk -v a="$a" -v b="$b" 'BEGIN { print (b <= a * 1.10) ? 1 : 0 }')
    change=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%+.0f%%", (b / a - 1) * 100 }')
    printf '  linear, %-36s %s ns/record at %s, %s at %s: %s (at most +10%%)  %s\n' \
      "${scenario_of[$program]}, ${label[$program]}:" "$b" "$last" "$a" "$previous" "$change" \
      "$(verdict "$ok")"
  done
fi
