#!/usr/bin/env bash
# The end-to-end scenarios against the shipped 32-bit build, build/i686 (configured with
# -DSETUP_BUILD_E2E=ON), in the emulated machine of scripts/i686vm.sh: this kernel runs no
# 32-bit code. The suite is the host's own (tests/e2e), run on the i686 build directory.
#
#   scripts/e2e-i686.sh [PYTEST_ARG...]
#
# Without arguments it runs the sessions below on two machines side by side (one per core);
# with arguments, one machine runs one session of pytest with those, in the 64-bit prefix (e.g.
# `scripts/e2e-i686.sh test_spine.py -k usage`). Each machine's report is in
# <root>/i686vm/e2e/<machine>/: stdout (pytest's), stderr, console.log (the guest's console),
# timings, and files/: JUnit XML per session and build/i686/e2e/artifacts/ (screenshots, those
# of failed scenarios in failed/). Ends with one line "e2e-i686: N passed, N failed".
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1
root=${SETUP_BUILD_ROOT:-build}
[[ $root == /* ]] || root=$PWD/$root

# What each machine runs: sessions "prefix|pytest arguments", one after the other. The whole
# suite runs, but for test_programs.py, which checks this host's own scripts. /root/.wine is
# 64-bit Windows with WoW64, where most users run a 32-bit setup; /root/.wine32 is a 32-bit
# Windows, where the installs and the spine run again (a 32-bit package goes to Program Files
# there, and no WoW64 layer stands between the setup and the system).
MACHINES=(
  "/root/.wine|test_harness.py test_spine.py test_install.py test_download_faults.py test_download_local.py"
  "/root/.wine|test_upgrade.py test_web.py test_setupcfg.py test_progress.py test_pin.py test_extraction_target.py test_folder_names.py test_signing.py test_self_check.py test_product_resources.py;/root/.wine|test_release.py -k not cmake_install;/root/.wine32|test_spine.py test_install.py -k shipped_setup or beside_exe or usage_text"
)

# Wine there runs a setup about ten times slower than here (a quiet run of the shipped setup:
# 0.3 s here, 3 s there, more when both machines are busy): the suite's time limits and the
# paces it measures are fifteen times longer.
SLOWDOWN=15

custom=("$@")
((${#custom[@]})) && MACHINES=("/root/.wine|(the arguments given)")

fail() {
  echo "e2e-i686: $*"
  echo "e2e-i686: 0 passed, 1 failed"
  exit 1
}
[[ -f $root/i686/e2e/testdrv.exe ]] || fail "$root/i686 is not an e2e build (-DSETUP_BUILD_E2E=ON)"
scripts/i686vm.sh image || fail "no machine image"

# What the machines get: the suite, the sample's sources, the i686 build's programs and
# packages, the x86_64 setup (read back beside the i686 one) and the host setupcfg.
stage=$root/i686vm/e2e-stage
rm -rf "$stage"
mkdir -p "$stage/repo/tests" "$stage/repo/res" "$stage/build/i686" "$stage/build/x86_64" \
  "$stage/build/host"
cp -a tests/e2e "$stage/repo/tests/"
rm -rf "$stage/repo/tests/e2e/__pycache__"
cp -a res/sample "$stage/repo/res/"
# What the release scenarios read of the source: the version, the manual page and the help it
# is held to, and the sample's stamping.
mkdir -p "$stage/repo/docs" "$stage/repo/tools/setupcfg"
cp CMakeLists.txt "$stage/repo/"
cp docs/setupcfg.1 "$stage/repo/docs/"
cp tools/msi_stamp.py "$stage/repo/tools/"
cp tools/setupcfg/cli.cpp "$stage/repo/tools/setupcfg/"
(cd "$root/i686" && cp -a --parents setup.exe setupcfg.exe app.ico sample/corvane-sample.msi \
  "$stage/build/i686/")
cp -a "$root/i686/e2e" "$stage/build/i686/"
rm -rf "$stage/build/i686/e2e/wineprefix" "$stage/build/i686/e2e/wineprefix.log" \
  "$stage/build/i686/e2e/artifacts" "$stage/build/i686/e2e/CMakeFiles"
[[ -f $root/x86_64/setup.exe ]] && cp "$root/x86_64/setup.exe" "$stage/build/x86_64/"
[[ -f $root/host/setupcfg ]] && cp "$root/host/setupcfg" "$stage/build/host/"
# The release folder (scripts/release.sh): setups made from its stubs run there too.
[[ -f $root/dist/SHA256SUMS ]] && cp -a "$root/dist" "$stage/build/"

# One script per machine: its sessions in order; pytest's options after the tests, where they
# cannot be taken for a test's path.
for m in "${!MACHINES[@]}"; do
  script=$stage/machine$((m + 1)).sh
  {
    echo "cd /job/repo/tests/e2e || exit 1"
    echo "status=0"
    IFS=';' read -ra sessions <<<"${MACHINES[m]}"
    for s in "${!sessions[@]}"; do
      prefix=${sessions[s]%%|*}
      if ((${#custom[@]})); then
        args=("${custom[@]}")
      else
        spec=${sessions[s]#*|}
        args=(${spec%% -k *})
        [[ $spec == *" -k "* ]] && args+=(-k "${spec#* -k }")
      fi
      printf 'echo "==== session %d: %s"\n' $((s + 1)) "$prefix"
      printf 'SETUP_E2E_WINEPREFIX=%q SETUP_E2E_SLOWDOWN=%q /usr/bin/python3 -m pytest' \
        "$prefix" "$SLOWDOWN"
      printf ' %q' "${args[@]}" --build-dir=/job/build/i686 -q -rfE \
        -o "timeout=$((300 * SLOWDOWN))" --junitxml=/job/results/junit-$((s + 1)).xml \
        --durations=10
      printf ' || status=1\n'
    done
    echo 'exit $status'
  } >"$script"
done

out=$root/i686vm/e2e
rm -rf "$out"
mkdir -p "$out"
pids=()
for m in "${!MACHINES[@]}"; do
  scripts/i686vm.sh run --timeout 3000 "$stage" "$out/machine$((m + 1))" -- \
    bash "machine$((m + 1)).sh" >"$out/machine$((m + 1)).log" 2>&1 &
  pids+=($!)
done

passed=0
failed=0
for m in "${!pids[@]}"; do
  wait "${pids[m]}"
  status=$?
  dir=$out/machine$((m + 1))
  echo "==== e2e-i686 machine $((m + 1)) (${MACHINES[m]}): status $status"
  grep -v '^i686vm: image' "$out/machine$((m + 1)).log"
  cat "$dir/stdout" 2>/dev/null
  [[ -s $dir/stderr ]] && tail -40 "$dir/stderr" | sed 's/^/    stderr: /'
  echo "    timings: $(tr '\n' ' ' <"$dir/timings" 2>/dev/null)"
  read -r p f < <(python3 - "$dir"/files/results/junit-*.xml <<'EOF'
import sys, xml.etree.ElementTree as ET
passed = failed = 0
for name in sys.argv[1:]:
    try:
        root = ET.parse(name).getroot()
    except (OSError, ET.ParseError):
        continue
    for suite in [root] if root.tag == "testsuite" else list(root):
        bad = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
        failed += bad
        passed += int(suite.get("tests", 0)) - bad - int(suite.get("skipped", 0))
print(passed, failed)
EOF
  )
  passed=$((passed + p))
  failed=$((failed + f))
  if ((status != 0 && f == 0)); then
    # The machine hung and was stopped, or pytest ended before its report.
    echo "    machine $((m + 1)) ended with status $status and no failed test: counted as one failure"
    tail -30 "$dir/console.log" 2>/dev/null | sed 's/^/    console: /'
    failed=$((failed + 1))
  fi
done
echo "e2e-i686: $passed passed, $failed failed"
((failed == 0))
