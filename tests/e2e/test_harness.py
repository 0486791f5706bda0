"""The harness itself, on a stand-in program whose boxes and trace are known (boxdemo.exe):
if these fail, the scenarios' findings about boxes, icons, owners and traces mean nothing."""
import dataclasses

import pytest

MB_OK, MB_YESNO = 0x0, 0x4
ICONS = {"error": 0x10, "question": 0x20, "warning": 0x30, "information": 0x40}
IDOK, IDYES, IDNO = 1, 6, 7


def packed(*answers):
    code = 0x80000000
    for i, answer in enumerate(answers):
        code |= answer << (4 * i)
    return code


def test_driver_reports_boxes_and_answers_them(run_setup):
    boxes = [  # flags, owned, answer given, expected result
        (ICONS["error"] | MB_OK, False, None, IDOK),
        (ICONS["warning"] | MB_OK, True, "OK", IDOK),
        (ICONS["information"] | MB_OK, False, "OK", IDOK),
        (ICONS["question"] | MB_YESNO, True, "YES", IDYES),
        (MB_YESNO, False, "NO", IDNO),
        (ICONS["question"] | MB_YESNO, False, None, IDNO),  # past the script: No
    ]
    args = " ".join(("o" if owned else "") + "%x" % flags for flags, owned, _, _ in boxes)
    answers = [a for _, _, a, _ in boxes[1:5]]
    result = run_setup("boxdemo.exe", args, answers=["OK"] + answers)

    # All 32 bits of the exit code arrive (Wine's own status keeps only 8).
    assert result.exit_code == packed(*[r for _, _, _, r in boxes])
    assert len(result.boxes) == len(boxes), result.describe_boxes()
    for (flags, owned, _, _), box in zip(boxes, result.boxes):
        icon = next((name for name, bits in ICONS.items() if flags & 0xF0 == bits), "none")
        assert (box.caption, box.text) == ("Demo caption", "Line one\n   line two")
        assert box.icon == icon, "box %d" % box.index
        assert box.buttons == (["YES", "NO"] if flags & MB_YESNO else ["OK"]), "box %d" % box.index
        if owned:
            assert box.owner == {"class": "Static", "title": "demo owner", "visible": True,
                                 "same_process": True, "controls": {"103": "demo status"}}
        else:
            assert box.owner is None, "box %d" % box.index


def test_trace_keeps_every_byte_and_call(run_setup):
    result = run_setup("boxdemo.exe", "")

    assert result.exit_code == packed()
    assert result.trace_calls == ["[Info] quote \" backslash \\ tab \t bytes \x01\xe9\n",
                                  "[Info] first part", " and the rest\n",
                                  "[Info] no line break"]
    assert result.trace_lines == ["[Info] quote \" backslash \\ tab \t bytes \x01\xe9\n",
                                  "[Info] first part and the rest\n",
                                  "[Info] no line break"]


def centre_pixel(path):
    """The pixel in the middle of a screenshot (8-bit PPM), where Wine centres a lone box."""
    fields = path.read_bytes().split(maxsplit=4)
    assert (fields[0], fields[3]) == (b"P6", b"255"), "not an 8-bit PPM"
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4][-width * height * 3:]
    at = (height // 2 * width + width // 2) * 3
    return pixels[at:at + 3]


def test_held_box_stays_up_until_released(setup_folder):
    running = setup_folder.start("boxdemo.exe", "40", answers=["HOLD:OK"])
    box = running.wait_box()
    assert (box.held, box.icon) == (True, "information")
    held = running.screenshot(setup_folder.path / "held.ppm")
    assert '"held":true' in (setup_folder.path / "run1.marker").read_text()
    assert running.proc.poll() is None

    running.release()
    result = running.finish()
    assert result.exit_code == packed(IDOK)
    # The box was on screen while held, and is gone with the program.
    gone = running.screenshot(setup_folder.path / "gone.ppm")
    assert centre_pixel(held) != centre_pixel(gone)


@pytest.mark.timeout(60)
def test_run_past_its_timeout_is_killed(setup_folder):
    result = setup_folder.start("boxdemo.exe", "40", answers=["HOLD:OK"], timeout=1).finish(
        allow_timeout=True)

    assert result.timed_out
    assert result.exit_code == 0xDEAD
    assert [b.held for b in result.boxes] == [True]


# ---- the progress window (progressdemo.exe) ---------------------------------------------------

DEMO_RANGE = [5, 45]
DEMO_TEXTS = ["Preparing...", "Downloading package 'demo.msi'"]
RAN_TO_END, CANCELLED, FROM_BUTTON = 0x10000000, 0x20000000, 0x01000000


def changes(values):
    """`values` with each run of equal neighbours kept once."""
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


@pytest.mark.parametrize("args, visible", [
    pytest.param("50", True, id="shown"),
    pytest.param("hidden 50", False, id="hidden"),
])
def test_driver_reports_each_change_of_the_progress_window(setup_folder, args, visible):
    running = setup_folder.start("progressdemo.exe", args, progress_marker=True)
    result = running.finish()

    assert result.exit_code == RAN_TO_END | DEMO_RANGE[1]
    assert result.cancel is None
    # The window is found while its controls are being made: judge it once complete.
    states = [p for p in result.progress if p.text(103) == "Demo product" and p.text(105)]
    assert states, result.stdout
    assert {(p.title, p.text(102), tuple(p.range)) for p in states} == {
        ("Progress demo", "Cancel", tuple(DEMO_RANGE))}
    assert changes([p.text(105) for p in states]) == DEMO_TEXTS
    assert {p.visible for p in states if p.text(105) == DEMO_TEXTS[1]} == {visible}
    assert {p.pos for p in states if p.text(105) == DEMO_TEXTS[0]} == {DEMO_RANGE[0]}
    # A line per step (a step or two may fall between two looks), in order; none for a look
    # that saw nothing new.
    positions = [p.pos for p in states]
    assert positions == sorted(positions)
    assert len(set(positions)) >= 30 and positions[-1] >= DEMO_RANGE[1] - 2, positions
    seen = [dataclasses.replace(p, time_ms=0) for p in result.progress]
    assert changes(seen) == seen
    assert [p.time_ms for p in result.progress] == sorted(p.time_ms for p in result.progress)
    # The marker holds the last of them.
    assert running.progress() == result.progress[-1]


@pytest.mark.parametrize("args, cancel_when, clicked_at", [
    # Clicked at the first look that shows the text: the bar has not moved, or a step or two.
    pytest.param("100", "Downloading", (DEMO_RANGE[0], DEMO_RANGE[0] + 2), id="downloading"),
    pytest.param("100", "Preparing", (DEMO_RANGE[0], DEMO_RANGE[0]), id="preparing"),
    # The text must start with it: "package" inside the line is no match.
    pytest.param("30", "package", None, id="not_a_prefix"),
])
def test_driver_clicks_cancel_once_the_text_shows(run_setup, args, cancel_when, clicked_at):
    result = run_setup("progressdemo.exe", args, cancel_when=cancel_when)

    if clicked_at is None:
        assert result.exit_code == RAN_TO_END | DEMO_RANGE[1]
        assert result.cancel is None
        return
    click = result.cancel
    assert click is not None and click.held is False, result.stdout
    assert click.state.text(105).startswith(cancel_when)
    assert clicked_at[0] <= click.state.pos <= clicked_at[1]
    # The demo ended on that click, posted with the button as lParam, right after it.
    assert result.exit_code & ~0xFFFF == CANCELLED | FROM_BUTTON, hex(result.exit_code)
    assert click.state.pos <= result.exit_code & 0xFFFF <= click.state.pos + 2


def test_held_cancel_waits_for_release_while_the_bar_moves(setup_folder):
    running = setup_folder.start("progressdemo.exe", "100", cancel_when="Downloading",
                                 cancel_hold=True)
    moved = running.wait_progress(lambda p: p.pos is not None and p.pos >= DEMO_RANGE[0] + 10)
    shot = running.screenshot(setup_folder.path / "moving.ppm")
    assert moved.text(105) == DEMO_TEXTS[1]
    assert running.proc.poll() is None
    assert '"event":"cancel"' not in (setup_folder.path / "run1.out").read_text()
    assert centre_pixel(shot) is not None

    running.release()
    click = running.wait_cancel()
    result = running.finish()

    assert click.held is True and click.state.pos >= moved.pos
    assert result.cancel == click
    assert result.exit_code & ~0xFFFF == CANCELLED | FROM_BUTTON, hex(result.exit_code)
    assert click.state.pos <= result.exit_code & 0xFFFF <= click.state.pos + 2
    # The release file is used up, as for a held box.
    assert not (setup_folder.path / "run1.release").exists()
