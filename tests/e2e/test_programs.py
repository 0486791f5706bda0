"""The suite's list of outside programs: complete, installed by scripts/deps.sh, and checked
before the first test, so that a fresh machine fails up front, naming what to install, rather
than inside the tests that happen to run a missing program."""
import os
import re
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import harness

E2E = Path(__file__).resolve().parent
REPO = E2E.parents[1]


def bash_array(script: str, name: str) -> list:
    """The words of the bash array NAME=( ... ) in `script`, comments left out."""
    uncommented = re.sub(r"(^|\s)#.*", "", script, flags=re.M)
    body = re.search(r"^%s=\(([^)]*)\)" % name, uncommented, re.M)
    assert body, "no %s=( ... ) in the script" % name
    return body.group(1).split()


@pytest.mark.linux_host("programs on PATH as shell scripts with Unix modes")
def test_missing_programs_names_each_absent_one_with_its_package(tmp_path, monkeypatch):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, mode in (("present", 0o755), ("not-executable", 0o644)):
        (bin_dir / name).write_text("#!/bin/sh\n")
        (bin_dir / name).chmod(mode)
    monkeypatch.setenv("PATH", str(bin_dir))

    missing = harness.missing_programs([
        ("present", "pkg-a"), (str(bin_dir / "present"), "pkg-b"),
        ("not-executable", "pkg-c"), (str(bin_dir / "not-executable"), "pkg-d"),
        ("absent", "pkg-e"), (str(bin_dir / "absent"), "pkg-f"), (str(bin_dir), "pkg-g"),
    ])

    assert missing == [("not-executable", "pkg-c"), (str(bin_dir / "not-executable"), "pkg-d"),
                       ("absent", "pkg-e"), (str(bin_dir / "absent"), "pkg-f"),
                       (str(bin_dir), "pkg-g")]


def test_every_program_the_suite_runs_is_listed():
    listed = {program for program, _ in harness.PROGRAMS}
    run = set()
    for source in sorted(E2E.glob("*.py")) + [REPO / "tools" / "demo.py"]:
        # The program that a subprocess call names first in its literal argument list.
        run.update(re.findall(r"subprocess\.(?:run|Popen)\(\s*\[\s*\"([^\"]+)\"",
                              source.read_text()))
    run.update((harness.WINE, harness.WINESERVER))

    assert run >= {"Xvfb", "xwininfo", "xprop", "import", "convert", "identify", "openssl",
                   "osslsigncode"}
    assert run - listed == set()


def test_deps_installs_the_package_of_every_checked_program():
    script = (REPO / "scripts" / "deps.sh").read_text()
    installed = set(bash_array(script, "PACKAGES"))
    build = [entry.split(":", 1) for entry in bash_array(script, "BUILD_PROGRAMS")]
    modules = [entry.split(":", 1) for entry in bash_array(script, "PYTHON_MODULES")]

    assert {package for _, package in harness.PROGRAMS} - installed == set()
    assert {package for _, package in build + modules} - installed == set()
    assert "x11-utils" in installed


@pytest.mark.linux_host("this Linux host's program list (harness.PROGRAMS), shell scripts on PATH")
def test_suite_stops_before_its_first_test_naming_every_missing_program(tmp_path):
    # A PATH with every listed program but the two window readers (one package).
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for program, _ in harness.PROGRAMS:
        if not os.path.isabs(program) and program not in ("xwininfo", "xprop"):
            target = bin_dir / program
            target.write_text("#!/bin/sh\nexit 0\n")
            target.chmod(target.stat().st_mode | stat.S_IXUSR)
    env = dict(os.environ, PATH=str(bin_dir))

    # One scenario file, not the whole suite: should the check let the run through, its tests
    # fail on the missing build instead of starting this test again.
    proc = subprocess.run([sys.executable, "-m", "pytest", str(E2E / "test_spine.py"), "-q",
                           "--build-dir", str(tmp_path / "no-build")],
                          env=env, cwd=str(REPO), capture_output=True, text=True, timeout=120)

    out = proc.stdout + proc.stderr
    assert proc.returncode == 4, out
    assert "xwininfo (package x11-utils)" in out
    assert "xprop (package x11-utils)" in out
    assert "Xvfb (package" not in out
    assert "passed" not in out and "failed" not in out
