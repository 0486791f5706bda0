#!/usr/bin/env bash
# The whole check, as CI runs it: dependencies, host build with its unit and backend tests
# (sanitizers), each fuzzer briefly, the i686 and x86_64 Windows builds, the end-to-end suite
# under Wine on the x86_64 build here, then on the shipped i686 build in the emulated machine
# (scripts/i686vm.sh, whose image is made in the background meanwhile). Every step runs even after a failure
# (unless it needs the failed one); the exit status is non-zero if any failed.
# SETUP_BUILD_ROOT (default: build) holds the host, fuzz, i686 and x86_64 build directories.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

root=${SETUP_BUILD_ROOT:-build}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

failed_steps=()
passed_tests=0
failed_tests=0

step() {  # step NAME COMMAND...: runs and reports one step; its output is kept in $logs/NAME
  local name=$1
  shift
  echo "==== $name"
  local start=$SECONDS
  "$@" 2>&1 </dev/null | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  if ((status == 0)); then
    echo "==== $name: ok ($((SECONDS - start)) s)"
  else
    echo "==== $name: FAILED with status $status ($((SECONDS - start)) s)"
    failed_steps+=("$name")
  fi
  return "$status"
}

configure_and_build() {  # DIR [cmake args...]
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j2
}

count_ctest() {  # "100% tests passed, 0 tests failed out of 52"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$logs/$1.log" | tail -1)
  if [[ $line =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed_tests=$((failed_tests + BASH_REMATCH[1]))
    passed_tests=$((passed_tests + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
}

count_plain() {  # "fuzz: 4 passed, 0 failed" (a fuzzer passes when it found no failing input),
                 # "e2e-i686: 12 passed, 0 failed"
  local line
  line=$(grep -E '^[a-z0-9-]+: [0-9]+ passed, [0-9]+ failed$' "$logs/$1.log" | tail -1)
  if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed_tests=$((passed_tests + BASH_REMATCH[1]))
    failed_tests=$((failed_tests + BASH_REMATCH[2]))
  fi
}

count_pytest() {  # "3 failed, 25 passed, 1 error in 12.3s"
  local line n word
  line=$(grep -E '^=*[ ]*[0-9]+ (passed|failed|error|errors)' "$logs/$1.log" | tail -1)
  for word in passed failed error errors; do
    if [[ $line =~ ([0-9]+)\ $word([ ,]|$) ]]; then
      n=${BASH_REMATCH[1]}
      if [[ $word == passed ]]; then
        passed_tests=$((passed_tests + n))
      else
        failed_tests=$((failed_tests + n))
      fi
    fi
  done
}

if ! step deps scripts/deps.sh; then
  echo "summary: 0 passed, 1 failed (dependencies missing or not installable, see deps above)"
  exit 1
fi

# The emulated machine's image takes minutes, mostly downloads and one emulated boot: it is
# made while the builds and tests below run, and kept in the build tree for later runs.
scripts/i686vm.sh image >"$logs/image-background.log" 2>&1 </dev/null &
image_pid=$!
image_start=$SECONDS

host_ok=0
if step host-build configure_and_build "$root/host" -DSETUPCFG_TEST_IMAGES="$(realpath -m "$root")"; then
  host_ok=1
  # unit_tests and backend_tests; setupcfg's tests work on the setups the Windows builds make:
  # they run after those.
  step unit-tests ctest --test-dir "$root/host" --output-on-failure -j2 -E '^setupcfg\.'
  count_ctest unit-tests
fi

# Each fuzzer for 10 seconds over its seed corpus, two at once (scripts/fuzz.sh builds its own
# clang tree).
step fuzz env SETUP_BUILD_ROOT="$root" scripts/fuzz.sh -j 2 10
count_plain fuzz

i686_ok=0
step i686-build configure_and_build "$root/i686" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DSETUP_BUILD_E2E=ON && i686_ok=1

x86_64_ok=0
step x86_64-build configure_and_build "$root/x86_64" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DSETUP_BUILD_E2E=ON && x86_64_ok=1

# The release (scripts/release.sh: its own tree, no sanitizers, cmake --install, dist) is the
# same commit built again in another folder, later: its stubs and setupcfg.exe, and the
# shipped setup.exe its tree builds (with the sample package in it), must be the bytes the
# builds above made. The e2e suite then makes setups from dist, the install and the .deb.
release_reproduces() {
  local arch file built released failed=0 passed=0
  SETUP_BUILD_ROOT=$root scripts/release.sh "$root/dist" || return 1
  for arch in i686 x86_64; do
    for file in "stub/setup.exe dist/setup-$arch.exe" "setupcfg.exe dist/setupcfg-$arch.exe" \
                "setup.exe release/windows-$arch/setup.exe"; do
      read -r built released <<<"$file"
      if cmp "$root/$arch/$built" "$root/$released"; then
        echo "release: $released is the same $(stat -c %s "$root/$released") bytes as $arch/$built"
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
      fi
    done
  done
  echo "release: $passed passed, $failed failed"
  ((failed == 0))
}
if ((i686_ok && x86_64_ok)); then
  step release release_reproduces
  count_plain release
fi

# The host's Wine scenarios measure paces: they never share the cores with the image's
# emulated boot. (A step runs in a subshell, which cannot wait for this shell's job.)
wait "$image_pid"
image_status=$?
image_report() {  # the image made in the background: its log, and its status
  cat "$logs/image-background.log"  # not the step's own log, which tee writes anew
  echo "i686vm: the image was ready $((SECONDS - image_start)) s after it was begun"
  return "$image_status"
}
image_ok=0
step i686vm-image image_report && image_ok=1

if ((x86_64_ok)); then
  if ((host_ok)); then
    step setupcfg-tests ctest --test-dir "$root/host" --output-on-failure -R '^setupcfg\.'
    count_ctest setupcfg-tests
  fi
  # pytest's own status 5 (nothing collected) counts as a failure too.
  step e2e /usr/bin/python3 -m pytest tests/e2e --build-dir "$root/x86_64" -q -rfE
  count_pytest e2e
fi

not_run=()
if ((i686_ok)) && [[ $image_ok == 1 ]]; then
  step i686vm-tests /usr/bin/python3 -m pytest tests/vm -q -rfE
  count_pytest i686vm-tests
  step e2e-i686 scripts/e2e-i686.sh
  count_plain e2e-i686
else
  # Its scenarios were not run: the summary says so, and it counts as a failure of its own.
  if ((i686_ok)); then
    not_run+=("e2e-i686: not run (image failed)")
  else
    not_run+=("e2e-i686: not run (i686 build failed)")
  fi
  failed_steps+=("e2e-i686")
fi

for arch in i686 x86_64; do
  if [[ -f $root/$arch/setup.exe ]]; then
    printf 'setup.exe %-6s %7d bytes (stripped)\n' "$arch" "$(stat -c %s "$root/$arch/setup.exe")"
  fi
done

# A failed step whose tests all passed (a build, a runner that crashed) counts as one failure.
failed_total=$failed_tests
if ((${#failed_steps[@]})); then
  echo "failed steps: ${failed_steps[*]}"
  if ((failed_tests == 0)); then failed_total=${#failed_steps[@]}; fi
fi
summary="summary: $passed_tests passed, $failed_total failed"
for line in ${not_run[@]+"${not_run[@]}"}; do summary+="; $line"; done
echo "$summary"
((${#failed_steps[@]} == 0))
