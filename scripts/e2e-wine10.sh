#!/usr/bin/env bash
# The end-to-end suite (tests/e2e) on the x86_64 build under a second Wine: Debian 13's Wine
# 10.0, in a Debian 13 ("trixie") chroot beside this Debian 12 host, whose own Wine is 8.0. The
# setups are the host's builds, run as they are; nothing Windows is built in the chroot.
#
#   scripts/e2e-wine10.sh [PYTEST_ARG...]
#
# Without arguments the whole suite runs, but for three scenarios of test_release.py (left_out
# below: the host's release tree and the release folder's Debian 12 setupcfg); with arguments,
# pytest gets those instead, from tests/e2e (e.g. `scripts/e2e-wine10.sh test_web.py -k cancel`).
# E2E_WINE10_BUILD_DIR names the build (default <root>/x86_64, root: SETUP_BUILD_ROOT, default
# build); SETUP_E2E_SLOWDOWN is passed on. Root is needed (debootstrap, chroot, mount): run it
# as root or with sudo.
#
# Everything lives in <root>/wine10:
#   chroot/, chroot.key   the chroot (debootstrap --variant=minbase, then apt-get), made again
#                         only when its recipe changes (tools/wine10/packages, the suite, the
#                         mirror and chroot_format below): the key holds the recipe's digest
#   logs/                 debootstrap's and apt's output, and how long each took
#   work/                 the Wine 10 prefix (its own: the host's <build>/e2e/wineprefix is Wine
#                         8's) with wineprefix.log, and setupcfg built for trixie (setupcfg/)
#   e2e/                  the last run: pytest.log, junit.xml, timings, and build-x86_64/, what
#                         the suite wrote in the build tree (artifacts/, failed/ screenshots)
#
# The chroot sees the repository and the build root at their own paths, read-only; the build
# directory through an overlay whose writes land in e2e/build-x86_64, and work/ and e2e/
# writable: the suite writes nothing into the host's trees. It runs in network and mount
# namespaces of its own: its Xvfb's display numbers (abstract X sockets belong to a network
# namespace), its loopback servers' ports and the mounts a scenario makes (a small disk over
# C:\ProgramData) cannot meet the host's, nor another suite's beside it.
#
# The host build of setupcfg (<root>/host) links Debian 12's libmsi.so.0, which trixie renamed
# (libmsi-1.0.so.0, package libmsi-1.0-0): it does not run there, so setupcfg is built from
# this checkout in the chroot (sanitizers on, as the host's) and named in SETUPCFG. The release
# folder's setupcfg (<root>/dist) is Debian 12's too.
#
# Ends with one line "e2e-wine10: N passed, N failed[, N skipped]"; non-zero on failure.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${SETUP_BUILD_ROOT:-build}
[[ $root == /* ]] || root=$repo/$root
build=${E2E_WINE10_BUILD_DIR:-$root/x86_64}
[[ $build == /* ]] || build=$repo/$build
cache=$root/wine10
chroot_dir=$cache/chroot
work=$cache/work
out=$cache/e2e
upper=$out/build-x86_64
overlay_work=$cache/overlay-work
prefix=$work/wineprefix
recipe=$repo/tools/wine10/packages
mirror=http://deb.debian.org/debian
suite=trixie
# A change to how make_chroot makes the chroot raises the format.
chroot_format=1

log() { echo "e2e-wine10: $*" >&2; }
fail() {
  echo "e2e-wine10: $*"
  echo "e2e-wine10: 0 passed, 1 failed"
  exit 1
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

recipe_key() {
  { echo "format $chroot_format $suite $mirror"; cat "$recipe"; } | sha256sum | cut -c1-16
}
packages() { sed 's/#.*//' "$recipe" | tr -s ' \n' '\n' | sed '/^$/d'; }

# ---- mounts: every one is recorded, and undone (lazily, last first) on every way out

mounted=()
bind() {  # SOURCE TARGET [ro]
  mount --bind "$1" "$2" || return 1
  mounted+=("$2")
  if [[ ${3:-} == ro ]]; then mount -o remount,bind,ro "$2" || return 1; fi
}
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
# Whether anything is still mounted under DIR (then it must not be removed).
mounts_under() { mount | grep -F -- "$1" >/dev/null; }
# Removes DIR, which must have nothing mounted in it; never crosses into another filesystem.
remove_tree() {
  [[ -e $1 ]] || return 0
  if mounts_under "$1"; then
    log "not removing $1: still mounted there:"
    mount | grep -F -- "$1" >&2
    return 1
  fi
  rm -rf --one-file-system -- "$1"
}
# Processes whose root is the chroot (a Wine server or an Xvfb left behind): this script's own.
# Each thread is asked: a Wine 10 process whose server went away has been seen to end its main
# thread only (a zombie, whose root cannot be read) while others wait on for ever.
end_chroot_processes() {
  local p t pids=() i
  for p in /proc/[0-9]*; do
    for t in "$p"/task/*; do
      if [[ $(readlink "$t/root" 2>/dev/null) == "$chroot_dir" ]]; then
        pids+=("${p#/proc/}")
        break
      fi
    done
  done
  ((${#pids[@]})) || return 0
  log "ending ${#pids[@]} processes left in the chroot: ${pids[*]}"
  kill "${pids[@]}" 2>/dev/null
  for i in 1 2 3 4 5; do
    sleep 1
    kill -0 "${pids[@]}" 2>/dev/null || return 0
  done
  kill -9 "${pids[@]}" 2>/dev/null
}
new_root=
on_exit() {
  [[ -d $chroot_dir ]] && end_chroot_processes
  unmount_all
  if [[ -n $new_root ]]; then remove_tree "$new_root" || true; fi
}
trap on_exit EXIT
trap 'exit 130' INT TERM

in_chroot() {  # DIR COMMAND...
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
mount_system() {  # DIR: what apt's scripts, Wine and Xvfb need of the kernel
  local m
  for m in proc sys dev dev/pts; do bind "/$m" "$1/$m" || return 1; done
  if mountpoint -q /dev/shm; then bind /dev/shm "$1/dev/shm" || return 1; fi
}

# ---- the chroot

make_chroot() {  # KEY
  local key=$1 t0 logs=$cache/logs
  mkdir -p "$logs"
  if ! command -v debootstrap >/dev/null; then
    log "installing debootstrap"
    { apt-get install -y -q debootstrap || { apt-get update -q && apt-get install -y -q debootstrap; }; } \
      >"$logs/host-apt.log" 2>&1 || fail "apt-get install debootstrap failed, see $logs/host-apt.log"
  fi
  new_root=$(mktemp -d "$cache/chroot.new.XXXXXX")
  chmod 755 "$new_root"
  t0=$(now)
  log "debootstrap $suite from $mirror"
  debootstrap --variant=minbase "$suite" "$new_root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
    fail "debootstrap failed, see $logs/debootstrap.log"
  echo "debootstrap_s $(since "$t0")" >"$logs/timings"
  t0=$(now)
  mount_system "$new_root" || fail "cannot mount /proc, /sys, /dev in $new_root"
  cp /etc/resolv.conf "$new_root/etc/resolv.conf"
  rm -f "$new_root/etc/apt/sources.list"
  cat >"$new_root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${mirror%/debian}/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  log "installing $(packages | wc -l) packages"
  in_chroot "$new_root" apt-get update -q >"$logs/apt.log" 2>&1 ||
    fail "apt-get update failed, see $logs/apt.log"
  # shellcheck disable=SC2046
  in_chroot "$new_root" apt-get install -y -q --no-install-recommends $(packages) \
    >>"$logs/apt.log" 2>&1 || fail "apt-get install failed, see $logs/apt.log"
  in_chroot "$new_root" apt-get clean
  # The suite's TLS server is reached by the name localhost.
  grep -qw localhost "$new_root/etc/hosts" 2>/dev/null ||
    printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n' >>"$new_root/etc/hosts"
  echo "apt_s $(since "$t0")" >>"$logs/timings"
  unmount_all
  mounts_under "$new_root" && fail "$new_root still has mounts after unmounting"
  # Complete: the old one goes, the new one takes its place.
  rm -f "$cache/chroot.key"
  remove_tree "$chroot_dir" || fail "cannot remove the old chroot"
  mv "$new_root" "$chroot_dir"
  new_root=
  echo "$key" >"$cache/chroot.key"
  log "chroot $key made ($(tr '\n' ' ' <"$logs/timings"))"
}

[[ $(id -u) == 0 ]] || fail "must run as root (debootstrap, chroot, mount): sudo $0"
[[ -f $build/e2e/testdrv.exe ]] ||
  fail "$build is not an x86_64 e2e build (-DSETUP_BUILD_E2E=ON): build it on the host first"
mkdir -p "$cache"
# One run at a time: the chroot, the prefix and the results are shared by every run.
exec 9>"$cache/lock"
flock -n 9 || { log "waiting for another run of e2e-wine10"; flock 9; }

# What a run killed outright left: mounts under the cache, half-made chroots.
if mounts_under "$cache/"; then
  log "unmounting what an earlier run left mounted"
  mount | grep -F -- "$cache/" | awk '{ print $3 }' | sort -r | while read -r m; do
    umount -l "$m" 2>/dev/null || true
  done
fi
for stale in "$cache"/chroot.new.*; do
  [[ -d $stale ]] && { remove_tree "$stale" || fail "cannot remove $stale"; }
done

key=$(recipe_key)
if [[ -d $chroot_dir && -f $cache/chroot.key && $(cat "$cache/chroot.key") == "$key" ]]; then
  log "chroot $key is ready"
else
  make_chroot "$key"
fi

# ---- the run

remove_tree "$out" || fail "cannot empty $out"
remove_tree "$overlay_work" || fail "cannot empty $overlay_work"
mkdir -p "$out" "$upper" "$overlay_work" "$work"
# A prefix of another Wine (an older chroot's) is made anew.
if [[ -d $prefix && $(cat "$work/wineprefix.key" 2>/dev/null) != "$key" ]]; then
  log "the Wine prefix was made by another chroot: making it anew"
  remove_tree "$prefix" || fail "cannot remove $prefix"
fi
echo "$key" >"$work/wineprefix.key"
# The chroot's own /tmp, emptied: a Wine server's socket of an earlier run is not taken up.
find "$chroot_dir/tmp" -mindepth 1 -xdev -delete 2>/dev/null
timings=$out/timings
cp "$cache/logs/timings" "$timings" 2>/dev/null || : >"$timings"

for dir in "$repo" "$root" "$build" "$work" "$out"; do
  [[ -d $chroot_dir$dir ]] || mkdir -p "$chroot_dir$dir"
done
mount_system "$chroot_dir" || fail "cannot mount /proc, /sys, /dev in the chroot"
bind "$repo" "$chroot_dir$repo" ro || fail "cannot mount $repo in the chroot"
if [[ $root != "$repo" ]]; then
  bind "$root" "$chroot_dir$root" ro || fail "cannot mount $root in the chroot"
fi
mount -t overlay overlay -o "lowerdir=$build,upperdir=$upper,workdir=$overlay_work" \
  "$chroot_dir$build" || fail "cannot mount an overlay of $build in the chroot"
mounted+=("$chroot_dir$build")
bind "$work" "$chroot_dir$work" || fail "cannot mount $work in the chroot"
bind "$out" "$chroot_dir$out" || fail "cannot mount $out in the chroot"

# In namespaces of its own: a private loopback (up) and private mounts.
# shellcheck disable=SC2016 # the inner shell expands them
isolated() {
  unshare --net --mount --propagation private \
    chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1 SETUP_E2E_WINEPREFIX="$prefix" \
    SETUPCFG="$work/setupcfg/setupcfg" ${SETUP_E2E_SLOWDOWN:+SETUP_E2E_SLOWDOWN=$SETUP_E2E_SLOWDOWN} \
    /bin/bash -c 'ip link set lo up && cd "$0" && exec "$@"' "$repo/tests/e2e" "$@"
}

t0=$(now)
log "building setupcfg for trixie"
# shellcheck disable=SC2016 # the inner shell expands them
in_chroot "$chroot_dir" /bin/bash -c 'cmake -S "$1" -B "$2" -DSETUP_TESTS=OFF >/dev/null &&
  cmake --build "$2" --target setupcfg -j2' - "$repo" "$work/setupcfg" >"$out/setupcfg-build.log" 2>&1 ||
  fail "setupcfg does not build in the chroot: see $out/setupcfg-build.log"
echo "setupcfg_s $(since "$t0")" >>"$timings"

t0=$(now)
log "the Wine 10 prefix"
isolated /usr/bin/python3 -c '
import sys
from pathlib import Path
import harness
display = harness.Xvfb().start()
try:
    made = harness.WinePrefix(Path(sys.argv[1]), display.display).ensure()
    print("created in %.1f s" % made.creation_seconds if made.created else "reused")
finally:
    display.stop()
' "$prefix" >"$out/prefix.log" 2>&1 || { cat "$out/prefix.log"; fail "the Wine prefix was not made"; }
echo "prefix_s $(since "$t0") ($(tail -1 "$out/prefix.log"))" >>"$timings"

# Left out by default: the cmake --install scenario renames the host's release tree (read-only
# here), and two scenarios run the release folder's setupcfg, a Debian 12 program that needs
# libmsi.so.0, which Debian 13 does not have (its package cannot be installed there either).
left_out=(test_cmake_install_gives_setupcfg_its_stubs
  test_setup_made_from_a_moved_release_folder_installs
  test_debian_package_holds_the_released_files_under_usr)
args=("$@")
if ((${#args[@]} == 0)); then
  args=(. -k "$(printf 'not %s and ' "${left_out[@]}")")
  args[2]=${args[2]% and }
fi
t0=$(now)
log "the suite: pytest ${args[*]}"
isolated /usr/bin/python3 -m pytest "${args[@]}" --build-dir="$build" -q -rfE --durations=20 \
  --junitxml="$out/junit.xml" 2>&1 | tee "$out/pytest.log"
status=${PIPESTATUS[0]}
echo "suite_s $(since "$t0")" >>"$timings"
end_chroot_processes
log "timings: $(tr '\n' ' ' <"$timings")"

read -r passed failed skipped < <(in_chroot "$chroot_dir" /usr/bin/python3 - "$out/junit.xml" <<'EOF'
import sys, xml.etree.ElementTree as ET
passed = failed = skipped = 0
try:
    top = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    top = None
for suite in [] if top is None else [top] if top.tag == "testsuite" else list(top):
    bad = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
    skip = int(suite.get("skipped", 0))
    failed += bad
    skipped += skip
    passed += int(suite.get("tests", 0)) - bad - skip
print(passed, failed, skipped)
EOF
)
if ((status != 0 && failed == 0)); then
  echo "e2e-wine10: pytest ended with status $status and no failed test: counted as one failure"
  failed=1
fi
line="e2e-wine10: $passed passed, $failed failed"
((skipped)) && line+=", $skipped skipped"
echo "$line"
((failed == 0))
