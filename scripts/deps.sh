#!/usr/bin/env bash
# Installs what building and testing the project needs on Debian 12, then checks that every
# program the build, the scripts and the end-to-end harness run is really there, so that a
# missing one stops here with its package named rather than deep inside a test. A machine that
# has it all is only checked (dpkg, command -v), with no network access.
# --release installs and checks only what scripts/release.sh needs (the builds, wixl, libmsi,
# dpkg-deb): no Wine, emulator, display or test tools.
#   scripts/deps.sh [--release] [PACKAGE...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

release=0
if [[ ${1:-} == --release ]]; then
  release=1
  shift
fi

PACKAGES=(
  cmake make g++ libgtest-dev python3                      # host build and unit tests
  g++-mingw-w64-i686 g++-mingw-w64-x86-64                  # the two Windows builds
  mingw-w64-i686-dev mingw-w64-x86-64-dev binutils-mingw-w64
  wixl msitools                                            # .msi packages from WiX sources
  libmsi-dev libglib2.0-dev pkg-config                     # setupcfg reads packages with libmsi
  wine64 wine                                              # runs the x86_64 build (never wine32)
  xvfb                                                     # a private display
  imagemagick                                              # screenshots, icon and pixel reads
  x11-utils                                                # xwininfo, xprop: window icons
  locales libc-bin                                         # a French locale (localedef, its sources)
  openssl osslsigncode                                     # test certificates, signatures
  softhsm2 libengine-pkcs11-openssl                        # a PKCS#11 token for setupcfg sign
  nsis                                                     # real PE stubs for setupcfg's rewriter
  apt dpkg util-linux                                      # apt-get download, dpkg-deb, setpriv
  python3-pytest python3-pytest-timeout                    # the end-to-end suite
  mount                                                    # a small disk for the suite (tmpfs)
  clang libclang-rt-14-dev                                 # the fuzzers (libFuzzer's runtime)
  qemu-system-x86 debootstrap e2fsprogs                    # the emulated machine for i686
  groff-base                                               # renders the manual page
)
# What a release needs of the above: the host and Windows builds, the sample package, libmsi,
# and dpkg-shlibdeps, dpkg-deb and gzip for the Debian package.
RELEASE_PACKAGES=(
  cmake make g++ python3 git
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  mingw-w64-i686-dev mingw-w64-x86-64-dev binutils-mingw-w64
  wixl msitools
  libmsi-dev libglib2.0-dev pkg-config
  dpkg dpkg-dev gzip
)
if ((release)); then PACKAGES=("${RELEASE_PACKAGES[@]}"); fi
# Packages named as arguments are wanted too (scripts/bench.sh names its own).
PACKAGES+=("$@")

# What the build and the scripts run, as program:package. The harness's own programs are
# listed once, in tests/e2e/harness.py (PROGRAMS), and checked through it below.
BUILD_PROGRAMS=(
  cmake:cmake ctest:cmake make:make gcc:g++ g++:g++ /usr/bin/python3:python3
  i686-w64-mingw32-gcc:g++-mingw-w64-i686 i686-w64-mingw32-g++:g++-mingw-w64-i686
  x86_64-w64-mingw32-gcc:g++-mingw-w64-x86-64 x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64
  i686-w64-mingw32-windres:binutils-mingw-w64 i686-w64-mingw32-strip:binutils-mingw-w64
  x86_64-w64-mingw32-windres:binutils-mingw-w64 x86_64-w64-mingw32-strip:binutils-mingw-w64
  i686-w64-mingw32-objdump:binutils-mingw-w64 x86_64-w64-mingw32-objdump:binutils-mingw-w64
  wixl:wixl clang:clang clang++:clang pkg-config:pkg-config
  qemu-system-x86_64:qemu-system-x86 debootstrap:debootstrap mke2fs:e2fsprogs
)
RELEASE_PROGRAMS=(
  cmake:cmake make:make gcc:g++ g++:g++ /usr/bin/python3:python3
  i686-w64-mingw32-gcc:g++-mingw-w64-i686 i686-w64-mingw32-g++:g++-mingw-w64-i686
  x86_64-w64-mingw32-gcc:g++-mingw-w64-x86-64 x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64
  i686-w64-mingw32-windres:binutils-mingw-w64 i686-w64-mingw32-strip:binutils-mingw-w64
  x86_64-w64-mingw32-windres:binutils-mingw-w64 x86_64-w64-mingw32-strip:binutils-mingw-w64
  i686-w64-mingw32-objdump:binutils-mingw-w64 x86_64-w64-mingw32-objdump:binutils-mingw-w64
  wixl:wixl pkg-config:pkg-config dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev gzip:gzip
)
if ((release)); then BUILD_PROGRAMS=("${RELEASE_PROGRAMS[@]}"); fi
# Libraries the build finds through pkg-config, as module:package. libmsi-1.0.pc requires
# gio-2.0, whose .pc comes with libglib2.0-dev, which libmsi-dev does not pull in.
PKG_CONFIG_MODULES=(libmsi-1.0:libmsi-dev gio-2.0:libglib2.0-dev)
# Python modules the suite imports (pytest-timeout bounds every scenario), as module:package.
PYTHON_MODULES=(pytest:python3-pytest pytest_timeout:python3-pytest-timeout)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg -s "$package" 2>/dev/null || true)
  if [[ $status != *"Status: install ok installed"* ]]; then
    missing+=("$package")
  fi
done

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update
  "${sudo[@]}" apt-get install -y "${missing[@]}" </dev/null
fi

# The suite's TLS server is reached by name: "localhost" must resolve, which a bare system
# (a debootstrap chroot) without /etc/hosts does not do.
if ((!release)) && ! getent hosts localhost >/dev/null; then
  echo "deps: adding localhost to /etc/hosts"
  printf '127.0.0.1\tlocalhost\n' | "${sudo[@]}" tee -a /etc/hosts >/dev/null
fi

# An installed package is not proof: a program can be gone or not where the scripts look.
absent=()
runnable() {  # a path must be executable; a bare name must be on PATH
  if [[ $1 == /* ]]; then [[ -x $1 ]]; else command -v "$1" >/dev/null; fi
}
for entry in "${BUILD_PROGRAMS[@]}"; do
  runnable "${entry%%:*}" || absent+=("${entry%%:*} (package ${entry#*:})")
done
if command -v pkg-config >/dev/null; then
  for entry in "${PKG_CONFIG_MODULES[@]}"; do
    pkg-config --exists "${entry%%:*}" 2>/dev/null ||
      absent+=("pkg-config module ${entry%%:*} (package ${entry#*:})")
  done
fi
if ((!release)) && [[ -x /usr/bin/python3 ]]; then
  for entry in "${PYTHON_MODULES[@]}"; do
    /usr/bin/python3 -c "import ${entry%%:*}" 2>/dev/null ||
      absent+=("python module ${entry%%:*} (package ${entry#*:})")
  done
  # The harness prints one line per program of its own that is missing: "<program> <package>".
  if ! harness_missing=$(/usr/bin/python3 tests/e2e/harness.py --missing-programs); then
    absent+=("the list of the harness's programs (tests/e2e/harness.py failed)")
  fi
  while read -r program package; do
    if [[ -n $program ]]; then absent+=("$program (package $package)"); fi
  done <<<"$harness_missing"
fi

if ((${#absent[@]})); then
  for what in "${absent[@]}"; do echo "deps: MISSING $what" >&2; done
  echo "deps: ${#absent[@]} required program(s) missing, see above" >&2
  exit 1
fi
echo "deps: all ${#PACKAGES[@]} packages and the programs they provide are present"
