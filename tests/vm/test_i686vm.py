"""scripts/i686vm.sh as its callers use it: a command in the emulated machine with files in and
out and its exit status kept, and a command that hangs ended by its time limit and reported.
The image must be made (scripts/i686vm.sh image); both machines boot side by side."""
import os
import subprocess
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SCRIPT = REPO / "scripts" / "i686vm.sh"

# Files in and out, the status, both streams, and 32-bit code running (the host cannot).
WORK = r"""
test "$(cat in/words.txt)" = "in from the host"
mkdir -p made && echo "out from the guest" > made/result.txt
echo "stdout line"; echo "stderr line" >&2
/usr/lib/wine/wine --version
od -An -tu1 -j4 -N1 /usr/lib/wine/wine | tr -d ' '
exit 7
"""
# Output and a file written before the hang still come back.
HANG = r"""
echo "before the hang"; echo partial > partial.txt
sleep 900
"""


def start(tmp_path, name, script, timeout):
    job = tmp_path / name
    (job / "in").mkdir(parents=True)
    (job / "in" / "words.txt").write_text("in from the host")
    (job / "unchanged.txt").write_text("not copied back")
    out = tmp_path / (name + "-out")
    proc = subprocess.Popen(["bash", str(SCRIPT), "run", "--timeout", str(timeout), str(job),
                             str(out), "--", "bash", "-ec", script],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return proc, out


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    tmp_path = tmp_path_factory.mktemp("vm")
    started = time.monotonic()
    work, work_out = start(tmp_path, "work", WORK, 600)
    hang, hang_out = start(tmp_path, "hang", HANG, 20)
    results = {}
    for name, (proc, out) in {"work": (work, work_out), "hang": (hang, hang_out)}.items():
        log, _ = proc.communicate(timeout=900)
        results[name] = (proc.returncode, out, log, time.monotonic() - started)
    return results


def test_command_runs_with_files_in_and_out_and_its_status(runs):
    status, out, log, _ = runs["work"]
    assert status == 7, log
    assert (out / "exit_code").read_text().strip() == "7"
    lines = (out / "stdout").read_text().splitlines()
    assert lines[0] == "stdout line"
    assert lines[1].startswith("wine-8."), lines
    assert lines[2] == "1", "the 32-bit loader is not a 32-bit ELF: %r" % lines
    assert (out / "stderr").read_text() == "stderr line\n"
    assert (out / "files" / "made" / "result.txt").read_text() == "out from the guest\n"
    assert not (out / "files" / "unchanged.txt").exists()
    assert "command_s" in (out / "timings").read_text()


def test_hanging_command_is_ended_by_its_time_limit(runs):
    status, out, log, seconds = runs["hang"]
    assert status == 124, log
    assert (out / "stdout").read_text() == "before the hang\n"
    assert (out / "files" / "partial.txt").read_text() == "partial\n"
    assert seconds < 300, "the machine ran %.0f s for a 20 s limit" % seconds
