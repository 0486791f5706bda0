"""Fixtures of the end-to-end suite: an X display, a Wine prefix and a folder per test.

    /usr/bin/python3 -m pytest tests/e2e [--build-dir build/x86_64]

The build directory is an x86_64 or i686 build configured with -DSETUP_BUILD_E2E=ON
(testdrv.exe and the setup variants are in <build>/e2e); SETUP_E2E_BUILD_DIR names it too. The
build's bitness picks the Wine loader (wine64, or the 32-bit wine that only the emulated machine
of scripts/i686vm.sh can run here). The Wine prefix is kept in <build>/e2e/wineprefix and reused
by later runs, or is the one SETUP_E2E_WINEPREFIX names.

On Windows (sys.platform "win32") the setups run on the machine itself (harness.WindowsMachine:
no display, no prefix; untried) and the scenarios marked wine_only or linux_host are skipped:
see tests/e2e/README.md, "Running on Windows".

In a test:
    def test_x(run_setup):
        result = run_setup("basic", "ab")           # tests/e2e/variants/basic.props
        assert result.exit_code == 0
        assert result.box.text == "..."
    def test_y(setup_folder):                       # files beside the exe, held boxes
        (setup_folder.path / "pkg.msi").write_bytes(...)
        running = setup_folder.start("basic", answers=["HOLD:OK"])
        box = running.wait_box(); running.screenshot(setup_folder.path / "box.png")
        running.release(); result = running.finish()
    def test_z(setup_folder, web_server):           # a download from a loopback server
        web_server.set("/pkg.msi", data, mode="trickle")
        running = setup_folder.start("web", port=web_server.port, signer="main",
                                     cancel_when="Downloading", cancel_hold=True)
        running.wait_progress(lambda p: p.pos > 0); running.release()
"""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from harness import (ON_WINDOWS, PREFIX_VARIABLE, WINDOWS_PROGRAMS, HarnessError, SetupFolder,
                     WindowsMachine, WinePrefix, Xvfb, describe_runs, missing_programs,
                     pe_machine, wine_loader)
from signing import Signing
from webserver import WebServer

REPO = Path(__file__).resolve().parents[2]
RUN_TIMEOUT = 60.0  # seconds one setup run may take before testdrv kills it

_timings = {}


def pytest_addoption(parser):
    parser.addoption("--build-dir", default=os.environ.get("SETUP_E2E_BUILD_DIR",
                                                           str(REPO / "build" / "x86_64")),
                     help="x86_64 build directory configured with -DSETUP_BUILD_E2E=ON")


def missing_requirements(config) -> list:
    """What the suite needs and does not find, one "<what> (package <name>)" each."""
    if ON_WINDOWS:
        missing = ["%s (from %s)" % pair for pair in missing_programs(WINDOWS_PROGRAMS)]
    else:
        missing = ["%s (package %s)" % pair for pair in missing_programs()]
    testdrv = Path(config.getoption("--build-dir")) / "e2e" / "testdrv.exe"
    if testdrv.is_file() and not ON_WINDOWS:
        arch = pe_machine(testdrv)
        missing += ["%s (package %s) for this %s build" % (program, package, arch)
                    for program, package in missing_programs([(wine_loader(arch), "wine32")])]
    # Without the plugin pytest only warns about the ini's timeout, and a hung test hangs the run.
    if not config.pluginmanager.hasplugin("timeout"):
        missing.append("pytest-timeout (package python3-pytest-timeout)")
    return missing


def pytest_collection_modifyitems(config, items):
    """On Windows, a scenario that reads what only Wine has, or that needs this Linux host's
    own programs or files, is skipped with the reason its marker gives."""
    if not ON_WINDOWS:
        return
    for item in items:
        for name in ("wine_only", "linux_host"):
            for marker in item.iter_markers(name):
                item.add_marker(pytest.mark.skip(reason="%s: %s" % (name, marker.args[0])))


def pytest_sessionstart(session):
    # All of it named at once, before the first test, instead of a failure deep inside one.
    missing = missing_requirements(session.config)
    if missing:
        pytest.exit("e2e: missing, install with scripts/deps.sh:\n  " + "\n  ".join(missing),
                    returncode=pytest.ExitCode.USAGE_ERROR)


@pytest.fixture(scope="session")
def build_dir(pytestconfig) -> Path:
    path = Path(pytestconfig.getoption("--build-dir")).resolve()
    if not (path / "e2e" / "testdrv.exe").is_file():
        raise HarnessError("%s/e2e/testdrv.exe is missing: build the x86_64 tree with "
                           "-DSETUP_BUILD_E2E=ON first" % path)
    return path


@pytest.fixture(scope="session")
def display():
    if ON_WINDOWS:
        yield None  # the machine's own desktop
        return
    started = time.monotonic()
    xvfb = Xvfb().start()
    _timings["display"] = time.monotonic() - started
    yield xvfb
    xvfb.stop()


@pytest.fixture(scope="session")
def wine_prefix(build_dir, display):
    """The Windows the setups run on (harness.Machine): a Wine prefix, or on Windows the
    machine itself."""
    if ON_WINDOWS:
        machine = WindowsMachine(build_dir / "e2e" / "machine.log")
        shutil.rmtree(machine.drive_c / "t", ignore_errors=True)
        yield machine
        return
    path = os.environ.get(PREFIX_VARIABLE) or build_dir / "e2e" / "wineprefix"
    loader = wine_loader(pe_machine(build_dir / "e2e" / "testdrv.exe"))
    prefix = WinePrefix(path, display.display, loader).ensure()
    _timings["prefix"] = (prefix.created, prefix.creation_seconds)
    shutil.rmtree(prefix.drive_c / "t", ignore_errors=True)
    prefix.start_server()
    yield prefix
    prefix.stop_server()


def _folder_name(nodename: str) -> str:
    name = re.sub(r"[^A-Za-z0-9_.-]+", "-", nodename).strip("-.")
    return name[:80] or "test"


@pytest.fixture
def setup_folder(request, wine_prefix, build_dir) -> SetupFolder:
    path = wine_prefix.drive_c / "t" / _folder_name(request.node.name)
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    folder = SetupFolder(wine_prefix, build_dir, path, RUN_TIMEOUT)
    yield folder
    folder.cleanup()


@pytest.fixture(scope="session")
def signing(build_dir) -> Signing:
    """The test CA and signers (signing.py), made once in <build>/e2e/certs."""
    return Signing(build_dir / "e2e" / "certs")


@pytest.fixture
def web_server():
    """A loopback HTTP server of the test's own (webserver.py), stopped after the test."""
    with WebServer() as server:
        yield server


@pytest.fixture
def run_setup(setup_folder):
    """run_setup(variant, args="", answers=(), env=None, trace=True, ...) -> Result."""
    return setup_folder.run


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed scenario carries its runs (exit codes, boxes, traces) and a screenshot of the
    display as it was, so that a failure in the emulated machine reads as one here does."""
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    folder = item.funcargs.get("setup_folder")
    if folder is None:
        return
    if folder.results:
        report.sections.append(("setup runs", describe_runs(folder.results)))
    if folder.prefix.display is None:
        report.sections.append(("screenshot", "none: no X display on Windows"))
        return
    shots = folder.build_dir / "e2e" / "artifacts" / "failed"
    try:
        shots.mkdir(parents=True, exist_ok=True)
        shot = shots / (_folder_name(item.name) + ".png")
        subprocess.run(["import", "-window", "root", "-depth", "8", str(shot)],
                       env=folder.prefix.env, check=True, timeout=60, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report.sections.append(("screenshot", str(shot)))
    except (OSError, subprocess.SubprocessError) as e:
        report.sections.append(("screenshot", "none: %s" % e))


def pytest_terminal_summary(terminalreporter):
    if "prefix" in _timings:
        created, seconds = _timings["prefix"]
        terminalreporter.write_line(
            "e2e: Wine prefix %s" % ("created in %.1f s" % seconds if created else "reused"))
