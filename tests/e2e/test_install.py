"""Installation under Wine: the shipped setup with its embedded sample package, packages beside
the executable, patches, and the failures on the way (operation, source, extraction, engine).

Wine's own msi.dll does the installing. Besides the setup's trace, these tests read the engine's
trace channel (WINEDEBUG trace+msi), which logs every MsiSetInternalUI, MsiInstallProductA and
MsiApplyPatchA call with its arguments: that shows the command lines the engine really got,
including the second call of a quiet update, which the setup's own trace does not name.
"""
import re
import shutil
from pathlib import Path

import pytest

from harness import DLL_OVERRIDES, ON_WINDOWS, SHIPPED, HarnessError, c_unescape

CAPTION = "Windows Installer Installation Wrapper"
SAMPLE_CODE = "{85F093CF-3563-447C-8AFB-7697E82565C8}"
SAMPLE_TEXT = Path(__file__).resolve().parents[2] / "res" / "sample" / "corvane-sample.txt"
# Under the prefix's folder for 32-bit programs (the sample is a 32-bit package).
SAMPLE_INSTALLED = ("Corvane", "Sample Tool", "corvane-sample.txt")
FAIL_CODE = "{2C6E8B0A-5D1F-4E7B-9A3C-6F0D4B8E1A27}"  # packages/install_fail.wxs
FAIL_CONDITION = "Corvane Refused Tool cannot be installed here."
CORVANE = r"C:\ProgramData\Corvane"

REINSTALL = "REINSTALL=ALL REINSTALLMODE=vomus LAUNCHPROGRAM=0 REBOOT=R"
ADDLOCAL = "ADDLOCAL=ALL REBOOT=R"
PATCH_DEFAULT = "REINSTALL=ALL REINSTALLMODE=omus"
LEVEL_FULL, LEVEL_NONE = 5, 2

NOT_FOUND = "Setup was unable to find the msi package or patch '%s'."
NOT_EXTRACTED = "Setup was unable to extract the msi package or patch to '%s'."
BAD_OPERATION = "The setup was authored with an incorrect operation resource '%s' and cannot continue."
ENGINE_ERROR = "An error occurred installing the package.  Windows Installer returned '%d'."

ENGINE_TRACE = {"WINEDEBUG": "-all,+debugstr,+pid,trace+msi"}
# A scenario that asks engine_calls runs under Wine only (Windows has no such channel).
WINE_ENGINE_TRACE = pytest.mark.wine_only("engine_calls: the engine's calls from Wine's trace+msi "
                                          "channel")
USAGE = "Usage: setup [/q|/s|/quiet|/qn] [/?|/help]\n   /q :  Perform a quiet installation."


# ---- reading a run ---------------------------------------------------------------------------

_ENGINE_CALL = re.compile(
    r"^(?P<pid>[0-9a-f]+):[0-9a-f]+:trace:msi:"
    r"(?P<name>MsiSetInternalUI|MsiInstallProductA|MsiApplyPatchA) (?P<args>.*)$")
_ENGINE_ARG = re.compile(r'"(?:[^"\\]|\\.)*"|\(null\)|[0-9a-fA-F]+')


def _engine_arg(token):
    if token == "(null)":
        return None
    if token.startswith('"'):
        return c_unescape(token[1:-1])
    return int(token, 16)


def engine_calls(result):
    """The setup process's calls into msi.dll as (name, arguments...), in order; the window
    handle of MsiSetInternalUI is left out. Needs a run with ENGINE_TRACE, under Wine: on
    Windows it would find no call, and an empty list would pass for "no call"."""
    if ON_WINDOWS:
        raise HarnessError("engine_calls reads Wine's trace+msi channel: mark the scenario "
                           "WINE_ENGINE_TRACE")
    calls = []
    for line in result.stderr.splitlines():
        m = _ENGINE_CALL.match(line)
        if m and int(m.group("pid"), 16) == result.pid:
            name = m.group("name")
            args = [_engine_arg(t) for t in _ENGINE_ARG.findall(m.group("args"))]
            if name == "MsiSetInternalUI":
                args = args[:1]
            calls.append((name, *args))
    return calls


def assert_in_order(lines, expected):
    """Each expected trace line occurs, in this order (other lines may come between)."""
    position = 0
    for line in expected:
        assert line in lines[position:], "trace line %r missing after line %d in:\n%s" % (
            line, position, "".join(lines))
        position = lines.index(line, position) + 1


def calling_install(path, command_line="{null}"):
    return "[Info] Calling MsiInstallProduct with szInstallPath = %s and szCommandLine = %s\n" % (
        path, command_line)


def calling_patch(path, command_line):
    return ("[Info] Calling MsiApplyPatch with szPatchPackage = %s and szInstallPackage = {null}"
            " and eInstallType = INSTALLTYPE_DEFAULT and szCommandLine = %s\n" % (path, command_line))


def exit_line(code):
    return "[Info] Setup exit code is %d\n" % code


def assert_error_box_on_progress_window(result, text):
    """Source and operation failures come while the progress window is up: it owns the box."""
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons) == (CAPTION, text, "error", ["OK"])
    assert box.owner is not None, "the box has no owner window"
    assert (box.owner["class"], box.owner["title"], box.owner["same_process"]) == (
        "#32770", CAPTION, True)


def assert_nothing_extracted_or_installed(result):
    assert not any(l.startswith("[Resource] szName") for l in result.trace_lines), result.trace_lines
    assert not any(l.startswith("[Info] Calling Msi") for l in result.trace_lines), result.trace_lines
    assert engine_calls(result) == []


# ---- fixtures --------------------------------------------------------------------------------

class Leftovers:
    """What a test may leave in the prefix: products it installs and files it makes under
    C:\\ProgramData\\Corvane. Each is removed when named (so an aborted earlier session cannot
    decide the test) and again after the test."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.products = []
        self.paths = []

    def local(self, win):
        assert win.startswith("C:\\")
        return self.prefix.drive_c.joinpath(*win[3:].split("\\"))

    def product(self, code):
        self.products.append(code)
        self._uninstall(code)

    def path(self, win):
        """A file or folder under C:\\ProgramData\\Corvane; gives its Unix path."""
        path = self.local(win)
        self.paths.append(path)
        self._remove(path)
        return path

    def _uninstall(self, code):
        # 1605 (not installed) is fine; Wine cuts the status to 8 bits anyway.
        self.prefix.run("msiexec", "/x", code, "/qn", check=False)

    @staticmethod
    def _remove(path):
        if path.is_dir():
            shutil.rmtree(path)
        elif path.exists():
            path.unlink()

    def clean(self):
        for code in self.products:
            self._uninstall(code)
        for path in self.paths:
            self._remove(path)


@pytest.fixture
def leftovers(wine_prefix):
    cleanup = Leftovers(wine_prefix)
    yield cleanup
    cleanup.clean()


@pytest.fixture
def sample(leftovers, build_dir):
    """The shipped sample product, not installed before the test and uninstalled after it;
    gives the Unix paths of the file it installs and of its package as the setup extracts it."""
    leftovers.product(SAMPLE_CODE)
    extracted = leftovers.path(CORVANE + r"\corvane-sample.msi")
    installed = leftovers.prefix.program_files_32.joinpath(*SAMPLE_INSTALLED)
    assert not installed.exists(), "the sample product is still installed"
    return dict(installed=installed, extracted=extracted,
                msi=build_dir / "sample" / "corvane-sample.msi")


# ---- the shipped setup -----------------------------------------------------------------------

def assert_sample_installed(result, sample):
    """A silent success that left the sample installed and its package extracted intact."""
    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    assert sample["extracted"].read_bytes() == sample["msi"].read_bytes()


@WINE_ENGINE_TRACE
def test_shipped_setup_installs_embedded_sample(run_setup, sample):
    result = run_setup(SHIPPED, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert_sample_installed(result, sample)
    package = CORVANE + r"\corvane-sample.msi"
    assert_in_order(result.trace_lines, [
        "[Resource] lpName = BASEURL, lpBuf = local\n",
        "[Resource] szName = MSI_RESOURCE\n",
        calling_install(package),
        "[Info] MsiQueryProductState returned -1\n",
        "[Info] The product code '%s' is unknown. Will use first time install logic...\n"
        % SAMPLE_CODE,
        "[Info] MsiInstallProduct returned 0\n",
        "[Info] MsiInstallProduct phase 2 returned 0\n",
        exit_line(0),
    ])
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiInstallProductA", package, "")]


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("args, level, command_lines", [
    pytest.param("", LEVEL_FULL, [REINSTALL], id="interactive_one_call"),
    pytest.param("/q", LEVEL_NONE, [REINSTALL, ADDLOCAL], id="quiet_two_calls"),
])
def test_shipped_setup_updates_installed_sample(setup_folder, sample, args, level, command_lines):
    first = setup_folder.run(SHIPPED, query_products=[SAMPLE_CODE])
    assert (first.exit_code, first.boxes, first.products) == (0, [], {SAMPLE_CODE: 5})
    # A second run extracts again over whatever lies there.
    sample["extracted"].write_bytes(b"stale")

    result = setup_folder.run(SHIPPED, args, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert_sample_installed(result, sample)
    package = CORVANE + r"\corvane-sample.msi"
    assert_in_order(result.trace_lines, [
        "[Resource] szName = MSI_RESOURCE\n",
        # The author's command line, not the chosen one.
        calling_install(package),
        "[Info] MsiQueryProductState returned 5\n",
        "[Info] The product code '%s' is known. Will use QFE recache and reinstall upgrade "
        "logic...\n" % SAMPLE_CODE,
        # The upgrade line has no line break of its own.
        "[Info] The product version is '1.0.0'. Minor upgrade will take place."
        "[Info] MsiInstallProduct returned 0\n",
        "[Info] MsiInstallProduct phase 2 returned 0\n",
        exit_line(0),
    ])
    assert engine_calls(result) == [("MsiSetInternalUI", level)] + [
        ("MsiInstallProductA", package, line) for line in command_lines]


# ---- switches of other programs ---------------------------------------------------------------

@WINE_ENGINE_TRACE
@pytest.mark.parametrize("args", [
    pytest.param("/?", id="slash_question_mark"),
    pytest.param("--help", id="double_hyphen_help"),
])
def test_help_request_shows_the_usage_text_and_installs_nothing(run_setup, sample, args):
    result = run_setup(SHIPPED, args, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert result.exit_code == 0
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons, box.owner) == (
        CAPTION, USAGE, "information", ["OK"], None)
    # The run ends at its command line: no property read, nothing extracted, no engine call.
    assert result.trace_lines == [
        "[Info] we are running from --> %s\\setup.exe\n" % result.win_folder, exit_line(0)]
    assert engine_calls(result) == []
    assert result.products == {SAMPLE_CODE: -1}
    assert not sample["extracted"].exists()


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("args", [
    pytest.param("/quiet", id="quiet"),
    pytest.param("/QN", id="qn_upper_case"),
])
def test_msiexec_quiet_switch_installs_quietly(run_setup, sample, args):
    result = run_setup(SHIPPED, args, query_products=[SAMPLE_CODE], env=ENGINE_TRACE,
                       progress_marker=True)

    assert_sample_installed(result, sample)
    package = CORVANE + r"\corvane-sample.msi"
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_NONE),
                                    ("MsiInstallProductA", package, "")]
    # The progress window never showed itself.
    assert not [p for p in result.progress if p.visible], result.progress


# ---- operation and package source ------------------------------------------------------------

@WINE_ENGINE_TRACE
def test_patch_operation_with_database_stops_before_extraction(run_setup, leftovers):
    target = leftovers.path(CORVANE + r"\install-minpatch-database.msi")

    result = run_setup("install_minpatch_database", env=ENGINE_TRACE)

    assert result.exit_code == 87
    assert_error_box_on_progress_window(result, BAD_OPERATION % "MINPATCH")
    assert "[Error] Operation MINPATCH is not valid for a package\n" in result.trace_lines
    assert not any("BASEURL" in l for l in result.trace_lines), "the source was looked at"
    assert_nothing_extracted_or_installed(result)
    assert not target.exists()
    assert result.trace_lines[-1] == exit_line(87)


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("variant, package", [
    pytest.param("install_adjacent", "install-adjacent.msi", id="beside_exe"),
    pytest.param("install_adjacent_subfolder", r"pkg\install-adjacent.msi", id="subfolder"),
])
def test_package_beside_exe_is_installed(setup_folder, sample, variant, package):
    target = setup_folder.path.joinpath(*package.split("\\"))
    target.parent.mkdir(exist_ok=True)
    shutil.copyfile(sample["msi"], target)

    result = setup_folder.run(variant, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    full = setup_folder.win(package)
    assert_in_order(result.trace_lines, [
        "[Resource] lpName = BASEURL NOT FOUND\n",
        calling_install(full),
        "[Info] MsiInstallProduct phase 2 returned 0\n",
        exit_line(0),
    ])
    assert not any(l.startswith("[Resource] szName") for l in result.trace_lines)
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiInstallProductA", full, "")]
    assert not sample["extracted"].exists()


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("variant, decoy, shown", [
    pytest.param("install_adjacent", None, r"{folder}\install-adjacent.msi", id="beside_exe"),
    # The same name beside the executable is not taken for the one in pkg\.
    pytest.param("install_adjacent_subfolder", "install-adjacent.msi",
                 r"{folder}\pkg\install-adjacent.msi", id="subfolder"),
    pytest.param("install_adjacent_parent", None, r"C:\t\install-adjacent-parent.msi",
                 id="parent_folder_normalised"),
    pytest.param("install_patch_default", None, r"{folder}\install-patch.msp", id="patch"),
])
def test_missing_package_beside_exe(setup_folder, variant, decoy, shown):
    if decoy:
        (setup_folder.path / decoy).write_bytes(b"decoy")

    result = setup_folder.run(variant, env=ENGINE_TRACE)

    assert result.exit_code == 2
    assert_error_box_on_progress_window(
        result, NOT_FOUND % shown.format(folder=setup_folder.win_path))
    assert_nothing_extracted_or_installed(result)
    assert result.trace_lines[-1] == exit_line(2)


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("variant, name, target", [
    pytest.param("install_extract_folder", "install-extract\\", CORVANE + "\\",
                 id="name_ends_in_backslash"),
    pytest.param("install_extract_dotdot", "install-extract/..", CORVANE + r"\..",
                 id="name_is_dot_dot"),
])
def test_embedded_package_name_that_names_no_file(run_setup, leftovers, variant, name, target):
    leftovers.path(CORVANE + r"\install-extract")

    result = run_setup(variant, env=ENGINE_TRACE)

    assert result.exit_code == 82
    assert_error_box_on_progress_window(result, NOT_EXTRACTED % target)
    assert "[Resource] lpName = BASEURL, lpBuf = local\n" in result.trace_lines
    assert ("[Error] The package name '%s' names no file inside the extraction folder\n" % name
            in result.trace_lines)
    assert_nothing_extracted_or_installed(result)
    assert result.trace_lines[-1] == exit_line(82)


def test_extraction_folder_is_made_anew_when_missing(run_setup, sample, leftovers):
    folder = leftovers.path(CORVANE)  # removed, with everything in it

    result = run_setup(SHIPPED, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert_sample_installed(result, sample)
    assert folder.is_dir()
    assert not any("The extraction folder" in line for line in result.trace_lines)


@WINE_ENGINE_TRACE
def test_a_file_named_like_the_extraction_folder_is_not_written_through(run_setup, leftovers):
    folder = leftovers.path(CORVANE)
    folder.write_bytes(b"planted")

    result = run_setup(SHIPPED, env=ENGINE_TRACE)

    assert result.exit_code == 82
    assert_error_box_on_progress_window(result, NOT_EXTRACTED % (CORVANE + r"\corvane-sample.msi"))
    assert "[Error] The extraction folder %s is not a folder\n" % CORVANE in result.trace_lines
    assert_nothing_extracted_or_installed(result)
    assert folder.read_bytes() == b"planted"


@WINE_ENGINE_TRACE
def test_embedded_package_name_cannot_leave_the_folder(run_setup, sample, leftovers):
    # Where the name's dot-dots would lead, were they followed.
    escapes = [leftovers.local(r"C:\windows\corvane-sample.msi"),
               leftovers.local(r"C:\corvane-sample.msi")]
    for path in escapes:
        assert not path.exists()

    result = run_setup("install_extract_traversal", query_products=[SAMPLE_CODE],
                       env=ENGINE_TRACE)

    assert_sample_installed(result, sample)
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiInstallProductA", CORVANE + r"\corvane-sample.msi", "")]
    assert [path for path in escapes if path.exists()] == []


# ---- engine results --------------------------------------------------------------------------

@WINE_ENGINE_TRACE
@pytest.mark.parametrize("variant, command_line", [
    pytest.param("install_patch_default", PATCH_DEFAULT, id="default"),
    pytest.param("install_patch_minpatch", PATCH_DEFAULT, id="minpatch"),
    pytest.param("install_patch_majpatch", None, id="majpatch_no_command_line"),
])
def test_patch_rejected_by_engine(setup_folder, variant, command_line):
    (setup_folder.path / "install-patch.msp").write_text("not a patch\n")

    result = setup_folder.run(variant, env=ENGINE_TRACE)

    patch = setup_folder.win("install-patch.msp")
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiApplyPatchA", patch, None, 0, command_line)]
    code = result.exit_code
    assert code not in (0, 1602, 1603, 1604, 1259, 1641, 3010), "the engine took a text file"
    lines = result.trace_lines
    default_line = ("[Info] Patch is a MINPATCH (small or minor update patch) so using default "
                    "command line '%s'\n" % PATCH_DEFAULT)
    assert (default_line in lines) is (command_line is not None)
    assert_in_order(lines, [calling_patch(patch, command_line or "{null}"),
                            "[Info] MsiApplyPatch returned %d\n" % code, exit_line(code)])
    # Wine's msi.dll has no text of its own for its 16xx codes (it gives 1627 here), so the
    # setup's message 32 reports the code; the progress window is gone by then.
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons, box.owner) == (
        CAPTION, ENGINE_ERROR % code, "error", ["OK"], None)


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("variant, level, engine_boxes", [
    pytest.param("install_fail_silent", LEVEL_NONE, [], id="silent"),
    # The engine shows the launch condition's text itself; the setup adds nothing.
    pytest.param("install_fail_interactive", LEVEL_FULL, [FAIL_CONDITION], id="interactive"),
])
def test_install_failure_reported_by_engine_shows_no_setup_message(
        run_setup, leftovers, variant, level, engine_boxes):
    leftovers.product(FAIL_CODE)
    package = CORVANE + r"\install-fail.msi"
    leftovers.path(package)

    result = run_setup(variant, query_products=[FAIL_CODE], env=ENGINE_TRACE)

    assert result.exit_code == 1603
    assert [b.text for b in result.boxes] == engine_boxes
    assert result.products == {FAIL_CODE: -1}
    assert_in_order(result.trace_lines, [
        "[Resource] szName = MSI_RESOURCE\n",
        calling_install(package),
        "[Info] MsiInstallProduct returned 1603\n",
        "[Info] MsiInstallProduct phase 2 returned 1603\n",
        exit_line(1603),
    ])
    assert engine_calls(result) == [("MsiSetInternalUI", level),
                                    ("MsiInstallProductA", package, "")]


# ---- planted libraries -----------------------------------------------------------------------

# System libraries a setup or the system libraries it uses may look for; each is planted beside
# the program, and Wine is told to prefer a native copy, as Windows' search order would.
PLANTED = ("comctl32", "version", "uxtheme", "dwmapi", "cryptbase", "msi", "shfolder",
           "cabinet", "crypt32", "wininet", "urlmon", "wintrust")


def plant(setup_folder):
    for name in PLANTED:
        shutil.copyfile(setup_folder.e2e_dir / "planted.dll", setup_folder.path / (name + ".dll"))
    return {"WINEDLLOVERRIDES": "%s;%s=n,b" % (DLL_OVERRIDES, ",".join(PLANTED))}


def loaded(setup_folder):
    """The planted libraries a process mapped, with the program that did."""
    return sorted((p.name[:-len(".loaded")], p.read_text(errors="replace"))
                  for p in setup_folder.path.glob("*.loaded"))


def test_planted_library_is_taken_by_a_plain_program(setup_folder):
    # The control: the planted copies are what a program gets that loads by bare name.
    env = plant(setup_folder)
    result = setup_folder.run("loadbyname.exe", args="version.dll", exe_name="loadbyname.exe",
                              env=env, trace=False)
    assert result.exit_code == 0
    assert ("version.dll", setup_folder.win("loadbyname.exe")) in loaded(setup_folder)


def test_no_library_beside_the_setup_is_loaded(setup_folder, sample):
    env = plant(setup_folder)
    env.update(ENGINE_TRACE)

    result = setup_folder.run(SHIPPED, query_products=[SAMPLE_CODE], env=env)

    assert_sample_installed(result, sample)
    # Wine's own user32 imports version.dll, so Wine resolves it beside the program before the
    # program's first instruction; Windows' user32 imports no such library.
    assert [name for name, _ in loaded(setup_folder) if name != "version.dll"] == []


# ---- the log file ----------------------------------------------------------------------------

LOG_VARIABLE = "_MSI_WEB_BOOTSTRAP_LOG"
# A line of the log: local date and time to the millisecond, the process id, the trace's text.
LOG_LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (\d+) (\[[A-Za-z]+\] [^\r\n]*)\r\n")


def log_lines(path):
    """The log's lines as (stamp, pid, text); the whole file must be such lines."""
    data = path.read_bytes().decode("latin-1")
    lines = LOG_LINE.findall(data)
    assert "".join("%s %s %s\r\n" % line for line in lines) == data, data[:2000]
    return lines


def test_log_file_holds_every_line_and_the_engines_log_lies_beside_it(setup_folder, sample):
    log = setup_folder.path / "setup.log"
    env = {LOG_VARIABLE: setup_folder.win("setup.log")}

    traced = setup_folder.run(SHIPPED, query_products=[SAMPLE_CODE], env=env)
    assert_sample_installed(traced, sample)
    first = log_lines(log)
    # Every trace line, pieces of one joined, and nothing else.
    assert [text + "\n" for _, _, text in first] == traced.trace_lines
    assert len({pid for _, pid, _ in first}) == 1
    assert "[Info] MsiEnableLog returned 0\n" in traced.trace_lines
    # The engine's own log lies beside it, written during the installation.
    engine_log = setup_folder.path / "setup.log.msi.log"
    assert engine_log.is_file() and engine_log.stat().st_size > 0

    # With the trace switched off the log still takes every line, after what was there.
    untraced = setup_folder.run(SHIPPED, query_products=[SAMPLE_CODE], env=env, trace=False)
    assert (untraced.exit_code, untraced.boxes, untraced.trace_lines) == (0, [], [])
    both = log_lines(log)
    assert both[:len(first)] == first
    second = [text for _, _, text in both[len(first):]]
    assert second[0].startswith("[Info] we are running from --> ")
    assert second[-1] == "[Info] Setup exit code is 0"


def test_log_that_cannot_be_opened_changes_nothing(run_setup, sample):
    result = run_setup(SHIPPED, query_products=[SAMPLE_CODE],
                       env={LOG_VARIABLE: r"C:\no such folder\setup.log"})
    assert_sample_installed(result, sample)
    assert result.trace_lines[0] == "[Info] No log file: error 3\n"
    assert "[Info] MsiEnableLog returned 0\n" not in result.trace_lines


def test_runs_at_once_write_whole_lines_to_one_log(setup_folder):
    # Twenty setups write their lines to one log at the same time (the nineteen that find the
    # single-instance guard taken end with 1618): no line of one inside a line of another,
    # each run's lines in its own order.
    log = setup_folder.path / "setup.log"
    env = {LOG_VARIABLE: setup_folder.win("setup.log")}
    holder = setup_folder.start("nopackage", answers=["HOLD:OK"], env=env)
    holder.wait_box()
    runs = [setup_folder.start("basic", exe_name="contender.exe", env=env) for _ in range(20)]
    results = [run.finish() for run in runs]
    holder.release()
    results.append(holder.finish())
    assert [r.exit_code for r in results] == [1618] * 20 + [1814]

    lines = log_lines(log)
    by_pid = {}
    for _, pid, text in lines:
        by_pid.setdefault(pid, []).append(text + "\n")
    assert sorted(by_pid.values()) == sorted(r.trace_lines for r in results)


# ---- many at once ----------------------------------------------------------------------------

@WINE_ENGINE_TRACE
def test_twenty_setups_at_once_one_runs_the_others_end_with_1618(setup_folder, sample):
    # One setup holds the single-instance guard (held at its message box) while twenty copies
    # of the shipped setup start together.
    holder = setup_folder.start("nopackage", answers=["HOLD:OK"])
    holder.wait_box()

    # Twenty Wine processes starting at once on two loaded cores take their time: each may
    # take up to two minutes before its driver gives up on it.
    contenders = [setup_folder.start(SHIPPED, exe_name="contender.exe", timeout=120,
                                     query_products=[SAMPLE_CODE]) for _ in range(20)]
    results = [contender.finish() for contender in contenders]

    assert [(r.exit_code, r.boxes) for r in results] == [(1618, [])] * 20
    assert all(r.products.get(SAMPLE_CODE) != 5 for r in results)
    assert not sample["extracted"].exists()

    holder.release()
    assert holder.finish().exit_code == 1814

    # The guard went with its holder: the next setup runs and installs, once.
    result = setup_folder.run(SHIPPED, exe_name="contender.exe", query_products=[SAMPLE_CODE],
                              env=ENGINE_TRACE)
    assert_sample_installed(result, sample)
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiInstallProductA", CORVANE + r"\corvane-sample.msi", "")]
