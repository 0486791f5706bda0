#!/usr/bin/env bash
# Measures setup.exe under Wine against msiexec, an NSIS installer, dd and curl, and prints one
# table and a line saying which goals were met (tests/bench/README.md). Arguments go to
# tests/bench/bench.py, e.g. --rounds 3. SETUP_BUILD_ROOT (default: build) moves the builds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=${SETUP_BUILD_ROOT:-build}

# Beyond the build's packages: the peer installer's compiler, and the download reference.
scripts/deps.sh nsis curl

cmake -S . -B "$root/x86_64" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DSETUP_BUILD_E2E=ON >/dev/null
cmake --build "$root/x86_64" -j2
cmake -S . -B "$root/i686" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
cmake --build "$root/i686" -j2
cmake -S . -B "$root/host" >/dev/null
cmake --build "$root/host" --target setupcfg -j2

exec /usr/bin/python3 tests/bench/bench.py --build-root "$root" "$@"
