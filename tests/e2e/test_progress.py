"""The progress window as another program sees it while a message box waits, and the
single-instance guard between two setups that run at once.

The progress_* setups carry a package with an operation meant for patches, so each run stops
at message 34 (exit 87) while the window is up, after the window shows the product name."""
import re
import shutil
import subprocess
import time

import pytest

from harness import SetupFolder, scaled

CAPTION = "Windows Installer Installation Wrapper"
BAD_OPERATION = ("The setup was authored with an incorrect operation resource 'MINPATCH' and "
                 "cannot continue.")
EXIT_LINE = "[Info] Setup exit code is "


def preparing(name):
    return "Preparing to install '%s'..." % name


@pytest.fixture(scope="session")
def artifacts(build_dir):
    path = build_dir / "e2e" / "artifacts"
    path.mkdir(parents=True, exist_ok=True)
    return path


@pytest.fixture(scope="session")
def app_icons(build_dir):
    """The 32 x 32 images of the application icon (resource 99) as 0xAARRGGBB rows, top-down:
    the big icon that the window is given."""
    ico = build_dir / "app.ico"
    frames = subprocess.run(["identify", "-format", "%p %w %h\n", str(ico)], check=True,
                            capture_output=True, text=True).stdout.split("\n")
    icons = []
    for frame in filter(None, frames):
        index, width, height = map(int, frame.split())
        if (width, height) != (32, 32):
            continue
        rgba = subprocess.run(["convert", "%s[%d]" % (ico, index), "-depth", "8", "rgba:-"],
                              check=True, capture_output=True).stdout
        icons.append([int.from_bytes(bytes((rgba[i + 3], rgba[i], rgba[i + 1], rgba[i + 2])), "big")
                      for i in range(0, len(rgba), 4)])
    assert icons, "%s has no 32 x 32 image" % ico
    return icons


def centred(lo, hi, size):
    """Where a window of `size` starts when centred between lo and hi (division toward zero)."""
    return int((hi - lo - size) / 2) + lo


def screen_pixels(png):
    """Width, height and RGB bytes of a screenshot."""
    width, height = map(int, subprocess.run(["identify", "-format", "%w %h", str(png)], check=True,
                                            capture_output=True, text=True).stdout.split())
    rgb = subprocess.run(["convert", str(png), "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    assert len(rgb) == width * height * 3
    return width, height, rgb


def black_share(width, rgb, rect):
    """Share of the pixels inside rect [left, top, right, bottom] that are the bare black root
    window of the display (nothing drawn there)."""
    left, top, right, bottom = rect
    black = total = 0
    for y in range(top, bottom):
        row = rgb[(y * width + left) * 3:(y * width + right) * 3]
        black += sum(1 for x in range(0, len(row), 3) if row[x:x + 3] == b"\0\0\0")
        total += right - left
    return black / total


@pytest.mark.wine_only("screenshot() of the X root window (ImageMagick's import) and "
                        "window_icons() from the window's X window (xwininfo, xprop)")
@pytest.mark.parametrize("variant, args, shown, name", [
    pytest.param("progress_minpatch", "", True, "Corvane", id="default_name"),
    pytest.param("progress_named", "", True, "Fabrikam 100% Tools %s", id="own_name"),
    pytest.param("progress_passive", "", True, "Corvane", id="passive_level"),
    pytest.param("progress_minpatch", "/q", False, "Corvane", id="quiet_switch"),
    pytest.param("progress_silent", "", False, "Corvane", id="silent_level"),
])
def test_window_seen_while_box_waits(request, setup_folder, artifacts, app_icons, variant, args,
                                     shown, name):
    row = request.node.callspec.id
    running = setup_folder.start(variant, args, answers=["HOLD:OK"])
    box = running.wait_box()
    shot = running.screenshot(artifacts / ("progress_%s.png" % row))
    icons = running.window_icons(box.owner_frame["rect"])
    running.release()
    result = running.finish()

    assert result.exit_code == 87, row
    assert [(b.caption, b.text, b.icon, b.buttons) for b in result.boxes] == [
        (CAPTION, BAD_OPERATION, "error", ["OK"])], row
    assert box.owner == {"class": "#32770", "title": CAPTION, "visible": shown,
                         "same_process": True,
                         "controls": {"102": "Cancel", "103": preparing(name), "105": ""}}, row

    # Centred in the work area, hidden or not.
    left, top, right, bottom = box.owner_frame["rect"]
    work_left, work_top, work_right, work_bottom = box.owner_frame["work_area"]
    assert right - left > bottom - top > 0, "%s: window rectangle %r" % (row, [left, top, right, bottom])
    assert (left, top) == (centred(work_left, work_right, right - left),
                           centred(work_top, work_bottom, bottom - top)), (
        "%s: window at %r in work area %r" % (row, box.owner_frame["rect"], box.owner_frame["work_area"]))

    # The big icon is the application's (Wine would give a window without one its own icon).
    assert [(w, h) for w, h, _ in icons] == [(32, 32)], row
    assert icons[0][2] in app_icons, "%s: the window's icon is not the application icon" % row

    # On screen: the whole display, with the window drawn where it says it is, or not at all
    # (then only the box, centred on the screen, covers part of that rectangle).
    width, height, rgb = screen_pixels(shot)
    assert (width, height) == (1024, 768), row
    assert shot.stat().st_size > 4000, "%s: %s is nearly empty" % (row, shot)
    share = black_share(width, rgb, box.owner_frame["rect"])
    if shown:
        assert share < 0.1, "%s: %.0f%% of the window's rectangle is bare in %s" % (row, share * 100, shot)
    else:
        assert share > 0.3, "%s: a hidden window is drawn in %s" % (row, shot)


@pytest.fixture
def second_folder(request, wine_prefix, build_dir):
    """A folder of its own for a second setup started beside the test's first."""
    path = wine_prefix.drive_c / "t" / re.sub(r"[^A-Za-z0-9_.-]+", "-", "second-" + request.node.name)[:80]
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    folder = SetupFolder(wine_prefix, build_dir, path, 20.0)
    yield folder
    folder.cleanup()


@pytest.mark.parametrize("variant, args, alone", [
    pytest.param("progress_minpatch", "", 87, id="same_variant"),
    pytest.param("nopackage", "", 1814, id="other_variant"),
    pytest.param("progress_silent", "/q", 87, id="other_variant_quiet"),
])
def test_second_setup_ends_at_once_with_1618(setup_folder, second_folder, variant, args, alone):
    first = setup_folder.start("progress_minpatch", answers=["HOLD:OK"])
    first.wait_box()

    started = time.monotonic()
    second = second_folder.run(variant, args)
    seconds = time.monotonic() - started

    assert second.exit_code == 1618
    assert second.boxes == [], second.describe_boxes()
    assert seconds < scaled(10), "the second setup took %.1f s" % seconds
    lines = second.trace_lines
    assert lines[0] == "[Info] we are running from --> %s\\setup.exe\n" % second.win_folder
    # Ended right at the guard: no platform line after it, no property read, no exit line.
    assert not [l for l in lines if l.startswith(("[Info] fWin9X", EXIT_LINE))
                or "lpName = OPERATION" in l], lines

    # The first is still held at its box, and ends on its own terms once answered.
    assert first.proc.poll() is None
    first.release()
    result = first.finish()
    assert result.exit_code == 87
    assert [b.text for b in result.boxes] == [BAD_OPERATION]
    assert result.trace_lines[-1] == EXIT_LINE + "87\n"

    # The guard went with the first process: the same second setup now runs its course.
    again = second_folder.run(variant, args)
    assert again.exit_code == alone, again.describe_boxes()
    assert len(again.boxes) == 1
