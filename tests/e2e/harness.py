"""Runs the real setup executables under Wine through the test driver (driver/testdrv.cpp).

The pieces, from the bottom up:
- Xvfb: a private X display on a free display number (message boxes need one).
- Machine: the Windows the programs run on, its C: drive, its registry and how a program is
  started there. WinePrefix is the one the suite runs on: a Wine prefix kept in the build
  directory and reused between runs, with a persistent wineserver for the session (each
  program then starts in a fraction of a second). WindowsMachine is a real Windows, the
  machine itself (conftest.py picks it where sys.platform is "win32"; untried, see
  tests/e2e/README.md, "Running on Windows").
- SetupFolder: a fresh folder per test inside the prefix's C: drive. `run()` copies a setup
  variant into it as setup.exe and runs it through testdrv; `start()` does the same without
  waiting, for tests that act while a message box is held open.
- Result: the full 32-bit exit code, the message boxes the driver saw, and the trace written
  with OutputDebugStringA, which the driver reads as the program's debugger (as a debugger or
  a debug-output viewer reads it on Windows); a run may also ask for Wine's own account of it
  (`wine_trace=True`: WINEDEBUG=+debugstr on stderr, Result.wine_trace).
- Downloads: `start(..., port=server.port, signer="main")` places a web variant with its base
  URL's port patched in, then signed (webserver.py, signing.py); `progress_marker=True` and
  `cancel_when="Downloading"` (with `cancel_hold=True`) watch the progress window and press
  its Cancel, `wait_progress()` follows the bar.
"""
from __future__ import annotations

import contextlib
import dataclasses
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, Iterable, Mapping, Optional, Sequence

from signing import Signing, patch_baseurl

WINE = "/usr/lib/wine/wine64"
# The 32-bit loader (package wine32): it runs an i686 build, and hands a 64-bit program to
# wine64. This host's kernel runs no 32-bit code: the i686 build runs in the emulated machine
# (scripts/i686vm.sh), whose Wine has it.
WINE32 = "/usr/lib/wine/wine"
WINESERVER = "/usr/lib/wine/wineserver"
TRACE_VARIABLE = "_MSI_WEB_BOOTSTRAP_DEBUG"
# mscoree and mshtml disabled: no Mono or Gecko installer pops up while the prefix is made.
DLL_OVERRIDES = "mscoree,mshtml="
PREFIX_STAMP = ".e2e-prefix-ready"
# A prefix made elsewhere (the emulated machine makes its own when its image is made) is named
# here instead of <build>/e2e/wineprefix.
PREFIX_VARIABLE = "SETUP_E2E_WINEPREFIX"
PREFIX_VERSION = "1"
# The variant name of the shipped setup (<build>/setup.exe, from res/props/shipped.props); no
# property set in variants/ can give this name.
SHIPPED = "setup.exe"
# Every program that the harness and the scenarios run, with the Debian package that brings it.
# The suite checks them all before its first test (conftest.py), and scripts/deps.sh through
# `harness.py --missing-programs`: a missing one is named up front, not met inside a test.
PROGRAMS = (
    ("Xvfb", "xvfb"),
    (WINE, "wine64"),
    (WINESERVER, "wine64"),  # from libwine, which wine64 brings
    ("xwininfo", "x11-utils"),
    ("xprop", "x11-utils"),
    ("import", "imagemagick"),
    ("convert", "imagemagick"),
    ("identify", "imagemagick"),
    ("openssl", "openssl"),  # the test CA and signing certificates (signing.py)
    ("osslsigncode", "osslsigncode"),  # Authenticode signatures on .exe and .msi
    ("softhsm2-util", "softhsm2"),  # a PKCS#11 token holding a signing key
    ("x86_64-w64-mingw32-objdump", "binutils-mingw-w64"),  # parses images setupcfg wrote
    ("i686-w64-mingw32-objdump", "binutils-mingw-w64"),  # the same for 32-bit images
    ("x86_64-w64-mingw32-strip", "binutils-mingw-w64"),  # strips real PE files (test_real_pe_files)
    ("i686-w64-mingw32-strip", "binutils-mingw-w64"),
    ("apt-get", "apt"),  # fetches shim-signed's .deb (test_real_pe_files)
    ("dpkg-deb", "dpkg"),  # unpacks shim-signed's .deb, never installed (test_real_pe_files)
    ("setpriv", "util-linux"),  # runs setupcfg as an unprivileged user
    ("wixl", "wixl"),  # builds a package of several megabytes for an extraction
    ("mount", "mount"),  # a disk too small for the package (as root; skipped otherwise)
    ("umount", "mount"),
    ("cmake", "cmake"),  # installs the release tree (test_release.py)
    ("msiinfo", "msitools"),  # reads the sample package's summary (test_release.py)
    ("groff", "groff-base"),  # renders the manual page (test_release.py)
    ("localedef", "libc-bin"),  # a French locale for the translated string table (its sources:
    ("locale", "libc-bin"),     # package locales)
)
# On a real Windows: the programs of its own that the harness runs, and the outside ones that
# the scenarios which run there need (with where they come from; MSYS2's package names were
# not checked on a Windows machine).
WINDOWS_PROGRAMS = (
    ("reg", "Windows"),
    ("msiexec", "Windows"),
    ("openssl", "MSYS2: mingw-w64-x86_64-openssl"),  # signing.py, tlscerts.py
    ("osslsigncode", "MSYS2: mingw-w64-x86_64-osslsigncode"),
    ("x86_64-w64-mingw32-objdump", "MSYS2: mingw-w64-x86_64-binutils"),  # test_setupcfg.py
    ("wixl", "MSYS2: mingw-w64-x86_64-msitools"),  # test_setupcfg.py, test_product_resources.py
)
ON_WINDOWS = sys.platform == "win32"


class HarnessError(RuntimeError):
    """The harness itself failed (not the program under test)."""


# How many times slower than this host the machine under the suite runs Wine (the emulated
# machine of scripts/i686vm.sh sets it): every limit that waits for a program is this many
# times longer there, and so are the paces that a scenario measures against such a limit.
SLOWDOWN = float(os.environ.get("SETUP_E2E_SLOWDOWN") or 1)


def scaled(seconds: float) -> float:
    """A time limit or pace set for this host, on the machine under the suite."""
    return seconds * SLOWDOWN


def _poll(predicate, timeout: float, what: str, interval: float = 0.02):
    timeout = scaled(timeout)
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def missing_programs(programs: Iterable = PROGRAMS) -> list:
    """The (program, package) pairs of `programs` that cannot be run here: a path that is not
    an executable file, or a name that is not on PATH."""
    def runnable(program: str) -> bool:
        if os.path.isabs(program):
            return os.path.isfile(program) and os.access(program, os.X_OK)
        return shutil.which(program) is not None
    return [(program, package) for program, package in programs if not runnable(program)]


def pe_machine(path: Path) -> str:
    """The architecture of a PE image, "i686" or "x86_64", from its COFF header."""
    data = Path(path).read_bytes()[:4096]
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise HarnessError("%s is not a PE image" % path)
    offset = int.from_bytes(data[0x3C:0x40], "little")
    header = data[offset:offset + 6]
    if len(header) < 6 or header[:4] != b"PE\0\0":
        raise HarnessError("%s is not a PE image" % path)
    machine = int.from_bytes(header[4:6], "little")
    names = {0x14C: "i686", 0x8664: "x86_64"}
    if machine not in names:
        raise HarnessError("%s is for machine 0x%04x" % (path, machine))
    return names[machine]


def wine_loader(arch: str) -> str:
    """The Wine loader that runs a build of `arch` ("i686" or "x86_64")."""
    return WINE32 if arch == "i686" else WINE


# ---- X display -------------------------------------------------------------------------------

class Xvfb:
    """An Xvfb server on the first free display number (Xvfb picks it: -displayfd)."""

    def __init__(self, width: int = 1024, height: int = 768):
        self.width, self.height = width, height
        self.proc: Optional[subprocess.Popen] = None
        self.display = ""

    def start(self, timeout: float = 20.0) -> "Xvfb":
        read_fd, write_fd = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                 "%dx%dx24" % (self.width, self.height), "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except FileNotFoundError as e:
            raise HarnessError("Xvfb is not installed (package xvfb)") from e
        finally:
            os.close(write_fd)
        data = b""
        deadline = time.monotonic() + timeout
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not data.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(16)
                if not chunk:
                    break
                data += chunk
        if not data.strip().isdigit():
            self.stop()
            raise HarnessError("Xvfb did not report a display number")
        self.display = ":" + data.strip().decode()
        return self

    def stop(self) -> None:
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc = None


# ---- Wine prefix -----------------------------------------------------------------------------

def wine_environment(prefix: Path, display: str) -> dict:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("LC_") and k not in ("WINEDEBUG", TRACE_VARIABLE)}
    env.update(WINEPREFIX=str(prefix), DISPLAY=display, WINEDLLOVERRIDES=DLL_OVERRIDES,
               WINEDEBUG="-all", LANG="C.UTF-8")
    return env


class Machine:
    """The Windows that the setups run on, as the harness and the scenarios use it: its C:
    drive as a local folder (`drive_c`, which win_path() turns into C:\\ names), its registry
    (query_value, set_value, and run("reg", ...)), the environment its programs get (`env`),
    its X display (`display`, None where there is none) and how one of its programs is started
    (`command`). WinePrefix and WindowsMachine fill it in."""

    env: dict
    display: Optional[str]
    log: Path  # where run() appends what its programs print

    @property
    def drive_c(self) -> Path:
        raise NotImplementedError

    def command(self, program: str, *args: str) -> list:
        """The argument list that starts a program of this Windows, named as Windows names it
        ("reg", "msiexec", a Windows path) or by a local path, with `args`."""
        raise NotImplementedError

    def end_all(self) -> None:
        """Ends what a stuck run left running (SetupFolder.cleanup)."""
        raise NotImplementedError

    @property
    def win64(self) -> bool:
        """A 64-bit Windows (with WoW64), as against a 32-bit one (WINEARCH=win32)."""
        return (self.drive_c / "windows" / "syswow64").is_dir()

    @property
    def program_files_32(self) -> Path:
        """Where a 32-bit package installs: Program Files (x86) on 64-bit Windows."""
        return self.drive_c / ("Program Files (x86)" if self.win64 else "Program Files")

    def run(self, *args: str, check: bool = True, timeout: float = 120) -> int:
        """Runs a command of this Windows, e.g. run("msiexec", "/x", code, "/qn"), and
        gives its exit status (under Wine 8 bits only: use testdrv for a full exit code).
        Output goes to `log`."""
        # A file, not a pipe: Wine services started by the command inherit it and outlive the
        # command, so a pipe would not see its end.
        log = self.log
        command = self.command(*args)
        with open(log, "ab") as out:
            proc = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out, timeout=timeout)
        if check and proc.returncode != 0:
            raise HarnessError("%s failed (%d), see %s"
                               % (" ".join(command), proc.returncode, log))
        return proc.returncode

    def query_value(self, key: str, name: str) -> Optional[tuple]:
        """A registry value as `reg query` shows it, (type, data) such as ("REG_DWORD",
        "0x1") or ("REG_SZ", "text"); None when it is not there."""
        # A file, not a pipe, as in run().
        with tempfile.TemporaryFile() as out:
            proc = subprocess.run(self.command("reg", "query", key, "/v", name), env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            text = out.read().decode("utf-8", errors="replace")
        if proc.returncode != 0:
            return None
        for line in text.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[0] == name and parts[1].startswith("REG_"):
                return parts[1], parts[2] if len(parts) > 2 else ""
        raise HarnessError("reg query %s /v %s: no value in its output:\n%s" % (key, name, text))

    def set_value(self, key: str, name: str, value: Optional[tuple]) -> None:
        """Puts back a value as query_value() gave it: None deletes it."""
        if value is None:
            self.run("reg", "delete", key, "/v", name, "/f", check=False)
            return
        kind, data = value
        if kind == "REG_DWORD":
            data = str(int(data, 16))
        self.run("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f")


class WinePrefix(Machine):
    """A prefix made once with `wineboot -i` and reused while its stamp is there."""

    def __init__(self, path: Path, display: str, wine: str = WINE):
        self.path = Path(path)
        self.display = display
        self.wine = wine  # the loader of the build under test (wine_loader)
        self.env = wine_environment(self.path, display)
        self.log = self.path.parent / "wineprefix.log"
        self.server: Optional[subprocess.Popen] = None
        self.created = False
        self.creation_seconds = 0.0

    @property
    def drive_c(self) -> Path:
        return self.path / "drive_c"

    def command(self, program: str, *args: str) -> list:
        return [self.wine, program, *args]

    def _ready(self) -> bool:
        stamp = self.path / PREFIX_STAMP
        return (stamp.is_file() and stamp.read_text().strip() == PREFIX_VERSION
                and (self.path / "system.reg").is_file())

    def ensure(self) -> "WinePrefix":
        if not Path(self.wine).exists():
            raise HarnessError("%s is missing (packages %s)"
                               % (self.wine, "wine32" if self.wine == WINE32 else "wine64 and wine"))
        if not self._ready():
            started = time.monotonic()
            shutil.rmtree(self.path, ignore_errors=True)
            self.path.parent.mkdir(parents=True, exist_ok=True)
            self.run("wineboot", "-i", timeout=300)
            # Without a window manager Wine waits up to 2 s for every managed window that
            # closes; unmanaged windows close at once.
            self.run("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                       "/d", "N", "/f")
            # The server writes the registry when it exits.
            subprocess.run([WINESERVER, "-w"], env=self.env, timeout=120)
            (self.path / PREFIX_STAMP).write_text(PREFIX_VERSION + "\n")
            self.created = True
            self.creation_seconds = time.monotonic() - started
        return self

    def end_all(self) -> None:
        """Ends every Wine process of this prefix (a stuck setup, the desktop...) and starts a
        fresh server for the session."""
        if self.server is not None:
            self.stop_server()
        else:
            subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.start_server()

    def start_server(self) -> None:
        """A persistent wineserver for the session, so each program starts quickly."""
        self.server = subprocess.Popen([WINESERVER, "-f", "-p"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        # The server is ready once its socket is there; one already running for this prefix
        # (ours then ends at once) has its socket too.
        _poll(lambda: self.server_socket() or self.server.poll() is not None,
              60, "the wineserver's socket of %s" % self.path)
        if self.server.poll() is not None:
            self.server = None  # one is running for this prefix already; leave it alone
        self.warm_up()

    def server_socket(self) -> Optional[Path]:
        """The socket of this prefix's server, once there: in /tmp/.wine-<uid>, or in the
        folder of Debian's Wine, /tmp/wine-<random>; named by the prefix's device and inode."""
        st = self.path.stat()
        name = "server-%x-%x/socket" % (st.st_dev, st.st_ino)
        for folder in [Path("/tmp/.wine-%d" % os.getuid())] + sorted(Path("/tmp").glob("wine-*")):
            if (folder / name).exists():
                return folder / name
        return None

    def warm_up(self, tries: int = 3) -> None:
        """Runs one program to its end, so that the session's own processes (services, the
        desktop) are up before the first scenario, which on a loaded machine once ended with
        status 1 and no word from Wine (the scenarios run with WINEDEBUG=-all). Here Wine's own
        errors go to wineprefix.log beside the prefix, and a start that keeps failing is named
        with them."""
        log = self.path.parent / "wineprefix.log"
        env = {k: v for k, v in self.env.items() if k != "WINEDEBUG"}
        for attempt in range(1, tries + 1):
            with open(log, "ab") as out:
                out.write(b"---- warm-up %d\n" % attempt)
                out.flush()
                proc = subprocess.run([self.wine, "cmd", "/c", "ver"], env=env, stdout=out,
                                      stderr=out, stdin=subprocess.DEVNULL, timeout=600)
            if proc.returncode == 0:
                return
        tail = log.read_bytes()[-3000:].decode("latin-1")
        raise HarnessError("Wine's first program in %s failed %d times (status %d):\n%s"
                           % (self.path, tries, proc.returncode, tail))

    def stop_server(self) -> None:
        """Ends the session's Wine processes of this prefix and the server it started."""
        if self.server is None:
            return
        # wineserver -k ends every process of this prefix (the desktop, services, any setup
        # left over), then the server; a plain signal to the server would orphan them.
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            self.server.wait(20)
        except subprocess.TimeoutExpired:
            self.server.send_signal(signal.SIGKILL)
            self.server.wait(10)
        self.server = None


class WindowsMachine(Machine):
    """A real Windows, the machine the suite itself runs on (conftest.py takes it where
    sys.platform is "win32"): its programs run directly, its registry is read and written by
    its own reg.exe, C:\\ is its real C: drive, and it has no X display.

    Untried: no Windows machine was at hand when it was written. What it still lacks is in
    tests/e2e/README.md, "Running on Windows".

    The suite changes this machine as it changes a prefix: it empties C:\\t, installs and
    removes the sample products, writes under C:\\ProgramData\\Corvane, and sets the user's
    proxy and the machine's Root store for a while. Run it as an administrator, on a machine
    kept for it."""

    display = None

    def __init__(self, log: Path):
        self.env = {k: v for k, v in os.environ.items() if k != TRACE_VARIABLE}
        self.log = Path(log)

    @property
    def drive_c(self) -> Path:
        return Path("C:\\")

    def command(self, program: str, *args: str) -> list:
        return [program, *args]

    def end_all(self) -> None:
        """Nothing: Windows has no session of the suite's own to end, as a wineserver is. The
        setup of a driver killed above it went with the driver, its debugger."""


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"


@contextlib.contextmanager
def system_proxy(prefix: Machine, address: str):
    """The prefix's user proxy (what WinINet's preconfigured access reads) set to `address`
    ("host:port") for the block, with no ProxyOverride, so no host is exempt (a prefix has
    none by default); the three values as they were afterwards."""
    names = ("ProxyEnable", "ProxyServer", "ProxyOverride")
    saved = {name: prefix.query_value(INTERNET_SETTINGS, name) for name in names}
    try:
        prefix.run("reg", "add", INTERNET_SETTINGS, "/v", "ProxyEnable", "/t", "REG_DWORD",
                   "/d", "1", "/f")
        prefix.run("reg", "add", INTERNET_SETTINGS, "/v", "ProxyServer", "/t", "REG_SZ",
                   "/d", address, "/f")
        prefix.set_value(INTERNET_SETTINGS, "ProxyOverride", None)
        yield
    finally:
        for name, value in saved.items():
            prefix.set_value(INTERNET_SETTINGS, name, value)


# ---- results ---------------------------------------------------------------------------------

_DEBUGSTR = re.compile(
    r'^(?:(?P<pid>[0-9a-f]+):)?(?P<tid>[0-9a-f]+):warn:debugstr:OutputDebugStringA '
    r'"(?P<text>.*)"(?P<cut>\.\.\.)?$')


def c_unescape(text: str) -> str:
    """Undoes Wine's escaping of a debug string (\\n \\r \\t \\" \\\\ \\xHH); bytes map 1:1 to
    characters (latin-1), so every byte the program wrote is kept."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and re.fullmatch(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(n, n.encode("latin-1"))
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return out.decode("latin-1")


@dataclasses.dataclass(frozen=True)
class TraceCall:
    pid: Optional[int]
    text: str
    cut: bool  # Wine shortens debug strings of about 300 characters and more; the driver never


def parse_trace(stderr: str) -> list:
    """The debug strings Wine's +debugstr channel printed on stderr (with +pid, each with its
    process)."""
    calls = []
    for line in stderr.splitlines():
        m = _DEBUGSTR.match(line)
        if m:
            pid = int(m.group("pid"), 16) if m.group("pid") else None
            calls.append(TraceCall(pid, c_unescape(m.group("text")), bool(m.group("cut"))))
    return calls


def split_lines(texts: Iterable[str]) -> list:
    """The trace as the lines a reader sees: calls joined, cut after each line break (which is
    kept); a last piece without a line break is a line too."""
    return re.findall(r"[^\n]*\n|[^\n]+$", "".join(texts))


@dataclasses.dataclass
class Box:
    index: int
    caption: str
    text: str
    buttons: list
    icon: str  # none, error, warning, information, question or unknown
    owner: Optional[dict]  # class, title, visible, same_process, controls {"102": text, ...}
    owner_frame: Optional[dict]  # owner's rect and desktop's work_area, [left, top, right, bottom]
    answer: str
    scripted: bool
    held: bool
    answer_exists: bool

    @classmethod
    def from_event(cls, event: Mapping) -> "Box":
        return cls(**{f.name: event[f.name] for f in dataclasses.fields(cls)})

    def owner_text(self, control_id: int) -> Optional[str]:
        if self.owner is None:
            return None
        return self.owner["controls"].get(str(control_id))


@dataclasses.dataclass
class Progress:
    """The progress dialog as the driver read it (--progress-marker, --cancel-when)."""
    time_ms: int  # since the driver started the program
    title: str
    visible: bool
    controls: dict  # "102", "103", "105" -> text
    pos: Optional[int]  # PBM_GETPOS; None when the program did not answer
    range: Optional[list]  # [low, high] (PBM_GETRANGE); None when it did not answer

    @classmethod
    def from_event(cls, event: Mapping) -> "Progress":
        return cls(**{f.name: event[f.name] for f in dataclasses.fields(cls)})

    def text(self, control_id: int) -> Optional[str]:
        return self.controls.get(str(control_id))


@dataclasses.dataclass
class CancelClick:
    """The driver's click on the progress dialog's Cancel, and the dialog just before it."""
    held: bool  # it waited for release() first (cancel_hold)
    state: Progress

    @classmethod
    def from_event(cls, event: Mapping) -> "CancelClick":
        return cls(held=event["held"], state=Progress.from_event(event))


@dataclasses.dataclass
class Result:
    exit_code: int
    boxes: list
    trace_calls: list  # texts of the setup process's OutputDebugStringA calls, in order
    trace_lines: list  # the same text cut into lines (see split_lines)
    trace_all: list  # TraceCall of every process of the run (the setup and what it started)
    wine_trace: list  # TraceCall of Wine's +debugstr channel (a run with wine_trace=True)
    pid: int
    products: dict  # product code -> MsiQueryProductStateA after the run
    # product code -> {"machine": [...], "user": [...]}: its URL sources after the run
    # (MsiSourceListEnumSourcesA); a context whose enumeration ended with an error other than
    # 259 (no more items) has that error instead of a list (1605: the product is unknown there)
    sources: dict
    progress: list  # Progress, each state of the progress dialog seen (when watched)
    cancel: Optional[CancelClick]  # the Cancel click (cancel_when), None when not made
    timed_out: bool
    stdout: str
    stderr: str
    folder: Path
    win_folder: str

    @property
    def box(self) -> Box:
        """The run's only message box."""
        assert len(self.boxes) == 1, "expected one message box, got %s" % self.describe_boxes()
        return self.boxes[0]

    def describe_boxes(self) -> str:
        return "[%s]" % ", ".join("%r (%s)" % (b.text, b.icon) for b in self.boxes) or "none"


ERROR_NO_MORE_ITEMS = 259


def _sources(events: list) -> dict:
    sources: dict = {}
    for e in events:
        if e["event"] == "sources":
            listed = e["sources"] if e["end"] == ERROR_NO_MORE_ITEMS else e["end"]
            sources.setdefault(e["product_code"], {})[e["context"]] = listed
    return sources


def parse_result(stdout: str, stderr: str, folder: Path, win_folder: str) -> Result:
    events = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    start = next((e for e in events if e["event"] == "start"), None)
    end = next((e for e in events if e["event"] == "exit"), None)
    if start is None or end is None:
        raise HarnessError("testdrv did not report a complete run:\nstdout:\n%s\nstderr:\n%s"
                           % (stdout, stderr[-4000:]))
    pid = start["pid"]
    calls = [TraceCall(e["pid"], bytes.fromhex(e["hex"]).decode("latin-1"), False)
             for e in events if e["event"] == "debugstr"]
    mine = [c.text for c in calls if c.pid == pid]
    return Result(
        exit_code=end["exit_code"],
        boxes=[Box.from_event(e) for e in events if e["event"] == "box"],
        trace_calls=mine,
        trace_lines=split_lines(mine),
        trace_all=calls,
        wine_trace=parse_trace(stderr),
        pid=pid,
        products={e["product_code"]: e["state"] for e in events if e["event"] == "product"},
        sources=_sources(events),
        progress=[Progress.from_event(e) for e in events if e["event"] == "progress"],
        cancel=next((CancelClick.from_event(e) for e in events if e["event"] == "cancel"), None),
        timed_out=end["timed_out"],
        stdout=stdout,
        stderr=stderr,
        folder=folder,
        win_folder=win_folder,
    )


# ---- runs ------------------------------------------------------------------------------------

def win_path(drive_c: Path, path: Path) -> str:
    return "C:\\" + "\\".join(Path(path).relative_to(drive_c).parts)


_X_CHILD = re.compile(r"^\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\S+$")


def x_window_icons(env: Mapping, rect: Sequence[int]) -> list:
    """The icons that Wine gave the X window of the top-level window at `rect` [left, top,
    right, bottom] (shown or hidden), read from its _NET_WM_ICON property: a list of (width,
    height, pixels), each pixel 0xAARRGGBB, rows top-down. Wine answers no WM_GETICON sent by
    another process, but it sets this property from the window's big icon (WM_SETICON), else
    from its class icon, else from its own default icon."""
    left, top, right, bottom = rect
    want = (right - left, bottom - top, left, top)
    try:
        tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                              text=True, check=True, timeout=30).stdout
    except FileNotFoundError as e:
        raise HarnessError("xwininfo is not installed (package x11-utils)") from e
    ids = [m.group(1) for m in map(_X_CHILD.match, tree.splitlines())
           if m and tuple(int(g) for g in m.groups()[1:]) == want]
    if len(ids) != 1:
        raise HarnessError("%d X windows at %r:\n%s" % (len(ids), list(rect), tree))
    prop = subprocess.run(["xprop", "-id", ids[0], "-notype", "32c", "_NET_WM_ICON"], env=env,
                          capture_output=True, text=True, check=True, timeout=30).stdout
    if "=" not in prop:
        return []
    values = [int(v) for v in prop.split("=", 1)[1].split(",")]
    icons = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons.append((width, height, values[2:2 + width * height]))
        values = values[2 + width * height:]
    return icons


class RunningSetup:
    """One setup run in progress: its message boxes can be awaited and held ones released."""

    def __init__(self, folder: "SetupFolder", argv: list, env: dict, out: Path, err: Path,
                 release: Path, timeout: float, progress_marker: Optional[Path] = None):
        self.folder = folder
        self._out, self._err, self._release = out, err, release
        self._progress_marker = progress_marker
        self._timeout = timeout
        self._seen = 0
        self.killed = False  # the harness had to kill the driver
        self._out_file = open(out, "wb")
        self._err_file = open(err, "wb")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._out_file, stderr=self._err_file)

    def close(self) -> None:
        self._out_file.close()
        self._err_file.close()

    def _events(self) -> list:
        text = self._out.read_text(encoding="utf-8", errors="replace")
        complete = text[: text.rfind("\n") + 1]
        return [json.loads(line) for line in complete.splitlines() if line.startswith("{")]

    def wait_box(self, timeout: float = 30) -> Box:
        """The next message box (in order), once the driver has seen it."""
        def next_box():
            boxes = [e for e in self._events() if e["event"] == "box"]
            if len(boxes) > self._seen:
                return boxes[self._seen]
            if self.proc.poll() is not None:
                raise HarnessError("the run ended without a message box #%d" % self._seen)
            return None
        event = _poll(next_box, timeout, "message box #%d" % self._seen)
        self._seen += 1
        return Box.from_event(event)

    def release(self) -> None:
        """Lets the driver answer the box it holds, or click the Cancel it holds back."""
        self._release.write_text("go\n")

    def progress(self) -> Optional[Progress]:
        """The progress dialog's latest state, None before the driver has seen it."""
        if self._progress_marker is None:
            raise HarnessError("the progress window is not watched: start(progress_marker=True)")
        try:
            text = self._progress_marker.read_text(encoding="utf-8")
        except FileNotFoundError:
            return None
        # The driver moves a complete file into place, so a line is whole or absent.
        return Progress.from_event(json.loads(text)) if text.strip() else None

    def wait_progress(self, predicate: Callable[[Progress], bool], timeout: float = 30) -> Progress:
        """The first state of the progress dialog, as polled, for which `predicate` holds, e.g.
        wait_progress(lambda p: p.text(105).startswith("Downloading") and p.pos > 0)."""
        timeout = scaled(timeout)
        deadline = time.monotonic() + timeout
        while True:
            ended = self.proc.poll() is not None
            state = self.progress()
            if state is not None and predicate(state):
                return state
            if ended:
                raise HarnessError("the run ended before the progress window did as awaited; "
                                   "its last state: %r" % (state,))
            if time.monotonic() >= deadline:
                raise HarnessError("timed out after %.0f s waiting for the progress window; its "
                                   "last state: %r" % (timeout, state))
            time.sleep(0.02)

    def wait_cancel(self, timeout: float = 30) -> CancelClick:
        """The driver's click on Cancel (cancel_when), once it has made it."""
        def clicked():
            ended = self.proc.poll() is not None  # before reading: no line comes after the end
            event = next((e for e in self._events() if e["event"] == "cancel"), None)
            if event is None and ended:
                raise HarnessError("the run ended without a click on Cancel")
            return event
        return CancelClick.from_event(_poll(clicked, timeout, "the click on Cancel"))

    def window_icons(self, rect: Sequence[int]) -> list:
        """The icons of the program's top-level window at `rect` (e.g. a box's
        owner_frame["rect"]), as Wine hands them to X; see x_window_icons."""
        return x_window_icons(self.folder.prefix.env, rect)

    def screenshot(self, path: Path) -> Path:
        subprocess.run(["import", "-window", "root", "-depth", "8", str(path)],
                       env=self.folder.prefix.env,
                       check=True, timeout=30, stdin=subprocess.DEVNULL)
        return Path(path)

    def finish(self, timeout: Optional[float] = None, allow_timeout: bool = False) -> Result:
        """Waits for the run's end. A program that the driver had to kill fails the test unless
        `allow_timeout`."""
        try:
            self.proc.wait(self._timeout + scaled(30) if timeout is None else scaled(timeout))
        except subprocess.TimeoutExpired:
            # The setup goes with its driver (its debugger); cleanup() ends what is left.
            self.proc.kill()
            self.proc.wait(10)
            self.killed = True
            raise HarnessError("testdrv did not end in time")
        finally:
            self.close()
        stdout = self._out.read_text(encoding="utf-8", errors="replace")
        stderr = self._err.read_bytes().decode("latin-1")
        if self.proc.returncode not in (0, 3):
            raise HarnessError("testdrv failed (%d):\n%s\n%s"
                               % (self.proc.returncode, stdout, stderr[-4000:]))
        result = parse_result(stdout, stderr, self.folder.path, self.folder.win_path)
        self.folder.results.append(result)
        if result.timed_out and not allow_timeout:
            raise AssertionError("the setup did not end within %.0f s and was killed; boxes seen: %s"
                                 % (self._timeout, result.describe_boxes()))
        return result


def describe_runs(results: Sequence[Result], lines: int = 80) -> str:
    """The runs of a failed test as a reader wants them: each one's exit code, its boxes and
    the end of its trace, with what Wine said besides the trace."""
    parts = []
    for n, result in enumerate(results, 1):
        parts.append("run %d: exit code %d (0x%08X)%s, boxes: %s" % (
            n, result.exit_code, result.exit_code & 0xFFFFFFFF,
            ", killed after its time limit" if result.timed_out else "",
            result.describe_boxes()))
        shown = result.trace_lines[-lines:]
        if len(result.trace_lines) > len(shown):
            parts.append("  ... %d trace lines before these" % (len(result.trace_lines) - len(shown)))
        parts += ["  trace: " + line.rstrip("\n") for line in shown]
        other = [line for line in result.stderr.splitlines() if ":debugstr:" not in line]
        parts += ["  wine: " + line for line in other[-20:]]
    return "\n".join(parts)


class SetupFolder:
    """A test's own folder on the prefix's C: drive, where its setup runs."""

    def __init__(self, prefix: Machine, build_dir: Path, path: Path, default_timeout: float):
        self.prefix = prefix
        self.build_dir = Path(build_dir)
        self.path = Path(path)
        self.win_path = win_path(prefix.drive_c, self.path)
        self.default_timeout = scaled(default_timeout)
        self._runs = 0
        self._running: list = []
        self.results: list = []  # every finished run's Result, for the report of a failure
        self._placed: dict = {}  # exe name -> how the file there was made
        self._signing: Optional[Signing] = None

    @property
    def e2e_dir(self) -> Path:
        return self.build_dir / "e2e"

    def variant_exe(self, variant: str) -> Path:
        """setup_<variant>.exe, or a program of the e2e folder named with its .exe, or, for
        SHIPPED ("setup.exe"), the shipped setup at the top of the build."""
        if variant == SHIPPED:
            exe = self.build_dir / SHIPPED
            if not exe.is_file():
                raise HarnessError("%s is not built (res/props/shipped.props)" % exe)
            return exe
        name = variant if variant.endswith(".exe") else "setup_%s.exe" % variant
        exe = self.e2e_dir / name
        if not exe.is_file():
            raise HarnessError("%s is not built (tests/e2e/variants/%s.props)" % (exe, variant))
        return exe

    def win(self, name: str) -> str:
        """The Windows path of a file in this folder."""
        return self.win_path + "\\" + name

    @property
    def signing(self) -> Signing:
        """The test certificates, kept in <build>/e2e/certs."""
        if self._signing is None:
            self._signing = Signing(self.e2e_dir / "certs")
        return self._signing

    def place(self, variant: str, exe_name: str = "setup.exe", port: Optional[int] = None,
              signer: Optional[str] = None) -> Path:
        """Puts `variant` into this folder as `exe_name`: with `port`, its base URL's placeholder
        port patched (signing.patch_baseurl); with `signer` ("main", "stranger"), then signed.
        A file made the same way is left alone: rewriting the file of a program that runs would
        break it, and a second run of a variant, started while the first holds a box, uses the
        copy in place."""
        exe = self.path / exe_name
        data = self.variant_exe(variant).read_bytes()
        if port is not None:
            data = patch_baseurl(data, port)
        recipe = (hashlib.sha256(data).hexdigest(), signer)
        if exe.is_file() and (self._placed.get(exe_name) == recipe
                              or (signer is None and exe.read_bytes() == data)):
            return exe
        if signer is None:
            exe.write_bytes(data)
        else:
            unsigned = self.path / (exe_name + ".unsigned")
            unsigned.write_bytes(data)
            self.signing.sign(unsigned, exe, signer)
            unsigned.unlink()
        self._placed[exe_name] = recipe
        return exe

    def start(self, variant: str, args: str = "", answers: Sequence[str] = (),
              env: Optional[Mapping[str, Optional[str]]] = None, trace: bool = True,
              exe_name: str = "setup.exe", cmdline: Optional[str] = None,
              query_products: Sequence[str] = (), query_sources: Sequence[str] = (),
              timeout: Optional[float] = None, copy: bool = True, port: Optional[int] = None, signer: Optional[str] = None,
              progress_marker: bool = False, cancel_when: Optional[str] = None,
              cancel_hold: bool = False, wine_trace: bool = False) -> RunningSetup:
        """Starts `variant` as <this folder>\\<exe_name> with `args` after its quoted path (or
        the whole `cmdline`). `answers` are testdrv answers (OK, YES, NO, CANCEL, HOLD:YES...).
        `env` adds variables to the program's environment (None removes one); `trace` sets
        _MSI_WEB_BOOTSTRAP_DEBUG=1 unless `env` says otherwise. `port` and `signer`: see
        place() (`copy=False` runs the file in place as it is).
        `progress_marker` watches the progress window (RunningSetup.progress, wait_progress,
        Result.progress); `cancel_when` clicks its Cancel once control 105's text starts with
        that text, and with `cancel_hold` only after release(); it watches the window too.
        `query_products` and `query_sources` ask the engine after the run for each product's
        state (Result.products) and URL sources (Result.sources). `wine_trace` has Wine print
        the debug strings too (Result.wine_trace); `env` may set WINEDEBUG for other channels."""
        if cancel_hold and not cancel_when:
            raise HarnessError("cancel_hold needs cancel_when")
        timeout = self.default_timeout if timeout is None else scaled(timeout)
        if copy:
            self.place(variant, exe_name, port=port, signer=signer)
        self._runs += 1
        tag = "run%d" % self._runs
        release = self.path / (tag + ".release")
        run_env = dict(self.prefix.env)
        run_env["WINEDEBUG"] = "-all,+debugstr,+pid" if wine_trace else "-all"
        if trace:
            run_env[TRACE_VARIABLE] = "1"
        for key, value in (env or {}).items():
            if value is None:
                run_env.pop(key, None)
            else:
                run_env[key] = value
        full = cmdline if cmdline is not None else '"%s"' % self.win(exe_name) + (" " + args if args else "")
        try:
            exe_args = ["--exe", self.win(exe_name), "--cmdline-hex", full.encode("latin-1").hex()]
        except UnicodeEncodeError:
            # A folder the code page cannot name reaches the setup as UTF-16, through UTF-8.
            exe_args = ["--exe-utf8-hex", self.win(exe_name).encode().hex(),
                        "--cmdline-hex", full.encode().hex()]
        argv = self.prefix.command(str(self.e2e_dir / "testdrv.exe"), *exe_args) + [
            "--marker", self.win(tag + ".marker"), "--release", self.win(tag + ".release"),
            "--timeout", str(int(timeout * 1000)), "--slowdown", str(max(1, round(SLOWDOWN)))]
        if answers:
            argv += ["--answers", ",".join(answers)]
        for code in query_products:
            argv += ["--query-product", code]
        for code in query_sources:
            argv += ["--query-sources", code]
        progress = None
        if progress_marker or cancel_when:
            progress = self.path / (tag + ".progress")
            argv += ["--progress-marker", self.win(progress.name)]
        if cancel_when:
            argv += ["--cancel-when", cancel_when] + (["--cancel-hold"] if cancel_hold else [])
        running = RunningSetup(self, argv, run_env, self.path / (tag + ".out"),
                               self.path / (tag + ".err"), release, timeout, progress)
        self._running.append(running)
        return running

    def cleanup(self) -> None:
        """After the test: a run the test left behind (it failed while a box was held) is
        released, and if it still does not end, or a driver had to be killed, every Wine
        process is ended, so that no setup, window or box of this test outlives it (the
        single-instance guard, windows a later test would count)."""
        stuck = any(running.killed for running in self._running)
        for running in self._running:
            if running.proc.poll() is None:
                running.release()
                try:
                    running.proc.wait(15)
                except subprocess.TimeoutExpired:
                    running.proc.kill()
                    running.proc.wait(10)
                    stuck = True
            running.close()
        if stuck:
            self.prefix.end_all()

    def run(self, variant: str, args: str = "", allow_timeout: bool = False, **kwargs) -> Result:
        """Runs `variant` to its end; see start()."""
        return self.start(variant, args, **kwargs).finish(allow_timeout=allow_timeout)


if __name__ == "__main__":
    if sys.argv[1:] != ["--missing-programs"]:
        sys.exit("usage: harness.py --missing-programs")
    # One line per missing program, "<program> <package>"; the status says only whether the
    # check itself ran.
    for program, package in missing_programs():
        print(program, package)
