#!/usr/bin/env python3
"""Measures setup.exe (x86_64 build, under Wine) against references run beside it, and prints
one table and a closing line that says which goals were met.

Every program is started by one launcher (Bench.launch) under the bench's own Wine prefix and
timed as a whole process. The contenders of a row alternate within each round, and which one
goes first rotates from round to round, so that a slow spell of the shared machine falls on
all of them alike. Installs are undone (and extracted files removed) between runs, untimed.
Each row's contenders run once untimed first: the first start of a program under Wine pays for
loading its libraries from disk.

Exit status: 0 when every figure was measured (goals met or not), 1 when a measurement could
not be made (a run failed, a trace line it needs is missing...).
"""
from __future__ import annotations

import argparse
import dataclasses
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple, TypeVar

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import TRACE_VARIABLE, WINE, WinePrefix, Xvfb, c_unescape, win_path  # noqa: E402
from signing import Signing, patch_baseurl  # noqa: E402
from webserver import WebServer  # noqa: E402

PRODUCT_CODE = "{85F093CF-3563-447C-8AFB-7697E82565C8}"
DATABASE = "bench.msi"
MIB = 1 << 20
PAD_SIZES = {"small": 1 * MIB, "big": 200 * MIB, "download": 100 * MIB}
# Where the sample's one file lands: a 32-bit package (wixl's default) under a 64-bit prefix
# goes to Program Files (x86); the other is looked at too, so a change there is still seen.
INSTALLED_FILES = ("Program Files (x86)/Corvane/Sample Tool/corvane-sample.txt",
                   "Program Files/Corvane/Sample Tool/corvane-sample.txt")
# Where the engine registers the 32-bit product in a 64-bit prefix.
UNINSTALL_KEY = ("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                 + PRODUCT_CODE)
# msiexec by its full path: `wine64 msiexec` goes through start.exe, one more process start
# that the reference would pay and the setup not.
MSIEXEC = r"C:\windows\system32\msiexec.exe"
# The size budget of the i686 setup without a package, as the build sets it.
I686_BUDGET = int(re.search(r"set\(SETUP_SIZE_BUDGET (\d+)\)",
                            (REPO / "CMakeLists.txt").read_text()).group(1))
TRACE_DEBUG = "-all,+debugstr,+timestamp,+pid"
PROGRESS_DEBUG = TRACE_DEBUG + ",+progress"
MEMORY_POLL_SECONDS = 0.002
T = TypeVar("T")


class BenchError(RuntimeError):
    """A measurement could not be made."""


class NotMeasured(Exception):
    """A row that this machine cannot measure (a tool missing): said in its place, not a
    failure of the bench."""


# ---- statistics and the table ----------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Stats:
    median: float
    low: float
    high: float

    @classmethod
    def of(cls, values: Sequence[float]) -> "Stats":
        if not values:
            raise BenchError("no values to summarise")
        return cls(statistics.median(values), min(values), max(values))

    @classmethod
    def marginal(cls, big: Sequence[float], small: Sequence[float]) -> "Stats":
        """median(big) - median(small); the range is that of the round-by-round differences."""
        pairs = [b - s for b, s in zip(big, small)]
        return cls(statistics.median(big) - statistics.median(small), min(pairs), max(pairs))

    def text(self, unit: str, scale: float = 1.0, digits: int = 3) -> str:
        f = "%%.%df" % digits
        return "%s (%s..%s) %s" % (f % (self.median * scale), f % (self.low * scale),
                                   f % (self.high * scale), unit)


@dataclasses.dataclass
class Figure:
    row: str
    what: str
    value: str
    ratio: str = "-"
    goal: str = "-"
    met: Optional[bool] = None  # None: no goal, or not measured
    unmeasured: bool = False
    name: str = ""  # of the goal, in the closing line
    judged: str = ""  # what the goal is held against, when not the value (a ratio)


def ratio_of(value: float, reference: float) -> float:
    """value / reference, for a reference that is a whole run (always longer than zero)."""
    if reference <= 0:
        raise BenchError("a reference of %.6f cannot be divided by" % reference)
    return value / reference


def per_marginal(value: float, marginal: float) -> Optional[float]:
    """value / marginal, for a marginal time as denominator; None when that marginal is lost
    in the noise (zero or less), which the table says rather than print an infinite ratio."""
    return value / marginal if marginal > 0 else None


def ratio_text(value: Optional[float], of: str) -> str:
    return "n/a (no growth measured)" if value is None else "%.2f %s" % (value, of)


def print_table(figures: List[Figure]) -> None:
    head = ("row", "contender vs reference", "median (min..max)", "ratio", "goal", "met?")
    cells = [head] + [(f.row, f.what, f.value, f.ratio, f.goal,
                       "-" if f.met is None else ("yes" if f.met else "NO")) for f in figures]
    widths = [max(len(c[i]) for c in cells) for i in range(len(head))]
    for n, c in enumerate(cells):
        print(" | ".join(s.ljust(w) for s, w in zip(c, widths)).rstrip())
        if n == 0:
            print("-+-".join("-" * w for w in widths))


def summary_line(figures: List[Figure]) -> str:
    goals = [f for f in figures if f.met is not None]
    missed = [f for f in goals if not f.met]
    unmeasured = [f for f in figures if f.unmeasured]
    line = "bench: %d of %d goals met" % (len(goals) - len(missed), len(goals))
    if missed:
        line += "; not met: " + "; ".join("%s %s (%s, goal %s)"
                                           % (f.row, f.name, f.judged or f.value, f.goal)
                                           for f in missed)
    if unmeasured:
        line += "; not measured: " + "; ".join("%s (%s)" % (f.row, f.judged) for f in unmeasured)
    return line


# ---- the trace -------------------------------------------------------------------------------

_DEBUGSTR = re.compile(r'^(?P<time>\d+\.\d+):(?P<pid>[0-9a-f]+):[0-9a-f]+:warn:debugstr:'
                       r'OutputDebugStringA "(?P<text>.*)"(?:\.\.\.)?$')
_PROGRESS_MSG = re.compile(r'^(?P<time>\d+\.\d+):[0-9a-f]+:[0-9a-f]+:trace:progress:'
                           r'ProgressWindowProc hwnd \S+, msg (?P<msg>[0-9a-f]{4}),')
FIRST_LINE = "[Info] we are running from --> "


@dataclasses.dataclass(frozen=True)
class TraceCall:
    time: float
    text: str


class Trace:
    """The setup process's OutputDebugStringA calls, with Wine's timestamps (seconds)."""

    def __init__(self, stderr: str, what: str):
        self.what = what
        calls = [(m.group("pid"), TraceCall(float(m.group("time")), c_unescape(m.group("text"))))
                 for m in map(_DEBUGSTR.match, stderr.splitlines()) if m]
        setup_pids = {pid for pid, call in calls if call.text.startswith(FIRST_LINE)}
        if len(setup_pids) != 1:
            raise BenchError("%s: %d processes wrote %r (expected one); stderr ends:\n%s"
                             % (what, len(setup_pids), FIRST_LINE, stderr[-3000:]))
        self.calls = [call for pid, call in calls if pid in setup_pids]
        self.stderr = stderr

    def time_of(self, prefix: str, last: bool = False) -> float:
        found = [c.time for c in self.calls if c.text.startswith(prefix)]
        if not found:
            raise BenchError("%s: no trace line starting %r; the setup wrote:\n%s"
                             % (self.what, prefix, "".join(c.text for c in self.calls)))
        return found[-1] if last else found[0]

    def first(self) -> float:
        return self.calls[0].time

    def last(self) -> float:
        return self.calls[-1].time

    def before_engine(self) -> float:
        """From the first line to the one written just before the engine call."""
        engine_returned = self.time_of("[Info] MsiInstallProduct returned ")
        calls = [c for c in self.calls
                 if "szCommandLine = " in c.text and c.time <= engine_returned]
        if not calls:
            raise BenchError("%s: no 'szCommandLine = ' line before the engine's return"
                             % self.what)
        return calls[-1].time - self.first()

    def engine_call(self) -> float:
        """From the line written just before the engine call to its (first phase's) return."""
        return (self.time_of("[Info] MsiInstallProduct returned ") - self.first()
                - self.before_engine())

    def after_engine(self) -> float:
        """From the engine's last return (phase 2, when there is one) to the exit line."""
        returned = max(self.time_of("[Info] MsiInstallProduct returned "),
                       self._optional("[Info] MsiInstallProduct phase 2 returned ", last=True))
        return self.time_of("[Info] Setup exit code is ", last=True) - returned

    def _optional(self, prefix: str, last: bool = False) -> float:
        found = [c.time for c in self.calls if c.text.startswith(prefix)]
        return (found[-1] if last else found[0]) if found else float("-inf")

    def progress_messages(self, start: float, end: float) -> Dict[str, int]:
        """Messages the progress control got between two trace times (+progress), by number."""
        counts: Dict[str, int] = {}
        for m in map(_PROGRESS_MSG.match, self.stderr.splitlines()):
            if m and start <= float(m.group("time")) <= end:
                counts[m.group("msg")] = counts.get(m.group("msg"), 0) + 1
        return counts


# ---- running programs ------------------------------------------------------------------------

@dataclasses.dataclass
class Run:
    seconds: float
    exit_code: int
    stderr: str
    peak_anon_kib: Optional[int] = None


class MemoryPoller:
    """Peak RssAnon of a process while it runs, counted only once the process is the Windows
    program itself: wine64 execs into it, and before that the pid is Wine's loader."""

    def __init__(self, pid: int, exe_name: str):
        self.pid, self.exe_name = pid, exe_name.lower()
        self.peak_kib = 0
        self.seen_program = False
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self._thread.start()

    def _poll(self) -> None:
        status = "/proc/%d/status" % self.pid
        while not self._stop.is_set():
            try:
                if not self.seen_program:
                    with open("/proc/%d/cmdline" % self.pid, "rb") as f:
                        argv0 = f.read().split(b"\0")[0].decode("latin-1").lower()
                    self.seen_program = argv0.endswith(self.exe_name)
                if self.seen_program:
                    with open(status) as f:
                        for line in f:
                            if line.startswith("RssAnon:"):
                                self.peak_kib = max(self.peak_kib, int(line.split()[1]))
                                break
            except (OSError, ValueError):
                pass  # not started yet, or ended
            time.sleep(MEMORY_POLL_SECONDS)

    def stop(self) -> int:
        self._stop.set()
        self._thread.join()
        if not self.seen_program:
            raise BenchError("pid %d never became %s: its memory was not measured"
                             % (self.pid, self.exe_name))
        return self.peak_kib


class Bench:
    def __init__(self, build_root: Path, rounds: int):
        self.x86_64 = build_root / "x86_64"
        self.i686 = build_root / "i686"
        self.setupcfg = build_root / "host" / "setupcfg"
        self.rounds = rounds
        self.home = self.x86_64 / "bench"
        self.work = self.home / "work"
        self.xvfb: Optional[Xvfb] = None
        self.prefix: Optional[WinePrefix] = None
        self.logs = self.home / "logs"
        self._log_count = 0
        self._packages: Dict[str, Path] = {}
        self._key_checked = False

    # -- session --

    def __enter__(self) -> "Bench":
        for needed in (self.x86_64 / "setup.exe", self.i686 / "setup.exe", self.setupcfg):
            if not needed.is_file():
                raise BenchError("%s is not built (scripts/bench.sh builds it)" % needed)
        self.xvfb = Xvfb().start()
        self.prefix = WinePrefix(self.home / "wineprefix", self.xvfb.display).ensure()
        self.prefix.start_server()
        shutil.rmtree(self.runs_dir, ignore_errors=True)
        shutil.rmtree(self.logs, ignore_errors=True)
        self.runs_dir.mkdir(parents=True)
        self.logs.mkdir(parents=True)
        self.work.mkdir(parents=True, exist_ok=True)
        if self.installed() or self.registered():
            self.uninstall()  # left by a session that failed half-way
        return self

    def __exit__(self, *exc) -> None:
        if self.prefix is not None:
            self.prefix.stop_server()
            # Half a gigabyte of packages and setups; made anew each session anyway.
            shutil.rmtree(self.runs_dir, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)
        if self.xvfb is not None:
            self.xvfb.stop()

    @property
    def runs_dir(self) -> Path:
        return self.prefix.drive_c / "bench"

    def win(self, path: Path) -> str:
        return win_path(self.prefix.drive_c, path)

    # -- the launcher --

    def launch(self, argv: Sequence[str], debug: Optional[str] = None,
               memory_of: Optional[str] = None, timeout: float = 600) -> Run:
        """Starts `argv` in the bench's prefix and times the whole process. `debug` sets
        WINEDEBUG and the setup's trace; `memory_of` polls the peak RssAnon of the process once
        it is that program. Output goes to a file: Wine services the command starts inherit
        it and outlive the command, so a pipe would not end with it."""
        env = dict(self.prefix.env)
        if debug is not None:
            env["WINEDEBUG"] = debug
            env[TRACE_VARIABLE] = "1"
        self._log_count += 1
        log = self.logs / ("%04d.log" % self._log_count)
        with open(log, "wb") as out:
            started = time.perf_counter()
            proc = subprocess.Popen(list(argv), env=env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=out, cwd=self.runs_dir)
            poller = MemoryPoller(proc.pid, memory_of) if memory_of else None
            # wait() with a timeout polls with sleeps of up to 50 ms, which would round every
            # time up to that step; a blocking wait and a watchdog that kills do not.
            watchdog = threading.Timer(timeout, proc.kill)
            watchdog.start()
            try:
                code = proc.wait()
                seconds = time.perf_counter() - started
            finally:
                watchdog.cancel()
                peak = poller.stop() if poller else None
            if code == -signal.SIGKILL and seconds >= timeout:
                raise BenchError("%s did not end within %.0f s" % (" ".join(argv), timeout))
        return Run(seconds, code, log.read_bytes().decode("latin-1"), peak)

    def wine(self, *args: str, **kw) -> Run:
        return self.launch([WINE, *args], **kw)

    def checked(self, run: Run, what: str) -> Run:
        if run.exit_code != 0:
            raise BenchError("%s ended with %d; output ends:\n%s"
                             % (what, run.exit_code, run.stderr[-3000:]))
        return run

    # -- preparation --

    def installed(self) -> bool:
        return any((self.prefix.drive_c / f).is_file() for f in INSTALLED_FILES)

    def registered(self) -> bool:
        """The product is known to the engine: an install run would then do nothing."""
        return self.launch([WINE, "reg", "query", UNINSTALL_KEY]).exit_code == 0

    def uninstall(self) -> None:
        """Untimed: removes the product and the package a setup extracted, so that every run
        installs and extracts from scratch."""
        self.checked(self.wine(MSIEXEC, "/x", PRODUCT_CODE, "/qn"), "uninstalling")
        if self.installed() or self.registered():
            raise BenchError("the product is still there after uninstalling")
        extracted = self.prefix.drive_c / "ProgramData" / "Corvane" / DATABASE
        if extracted.exists():
            extracted.unlink()

    def install_run(self, argv: Sequence[str], what: str, **kw) -> Run:
        """One run that must install the product; undone afterwards."""
        run = self.checked(self.launch(argv, **kw), what)
        if not self.installed():
            raise BenchError("%s ended with 0 but the product's file is not there (the product "
                             "is %sregistered)" % (what, "" if self.registered() else "not "))
        if not self._key_checked:
            # Once a session: a key that no install writes would make the check after
            # uninstalling pass for nothing.
            if not self.registered():
                raise BenchError("%s installed, but %s is not there" % (what, UNINSTALL_KEY))
            self._key_checked = True
        self.uninstall()
        return run

    def package(self, size: str) -> Path:
        """The sample package with a Binary stream of PAD_SIZES[size] random bytes, which no
        install reads: the package is big, the engine's work stays small. Made once a session."""
        if size not in self._packages:
            self._packages[size] = self._make_package(size)
        return self._packages[size]

    def _make_package(self, size: str) -> Path:
        folder = self.work / size
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        source = (REPO / "res" / "sample" / "corvane-sample.wxs").read_text()
        wxs, count = re.subn(r"(<Media [^>]*/>)",
                             r'\1\n    <Binary Id="Pad" SourceFile="pad.bin" />', source, count=1)
        if count != 1:
            raise BenchError("no <Media .../> element in the sample's source")
        (folder / "bench.wxs").write_text(wxs)
        shutil.copy(REPO / "res" / "sample" / "corvane-sample.txt", folder)
        with open(folder / "pad.bin", "wb") as pad:
            for _ in range(PAD_SIZES[size] // MIB):
                pad.write(os.urandom(MIB))
        msi = folder / DATABASE
        subprocess.run(["wixl", "-o", str(msi), "bench.wxs"], cwd=folder, check=True,
                       stdin=subprocess.DEVNULL)
        (folder / "pad.bin").unlink()
        return msi

    def configure(self, out: Path, *args: str) -> Path:
        """A copy of the x86_64 setup configured by setupcfg (never rebuilt)."""
        out.parent.mkdir(parents=True, exist_ok=True)
        proc = subprocess.run([str(self.setupcfg), "set", str(self.x86_64 / "setup.exe"),
                               "-o", str(out), *args], capture_output=True, text=True)
        if proc.returncode != 0:
            raise BenchError("setupcfg set %s failed: %s%s" % (" ".join(args), proc.stdout,
                                                               proc.stderr))
        return out

    def embedded_setup(self, name: str, msi: Path) -> Path:
        return self.configure(self.runs_dir / name / "setup.exe", "--clear", "--package", str(msi),
                              "DATABASE=" + DATABASE, "OPERATION=INSTALL",
                              "UI_LEVEL=interactive", "BASEURL=local")

    # -- rounds --

    def alternate(self, contenders: Dict[str, Callable[[], T]]) -> Dict[str, List[T]]:
        """Runs each contender once untimed, then `rounds` rounds of all of them, the order
        rotated each round; each callable gives its figure for one run."""
        names = list(contenders)
        for name in names:
            contenders[name]()
        results: Dict[str, List[T]] = {name: [] for name in names}
        for r in range(self.rounds):
            k = r % len(names)
            for name in names[k:] + names[:k]:
                results[name].append(contenders[name]())
        return results


# ---- the rows --------------------------------------------------------------------------------

def row_overhead(bench: Bench) -> List[Figure]:
    small = bench.package("small")
    folder = bench.runs_dir / "adjacent"
    setup = bench.configure(folder / "setup.exe", "--clear", "--no-package",
                            "DATABASE=" + DATABASE, "OPERATION=INSTALL", "UI_LEVEL=interactive")
    shutil.copy(small, folder / DATABASE)
    setup_argv = [WINE, bench.win(setup), "/q"]
    msiexec_argv = [WINE, MSIEXEC, "/i", bench.win(folder / DATABASE), "/qn"]

    times = bench.alternate({
        "setup": lambda: bench.install_run(setup_argv, "setup.exe /q").seconds,
        "msiexec": lambda: bench.install_run(msiexec_argv, "msiexec /i").seconds,
    })
    phases: Dict[str, List[float]] = {"before": [], "engine": [], "after": [], "outside": []}
    for _ in range(bench.rounds):
        run = bench.install_run(setup_argv, "setup.exe /q (traced)", debug=TRACE_DEBUG)
        trace = Trace(run.stderr, "setup.exe /q")
        phases["before"].append(trace.before_engine())
        phases["engine"].append(trace.engine_call())
        phases["after"].append(trace.after_engine())
        # Wall time (perf_counter) less the trace's span (Wine's clock): both are durations.
        phases["outside"].append(run.seconds - (trace.last() - trace.first()))
    setup, msiexec = Stats.of(times["setup"]), Stats.of(times["msiexec"])
    ratio = ratio_of(setup.median, msiexec.median)
    figures = [
        Figure("1 overhead", "setup.exe /q, package beside it vs msiexec /i /qn",
               setup.text("s"), ratio_text(ratio, "x msiexec"), "<= 1.05", ratio <= 1.05,
               name="run time", judged=ratio_text(ratio, "x msiexec")),
        Figure("1 overhead", "msiexec /i /qn (reference)", msiexec.text("s"), "1.00"),
    ]
    for key, what in (("before", "setup: first trace line -> engine call"),
                      ("engine", "setup: the engine call itself"),
                      ("after", "setup: engine return -> exit line"),
                      ("outside", "setup: process start + end (wall - trace span)")):
        stats = Stats.of(phases[key])
        figures.append(Figure("1 overhead", what + " (traced runs)", stats.text("ms", 1000, 1),
                              ratio_text(ratio_of(stats.median, msiexec.median), "of msiexec")))
    return figures


def build_peer(bench: Bench, msi: Path) -> Path:
    """The NSIS installer of tests/bench/peer.nsi carrying `msi`."""
    makensis = shutil.which("makensis")
    if makensis is None:
        raise NotMeasured("makensis is not installed (package nsis)")
    info = subprocess.run([makensis, "-HDRINFO"], capture_output=True, text=True).stdout
    nsisdir = re.search(r"NSISDIR=([^,\s]+)", info)
    stubs = Path(nsisdir.group(1) if nsisdir else "/usr/share/nsis") / "Stubs"
    if not (stubs / "zlib-amd64-unicode").is_file():
        raise NotMeasured("NSIS has no amd64 stub in %s (wine64 runs no x86 stub)" % stubs)
    out = bench.runs_dir / "peer" / "peer.exe"
    out.parent.mkdir(parents=True, exist_ok=True)
    proc = subprocess.run([makensis, "-V2", "-DPACKAGE=%s" % msi, "-DOUTFILE=%s" % out,
                           str(Path(__file__).with_name("peer.nsi"))],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise BenchError("makensis failed: %s%s" % (proc.stdout, proc.stderr))
    return out


def row_peer(bench: Bench) -> List[Figure]:
    small = bench.package("small")
    peer = build_peer(bench, small)
    setup = bench.embedded_setup("embedded-small", small)
    # install_run checks after each run that the product's file is there: a silent NSIS
    # installer that failed would otherwise look fast.
    times = bench.alternate({
        "setup": lambda: bench.install_run([WINE, bench.win(setup), "/q"],
                                           "embedded setup /q").seconds,
        "peer": lambda: bench.install_run([WINE, bench.win(peer)], "NSIS peer").seconds,
    })
    mine, theirs = Stats.of(times["setup"]), Stats.of(times["peer"])
    ratio = ratio_of(mine.median, theirs.median)
    mine_size, theirs_size = setup.stat().st_size, peer.stat().st_size
    return [
        Figure("2 peer", "setup.exe /q, small package embedded vs NSIS peer", mine.text("s"),
               ratio_text(ratio, "x NSIS"), "<= 0.70", ratio <= 0.70, name="run time",
               judged=ratio_text(ratio, "x NSIS")),
        Figure("2 peer", "NSIS peer, same package, silent (reference)", theirs.text("s"), "1.00"),
        Figure("2 peer", "file size: setup.exe vs NSIS peer", "%d vs %d bytes"
               % (mine_size, theirs_size), ratio_text(mine_size / theirs_size, "x NSIS")),
    ]


def row_extraction(bench: Bench) -> List[Figure]:
    packages = {size: bench.package(size) for size in ("small", "big")}
    setups = {size: bench.embedded_setup("embedded-" + size, msi) for size, msi in packages.items()}
    dd_out = bench.prefix.drive_c / "ProgramData" / "bench-dd" / DATABASE
    dd_out.parent.mkdir(parents=True, exist_ok=True)

    def plain(size: str) -> Callable[[], float]:
        return lambda: bench.install_run([WINE, bench.win(setups[size]), "/q"],
                                         "embedded %s setup /q" % size).seconds

    def traced(size: str) -> Callable[[], Tuple[float, float, int]]:
        def once() -> Tuple[float, float, int]:
            run = bench.install_run([WINE, bench.win(setups[size]), "/q"],
                                    "embedded %s setup /q (traced)" % size, debug=TRACE_DEBUG,
                                    memory_of=setups[size].name)
            trace = Trace(run.stderr, "embedded %s setup" % size)
            extraction = (trace.time_of("[Resource] szName = MSI_RESOURCE")
                          - trace.time_of("[Resource] lpName = BASEURL, lpBuf = local"))
            return extraction, trace.engine_call(), run.peak_anon_kib
        return once

    def dd(size: str) -> Callable[[], float]:
        def once() -> float:
            run = bench.checked(bench.launch(["dd", "if=%s" % packages[size], "of=%s" % dd_out,
                                              "bs=1M"]), "dd of the %s package" % size)
            dd_out.unlink()
            return run.seconds
        return once

    results = bench.alternate({"plain small": plain("small"), "plain big": plain("big"),
                               "traced small": traced("small"), "traced big": traced("big"),
                               "dd small": dd("small"), "dd big": dd("big")})
    grown_mib = (packages["big"].stat().st_size - packages["small"].stat().st_size) / MIB
    in_run = Stats.marginal([t[0] for t in results["traced big"]],
                            [t[0] for t in results["traced small"]])
    whole = Stats.marginal(results["plain big"], results["plain small"])
    dd = Stats.marginal(results["dd big"], results["dd small"])
    engine = Stats.marginal([t[1] for t in results["traced big"]],
                            [t[1] for t in results["traced small"]])
    peak = Stats.marginal([t[2] / 1024 for t in results["traced big"]],
                          [t[2] / 1024 for t in results["traced small"]])
    in_run_ratio = per_marginal(dd.median, in_run.median)
    label = "%.0f MiB more package" % grown_mib
    return [
        Figure("3 extraction", "in-run extraction, big - small (traced)", in_run.text("s"),
               ratio_text(in_run_ratio, "dd throughput"), ">= 0.50",
               in_run_ratio is not None and in_run_ratio >= 0.5, name="in-run extraction",
               judged=ratio_text(in_run_ratio, "dd throughput")),
        Figure("3 extraction", "whole process, big - small", whole.text("s"),
               ratio_text(per_marginal(dd.median, whole.median), "dd throughput"),
               "<= 0.300 s", whole.median <= 0.3, name="whole-process growth",
               judged="%.3f s" % whole.median),
        Figure("3 extraction", "dd bs=1M, big - small (reference)", dd.text("s"), "1.00"),
        Figure("3 extraction", "the engine call, big - small (traced)", engine.text("s"),
               ratio_text(per_marginal(engine.median, whole.median),
                          "of the whole-process growth")),
        Figure("3 extraction", "peak RssAnon, big - small (traced)", peak.text("MiB", digits=2),
               ratio_text(peak.median / grown_mib, "of " + label), "<= 1.00 MiB",
               peak.median <= 1.0, name="peak memory growth", judged="%.2f MiB" % peak.median),
        Figure("3 extraction", "peak RssAnon, small package (traced)",
               Stats.of([t[2] / 1024 for t in results["traced small"]]).text("MiB", digits=1)),
    ]


DOWNLOAD_PATH = "/packages/" + DATABASE
DOWNLOAD_START = "[Info] Downloading msi file "
DOWNLOAD_CACHED = "[Info] Msi file was cached to "
ENGINE_CALL = "[Info] Calling MsiInstallProduct with szInstallPath = "
TRUST_VERDICT = "[WVT] WVT returned "
RUN_FOLDER = re.compile(r"(?i)C:\\ProgramData\\Corvane\\~setup[0-9a-f]+\.dl\\")
PBM_SETPOS, PBM_DELTAPOS, WM_PAINT = "0402", "0403", "000f"
INETFETCH_LINE = re.compile(r"\[Info\] inetfetch status (?P<status>\d+) bytes (?P<bytes>\d+) "
                            r"pieces (?P<pieces>\d+) seconds (?P<seconds>\d+\.\d+) "
                            r"error (?P<error>\d+)")


def build_urlfetch(bench: Bench) -> Path:
    """Wine's urlmon alone (the setup's former transport), without the setup around it."""
    out = bench.runs_dir / "urlfetch.exe"
    proc = subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-Wall", "-Werror", "-o", str(out),
                           str(REPO / "tests" / "bench" / "urlfetch.c"), "-lurlmon", "-lwininet"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        raise BenchError("urlfetch.c did not build: %s" % proc.stderr)
    return out


def download_folders(bench: Bench) -> List[Path]:
    """The folders of the setup's downloads (C:\\ProgramData\\Corvane\\~setup<pid>.dl)."""
    corvane = bench.prefix.drive_c / "ProgramData" / "Corvane"
    return sorted(corvane.glob("~setup*.dl")) if corvane.is_dir() else []


def row_download(bench: Bench) -> List[Figure]:
    if shutil.which("curl") is None:
        raise NotMeasured("curl is not installed (package curl)")
    built = bench.x86_64 / "e2e" / "inetfetch.exe"
    if not built.is_file():
        raise BenchError("%s is not built (-DSETUP_BUILD_E2E=ON; scripts/bench.sh builds it)"
                         % built)
    inetfetch = bench.runs_dir / built.name
    shutil.copy(built, inetfetch)
    signing = Signing(bench.home / "certs")
    folder = bench.runs_dir / "web"
    package = signing.sign(bench.package("download"), bench.work / ("signed-" + DATABASE))
    size = package.stat().st_size
    unsigned = bench.configure(folder / "setup.unsigned.exe", "--clear", "--no-package",
                               "DATABASE=" + DATABASE, "OPERATION=INSTALL",
                               "UI_LEVEL=interactive",
                               "BASEURL=http://127.0.0.1:00000/packages")
    # inetfetch writes on the drive the setup writes on, and its file goes after each run.
    fetched = bench.prefix.drive_c / "ProgramData" / "bench-inetfetch" / DATABASE
    fetched.parent.mkdir(parents=True, exist_ok=True)
    for left in download_folders(bench):
        shutil.rmtree(left)  # a session that failed half-way
    with WebServer({DOWNLOAD_PATH: package.read_bytes()}) as server:
        unsigned.write_bytes(patch_baseurl(unsigned.read_bytes(), server.port))
        setup = signing.sign(unsigned, folder / "setup.exe")
        url = server.url(DOWNLOAD_PATH)

        def traced(args: Sequence[str], debug: str) -> Trace:
            run = bench.install_run([WINE, bench.win(setup), *args], "download setup",
                                    debug=debug)
            trace = Trace(run.stderr, "download setup")
            texts = [c.text for c in trace.calls]
            if DOWNLOAD_START + url + " for WinVerifyTrust check\n" not in texts:
                raise BenchError("the setup did not download %s" % url)
            # The file written in the run's folder is what the engine installs from (an engine
            # given the URL would download it again, inside the engine's time).
            cached = [t[len(DOWNLOAD_CACHED):].rstrip("\n") for t in texts
                      if t.startswith(DOWNLOAD_CACHED)]
            engine = [t[len(ENGINE_CALL):] for t in texts if t.startswith(ENGINE_CALL)]
            if len(cached) != 1 or not RUN_FOLDER.match(cached[0]):
                raise BenchError("the setup wrote no download into its run's folder: %s" % cached)
            if len(engine) != 1 or engine[0] != cached[0]:
                raise BenchError("the engine was not given the downloaded file %s: %s"
                                 % (cached[0], engine))
            if download_folders(bench):
                raise BenchError("the setup left its download folder: %s"
                                 % download_folders(bench))
            return trace

        def setup_run() -> Tuple[float, float]:
            trace = traced(["/q"], TRACE_DEBUG)
            start = trace.time_of(DOWNLOAD_START)
            return (trace.time_of(TRUST_VERDICT, last=True) - start,
                    trace.time_of(DOWNLOAD_CACHED) - start)

        def inetfetch_run(target: str) -> Tuple[float, int]:
            """inetfetch's own clock, and the pieces its reads took."""
            run = bench.checked(bench.launch([WINE, bench.win(inetfetch), url, target],
                                             debug=TRACE_DEBUG), "inetfetch")
            found = INETFETCH_LINE.search(run.stderr)
            if found is None:
                raise BenchError("inetfetch printed no result:\n%s" % run.stderr[-2000:])
            if (int(found.group("status")), int(found.group("bytes"))) != (200, size):
                raise BenchError("inetfetch got %s" % found.group(0))
            if target != "-":
                written = fetched.stat().st_size
                fetched.unlink()
                if written != size:
                    raise BenchError("inetfetch wrote %d bytes of %d" % (written, size))
            return float(found.group("seconds")), int(found.group("pieces"))

        def curl_run() -> float:
            return bench.checked(bench.launch(["curl", "-s", "-f", "-o", "/dev/null", url]),
                                 "curl").seconds

        def urlmon_run() -> float:
            run = bench.checked(bench.launch([WINE, bench.win(urlfetch), url]), "urlfetch")
            found = re.search(r"^(\d+\.\d+) 0x00000000\s*$", run.stderr, re.M)
            if found is None:
                raise BenchError("urlfetch printed no time:\n%s" % run.stderr[-2000:])
            return float(found.group(1))

        urlfetch = build_urlfetch(bench)
        times = bench.alternate({"setup": setup_run,
                                 "inetfetch": lambda: inetfetch_run(bench.win(fetched)),
                                 "inetfetch discard": lambda: inetfetch_run("-"),
                                 "curl": curl_run, "urlmon": urlmon_run})
        # Without /q, so that the progress window is shown and painted.
        shown = traced([], PROGRESS_DEBUG)
    start, cached = shown.time_of(DOWNLOAD_START), shown.time_of(DOWNLOAD_CACHED)
    seconds = cached - start
    if seconds <= 0:
        raise BenchError("the instrumented download took no measurable time")
    messages = shown.progress_messages(start, cached)
    callbacks = messages.get(PBM_SETPOS, 0) + messages.get(PBM_DELTAPOS, 0)
    paints = messages.get(WM_PAINT, 0)
    if not shown.progress_messages(shown.first(), shown.last()):
        raise BenchError("+progress traced no message of the progress control")
    verified = Stats.of([t[0] for t in times["setup"]])
    downloaded = Stats.of([t[1] for t in times["setup"]])
    wininet = Stats.of([t[0] for t in times["inetfetch"]])
    discarded = Stats.of([t[0] for t in times["inetfetch discard"]])
    pieces = statistics.median([t[1] for t in times["inetfetch"]])
    curl = Stats.of(times["curl"])
    urlmon = Stats.of(times["urlmon"])
    ratio = ratio_of(wininet.median, downloaded.median)
    size_mib = size / MIB
    return [
        Figure("4 download", "setup: download of %.0f MiB into its run's folder (traced)"
               % size_mib, downloaded.text("s"), ratio_text(ratio, "WinINet throughput"),
               ">= 0.95", ratio >= 0.95, name="download",
               judged=ratio_text(ratio, "WinINet throughput")),
        Figure("4 download", "WinINet alone, written to a file (inetfetch.exe, its own clock) "
               "(reference)", wininet.text("s"), "1.00"),
        Figure("4 download", "WinINet alone, bytes thrown away (inetfetch.exe -)",
               discarded.text("s"), ratio_text(ratio_of(wininet.median, discarded.median),
                                               "WinINet throughput")),
        Figure("4 download", "WinINet's pieces (QueryDataAvailable/ReadFile, 64 KiB at most)",
               "%d (%.1f KiB each)" % (pieces, size / pieces / 1024 if pieces else 0)),
        Figure("4 download", "setup: download + trust check (traced)", verified.text("s"),
               ratio_text(ratio_of(curl.median, verified.median), "curl throughput")),
        Figure("4 download", "curl -o /dev/null, same server", curl.text("s"),
               ratio_text(ratio_of(wininet.median, curl.median), "WinINet throughput")),
        Figure("4 download", "Wine's urlmon alone, no callback (urlfetch.c, its own clock)",
               urlmon.text("s"), ratio_text(ratio_of(wininet.median, urlmon.median),
                                            "WinINet throughput")),
        Figure("4 download", "progress bar updates (PBM_SETPOS/DELTAPOS), one shown run",
               "%.1f /s (%d in %.3f s)" % (callbacks / seconds, callbacks, seconds)),
        Figure("4 download", "progress bar repaints (WM_PAINT), one shown run",
               "%.1f /s (%d in %.3f s)" % (paints / seconds, paints, seconds)),
    ]


SIGNATURE_MATCHES = "[Info] The setup's own signature matches its bytes"


def row_selfcheck(bench: Bench) -> List[Figure]:
    """A signed setup hashes its own file before it reads a property: the setup that embeds
    the 200 MiB package, signed (SHA-256) and not."""
    big = bench.package("big")
    unsigned = bench.embedded_setup("selfcheck-unsigned", big)
    folder = bench.runs_dir / "selfcheck-signed"
    folder.mkdir(parents=True, exist_ok=True)
    signed = Signing(bench.home / "certs").sign(unsigned, folder / "setup.exe")

    def whole(setup: Path, what: str) -> Callable[[], float]:
        return lambda: bench.install_run([WINE, bench.win(setup), "/q"], what).seconds

    def traced() -> float:
        run = bench.install_run([WINE, bench.win(signed), "/q"], "signed setup /q (traced)",
                                debug=TRACE_DEBUG)
        trace = Trace(run.stderr, "signed setup")
        return trace.time_of(SIGNATURE_MATCHES) - trace.time_of(FIRST_LINE)

    def sha256sum() -> float:
        return bench.checked(bench.launch(["sha256sum", str(signed)]), "sha256sum").seconds

    results = bench.alternate({"unsigned": whole(unsigned, "unsigned setup /q"),
                               "signed": whole(signed, "signed setup /q"),
                               "traced": traced, "sha256sum": sha256sum})
    cost = Stats.marginal(results["signed"], results["unsigned"])
    check = Stats.of(results["traced"])
    reference = Stats.of(results["sha256sum"])
    size_mib = signed.stat().st_size / MIB
    return [
        Figure("6 self-check", "whole process, unsigned setup of %.0f MiB /q" % size_mib,
               Stats.of(results["unsigned"]).text("s")),
        Figure("6 self-check", "whole process, the same signed /q",
               Stats.of(results["signed"]).text("s")),
        Figure("6 self-check", "whole process, signed - unsigned", cost.text("s"),
               ratio_text(per_marginal(reference.median, cost.median), "sha256sum throughput")),
        Figure("6 self-check", "in-run check, own path to 'matches' (traced)", check.text("s"),
               ratio_text(ratio_of(reference.median, check.median), "sha256sum throughput")),
        Figure("6 self-check", "sha256sum of the signed setup (reference)", reference.text("s"),
               "1.00"),
    ]


def row_sizes(bench: Bench) -> List[Figure]:
    """Sizes as stripped here (the builds are stripped already; stripping again checks it)."""
    figures = []
    with tempfile.TemporaryDirectory() as scratch:
        for build, target in ((bench.i686, "i686"), (bench.x86_64, "x86_64")):
            shipped = build / "setup.exe"
            bare = Path(scratch) / ("%s-no-package.exe" % target)
            proc = subprocess.run([str(bench.setupcfg), "set", str(shipped), "-o", str(bare),
                                   "--no-package"], capture_output=True, text=True)
            if proc.returncode != 0:
                raise BenchError("setupcfg set --no-package failed: %s" % proc.stderr)
            for what, exe in (("shipped configuration", shipped), ("without a package", bare)):
                stripped = Path(scratch) / "stripped.exe"
                subprocess.run(["%s-w64-mingw32-strip" % target, "-o", str(stripped), str(exe)],
                               check=True)
                size = stripped.stat().st_size
                budgeted = target == "i686" and exe == bare
                figures.append(Figure(
                    "5 size", "%s setup.exe, %s, stripped" % (target, what), "%d bytes" % size,
                    ratio_text(size / I686_BUDGET, "x budget"),
                    "<= %d" % I686_BUDGET if budgeted else "-",
                    size <= I686_BUDGET if budgeted else None, name="i686 without a package"))
    return figures

ROWS = {
    "overhead": ("1 overhead", row_overhead),
    "peer": ("2 peer", row_peer),
    "extraction": ("3 extraction", row_extraction),
    "download": ("4 download", row_download),
    "size": ("5 size", row_sizes),
    "selfcheck": ("6 self-check", row_selfcheck),
}


def machine_lines(rounds: int) -> List[str]:
    uname = subprocess.run(["uname", "-srm"], capture_output=True, text=True).stdout.strip()
    cpu = "unknown CPU"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    return ["machine: %s; %s; %d CPUs (nproc)" % (uname, cpu, os.cpu_count() or 0),
            "date: %s" % datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
            "rounds: %d (after one untimed run of each contender)" % rounds]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-root", type=Path, default=REPO / "build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--rows", default=",".join(ROWS),
                        help="comma-separated subset of: " + ", ".join(ROWS))
    args = parser.parse_args()
    rows = [r.strip() for r in args.rows.split(",") if r.strip()]
    unknown = [r for r in rows if r not in ROWS]
    if unknown or args.rounds < 1:
        parser.error("unknown rows %s" % unknown if unknown else "--rounds must be at least 1")
    for line in machine_lines(args.rounds):
        print(line)
    figures: List[Figure] = []
    try:
        with Bench(args.build_root.resolve(), args.rounds) as bench:
            for row in (r for r in ROWS if r in rows):
                label, measure = ROWS[row]
                try:
                    figures += measure(bench)
                except NotMeasured as e:
                    figures.append(Figure(label, "whole row", "not measured: %s" % e,
                                          unmeasured=True, judged=str(e)))
    except (BenchError, subprocess.CalledProcessError) as e:
        print("bench: measurement failed: %s" % e, file=sys.stderr)
        return 1
    print()
    print_table(figures)
    print(summary_line(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
