"""The harness itself, on a stand-in program whose boxes and trace are known (boxdemo.exe):
if these fail, the scenarios' findings about boxes, icons, owners and traces mean nothing."""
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
