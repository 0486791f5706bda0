"""The run's frame under Wine: command-line modes, the usage text, the missing package name,
and the trace's first and last lines."""
import pytest

CAPTION = "Windows Installer Installation Wrapper"
USAGE = "Usage: setup [/q|/s|/quiet|/qn] [/?|/help]\n   /q :  Perform a quiet installation."
MISSING_DATABASE = "The required resource 'DATABASE' is missing."
PREPARING = "Preparing to install 'Corvane'..."


def running_from(result, exe="setup.exe"):
    return "[Info] we are running from --> %s\\%s\n" % (result.win_folder, exe)


def exit_line(code):
    return "[Info] Setup exit code is %d\n" % code


@pytest.mark.parametrize("args, code", [
    pytest.param("ab", 0, id="two_letters"),
    pytest.param("12 more words", 0, id="two_digits_then_words"),
    pytest.param("/v", 160, id="verify_without_file"),
    pytest.param("/v a b", 160, id="verify_two_files"),
    pytest.param("-V", 160, id="verify_dash_upper_case"),
])
def test_usage_text_ends_the_run(run_setup, args, code):
    result = run_setup("basic", args)

    assert result.exit_code == code
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons) == (CAPTION, USAGE, "information", ["OK"])
    assert box.owner is None, "the usage box comes before any window: %r" % box.owner
    # Nothing runs between the classification and the exit point: no property is read.
    assert result.trace_lines == [running_from(result), exit_line(code)]


@pytest.mark.parametrize("args, quiet", [
    pytest.param("", False, id="empty"),
    pytest.param("   ", False, id="blanks_only"),
    pytest.param("/q", True, id="slash_q"),
    pytest.param("-S more words", True, id="dash_upper_s_then_words"),
    pytest.param('"/q"', False, id="quoted_q"),
    pytest.param("/qb", False, id="three_characters"),
    pytest.param("/x", False, id="other_switch"),
])
def test_run_without_package_name_reports_database(run_setup, args, quiet):
    result = run_setup("nopackage", args)

    assert result.exit_code == 1814
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons) == (
        CAPTION, MISSING_DATABASE, "warning", ["OK"])
    # Owned by the progress window, which a quiet run keeps hidden.
    assert box.owner is not None, "the box has no owner window"
    assert (box.owner["class"], box.owner["title"], box.owner["same_process"]) == (
        "#32770", CAPTION, True)
    assert box.owner["visible"] is not quiet
    assert box.owner_text(103) == PREPARING
    lines = result.trace_lines
    assert lines.index("[Resource] lpName = DATABASE NOT FOUND\n") < lines.index(
        "[Resource] lpName = PATCH NOT FOUND\n")


@pytest.mark.parametrize("args, logged", [
    pytest.param("/q", True, id="quiet"),
    pytest.param("", False, id="interactive"),
])
def test_quiet_logged_run_shows_no_box(run_setup, args, logged):
    result = run_setup("nopackage_logged", args)

    assert result.exit_code == 1814
    message = "[Message] " + MISSING_DATABASE + "\n"
    if logged:
        assert result.boxes == [], result.describe_boxes()
        assert message in result.trace_lines
    else:
        assert [b.text for b in result.boxes] == [MISSING_DATABASE]
        assert message not in result.trace_lines
    assert result.trace_lines[-1] == exit_line(1814)


@pytest.mark.parametrize("variant, args", [
    pytest.param("basic", "ab", id="usage"),
    pytest.param("nopackage", "", id="missing_package_name"),
    pytest.param("basic", "", id="package_not_beside_exe"),
])
def test_trace_starts_with_own_path_and_ends_with_exit_code(run_setup, variant, args):
    result = run_setup(variant, args, exe_name="My Setup.exe")

    lines = result.trace_lines
    assert lines, "no trace although %s=1" % "_MSI_WEB_BOOTSTRAP_DEBUG"
    assert lines[0] == running_from(result, "My Setup.exe")
    assert lines[-1] == exit_line(result.exit_code)
    assert [l for l in lines if l.startswith("[Info] Setup exit code")] == [lines[-1]]


@pytest.mark.parametrize("value, on", [
    pytest.param(None, False, id="unset"),
    pytest.param("", False, id="empty"),
    pytest.param("0", False, id="zero"),
    pytest.param("true", False, id="word"),
    pytest.param(" 1", False, id="blank_then_one"),
    pytest.param("1", True, id="one"),
    pytest.param("10", True, id="one_then_zero"),
    pytest.param("1" + "x" * 62, True, id="63_characters"),
    pytest.param("1" + "x" * 63, False, id="64_characters_too_long"),
])
def test_trace_switch(run_setup, value, on):
    result = run_setup("basic", "ab", env={"_MSI_WEB_BOOTSTRAP_DEBUG": value})

    assert result.exit_code == 0
    if on:
        assert result.trace_lines == [running_from(result), exit_line(0)]
    else:
        assert result.trace_calls == []
