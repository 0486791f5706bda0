#!/usr/bin/env bash
# Installs what building and testing the project needs on Debian 12. A machine that has it all
# is only checked (dpkg), with no network access.
set -euo pipefail

PACKAGES=(
  cmake g++ libgtest-dev                                   # host build and unit tests
  g++-mingw-w64-i686 g++-mingw-w64-x86-64                  # the two Windows builds
  mingw-w64-i686-dev mingw-w64-x86-64-dev binutils-mingw-w64
  wixl msitools                                            # .msi packages from WiX sources
  wine64 wine                                              # runs the x86_64 build (never wine32)
  xvfb imagemagick x11-apps                                # a display, screenshots
  python3-pytest python3-pytest-timeout                    # the end-to-end suite
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg -s "$package" 2>/dev/null || true)
  if [[ $status != *"Status: install ok installed"* ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y "${missing[@]}" </dev/null
