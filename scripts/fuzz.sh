#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz (clang, ASan and UBSan) and runs each for the
# given number of seconds (default 60) over a scratch copy of its checked-in seed corpus, which
# never grows. libFuzzer runs in its fork mode, so that a failing input (a seed that shows a
# fault not mended yet, say) is kept and the fuzzing goes on past it. Prints per fuzzer its
# executions and executions per second, and each failing input's check; the failing inputs are
# kept under <build>/fuzz/findings/<fuzzer>/. The exit status is non-zero if any fuzzer found
# one. SETUP_BUILD_ROOT (default: build) holds the fuzz build directory.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

seconds=${1:-60}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds]" >&2
  exit 2
fi
dir=${SETUP_BUILD_ROOT:-build}/fuzz
targets=(fuzz_cmdline fuzz_props fuzz_verify fuzz_run fuzz_selfcheck fuzz_pe)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! { cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSETUP_FUZZ=ON &&
       cmake --build "$dir" -j2 --target fuzzers; } >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "fuzz: the fuzzers did not build"
  exit 1
fi

findings=$dir/findings
rm -rf "$findings"
passed=0
failed=0
for target in "${targets[@]}"; do
  work=$scratch/$target
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
  dict=()
  if [[ -f tests/fuzz/$target.dict ]]; then dict=(-dict="tests/fuzz/$target.dict"); fi
  # A single input that takes 10 s is a fault too (a quadratic scan of a long name); slow
  # inputs lose weight in the schedule, so that a few long-name seeds do not eat the time.
  TMPDIR=$work/tmp "$dir/$target" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -entropic_scale_per_exec_time=1 "${dict[@]}" \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
  status=$?

  # Fork mode's status lines: "#10190: cov: 9252 ft: 7089 corp: 197 ... time: 20s job: 4 ...".
  last=$(grep -E '^#[0-9]+: cov:' "$work/log" | tail -1)
  execs=0
  took=$seconds
  if [[ $last =~ ^#([0-9]+): ]]; then execs=${BASH_REMATCH[1]}; fi
  if [[ $last =~ time:\ ([0-9]+)s ]] && ((BASH_REMATCH[1] > 0)); then took=${BASH_REMATCH[1]}; fi

  mapfile -t found < <(find "$work/artifacts" -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  printf 'fuzz: %-13s %9d execs in %4d s, %7d exec/s, %d failing inputs\n' \
    "$target" "$execs" "$took" $((execs / took)) "${#found[@]}"
  if ((status != 0 || execs == 0)); then
    echo "fuzz: $target stopped with status $status after $execs executions; its log:"
    tail -40 "$work/log"
  fi
  if ((${#found[@]})); then
    mkdir -p "$findings/$target"
    cp "${found[@]}" "$findings/$target/"
    # The failing inputs once more (the first 20), to show what failed; the same failure is
    # shown once.
    declare -A shown=()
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
    unset shown
  fi
  if ((status == 0 && execs > 0 && ${#found[@]} == 0)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed"
((failed == 0))
