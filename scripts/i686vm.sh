#!/usr/bin/env bash
# The emulated machine that runs the shipped 32-bit setup.exe: this kernel runs no 32-bit code,
# so an amd64 Debian 12 guest, whose own kernel does, runs under qemu's software emulation with
# Wine 8.0 (32- and 64-bit), Xvfb and the end-to-end suite's programs.
#
#   scripts/i686vm.sh image
#       makes the machine's disk image, or keeps the one there: it is made again only when what
#       it is made from changes (tools/i686vm/{packages,init,prefixes.sh}, image_format below).
#   scripts/i686vm.sh run [--timeout S] [--smp N] [--mem SIZE] [--env VAR=VALUE]... \
#           IN_DIR OUT_DIR -- COMMAND [ARG...]
#       boots the image (nothing the run does is kept), copies IN_DIR to /job, runs COMMAND
#       there under bash with DISPLAY=:99, WINEPREFIX=/root/.wine (64-bit with WoW64) and
#       WINE32PREFIX=/root/.wine32 (a 32-bit Windows), both made and ready; OUT_DIR gets stdout,
#       stderr, exit_code, files/ (what COMMAND wrote under /job), console.log (the guest's
#       console) and timings. Exits with COMMAND's status: 124 when its time limit (default
#       1800 s) ended it, 3 when the machine gave no status at all (see console.log).
#
# Everything lives in <root>/i686vm (root: SETUP_BUILD_ROOT, default build): the image (about
# 6 GB sparse), the chroot it is made from, the boot files, each run's share. Runs side by side
# are fine; the image is made under a lock. Root is needed (debootstrap, chroot, mount).
# Packages come from the host's own Debian mirror (I686VM_MIRROR overrides it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
recipe=$here/tools/i686vm
root=${SETUP_BUILD_ROOT:-build}
[[ $root == /* ]] || root=$here/$root
cache=$root/i686vm
chroot_dir=$cache/chroot
image=$cache/root.img

die() { echo "i686vm: $*" >&2; exit 2; }
log() { echo "i686vm: $*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# What the image is made from; its hash names the image that was made. A change to how
# make_root and build_image make it raises the format.
image_format=1
recipe_key() {
  { echo "format $image_format"; cat "$recipe/packages" "$recipe/init" "$recipe/prefixes.sh"; } |
    sha256sum | cut -c1-16
}

packages() { sed 's/#.*//' "$recipe/packages" | tr -s ' \n' '\n' | sed '/^$/d'; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}

in_chroot() {
  chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 HOME=/root "$@"
}

host_mirror() {
  awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
    true
}

make_root() {
  local mirror=${I686VM_MIRROR:-$(host_mirror)}
  mirror=${mirror:-http://deb.debian.org/debian}
  rm -rf "$chroot_dir"
  mkdir -p "$cache"
  log "debootstrap bookworm from $mirror"
  debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    die "debootstrap failed, see $cache/debootstrap.log"
  trap unmount_all EXIT
  local m
  for m in proc sys dev dev/pts; do
    mount --bind "/$m" "$chroot_dir/$m"
    mounted+=("$chroot_dir/$m")
  done
  cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
  rm -f "$chroot_dir/etc/apt/sources.list"
  cat >"$chroot_dir/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${mirror%/debian}/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  # A small initramfs holding only what finds the root disk.
  mkdir -p "$chroot_dir/etc/initramfs-tools/conf.d"
  echo "MODULES=list" >"$chroot_dir/etc/initramfs-tools/conf.d/i686vm"
  printf '%s\n' virtio_pci virtio_blk ext4 crc32c_generic >"$chroot_dir/etc/initramfs-tools/modules"
  in_chroot dpkg --add-architecture i386
  log "installing $(packages | wc -l) packages"
  in_chroot apt-get update -q >"$cache/apt.log" 2>&1 || die "apt-get update failed, see $cache/apt.log"
  # shellcheck disable=SC2046
  in_chroot apt-get install -y -q --no-install-recommends $(packages) >>"$cache/apt.log" 2>&1 ||
    die "apt-get install failed, see $cache/apt.log"
  in_chroot apt-get clean
  install -m 755 "$recipe/init" "$chroot_dir/sbin/vminit"
  unmount_all
  trap - EXIT
  cp "$(ls -1 "$chroot_dir"/boot/vmlinuz-* | sort -V | tail -1)" "$cache/vmlinuz"
  cp "$(ls -1 "$chroot_dir"/boot/initrd.img-* | sort -V | tail -1)" "$cache/initrd.img"
}

build_image() {
  local key=$1 t0 out
  t0=$(now)
  # scripts/deps.sh installs them, as it does everything the build and the tests run.
  local program
  for program in debootstrap qemu-system-x86_64 mke2fs; do
    command -v "$program" >/dev/null || die "$program is missing: run scripts/deps.sh"
  done
  rm -f "$image" "$cache/image.key"
  make_root
  log "packing the disk image"
  rm -f "$image.tmp"
  mke2fs -q -t ext4 -L i686vm -d "$chroot_dir" "$image.tmp" 6G || die "mke2fs failed"
  rm -rf "$chroot_dir"
  log "first boot: the Wine prefixes"
  out=$cache/prefix-run
  rm -rf "$out" "$cache/prefix-in"
  mkdir -p "$cache/prefix-in"
  cp "$recipe/prefixes.sh" "$cache/prefix-in/"
  local status=0
  run_job "$image.tmp" 0 3000 "$cache/prefix-in" "$out" bash prefixes.sh || status=$?
  if ((status != 0)); then
    # What Wine itself said is the reason; the whole account stays in the run's folder.
    tail -40 "$out/stderr" 2>/dev/null | sed 's/^/i686vm: prefixes: /' >&2
    die "making the Wine prefixes failed ($status): see $out/stderr and $out/console.log"
  fi
  mv "$image.tmp" "$image"
  echo "$key" >"$cache/image.key"
  { echo "image_s $(since "$t0")"; grep '_s ' "$out/stdout"; } >"$cache/image-timings"
  log "image ready in $(since "$t0") s ($(tr '\n' ' ' <"$cache/image-timings"))"
}

ensure_image() {
  [[ $(id -u) == 0 ]] || die "must run as root (debootstrap, chroot, mount)"
  mkdir -p "$cache"
  exec 8>"$cache/image.lock"
  flock 8
  local key
  key=$(recipe_key)
  if [[ -f $image && -f $cache/image.key && $(cat "$cache/image.key") == "$key" ]]; then
    log "image $key is ready"
  else
    build_image "$key"
  fi
  flock -u 8
}

# ---- run

smp=1
mem=3G
limit=1800
envs=()
qpid=

# Boots DISK with SHARE as the 9p share "job"; CONSOLE gets the serial console. SNAPSHOT=1
# leaves DISK as it was. qemu is killed after HARD_LIMIT seconds.
boot() {
  local disk=$1 share=$2 console=$3 snapshot=$4 hard_limit=$5 snap=()
  [[ $snapshot == 1 ]] && snap=(-snapshot)
  # -smap: with SMAP, qemu 7.2's TCG reads the user stack of a ring-3 IRET as a supervisor
  # access, so the guest kernel oopses on Wine's iret and every Wine process dies.
  qemu-system-x86_64 -nodefaults -no-user-config -machine pc,accel=tcg -cpu max,-smap,-la57 \
    -smp "$smp" -m "$mem" -display none -monitor none -nic none -no-reboot \
    -serial "file:$console" "${snap[@]}" \
    -kernel "$cache/vmlinuz" -initrd "$cache/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rw init=/sbin/vminit panic=-1 loglevel=4 mitigations=off" \
    -drive "file=$disk,format=raw,if=virtio,cache=unsafe" \
    -fsdev "local,id=job,path=$share,security_model=none" \
    -device virtio-9p-pci,fsdev=job,mount_tag=job </dev/null &
  qpid=$!
  local waited=0
  while kill -0 "$qpid" 2>/dev/null; do
    if ((waited >= hard_limit)); then
      log "the machine still runs after ${hard_limit} s: stopping it"
      kill "$qpid" 2>/dev/null || true
      sleep 2
      kill -9 "$qpid" 2>/dev/null || true
      break
    fi
    sleep 1
    waited=$((waited + 1))
  done
  wait "$qpid" || true
  qpid=
}

# run_job DISK SNAPSHOT LIMIT IN OUT COMMAND...: one boot that runs COMMAND; its status.
run_job() {
  local disk=$1 snapshot=$2 job_limit=$3 in=$4 out=$5
  shift 5
  mkdir -p "$cache/runs"
  local share
  share=$(mktemp -d "$cache/runs/run.XXXXXX")
  mkdir -p "$share/in" "$share/out"
  cp -a "$in/." "$share/in/"
  cp "$recipe/runner" "$share/runner"
  { printf 'set -o pipefail\n'; printf '%q ' "$@"; printf '\n'; } >"$share/job.sh"
  : >"$share/env"
  local e
  for e in ${envs[@]+"${envs[@]}"}; do printf 'export %q\n' "$e" >>"$share/env"; done
  echo "$job_limit" >"$share/timeout"
  local t0
  t0=$(now)
  # The guest's boot, copies and Wine's ending come on top of the command's own limit.
  boot "$disk" "$share" "$share/console.log" "$snapshot" $((job_limit + 300))
  mkdir -p "$out"
  cp -a "$share/out/." "$out/"
  cp "$share/console.log" "$out/console.log"
  { echo "machine_s $(since "$t0")"; cat "$out/guest-timings" 2>/dev/null || true; } >"$out/timings"
  rm -f "$out/guest-timings"
  [[ -s $out/copy-errors ]] || rm -f "$out/copy-errors"
  rm -rf "$share"
  if [[ ! -f $out/exit_code ]]; then
    log "the machine gave no exit status: see $out/console.log"
    tail -20 "$out/console.log" | sed 's/^/i686vm: console: /' >&2
    return 3
  fi
  return "$(cat "$out/exit_code")"
}

trap '[[ -n $qpid ]] && kill "$qpid" 2>/dev/null; exit 130' INT TERM

case ${1:-} in
  image)
    ensure_image
    ;;
  run)
    shift
    while [[ $# -gt 0 ]]; do
      case $1 in
        --env) [[ ${2:-} == *=* ]] || die "--env wants VAR=VALUE"; envs+=("$2"); shift 2 ;;
        --timeout) limit=$2; shift 2 ;;
        --smp) smp=$2; shift 2 ;;
        --mem) mem=$2; shift 2 ;;
        --) shift; break ;;
        -*) die "unknown option $1" ;;
        *) break ;;
      esac
    done
    [[ $# -ge 3 ]] || die "usage: i686vm.sh run [options] IN_DIR OUT_DIR -- COMMAND [ARG...]"
    in=$1 out=$2
    shift 2
    [[ ${1:-} == -- ]] && shift
    [[ -d $in ]] || die "$in is not a folder"
    [[ $# -ge 1 ]] || die "no command"
    ensure_image
    rm -rf "$out"
    status=0
    run_job "$cache/root.img" 1 "$limit" "$in" "$out" "$@" || status=$?
    exit "$status"
    ;;
  *)
    sed -n '2,24p' "${BASH_SOURCE[0]}" >&2
    exit 2
    ;;
esac
