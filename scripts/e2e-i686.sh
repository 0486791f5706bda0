#!/usr/bin/env bash
# The end-to-end scenarios against the shipped 32-bit build, build/i686 (configured with
# -DSETUP_BUILD_E2E=ON), in the emulated machine of scripts/i686vm.sh: this kernel runs no
# 32-bit code. The suite is the host's own (tests/e2e), run on the i686 build directory.
#
#   scripts/e2e-i686.sh [PYTEST_ARG...]
#
# Without arguments it runs the i686 set below, split over two machines side by side (one per
# core); with arguments, one machine runs pytest with those instead (e.g. -k test_usage).
# Each machine's report: <root>/i686vm/e2e/<shard>/ (stdout, stderr, console.log, timings,
# files/ with JUnit XML and the screenshots of failed scenarios). Ends with one line
# "e2e-i686: N passed, N failed".
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=${SETUP_BUILD_ROOT:-build}
[[ $root == /* ]] || root=$PWD/$root

# What runs in the emulated machine. Wine there runs 30 to 60 times slower than here, so the
# whole suite does not fit CI's time; these cover every area on the shipped build. Each shard is
# one machine: "prefix|pytest arguments". /root/.wine is 64-bit Windows with WoW64, where most
# users run a 32-bit setup; /root/.wine32 is a 32-bit Windows.
SHARDS=(
  "/root/.wine|test_harness.py test_spine.py test_install.py"
  "/root/.wine|test_upgrade.py test_web.py test_setupcfg.py test_progress.py"
)

# Wine there runs a setup about ten times slower than here (a quiet run of the shipped setup:
# 0.3 s here, 3 s there): the suite's time limits and measured paces are ten times longer.
SLOWDOWN=10

custom=("$@")
if ((${#custom[@]})); then
  SHARDS=("/root/.wine|(arguments)")
fi

[[ -f $root/i686/e2e/testdrv.exe ]] || {
  echo "e2e-i686: $root/i686 is not an e2e build (-DSETUP_BUILD_E2E=ON)"
  echo "e2e-i686: 0 passed, 1 failed"
  exit 1
}
scripts/i686vm.sh image || { echo "e2e-i686: 0 passed, 1 failed (no machine image)"; exit 1; }

# What the machine gets: the suite, the sample's installed text, the i686 build's programs and
# packages, the x86_64 setup (read back beside the i686 one) and the host setupcfg.
stage=$root/i686vm/e2e-stage
rm -rf "$stage"
mkdir -p "$stage/repo/tests" "$stage/repo/res" "$stage/build/i686" "$stage/build/x86_64" \
  "$stage/build/host"
cp -a tests/e2e "$stage/repo/tests/"
rm -rf "$stage/repo/tests/e2e/__pycache__"
cp -a res/sample "$stage/repo/res/"
(cd "$root/i686" && cp -a --parents setup.exe setupcfg.exe app.ico sample/corvane-sample.msi \
  "$stage/build/i686/")
cp -a "$root/i686/e2e" "$stage/build/i686/"
rm -rf "$stage/build/i686/e2e/wineprefix" "$stage/build/i686/e2e/artifacts" \
  "$stage/build/i686/e2e/CMakeFiles" "$stage/build/i686/e2e/wineprefix.log"
[[ -f $root/x86_64/setup.exe ]] && cp "$root/x86_64/setup.exe" "$stage/build/x86_64/"
[[ -f $root/host/setupcfg ]] && cp "$root/host/setupcfg" "$stage/build/host/"

out=$root/i686vm/e2e
rm -rf "$out"
pids=()
for n in "${!SHARDS[@]}"; do
  prefix=${SHARDS[n]%%|*}
  if ((${#custom[@]})); then
    args=("${custom[@]}")
  else
    read -ra args <<<"${SHARDS[n]#*|}"
  fi
  shard=$out/shard$((n + 1))
  # Options after the tests: before them pytest would take the option's value for a path.
  scripts/i686vm.sh run --timeout 3000 --env SETUP_E2E_WINEPREFIX="$prefix" \
    --env SETUP_E2E_SLOWDOWN="$SLOWDOWN" \
    "$stage" "$shard" -- bash -c 'cd repo/tests/e2e && exec /usr/bin/python3 -m pytest "$@"' \
    pytest "${args[@]}" --build-dir=/job/build/i686 -q -rfE -o timeout=$((300 * SLOWDOWN)) \
    --junitxml=/job/results/junit.xml --durations=15 >"$out.shard$((n + 1)).log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for n in "${!pids[@]}"; do
  wait "${pids[n]}"
  status=$?
  shard=$out/shard$((n + 1))
  echo "==== e2e-i686 shard $((n + 1)) (${SHARDS[n]}): machine status $status"
  cat "$out.shard$((n + 1)).log"
  cat "$shard/stdout" 2>/dev/null
  sed 's/^/    stderr: /' "$shard/stderr" 2>/dev/null | tail -40
  echo "    timings: $(tr '\n' ' ' <"$shard/timings" 2>/dev/null)"
  counts=$(python3 - "$shard/files/results/junit.xml" <<'EOF'
import sys, xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    print("0 0 0")
    sys.exit()
suites = [root] if root.tag == "testsuite" else list(root)
total = sum(int(s.get("tests", 0)) for s in suites)
bad = sum(int(s.get("failures", 0)) + int(s.get("errors", 0)) for s in suites)
skipped = sum(int(s.get("skipped", 0)) for s in suites)
print(total - bad - skipped, bad, skipped)
EOF
  )
  read -r p f _ <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  if ((status != 0 && f == 0)); then
    # The machine hung, was stopped or pytest ended before its report: one failure.
    echo "    shard $((n + 1)) ended with status $status without a failed test: counted as one"
    tail -30 "$shard/console.log" 2>/dev/null | sed 's/^/    console: /'
    failed=$((failed + 1))
  fi
  shots=$(find "$shard/files" -path '*artifacts/failed/*.png' 2>/dev/null)
  [[ -n $shots ]] && echo "    screenshots of failed scenarios:" && echo "$shots" | sed 's/^/      /'
done
echo "e2e-i686: $passed passed, $failed failed"
((failed == 0))
