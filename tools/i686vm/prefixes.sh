# The first boot of a new image: the Wine prefixes, made in the guest (wineboot runs 32-bit
# code): /root/.wine, 64-bit with WoW64 (a 32-bit program on 64-bit Windows), and
# /root/.wine32, WINEARCH=win32 (a 32-bit Windows). Both get the e2e harness's settings and
# its stamp, so that the harness takes them as made.
set -ex
make_prefix() {  # PATH ARCH: one attempt; its first failing step's status
  WINEPREFIX=$1 WINEARCH=$2 wine wineboot -i || return $?
  # Without a window manager Wine waits up to 2 s for every managed window that closes.
  WINEPREFIX=$1 wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f || return $?
  WINEPREFIX=$1 wineserver -w || return $?
  echo 1 >"$1/.e2e-prefix-ready"
}
# On a loaded host wineboot has been seen to give up (status 53 after 317 s of the first
# boot): one more attempt, from a fresh prefix, before the image is given up.
make_prefix_retrying() {  # PATH ARCH
  local status=0
  make_prefix "$@" || status=$?
  ((status != 0)) || return 0
  echo "prefixes: making $1 failed ($status); once more from a fresh prefix" >&2
  WINEPREFIX=$1 wineserver -k || true
  rm -rf "$1"
  make_prefix "$@"
}
t0=$(date +%s.%N)
make_prefix_retrying /root/.wine win64
t1=$(date +%s.%N)
make_prefix_retrying /root/.wine32 win32
t2=$(date +%s.%N)
awk -v a=$t0 -v b=$t1 -v c=$t2 'BEGIN { printf "prefix64_s %.1f\nprefix32_s %.1f\n", b-a, c-b }'
test -f /root/.wine/drive_c/windows/syswow64/kernel32.dll
test -f /root/.wine32/drive_c/windows/system32/kernel32.dll
test ! -e /root/.wine32/drive_c/windows/syswow64
