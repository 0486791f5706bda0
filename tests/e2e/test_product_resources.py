"""The product on the file: the version resource, the icon and the string tables that
`setupcfg set` writes, read back by Windows itself under Wine: the version functions
(verread.exe), the resource functions (resread.exe), the shell's icon extraction
(iconread.exe), and the window the setup shows (its X icon, the dialog's icon on screen, its
texts in the user's language).

The progress_minpatch setup stops at message 34 (exit 87) while its window is up, with the
caption (string 11), the window's texts (14, 16) and its icon (99) on show.
"""
import os
import shutil
import struct
import subprocess
import zlib

import pytest

from harness import SHIPPED, HarnessError
from test_progress import screen_pixels
from test_setupcfg import REPO, host_tool, resread, setupcfg, show, wine  # noqa: F401 - fixture

ICON_GROUP, ICON = "#14", "#3"
CAPTION = "Windows Installer Installation Wrapper"
BAD_OPERATION = ("The setup was authored with an incorrect operation resource 'MINPATCH' and "
                 "cannot continue.")
PREPARING = "Preparing to install 'Corvane'..."
SAMPLE_NAME, SAMPLE_VERSION, SAMPLE_MAKER = "Corvane Sample Tool", "1.0.0", "Corvane"


# ---- the version resource -------------------------------------------------------------------

def verread(prefix, build_dir, folder, exe_name):
    """(exit code, {"fixed": ..., "translation": ..., NAME: VALUE}) as GetFileVersionInfoW and
    VerQueryValueW read `exe_name` in `folder`."""
    proc = wine(prefix, build_dir / "e2e" / "verread.exe", exe_name, cwd=folder)
    assert proc.returncode in (0, 1), "verread failed (%d): %s" % (
        proc.returncode, proc.stderr.decode(errors="replace"))
    fields = {}
    for line in proc.stdout.decode("utf-8").splitlines():
        if line.startswith(("fixed ", "translation ", "none ")):
            key, value = line.split(" ", 1)
        else:
            key, value = line.split("=", 1)
        fields[key] = value
    return proc.returncode, fields


def shown_version(host_tool, path):
    """The NAME=VALUE lines of `setupcfg show`'s version fields, as a dict."""
    lines = [l[len("version: "):] for l in show(host_tool, path) if l.startswith("version: ")]
    return dict(l.split("=", 1) for l in lines if "=" in l)


COPYRIGHT = "\u00a9 2026 Corvane"
CAFE = "Corvane Caf\u00e9 \u20ac Edition"


@pytest.mark.parametrize("args, fixed, strings", [
    pytest.param(["--package", "@sample", "--version-string", "LegalCopyright=" + COPYRIGHT],
                 "1.0.0.0 1.0.0.0",
                 {"CompanyName": SAMPLE_MAKER, "FileDescription": SAMPLE_NAME + " Setup",
                  "FileVersion": SAMPLE_VERSION, "LegalCopyright": COPYRIGHT,
                  "OriginalFilename": "out.exe", "ProductName": SAMPLE_NAME,
                  "ProductVersion": SAMPLE_VERSION}, id="from_the_package"),
    pytest.param(["--package", "@sample", "--file-version", "2.5.65535.7",
                  "--product-version", "3.1", "--version-string", "productname=" + CAFE,
                  "--version-string", "CompanyName=Fabrikam"],
                 "2.5.65535.7 3.1.0.0",
                 {"CompanyName": "Fabrikam", "FileDescription": SAMPLE_NAME + " Setup",
                  "FileVersion": "2.5.65535.7", "OriginalFilename": "out.exe",
                  "ProductName": CAFE, "ProductVersion": "3.1"}, id="options_over_the_package"),
    pytest.param(["--product-version", "4.0.1", "--version-string", "FileDescription=Tools"],
                 "0.0.0.0 4.0.1.0",
                 {"FileDescription": "Tools", "OriginalFilename": "out.exe",
                  "ProductVersion": "4.0.1"}, id="options_alone"),
])
def test_version_functions_read_what_set_wrote(setup_folder, wine_prefix, build_dir, host_tool,
                                               args, fixed, strings):
    folder = setup_folder.path
    sample = build_dir / "sample" / "corvane-sample.msi"
    args = [str(sample) if a == "@sample" else a for a in args]
    (folder / "in.exe").write_bytes((build_dir / SHIPPED).read_bytes())

    setupcfg(host_tool, "set", "in.exe", "-o", "out.exe", *args, cwd=folder)

    # The shipped setup has the stubs' own, none of whose fields a product's setup keeps: the
    # reader reads the file it is given.
    code, stub = verread(wine_prefix, build_dir, folder, "in.exe")
    assert (code, stub["FileDescription"], stub["OriginalFilename"]) == (
        0, "Corvane setup bootstrapper", "setup.exe")
    code, fields = verread(wine_prefix, build_dir, folder, "out.exe")
    assert code == 0
    assert fields == dict(strings, fixed=fixed + " 1 40004", translation="0409/1200")
    assert shown_version(host_tool, folder / "out.exe") == strings
    assert "version: file %s, product %s" % tuple(fixed.split()) in show(host_tool, folder / "out.exe")


def test_version_changed_again_keeps_the_other_fields(setup_folder, wine_prefix, build_dir,
                                                      host_tool):
    folder = setup_folder.path
    (folder / "in.exe").write_bytes((build_dir / SHIPPED).read_bytes())
    setupcfg(host_tool, "set", "in.exe", "-o", "first.exe", "--package",
             build_dir / "sample" / "corvane-sample.msi", cwd=folder)

    setupcfg(host_tool, "set", "first.exe", "-o", "second.exe", "--file-version", "1.0.0.9",
             "--version-string", "CompanyName=", "--version-string", "Comments=Second", cwd=folder)

    code, fields = verread(wine_prefix, build_dir, folder, "second.exe")
    assert code == 0
    assert fields == {"fixed": "1.0.0.9 1.0.0.0 1 40004", "translation": "0409/1200",
                      "Comments": "Second", "FileDescription": SAMPLE_NAME + " Setup",
                      "FileVersion": "1.0.0.9", "OriginalFilename": "second.exe",
                      "ProductName": SAMPLE_NAME, "ProductVersion": SAMPLE_VERSION}


def test_windows_tool_writes_the_version_from_options_alone(setup_folder, wine_prefix, build_dir,
                                                            host_tool):
    """The Windows build of setupcfg cannot look inside a package: it says so, and writes the
    version resource from the options only."""
    tool = build_dir / "setupcfg.exe"
    if not tool.is_file():
        raise HarnessError("%s is not built (target setupcfg)" % tool)
    folder = setup_folder.path
    shutil.copyfile(build_dir / SHIPPED, folder / "in.exe")
    shutil.copyfile(build_dir / "sample" / "corvane-sample.msi", folder / "sample.msi")

    bare = wine(wine_prefix, tool, "set", "in.exe", "-o", "bare.exe", "--package", "sample.msi",
                cwd=folder)
    given = wine(wine_prefix, tool, "set", "in.exe", "-o", "given.exe", "--package", "sample.msi",
                 "--product-version", "1.0.0", "--version-string", "ProductName=" + CAFE,
                 cwd=folder)

    note = (b"setupcfg: note: package inspection is not part of this build: the version resource "
            b"comes from the version options alone")
    assert (bare.returncode, bare.stderr.strip()) == (0, note)
    assert (given.returncode, given.stderr.strip()) == (0, note)
    assert verread(wine_prefix, build_dir, folder, "bare.exe")[0] == 1
    assert verread(wine_prefix, build_dir, folder, "given.exe") == (0, {
        "fixed": "0.0.0.0 1.0.0.0 1 40004", "translation": "0409/1200",
        "OriginalFilename": "given.exe", "ProductName": CAFE, "ProductVersion": "1.0.0"})


# ---- the icon --------------------------------------------------------------------------------

COLOURS = [(200, 30, 30), (240, 200, 20), (30, 60, 200), (20, 160, 60)]


def colour_at(x, y, n):
    """The test icon: four colours in diagonal bands, the bottom-right corner transparent."""
    if x >= n * 3 // 4 and y >= n * 3 // 4:
        return None
    return COLOURS[(x * 4 // n + y * 4 // n) % 4]


def dib_image(n):
    """A 24-bit n x n icon image: header, colour rows and AND mask rows, bottom-up."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 24, 0, 0, 0, 0, 0, 0)
    colours, masks = b"", b""
    for y in reversed(range(n)):
        row, bits = b"", 0
        mask = bytearray()
        for x in range(n):
            c = colour_at(x, y, n)
            row += bytes((c[2], c[1], c[0])) if c else b"\0\0\0"
            bits = bits << 1 | (c is None)
            if x % 8 == 7:
                mask.append(bits)
                bits = 0
        colours += row + b"\0" * (-len(row) % 4)
        masks += bytes(mask) + b"\0" * (-len(mask) % 4)
    return header + colours + masks


def png_image(n):
    """An n x n RGBA PNG of the same design."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"".join(bytes(colour_at(x, y, n) or (0, 0, 0)) +
                                     (b"\0" if colour_at(x, y, n) is None else b"\xff")
                                     for x in range(n)) for y in range(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ico_file(images):
    """An .ico file of (size, bits, image bytes)."""
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = b""
    for n, bits, blob in images:
        data += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, bits, len(blob), offset + len(blobs))
        blobs += blob
    return data + blobs


TEST_ICON = [(16, 24, dib_image(16)), (32, 24, dib_image(32)), (256, 32, png_image(256))]


def icon_pixels(n):
    """The test icon's pixels as _NET_WM_ICON gives them: 0xAARRGGBB, rows top-down."""
    out = []
    for y in range(n):
        for x in range(n):
            c = colour_at(x, y, n)
            out.append(0 if c is None else 0xFF000000 | c[0] << 16 | c[1] << 8 | c[2])
    return out


def icon_drawn_at(width, rgb, rect, n):
    """Where, inside rect, the screen shows the test icon's opaque pixels (its top-left
    corners)."""
    left, top, right, bottom = rect
    opaque = [(x, y, bytes(colour_at(x, y, n))) for y in range(n) for x in range(n)
              if colour_at(x, y, n) is not None]
    first = opaque[0][2]
    found = []
    for oy in range(top, bottom - n + 1):
        for ox in range(left, right - n + 1):
            at = (oy * width + ox) * 3
            if rgb[at:at + 3] != first:
                continue
            if all(rgb[((oy + y) * width + ox + x) * 3:((oy + y) * width + ox + x) * 3 + 3] == c
                   for x, y, c in opaque):
                found.append((ox, oy))
    return found


def iconread(prefix, build_dir, folder, exe_name):
    """{"large"|"small": (width, height, pixels)} as ExtractIconExW gives the icons of
    `exe_name` in `folder`, pixels as in icon_pixels."""
    proc = wine(prefix, build_dir / "e2e" / "iconread.exe", exe_name, cwd=folder)
    assert proc.returncode == 0, "iconread failed (%d): %s %s" % (
        proc.returncode, proc.stdout[:200], proc.stderr.decode(errors="replace"))
    icons = {}
    for line in proc.stdout.decode().splitlines():
        label, size, pixels = line.split()
        width, height = map(int, size.split("x"))
        icons[label] = (width, height, [int(pixels[i:i + 8], 16) for i in range(0, len(pixels), 8)])
    return icons


def group_entries(data):
    """(width, height, colours, planes, bits, size, id) of each image an icon group names."""
    count = struct.unpack_from("<HHH", data)[2]
    assert len(data) == 6 + 14 * count
    return [struct.unpack_from("<BBBxHHIH", data, 6 + 14 * i) for i in range(count)]


@pytest.mark.wine_only("screenshot() of the X root window (ImageMagick's import) and "
                        "window_icons() from the window's X window (xwininfo, xprop)")
def test_icon_replaced_for_windows_and_the_window(setup_folder, wine_prefix, build_dir, host_tool,
                                                  artifacts):
    folder = setup_folder.path
    (folder / "new.ico").write_bytes(ico_file(TEST_ICON))
    shutil.copyfile(setup_folder.variant_exe("progress_minpatch"), folder / "in.exe")

    setupcfg(host_tool, "set", "in.exe", "-o", "setup.exe", "--icon", "new.ico", cwd=folder)

    pairs = [(ICON_GROUP, "#99")] + [(ICON, "#%d" % i) for i in range(1, 6)]
    before = resread(wine_prefix, build_dir, folder, "in.exe", pairs)
    after = resread(wine_prefix, build_dir, folder, "setup.exe", pairs)
    # The setup's own icon had four images, 1 to 4; the new one has three, under 1 to 3.
    assert [e[6] for e in group_entries(before[(ICON_GROUP, "#99")])] == [1, 2, 3, 4]
    assert group_entries(after[(ICON_GROUP, "#99")]) == [
        (16, 16, 0, 1, 24, len(TEST_ICON[0][2]), 1),
        (32, 32, 0, 1, 24, len(TEST_ICON[1][2]), 2),
        (0, 0, 0, 1, 32, len(TEST_ICON[2][2]), 3)]
    assert [after[(ICON, "#%d" % i)] for i in range(1, 6)] == [
        TEST_ICON[0][2], TEST_ICON[1][2], TEST_ICON[2][2], None, None]
    assert "icon: 16x16, 32x32, 256x256 (png)" in show(host_tool, folder / "setup.exe")
    # The shell's view: the large and the small icon are the new images.
    assert iconread(wine_prefix, build_dir, folder, "setup.exe") == {
        "large": (32, 32, icon_pixels(32)), "small": (16, 16, icon_pixels(16))}
    assert iconread(wine_prefix, build_dir, folder, "in.exe")["large"][2] != icon_pixels(32)

    # The window: its big icon (Wine hands it to X) and the dialog's static icon on screen.
    running = setup_folder.start("progress_minpatch", copy=False, answers=["HOLD:OK"])
    box = running.wait_box()
    shot = running.screenshot(artifacts / "product_icon.png")
    icons = running.window_icons(box.owner_frame["rect"])
    running.release()
    result = running.finish()

    assert result.exit_code == 87
    assert [(w, h) for w, h, _ in icons] == [(32, 32)]
    assert icons[0][2] == icon_pixels(32), "the window's icon is not the new icon"
    width, _, rgb = screen_pixels(shot)
    drawn = icon_drawn_at(width, rgb, box.owner_frame["rect"], 32)
    assert len(drawn) == 1, "the new icon is drawn %d times in the window (%s)" % (len(drawn), shot)


@pytest.fixture(scope="session")
def artifacts(build_dir):
    path = build_dir / "e2e" / "artifacts"
    path.mkdir(parents=True, exist_ok=True)
    return path


# ---- the string tables -----------------------------------------------------------------------

FRENCH_CAPTION = "Assistant d'installation de Corvane"
FRENCH_CANCEL = "Annuler"
FRENCH_OPERATION = ("L'installation a \u00e9t\u00e9 cr\u00e9\u00e9e avec une op\u00e9ration "
                    "incorrecte \u00ab\u00a0%s\u00a0\u00bb et ne peut pas continuer.")
TRANSLATION = "\n".join([
    "# French: the caption, Cancel and message 34; the rest stays English",
    "language=0x040C",
    "IDS_CAPTION=" + FRENCH_CAPTION,
    "14=" + FRENCH_CANCEL,
    "IDS_INVALID_OPERATION=" + FRENCH_OPERATION,
    "",
])


@pytest.fixture(scope="session")
def french_locale(build_dir):
    """The environment of a French user: Wine takes its locale from the Unix one, which this
    machine may not have made; it is made once, from the locales package's sources, into a
    folder of the build's own (LOCPATH)."""
    folder = build_dir / "e2e" / "locales"
    if not (folder / "fr_FR.UTF-8" / "LC_MESSAGES").is_dir():
        folder.mkdir(parents=True, exist_ok=True)
        try:
            proc = subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8",
                                   str(folder / "fr_FR.UTF-8")], capture_output=True, timeout=120)
        except FileNotFoundError as e:
            raise HarnessError("localedef is not installed (package libc-bin)") from e
        if proc.returncode not in (0, 1) or not (folder / "fr_FR.UTF-8" / "LC_MESSAGES").is_dir():
            raise HarnessError("the French locale cannot be made (package locales): %s"
                               % proc.stderr.decode(errors="replace"))
    env = {"LOCPATH": str(folder), "LC_ALL": "fr_FR.UTF-8", "LANG": "fr_FR.UTF-8"}
    check = subprocess.run(["locale"], env=dict(os.environ, **env), capture_output=True, text=True)
    assert check.stderr == "", check.stderr
    return env


@pytest.mark.wine_only("the user's language is the Unix locale that Wine reads (LC_ALL, "
                        "LOCPATH; a French one made with localedef)")
@pytest.mark.parametrize("locale, caption, cancel, message", [
    pytest.param("french", FRENCH_CAPTION, FRENCH_CANCEL, FRENCH_OPERATION.replace("%s", "MINPATCH"),
                 id="french_user"),
    pytest.param("english", CAPTION, "Cancel", BAD_OPERATION, id="english_user"),
])
def test_translated_table_shown_in_the_users_language(setup_folder, build_dir, host_tool,
                                                      french_locale, locale, caption, cancel,
                                                      message):
    folder = setup_folder.path
    (folder / "fr.txt").write_text(TRANSLATION, encoding="utf-8")
    shutil.copyfile(setup_folder.variant_exe("progress_minpatch"), folder / "in.exe")

    setupcfg(host_tool, "set", "in.exe", "-o", "setup.exe", "--strings", "fr.txt", cwd=folder)
    env = french_locale if locale == "french" else {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
    result = setup_folder.run("progress_minpatch", copy=False, answers=["OK"], env=env)

    assert "strings: 0x0409, 0x040C" in show(host_tool, folder / "setup.exe")
    assert result.exit_code == 87
    assert [(b.caption, b.text) for b in result.boxes] == [(caption, message)]
    owner = result.boxes[0].owner
    # The title, Cancel, and string 16, which the translation left out: English, not blank.
    assert (owner["title"], owner["controls"]["102"], owner["controls"]["103"]) == (
        caption, cancel, PREPARING)


def test_string_set_on_the_command_line_is_the_title(setup_folder, build_dir, host_tool):
    folder = setup_folder.path
    shutil.copyfile(setup_folder.variant_exe("progress_minpatch"), folder / "in.exe")

    setupcfg(host_tool, "set", "in.exe", "-o", "setup.exe", "--string", "11=Corvane \u20ac Setup",
             "--string", "IDS_PREPARING_INSTALL=Getting '%s' ready\\n...", cwd=folder)
    result = setup_folder.run("progress_minpatch", copy=False, answers=["OK"])

    assert result.exit_code == 87
    assert [(b.caption, b.text) for b in result.boxes] == [("Corvane \u20ac Setup", BAD_OPERATION)]
    assert result.boxes[0].owner["title"] == "Corvane \u20ac Setup"
    # The escape \n is a line break.
    assert result.boxes[0].owner["controls"]["103"] == "Getting 'Corvane' ready\n..."


def test_new_setup_is_titled_after_its_product(setup_folder, build_dir, host_tool):
    """`new` gives the setup the title "<ProductName> Setup": the window's and every box's."""
    folder = setup_folder.path
    shutil.copyfile(setup_folder.variant_exe("progress_minpatch"), folder / "in.exe")

    setupcfg(host_tool, "new", "-o", "setup.exe", "--stub", "in.exe", "--package",
             build_dir / "sample" / "corvane-sample.msi", cwd=folder)
    result = setup_folder.run("progress_minpatch", copy=False, answers=["OK"])

    assert result.exit_code == 87
    assert [(b.caption, b.text) for b in result.boxes] == [(SAMPLE_NAME + " Setup", BAD_OPERATION)]
    assert result.boxes[0].owner["title"] == SAMPLE_NAME + " Setup"


def test_package_minimum_engine_reaches_minimum_msi(setup_folder, wine_prefix, build_dir, host_tool,
                                                    tmp_path):
    """wixl writes `InstallerVersion` as the summary's page count; both builds of setupcfg
    read it (the Windows one without libmsi) into MINIMUM_MSI, and check holds a lower
    MINIMUM_MSI against it."""
    tool = build_dir / "setupcfg.exe"
    if not tool.is_file():
        raise HarnessError("%s is not built (target setupcfg)" % tool)
    source = REPO / "res" / "sample"
    wxs = (source / "corvane-sample.wxs").read_text(encoding="utf-8")
    assert 'InstallerVersion="200"' in wxs
    (tmp_path / "five.wxs").write_text(wxs.replace('InstallerVersion="200"', 'InstallerVersion="500"'),
                                       encoding="utf-8")
    shutil.copyfile(source / "corvane-sample.txt", tmp_path / "corvane-sample.txt")
    subprocess.run(["wixl", "-o", "five.msi", "five.wxs"], cwd=tmp_path, check=True)
    folder = setup_folder.path
    shutil.copyfile(build_dir / SHIPPED, folder / "in.exe")
    shutil.copyfile(tmp_path / "five.msi", folder / "five.msi")

    windows = wine(wine_prefix, tool, "set", "in.exe", "-o", "win.exe", "--package", "five.msi",
                   cwd=folder)
    setupcfg(host_tool, "set", "in.exe", "-o", "host.exe", "--package", "five.msi", cwd=folder)
    setupcfg(host_tool, "set", "in.exe", "-o", "low.exe", "--package", "five.msi", "MINIMUM_MSI=200",
             cwd=folder)

    assert windows.returncode == 0, windows.stderr.decode(errors="replace")
    assert b"setupcfg: note: MINIMUM_MSI=500, the oldest engine the package accepts" in windows.stderr
    for made in ("win.exe", "host.exe"):
        assert "MINIMUM_MSI=500" in show(host_tool, folder / made)
    report = setupcfg(host_tool, "check", "low.exe", cwd=folder, check=False)
    assert report.returncode == 1
    assert ("MINIMUM_MSI 200 is below the embedded package's minimum engine 500"
            in report.stdout.decode())
