#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, ASan and UBSan) and runs each for the
# given number of seconds (default 60) over a scratch copy of its checked-in seed corpus, which
# never grows.
#
#   scripts/fuzz.sh [-j JOBS] [seconds [fuzzer...]]
#
# -j runs that many fuzzers at once (default 1); naming fuzzers runs only those.
#
# The harnesses whose inputs are pure data (a command line, a resource, a PE file) run in
# libFuzzer's own process, 1.5 to 3 times faster than its fork mode here: no input can hang
# them, and a failing one ends that fuzzer's run. fuzz_run and fuzz_selfcheck run in fork mode,
# which was as fast or faster for them, and where a failing input is kept and the fuzzing goes
# on past it. Prints per fuzzer its executions and executions per second, and each failing
# input's check; the failing inputs are kept under <build>/fuzz/findings/<fuzzer>/. The exit
# status is non-zero if any fuzzer found one. SETUP_BUILD_ROOT (default: build) holds the fuzz
# build directory.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

usage() {
  echo "usage: scripts/fuzz.sh [-j JOBS] [seconds [fuzzer...]]" >&2
  exit 2
}
jobs=1
if [[ ${1:-} == -j ]]; then
  [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
  jobs=$2
  shift 2
fi
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
shift $(($# > 0 ? 1 : 0))
all=(fuzz_cmdline fuzz_props fuzz_verify fuzz_run fuzz_selfcheck fuzz_pe)
forked=" fuzz_run fuzz_selfcheck "
targets=("${all[@]}")
if (($#)); then
  targets=("$@")
  for target in "${targets[@]}"; do
    [[ " ${all[*]} " == *" $target "* ]] || { echo "fuzz: no fuzzer named $target" >&2; usage; }
  done
fi
dir=${SETUP_BUILD_ROOT:-build}/fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! { cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSETUP_FUZZ=ON &&
       cmake --build "$dir" -j2 --target fuzzers; } >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "fuzz: the fuzzers did not build"
  exit 1
fi

findings=$dir/findings
for target in "${targets[@]}"; do rm -rf "${findings:?}/$target"; done

# Runs one fuzzer; its report goes to $scratch/<fuzzer>/report, and the file `passed` marks a
# run with executions and no failing input.
fuzz_one() {
  local target=$1 work=$scratch/$1
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
  local -a mode=() dict=()
  if [[ $forked == *" $target "* ]]; then mode=(-fork=1 -ignore_crashes=1); fi
  if [[ -f tests/fuzz/$target.dict ]]; then dict=(-dict="tests/fuzz/$target.dict"); fi
  # A single input that takes 10 s is a fault too (a quadratic scan of a long name); slow
  # inputs lose weight in the schedule, so that a few long-name seeds do not eat the time.
  local started=$SECONDS
  TMPDIR=$work/tmp "$dir/$target" "${mode[@]}" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -entropic_scale_per_exec_time=1 "${dict[@]}" \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
  local status=$? took=$((SECONDS - started))
  ((took > 0)) || took=1

  # Status lines: "#10190: cov: ..." (fork mode) and "#10190<TAB>NEW cov: ..." (in process).
  local last execs=0
  last=$(grep -E '^#[0-9]+[:[:space:]]' "$work/log" | tail -1)
  if [[ $last =~ ^#([0-9]+) ]]; then execs=${BASH_REMATCH[1]}; fi

  local -a found
  mapfile -t found < <(find "$work/artifacts" -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  {
    printf 'fuzz: %-13s %9d execs in %4d s, %7d exec/s, %d failing inputs\n' \
      "$target" "$execs" "$took" $((execs / took)) "${#found[@]}"
    if ((${#found[@]} == 0 && (status != 0 || execs == 0))); then
      echo "fuzz: $target stopped with status $status after $execs executions; its log:"
      tail -40 "$work/log"
    fi
    if ((${#found[@]})); then
      mkdir -p "$findings/$target"
      cp "${found[@]}" "$findings/$target/"
      # The failing inputs once more (the first 20), to show what failed; the same failure is
      # shown once.
      local -A shown=()
      local input what
      for input in "${found[@]:0:20}"; do
        "$dir/$target" -timeout=10 "$input" >"$work/rerun.log" 2>&1
        what=$(grep -m1 -A1 -E '^==== fuzz check failed at|^SUMMARY: ' "$work/rerun.log")
        if [[ -z $what ]]; then what="no failure on a second run (status $?)"; fi
        if [[ -n ${shown[$what]:-} ]]; then continue; fi
        shown[$what]=1
        echo "fuzz: $target failing input $findings/$target/$(basename "$input"):"
        grep -m1 -A30 -E '^==== fuzz check failed at' "$work/rerun.log" |
          sed -n '1,/^==[0-9]*== ERROR: libFuzzer/p' | grep -v '^==[0-9]*== ERROR' | sed 's/^/    /'
        grep -m1 -E '^SUMMARY: ' "$work/rerun.log" | sed 's/^/    /'
      done
    fi
  } >"$work/report"
  if ((status == 0 && execs > 0 && ${#found[@]} == 0)); then touch "$work/passed"; fi
}

running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

passed=0
failed=0
for target in "${targets[@]}"; do
  cat "$scratch/$target/report"
  if [[ -e $scratch/$target/passed ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
