#!/usr/bin/env bash
# Builds the shipped setup.exe (i686 and x86_64) and runs the x86_64 build under Wine: it
# extracts its embedded sample package, installs it, and a second run reinstalls it; a third
# setup downloads the signed sample package from a loopback server and installs it by URL.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=${SETUP_BUILD_ROOT:-build}

scripts/deps.sh
scripts/build-setup.sh -DSETUP_BUILD_E2E=ON
cmake --build "$root/x86_64" --target testdrv setup_web_install -j2
/usr/bin/python3 tools/demo.py "$root/x86_64"
