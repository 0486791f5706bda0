#!/usr/bin/env bash
# Makes a release folder (default: dist): setupcfg for Linux x86_64, its Windows builds
# (setupcfg-i686.exe, setupcfg-x86_64.exe), the two stubs setupcfg starts from
# (setup-i686.exe, setup-x86_64.exe, found beside the tool) and SHA256SUMS. The same commit
# gives the same bytes in any folder at any time. The release tree (no sanitizers, no tests,
# both stubs) is <SETUP_BUILD_ROOT, default build>/release.
#   scripts/release.sh [DIST_DIR]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh
root=${SETUP_BUILD_ROOT:-build}
tree=$root/release
dist=${1:-dist}

cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DSETUP_SANITIZE=OFF -DSETUP_TESTS=OFF \
  -DSETUP_STUBS=ON
cmake --build "$tree" -j2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$tree" --prefix "$stage"

rm -rf "$dist"
mkdir -p "$dist"
cp "$stage/bin/setupcfg" "$dist/setupcfg"
cp "$stage"/share/corvane-setup/setup-*.exe "$dist/"
for arch in i686 x86_64; do
  cp "$tree/windows-$arch/setupcfg.exe" "$dist/setupcfg-$arch.exe"
done
(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release: $dist"
(cd "$dist" && ls -l -- *)
