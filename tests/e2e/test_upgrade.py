"""The engine upgrade under Wine: Wine's engine is 4.5 (405), so a setup with MINIMUM_MSI=500
asks to upgrade it, then runs the NT family's redistributable (INSTMSIW) from beside itself or,
with INSTLOCATION, from a loopback server into the run's own download folder, where a second
run of the setup checks its signature before it runs from there; and goes on by the
redistributable's exit code.

The redistributable is a stand-in (driver/instmsi_standin.cpp, instmsi15.exe and
instmsi14_99.exe): it logs its command line, sleeps, and ends with the code the test chose.
The restart question is always answered No: Yes would end the Wine session.
"""
import re
import shutil
import struct
import time

import pytest

from harness import ON_WINDOWS, HarnessError, c_unescape, scaled
from test_install import (CAPTION, SAMPLE_CODE, SAMPLE_TEXT, assert_in_order, exit_line,
                          leftovers, sample)  # noqa: F401 - fixtures
from test_progress import artifacts  # noqa: F401 - fixture
from test_web import in_run_folder
from webserver import closed_port

REQUESTED = "[Info] Upgrade of Windows Installer is requested\n"
QUESTION = ("This package requires a newer version of the Windows Installer. Do you want to "
            "update the version of the Windows Installer on your system?")
RESTART = ("You must restart your system for the configuration changes to take effect. Click Yes "
           "to restart now or No if you plan to manually restart later.")
CANCELLED = "Setup was cancelled"
MISSING_INSTMSIW = "The required resource 'INSTMSIW' is missing."
NOT_FOUND = "Setup was unable to find the instmsi file '%s'."
INVALID = "The provided instmsi upgrade executable '%s' is invalid."
FAILED = "Setup was unable to upgrade the Windows Installer."
UNTRUSTED = "Installation failed.  '%s' is not trusted."
DOWNLOADING = "Downloading Windows Installer upgrade executable"

REDIST = r"Unicode\InstMsiW.exe"  # INSTMSIW of the upgrade_* setups, beside the setup
ANSI_REDIST = r"Ansi\InstMsiA.exe"  # INSTMSIA, never the one for Wine's NT family
REDIST_PATH = "/redist/Unicode/InstMsiW.exe"  # INSTLOCATION's path and INSTMSIW
RUNNING = re.compile(r"^\[Info\] Running instmsi from --> (?P<path>.*)\n$")
# Wine's process channel logs each CreateProcess with its command line: the children a setup
# started, the redistributable and the verification run of a second setup alike.
PROCESS_TRACE = {"WINEDEBUG": "-all,+debugstr,+pid,trace+process"}
_CREATE_PROCESS = re.compile(
    r'^(?P<pid>[0-9a-f]+):[0-9a-f]+:trace:process:CreateProcessInternalW '
    r'app (?:\(null\)|L"(?:[^"\\]|\\.)*") cmdline L"(?P<cmdline>(?:[^"\\]|\\.)*)"$')
# The upgrade scenarios run under Wine only: Windows' own engine (5.0 and later) meets
# MINIMUM_MSI=500, so no setup there asks for an upgrade; and children() reads Wine's channel.
UPGRADE_UNDER_WINE = pytest.mark.wine_only(
    "Wine's engine is 4.5, so MINIMUM_MSI=500 asks for an upgrade; Windows' own meets it; "
    "children() reads Wine's trace+process channel")


def command_line(path):
    return '"%s" /c:"msiinst /delayreboot"' % path


def children(result):
    """The command lines of the processes the setup started, in order (a run with
    PROCESS_TRACE, under Wine: on Windows it would find none)."""
    if ON_WINDOWS:
        raise HarnessError("children reads Wine's trace+process channel")
    return [c_unescape(m.group("cmdline")) for m in map(_CREATE_PROCESS.match,
                                                        result.stderr.splitlines())
            if m and int(m.group("pid"), 16) == result.pid]


def running_line(path):
    return "[Info] Running instmsi from --> %s\n" % path


# ---- the stand-in ----------------------------------------------------------------------------

def fixed_file_version(exe):
    """(major, minor, build, revision) of the VS_FIXEDFILEINFO in the PE file's RT_VERSION
    resource, found the way the loader finds it: through the resource directory."""
    data = exe.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = [struct.unpack_from("<8xII4xI", data, optional + optional_size + 40 * i)
             for i in range(sections)]

    def offset(rva):
        for size, address, raw in table:
            if address <= rva < address + size:
                return raw + rva - address
        raise AssertionError("RVA 0x%x lies in no section" % rva)

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<12xHH", data, base + directory)
        return [struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
                for i in range(named + numbered)]

    versions = [target for ident, target in entries(0) if ident == 16]  # RT_VERSION
    assert len(versions) == 1, "no single RT_VERSION directory"
    names = entries(versions[0] & 0x7FFFFFFF)
    languages = entries(names[0][1] & 0x7FFFFFFF)
    rva, size = struct.unpack_from("<II", data, base + languages[0][1])
    block = data[offset(rva):offset(rva) + size]
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    assert block[6:6 + len(key)] == key
    fixed = (6 + len(key) + 3) // 4 * 4
    signature, _, ms, ls = struct.unpack_from("<4I", block, fixed)
    assert signature == 0xFEEF04BD
    return ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF


@pytest.mark.parametrize("exe, version", [
    ("instmsi15.exe", (15, 0, 0, 0)),
    ("instmsi14_99.exe", (14, 99, 0, 0)),
])
def test_standin_carries_its_file_version(build_dir, exe, version):
    assert fixed_file_version(build_dir / "e2e" / exe) == version


@pytest.mark.parametrize("files, variables, exit_code, slept", [
    pytest.param({}, {}, 0, 0, id="defaults"),
    pytest.param({"instmsi.exitcode": "3010\n", "instmsi.sleep": "1500"}, {}, 3010, 1.5,
                 id="files_beside"),
    pytest.param({}, {"INSTMSI_STANDIN_EXITCODE": "1641", "INSTMSI_STANDIN_SLEEP": "1500"},
                 1641, 1.5, id="variables"),
    pytest.param({"instmsi.exitcode": "1603"}, {"INSTMSI_STANDIN_EXITCODE": "4294967295"},
                 0xFFFFFFFF, 0, id="variable_over_file"),
])
def test_standin_logs_sleeps_and_ends_with_the_chosen_code(setup_folder, files, variables,
                                                           exit_code, slept):
    for name, text in files.items():
        (setup_folder.path / name).write_text(text)
    args = '/c:"msiinst /delayreboot"'

    started = time.monotonic()
    result = setup_folder.run("instmsi15.exe", args, exe_name="instmsi15.exe", env=variables,
                              trace=False)
    took = time.monotonic() - started

    assert (result.exit_code, result.boxes) == (exit_code, [])
    log = setup_folder.path / "instmsi15.exe.cmdline"
    assert log.read_bytes() == (command_line(setup_folder.win("instmsi15.exe")) + "\n").encode()
    assert took >= slept


def test_standin_logs_where_told_and_probes_its_parents_progress_bar(setup_folder):
    # testdrv, its parent here, has no window: every probe says so, one each 200 ms at most.
    sleep_ms = int(scaled(1000))
    env = {"INSTMSI_STANDIN_LOG": setup_folder.win("elsewhere.log"),
           "INSTMSI_STANDIN_PROBE": setup_folder.win("probe.log"),
           "INSTMSI_STANDIN_SLEEP": str(sleep_ms)}

    for _ in range(2):
        result = setup_folder.run("instmsi15.exe", "x", exe_name="instmsi15.exe", env=env,
                                  trace=False)
        assert result.exit_code == 0

    line = command_line(setup_folder.win("instmsi15.exe")).replace(
        ' /c:"msiinst /delayreboot"', " x")
    assert (setup_folder.path / "elsewhere.log").read_text() == (line + "\n") * 2
    assert not (setup_folder.path / "instmsi15.exe.cmdline").exists()
    probes = (setup_folder.path / "probe.log").read_text().splitlines()
    assert set(probes) == {"nowindow"}
    # Each run probes at its start and then every 200 ms while it sleeps; a probe takes time
    # of its own, so four of five at least.
    assert 8 <= len(probes) <= 2 * (sleep_ms // 200 + 1), probes


# ---- helpers ---------------------------------------------------------------------------------

def place_redist(setup_folder, exe="instmsi15.exe", name=REDIST, exit_code=None, sleep_ms=None):
    """Puts the stand-in beside the setup under `name`, with its exit code and sleep in files
    beside it; gives the Windows path the setup should start."""
    target = setup_folder.path.joinpath(*name.split("\\"))
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(setup_folder.e2e_dir / exe, target)
    if exit_code is not None:
        (target.parent / "instmsi.exitcode").write_text("%d\n" % exit_code)
    if sleep_ms is not None:
        (target.parent / "instmsi.sleep").write_text("%d\n" % sleep_ms)
    return setup_folder.win(name)


def started_lines(setup_folder):
    """Every command line a stand-in in the test's folder logged beside itself."""
    return [line for log in sorted(setup_folder.path.rglob("*.cmdline"))
            for line in log.read_text(encoding="latin-1").splitlines()]


def assert_question(box, visible=True):
    assert (box.caption, box.text, box.icon, box.buttons) == (
        CAPTION, QUESTION, "question", ["YES", "NO"])
    assert box.owner is not None, "the question has no owner window"
    assert (box.owner["class"], box.owner["title"], box.owner["same_process"],
            box.owner["visible"]) == ("#32770", CAPTION, True, visible)


def assert_restart_question(box):
    assert (box.caption, box.text, box.buttons, box.owner, box.answer) == (
        CAPTION, RESTART, ["YES", "NO"], None, "NO")


def assert_box(box, text, icon):
    assert (box.caption, box.text, box.icon, box.buttons) == (CAPTION, text, icon, ["OK"])


def assert_installed(result, sample):
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()


def assert_not_installed(result, sample):
    assert result.products == {SAMPLE_CODE: -1}
    assert not sample["installed"].exists()
    assert not any(l.startswith("[Info] Calling Msi") for l in result.trace_lines)


# ---- before the redistributable runs ---------------------------------------------------------

@UPGRADE_UNDER_WINE
@pytest.mark.parametrize("variant, redist, answer, exit_code, text, icon", [
    pytest.param("upgrade_local", "instmsi15.exe", "NO", 1602, CANCELLED, "warning",
                 id="question_answered_no"),
    # The Ansi redistributable lies beside it too: it is not the NT family's. A missing resource
    # is a warning, as DATABASE's is (test_spine.py).
    pytest.param("upgrade_noinstmsi", "instmsi15.exe", "YES", 1814, MISSING_INSTMSIW, "warning",
                 id="no_instmsiw_resource"),
    pytest.param("upgrade_local", None, "YES", 2, NOT_FOUND % "{redist}", "error",
                 id="redistributable_missing"),
    pytest.param("upgrade_local", "instmsi14_99.exe", "YES", 87, INVALID % "{redist}", "error",
                 id="file_version_14_99_too_old"),
])
def test_upgrade_that_never_starts_the_redistributable(setup_folder, sample, variant, redist,
                                                       answer, exit_code, text, icon):
    if redist is not None:
        place_redist(setup_folder, redist, exit_code=0)
        place_redist(setup_folder, redist, name=ANSI_REDIST, exit_code=0)

    result = setup_folder.run(variant, answers=[answer], query_products=[SAMPLE_CODE],
                              env=PROCESS_TRACE)

    assert result.exit_code == exit_code
    assert len(result.boxes) == 2, result.describe_boxes()
    assert_question(result.boxes[0])
    assert result.boxes[0].answer == answer
    assert_box(result.boxes[1], text.format(redist=setup_folder.win(REDIST)), icon)
    assert (started_lines(setup_folder), children(result)) == ([], [])
    assert not any(RUNNING.match(l) for l in result.trace_lines)
    assert_not_installed(result, sample)
    assert_in_order(result.trace_lines, [REQUESTED, exit_line(exit_code)])
    assert result.trace_lines[-1] == exit_line(exit_code)


# ---- the redistributable's exit code ---------------------------------------------------------

@UPGRADE_UNDER_WINE
@pytest.mark.parametrize("redist_code, exit_code, second_box, installed", [
    pytest.param(0, 0, None, True, id="0_installs"),
    pytest.param(3010, 0, "restart", True, id="3010_installs_then_asks_to_restart"),
    pytest.param(1641, 1641, None, False, id="1641_ends_at_once"),
    pytest.param(1602, 1602, (CANCELLED, "warning"), False, id="1602_cancelled"),
    pytest.param(2, 2, (NOT_FOUND % "{redist}", "error"), False, id="2_not_found"),
    pytest.param(1603, 1603, (FAILED, "error"), False, id="1603_failed"),
    # Next to the restart code, but not it.
    pytest.param(3011, 3011, (FAILED, "error"), False, id="3011_failed"),
])
def test_redistributable_exit_code_decides_the_run(setup_folder, sample, redist_code, exit_code,
                                                   second_box, installed):
    redist = place_redist(setup_folder, exit_code=redist_code)

    # The second box is held while the test looks whether the product is there yet: the
    # restart question comes after the installation, the errors instead of it.
    running = setup_folder.start("upgrade_local", answers=["YES", "HOLD:NO"],
                                 query_products=[SAMPLE_CODE], env=PROCESS_TRACE)
    if second_box is not None:
        running.wait_box()
        running.wait_box()
        assert sample["installed"].exists() is installed
        running.release()
    result = running.finish()

    assert result.exit_code == exit_code, result.describe_boxes()
    assert_question(result.boxes[0])
    if second_box is None:
        assert len(result.boxes) == 1, result.describe_boxes()
    else:
        assert len(result.boxes) == 2, result.describe_boxes()
        if second_box == "restart":
            assert_restart_question(result.boxes[1])
        else:
            text, icon = second_box
            assert_box(result.boxes[1], text.format(redist=redist), icon)
    # Started once, by the exact command line, and nothing else started.
    assert started_lines(setup_folder) == [command_line(redist)]
    assert children(result) == [command_line(redist)]
    assert_in_order(result.trace_lines, [REQUESTED, running_line(redist), exit_line(exit_code)])
    assert result.trace_lines[-1] == exit_line(exit_code)
    if installed:
        assert_installed(result, sample)
        assert_in_order(result.trace_lines, [running_line(redist),
                                             "[Info] MsiInstallProduct returned 0\n"])
    else:
        assert_not_installed(result, sample)


@UPGRADE_UNDER_WINE
def test_quiet_run_still_asks_both_questions(setup_folder, sample):
    redist = place_redist(setup_folder, exit_code=3010)

    result = setup_folder.run("upgrade_local", "/q", answers=["YES", "NO"],
                              query_products=[SAMPLE_CODE], env=PROCESS_TRACE)

    assert result.exit_code == 0, result.describe_boxes()
    assert len(result.boxes) == 2, result.describe_boxes()
    assert_question(result.boxes[0], visible=False)
    assert_restart_question(result.boxes[1])
    assert started_lines(setup_folder) == [command_line(redist)]
    assert children(result) == [command_line(redist)]
    assert_installed(result, sample)
    assert result.trace_lines[-1] == exit_line(0)


@UPGRADE_UNDER_WINE
def test_quiet_logged_run_declines_the_upgrade_without_asking(setup_folder, sample):
    place_redist(setup_folder, exit_code=0)

    result = setup_folder.run("upgrade_logged", "/q", query_products=[SAMPLE_CODE],
                              env=PROCESS_TRACE)

    assert result.exit_code == 1602, result.describe_boxes()
    assert result.boxes == [], result.describe_boxes()
    assert children(result) == []
    lines = result.trace_lines
    assert_in_order(lines, [
        "[Info] No box, questions answered No: QUIET_MESSAGES=log\n",
        "[Message] " + QUESTION + "\n",
        "[Message] " + CANCELLED + "\n",
        exit_line(1602)])
    assert_not_installed(result, sample)


@UPGRADE_UNDER_WINE
def test_progress_window_answers_while_the_redistributable_runs(setup_folder, sample, artifacts):
    # The stand-in asks the setup's bar for its position every 200 ms while it sleeps 3 s; a
    # setup that waited without pumping messages would leave every question unanswered.
    probe = setup_folder.path / "probe.log"
    redist = place_redist(setup_folder, exit_code=0, sleep_ms=3000)

    running = setup_folder.start("upgrade_local", answers=["YES"], query_products=[SAMPLE_CODE],
                                 progress_marker=True,
                                 env=dict(PROCESS_TRACE,
                                          INSTMSI_STANDIN_PROBE=setup_folder.win(probe.name)))
    running.wait_progress(lambda p: probe.exists() and probe.stat().st_size > 0)
    time.sleep(1)
    running.screenshot(artifacts / "upgrade_running.png")
    result = running.finish()

    assert (result.exit_code, len(result.boxes)) == (0, 1), result.describe_boxes()
    assert started_lines(setup_folder) == children(result) == [command_line(redist)]
    # Up to 15 questions fit in the 3 s; each is a round trip between two processes, which the
    # emulated machine makes slowly (9 there once, against 10 demanded then): five answered
    # ones show a window that pumps, as one unanswered ("silent") would show one that does not.
    probes = probe.read_text().splitlines()
    assert len(probes) >= 5, probes
    assert all(re.fullmatch(r"pos -?\d+", p) for p in probes), probes
    # The driver's own look at the bar, every 20 ms with a 500 ms limit, never went unanswered
    # once the window was made (a slower machine shows it half made, before its bar exists).
    made = [p for p in result.progress if {"102", "103", "105"} <= set(p.controls)]
    assert made, "the progress window was never seen whole: %r" % result.progress
    assert [p for p in made if p.pos is None] == []
    assert_installed(result, sample)


# ---- the redistributable from INSTLOCATION ---------------------------------------------------

def standin_env(setup_folder, exit_code):
    """The stand-in's settings as variables: a downloaded copy runs from the run's download
    folder, where no file of the test's lies beside it."""
    return {"INSTMSI_STANDIN_LOG": setup_folder.win("standin.log"),
            "INSTMSI_STANDIN_EXITCODE": str(exit_code)}


def verification(setup_folder, cached):
    """The command line of the second setup that checks a downloaded file's signature."""
    return '"%s" /v "%s"' % (setup_folder.win("setup.exe"), cached)


def logged(setup_folder):
    log = setup_folder.path / "standin.log"
    return log.read_text(encoding="latin-1").splitlines() if log.exists() else []


def local_path(prefix, win):
    assert win.startswith("C:\\"), win
    return prefix.drive_c.joinpath(*win[3:].split("\\"))


@UPGRADE_UNDER_WINE
@pytest.mark.parametrize("signer", ["main", None], ids=["signed", "unsigned"])
def test_downloaded_redistributable_runs_only_when_signed(setup_folder, web_server, signing,
                                                          sample, tmp_path, wine_prefix, signer):
    redist = setup_folder.e2e_dir / "instmsi15.exe"
    if signer is not None:
        redist = signing.sign(redist, tmp_path / "InstMsiW.exe", signer=signer)
    web_server.set(REDIST_PATH, redist.read_bytes())
    url = web_server.url(REDIST_PATH)

    def run():
        run.asked_before = len(web_server.requests_for(REDIST_PATH))
        return setup_folder.run("upgrade_download", port=web_server.port, signer="main",
                                answers=["YES"], query_products=[SAMPLE_CODE],
                                progress_marker=True,
                                env=dict(standin_env(setup_folder, 0), **PROCESS_TRACE))
    result = run()
    # A loaded wineserver now and then fails a process's start inside Wine itself, and
    # CreateProcess says ERROR_INTERNAL_ERROR (1359): the verification run never ran, so it
    # wrote no trace. That is the host's fault, not the setup's: the scenario runs once more.
    if (not any(c.pid != result.pid for c in result.trace_all)
            and "[Info] Verification of InstMsi returned 1359\n" in result.trace_lines):
        result = run()

    assert_question(result.boxes[0])
    assert "[Info] Downloading instmsi from --> %s\n" % url in result.trace_lines
    assert any(p.text(105) == DOWNLOADING for p in result.progress), result.progress
    # Asked for once: the file the verification run checked is the file that runs.
    assert len(web_server.requests_for(REDIST_PATH)) == run.asked_before + 1
    if signer is not None:
        assert (result.exit_code, len(result.boxes)) == (0, 1), result.describe_boxes()
        cached = [m.group("path") for m in map(RUNNING.match, result.trace_lines) if m]
        assert len(cached) == 1, result.trace_lines
        # In the run's own download folder, under its own name, and gone with the run.
        in_run_folder(result, cached[0], name="InstMsiW.exe")
        assert not local_path(wine_prefix, cached[0]).parent.exists()
        assert logged(setup_folder) == [command_line(cached[0])]
        assert children(result) == [verification(setup_folder, cached[0]),
                                     command_line(cached[0])]
        # The driver, the setup's debugger, reads the verification run's trace too.
        child = [c.text for c in result.trace_all if c.pid != result.pid]
        assert "[Info] we are running from --> %s\n" % setup_folder.win("setup.exe") in child
        assert_in_order(result.trace_lines, [
            REQUESTED, "[Info] Verification of InstMsi returned 0\n", running_line(cached[0]),
            exit_line(0)])
        assert_installed(result, sample)
    else:
        assert result.exit_code == 4
        assert len(result.boxes) == 2, result.describe_boxes()
        m = re.fullmatch(re.escape(UNTRUSTED).replace("%s", "(?P<path>.*)"), result.boxes[1].text)
        assert m, result.boxes[1].text
        assert_box(result.boxes[1], UNTRUSTED % m.group("path"), "error")
        assert logged(setup_folder) == []
        assert children(result) == [verification(setup_folder, m.group("path"))]
        assert not any(RUNNING.match(l) for l in result.trace_lines)
        verdicts = [l for l in result.trace_lines
                    if l.startswith("[Info] Verification of InstMsi returned ")]
        assert len(verdicts) == 1 and verdicts[0] != "[Info] Verification of InstMsi returned 0\n"
        in_run_folder(result, m.group("path"), name="InstMsiW.exe")
        cached = local_path(wine_prefix, m.group("path"))
        assert not cached.parent.exists(), "the run's folder %s is still there" % cached.parent
        assert_not_installed(result, sample)
        assert result.trace_lines[-1] == exit_line(4)


@UPGRADE_UNDER_WINE
def test_refused_download_names_the_canonical_url(setup_folder, signing, sample):
    port = closed_port()
    url = "http://127.0.0.1:%d%s" % (port, REDIST_PATH)

    result = setup_folder.run("upgrade_download", port=port, signer="main", answers=["YES"],
                              query_products=[SAMPLE_CODE],
                              env=dict(standin_env(setup_folder, 0), **PROCESS_TRACE))

    assert result.exit_code == 2
    assert len(result.boxes) == 2, result.describe_boxes()
    assert_question(result.boxes[0])
    assert_box(result.boxes[1], NOT_FOUND % url, "error")
    assert (logged(setup_folder), children(result)) == ([], [])
    assert_not_installed(result, sample)
    assert result.trace_lines[-1] == exit_line(2)
