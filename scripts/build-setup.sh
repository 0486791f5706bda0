#!/usr/bin/env bash
# Builds setup.exe for i686 (build/i686/setup.exe) and x86_64 (build/x86_64/setup.exe),
# MinSizeRel, and prints their stripped sizes. Extra arguments go to both cmake configures;
# SETUP_BUILD_ROOT (default: build) moves the build directories.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=${SETUP_BUILD_ROOT:-build}

for arch in i686 x86_64; do
  cmake -S . -B "$root/$arch" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel "$@" >/dev/null
  cmake --build "$root/$arch" --target setup -j2
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for arch in i686 x86_64; do
  "$arch-w64-mingw32-strip" -o "$tmp/setup-$arch.exe" "$root/$arch/setup.exe"
  printf 'setup.exe %-6s %7d bytes stripped (%s)\n' \
    "$arch" "$(stat -c %s "$tmp/setup-$arch.exe")" "$root/$arch/setup.exe"
done
