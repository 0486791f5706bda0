#!/usr/bin/env bash
# Makes a release folder (default: dist): setupcfg for Linux x86_64, its Windows builds
# (setupcfg-i686.exe, setupcfg-x86_64.exe), the two stubs setupcfg starts from
# (setup-i686.exe, setup-x86_64.exe, found beside the tool), the Debian package of setupcfg
# (setupcfg_<version>_amd64.deb: /usr/bin/setupcfg, the stubs in /usr/share/corvane-setup,
# the manual page) and SHA256SUMS. The same commit gives the same bytes in any folder at any
# time. The release tree (no sanitizers, no tests, both stubs, and both shipped setups, whose
# bytes the test command compares with its own builds') is <SETUP_BUILD_ROOT, default
# build>/release. It installs what it needs itself (scripts/deps.sh --release).
#   scripts/release.sh [DIST_DIR]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh --release
root=${SETUP_BUILD_ROOT:-build}
tree=$root/release
dist=${1:-dist}

cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DSETUP_SANITIZE=OFF -DSETUP_TESTS=OFF \
  -DSETUP_STUBS=ON
cmake --build "$tree" -j2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$tree" --prefix "$stage/usr" >/dev/null

rm -rf "$dist"
mkdir -p "$dist"
cp "$stage/usr/bin/setupcfg" "$dist/setupcfg"
cp "$stage"/usr/share/corvane-setup/setup-*.exe "$dist/"
for arch in i686 x86_64; do
  cp "$tree/windows-$arch/setupcfg.exe" "$dist/setupcfg-$arch.exe"
done

# The Debian package: the installed tree under /usr, its manual page compressed as Debian
# keeps them, the libraries setupcfg links as dpkg-shlibdeps finds them on this system, and
# every time in it the commit's (as the sample package's), owned by root.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "release: no project version in $tree" >&2; exit 1; }
deb=$stage/deb
mkdir -p "$deb/DEBIAN" "$deb/usr/share/doc/setupcfg"
cp -r "$stage/usr" "$deb/"
gzip -9n "$deb/usr/share/man/man1/setupcfg.1"
cp res/deb/copyright "$deb/usr/share/doc/setupcfg/copyright"
mkdir -p "$stage/shlibs/debian"
printf 'Source: setupcfg\n\nPackage: setupcfg\nArchitecture: amd64\n' >"$stage/shlibs/debian/control"
depends=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$deb/usr/bin/setupcfg")
depends=${depends#shlibs:Depends=}
cat >"$deb/DEBIAN/control" <<CONTROL
Package: setupcfg
Version: $version
Architecture: amd64
Maintainer: Corvane <https://www.example.com/corvane/>
Installed-Size: $(du -sk --apparent-size "$deb/usr" | cut -f1)
Depends: $depends
Section: devel
Priority: optional
Description: makes, checks and signs Corvane setups for Windows Installer packages
 setupcfg makes a Windows setup.exe for one .msi package or .msp patch from the
 stubs it ships with: it writes the setup's properties and the embedded package
 into the executable's resources, checks the result by the setup's own rules,
 and signs it with osslsigncode.
CONTROL
find "$deb" -type d -exec chmod 0755 {} +
find "$deb" -type f -exec chmod 0644 {} +
chmod 0755 "$deb/usr/bin/setupcfg"
find "$deb" -exec touch -h -d "@$epoch" {} +
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$deb" \
  "$dist/setupcfg_${version}_amd64.deb" >/dev/null

(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release: $dist"
(cd "$dist" && ls -l -- *)
