"""Packages from a URL under Wine: the setup downloads from a loopback server with WinINet into
a folder of the run's own, C:\\ProgramData\\Corvane\\~setup<pid in hex>.dl, checks the
package's Authenticode signature against its own signer, hands the engine that local file,
and deletes the folder on its way out, leaving nothing in the Internet cache; and the
verification mode ("/v").

Wine's WinVerifyTrust accepts any root and checks no digest of a signed .msi (shared notes):
"signed by a stranger" and "an .msi changed after signing" are covered by the host tests.
"""
import re
import shutil

import pytest

from harness import scaled
from test_install import (ENGINE_TRACE, LEVEL_FULL, NOT_FOUND, SAMPLE_CODE, SAMPLE_TEXT,
                          assert_error_box_on_progress_window, assert_in_order, calling_install,
                          WINE_ENGINE_TRACE, engine_calls, exit_line, leftovers, loaded, plant,
                          sample)  # noqa: F401 - fixtures
from test_progress import artifacts  # noqa: F401 - fixture
from webserver import closed_port

PACKAGE = "corvane-sample.msi"
PATH = "/packages/" + PACKAGE
UNTRUSTED = "Installation failed.  '%s' is not trusted."
INVALID_VERSION = ("'%s' is an invalid Msi version. Be sure that it is numeric and is at least "
                   "'150'.")
CACHED = re.compile(r"^\[Info\] Msi file was cached to (?P<path>.*)\n$")
# The run's own download folder and a file in it, as a trace line names them.
RUN_FOLDER = re.compile(r"^C:\\ProgramData\\Corvane\\~setup(?P<pid>[0-9A-Fa-f]+)\.dl"
                        r"\\(?P<name>[^\\]+)$")


def serve_sample(web_server, signing, sample, tmp_path, signer="main", mode="normal", **kw):
    """Puts the sample package on the server, signed by `signer` (None: unsigned); gives its
    URL and its size."""
    package = sample["msi"]
    if signer is not None:
        package = tmp_path / PACKAGE
        signing.sign(sample["msi"], package, signer=signer)
    data = package.read_bytes()
    web_server.set(PATH, data, mode=mode, **kw)
    return web_server.url(PATH), len(data)


# wininet's own index of the cache (Content.IE5\index.dat): it changes with every download and
# every deletion and names no package; the files beside it are what a run may leave behind.
CACHE_INDEXES = ("index.dat",)


@pytest.fixture
def inet_cache(wine_prefix):
    """cache_files(): the files in the prefix's Internet cache (Wine's wininet keeps them in
    C:\\users\\<user>\\AppData\\Local\\Microsoft\\Windows\\INetCache, in folders of eight
    random characters under Content.IE5), as paths relative to drive_c, index files left out.
    A profile without its INetCache folder yet has no cache files."""
    def cache_files():
        users = wine_prefix.drive_c / "users"
        profiles = list(users.glob("*/AppData/Local/Microsoft/Windows"))
        assert profiles, "no user profile under %s" % users
        roots = [profile / "INetCache" for profile in profiles]
        return {str(path.relative_to(wine_prefix.drive_c)) for root in roots
                for path in root.rglob("*")
                if path.is_file() and path.name.lower() not in CACHE_INDEXES}
    return cache_files


@pytest.fixture
def corvane(wine_prefix):
    """entries(): the names in C:\\ProgramData\\Corvane (none when it is missing), where each
    run makes its download folder."""
    folder = wine_prefix.drive_c / "ProgramData" / "Corvane"

    def entries():
        return {path.name for path in folder.iterdir()} if folder.is_dir() else set()
    return entries


def in_run_folder(result, win, name=PACKAGE):
    """Asserts that `win` is the file `name` in the run's own download folder."""
    m = RUN_FOLDER.match(win)
    assert m, "%s is not in a run's download folder" % win
    assert (int(m.group("pid"), 16), m.group("name")) == (result.pid, name), win
    return win


def downloaded_file(result):
    """The Windows path of the package the run reported as downloaded ("Msi file was cached
    to"), which must lie in the run's own folder."""
    paths = [m.group("path") for m in map(CACHED.match, result.trace_lines) if m]
    assert len(paths) == 1, result.trace_lines
    return in_run_folder(result, paths[0])


def unix_path(prefix, win):
    assert win.startswith("C:\\"), win
    return prefix.drive_c.joinpath(*win[3:].split("\\"))


def cache_file(result, prefix):
    """The Unix path of the package the run reported as downloaded."""
    return unix_path(prefix, downloaded_file(result))


@WINE_ENGINE_TRACE
def test_signed_package_is_installed_from_the_runs_folder_which_goes_with_the_run(
        setup_folder, web_server, signing, sample, tmp_path, wine_prefix, inet_cache, corvane):
    cache_before, corvane_before = inet_cache(), corvane()
    url, _ = serve_sample(web_server, signing, sample, tmp_path)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    # The engine got the file the setup checked, in the run's own folder, not the URL.
    local = downloaded_file(result)
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiInstallProductA", local, "")]
    assert_in_order(result.trace_lines, [
        "[Info] No upgrade is necessary.  System version meets minimum requirements\n",
        "[Info] Downloading msi file %s for WinVerifyTrust check\n" % url,
        "[Info] Msi file was cached to %s\n" % local,
        "[WVT] fSetupExeIsSigned = TRUE\n",
        "[WVT] fPackageIsSigned = TRUE\n",
        "[WVT] step3: last call to WinVerifyTrust showing UI only if something is wrong\n",
        "[WVT] WVT returned 0x0\n",
        calling_install(local),
        exit_line(0),
    ])
    assert [r.method for r in web_server.requests] == ["GET"]
    assert web_server.requests_for(PATH)[0].complete
    # The file, its folder, and nothing in the Internet cache.
    assert not unix_path(wine_prefix, local).parent.exists()
    assert corvane() == corvane_before
    assert inet_cache() == cache_before


@WINE_ENGINE_TRACE
def test_unsigned_package_is_refused_and_not_installed(setup_folder, web_server, signing, sample,
                                                       tmp_path, wine_prefix):
    url, _ = serve_sample(web_server, signing, sample, tmp_path, signer=None)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert result.exit_code == 4
    assert_error_box_on_progress_window(result, UNTRUSTED % url)
    assert result.products == {SAMPLE_CODE: -1}
    assert engine_calls(result) == []
    assert "[WVT] WVT returned 0x800B0100\n" in result.trace_lines
    assert "[WVT] step3: last call to WinVerifyTrust using full UI\n" in result.trace_lines
    assert not cache_file(result, wine_prefix).parent.exists()


def test_closed_port_shows_the_canonical_url_and_ends_with_2(setup_folder, signing):
    port = closed_port()
    url = "http://127.0.0.1:%d%s" % (port, PATH)

    result = setup_folder.run("web_install", port=port, signer="main")

    assert result.exit_code == 2
    assert_error_box_on_progress_window(result, NOT_FOUND % url)
    assert result.trace_lines[-1] == exit_line(2)


@pytest.mark.wine_only("screenshot(): ImageMagick's import of the X root window")
def test_cancel_during_a_trickled_download(setup_folder, web_server, signing, sample, tmp_path,
                                           artifacts, inet_cache, corvane):  # noqa: F811
    before, corvane_before = inet_cache(), corvane()
    # A chunk each 0.2 s here: the download lasts longer than the look and the click.
    _, size = serve_sample(web_server, signing, sample, tmp_path, mode="trickle", chunk=1024,
                           interval=scaled(0.2))

    running = setup_folder.start("web_install", port=web_server.port, signer="main",
                                 cancel_when="Downloading", cancel_hold=True)
    moving = running.wait_progress(lambda p: p.pos is not None and p.range is not None
                                   and p.range[1] > 0 and p.pos > 0)
    running.screenshot(artifacts / "web_downloading.png")
    running.release()
    result = running.finish()

    assert moving.controls["105"] == "Downloading package '%s'" % PACKAGE
    assert moving.range == [0, size]
    assert result.exit_code == 1602
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons) == (
        "Windows Installer Installation Wrapper", "Setup was cancelled", "warning", ["OK"])
    assert box.owner["controls"]["105"] == "Downloading package '%s'" % PACKAGE
    assert result.trace_lines[-1] == exit_line(1602)
    # Nothing was installed, and no file of the run is left, whole or in part, in its folder
    # or in the Internet cache.
    assert not any(l.startswith("[Info] Msi file was cached") for l in result.trace_lines)
    assert not any(l.startswith("[Info] Calling Msi") for l in result.trace_lines)
    assert (inet_cache(), corvane()) == (before, corvane_before)


def test_invalid_minimum_ends_before_any_download(setup_folder, web_server, signing):
    web_server.set(PATH, b"never asked for")

    result = setup_folder.run("web_minimum149", port=web_server.port, signer="main")

    assert result.exit_code == 87
    assert_error_box_on_progress_window(result, INVALID_VERSION % "149")
    assert web_server.requests == []


@pytest.mark.parametrize("what, exit_code", [
    pytest.param("signed", 0, id="signed_msi"),
    pytest.param("unsigned", 0x800B0004, id="unsigned_msi"),
    pytest.param("changed", 0x800B0004, id="exe_changed_after_signing"),
])
def test_verification_mode_answers_with_the_verdict(setup_folder, signing, sample, tmp_path,
                                                    build_dir, what, exit_code):
    if what == "changed":
        name = "changed.exe"
        signing.sign(build_dir / "e2e" / "boxdemo.exe", setup_folder.path / name)
        data = bytearray((setup_folder.path / name).read_bytes())
        data[0x200] ^= 0xFF  # inside the signed image
        (setup_folder.path / name).write_bytes(bytes(data))
    else:
        name = PACKAGE
        if what == "signed":
            signing.sign(sample["msi"], setup_folder.path / name)
        else:
            shutil.copyfile(sample["msi"], setup_folder.path / name)

    result = setup_folder.run("web_install", args='/v "%s"' % setup_folder.win(name),
                              port=10000, signer="main")

    assert (result.exit_code, result.boxes) == (exit_code, [])
    assert result.trace_lines[-1] == exit_line(exit_code - (1 << 32) if exit_code >= 1 << 31
                                               else exit_code)


def test_no_library_beside_the_setup_is_loaded_while_downloading(setup_folder, web_server, signing,
                                                                 sample, tmp_path):
    serve_sample(web_server, signing, sample, tmp_path)
    env = plant(setup_folder)
    env.update(ENGINE_TRACE)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE], env=env)

    assert (result.exit_code, result.boxes) == (0, [])
    assert "[WVT] WVT returned 0x0\n" in result.trace_lines
    # Wine's own user32 imports version.dll, so Wine resolves it beside the program before the
    # program's first instruction; Windows' user32 imports no such library.
    assert [name for name, _ in loaded(setup_folder) if name != "version.dll"] == []
