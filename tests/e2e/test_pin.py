"""Packages pinned by hash under Wine: PACKAGE_SHA256, written into a built setup by the host
setupcfg (set --pin for a package beside the setup or from a URL, set --package for the one it
embeds), is checked with the system's own SHA-256 (CryptoAPI's AES provider) on the package of
each source. The right pin installs (a downloaded package then needs no signature of its own);
another gives "not trusted" and 4 with nothing installed, the extracted package deleted and the
download refused before its signature is looked at. The
expected digests come from Python's hashlib, not from the tool that wrote the pins.
"""
import hashlib
import shutil

import pytest

from harness import SHIPPED
from signing import patch_baseurl
from test_install import (CORVANE, ENGINE_TRACE, LEVEL_FULL, SAMPLE_CODE, SAMPLE_TEXT,
                          assert_error_box_on_progress_window, assert_in_order, calling_install,
                          WINE_ENGINE_TRACE, engine_calls, exit_line, leftovers,
                          sample)  # noqa: F401 - fixtures
from test_setupcfg import host_tool, setupcfg  # noqa: F401 - fixture
from test_web import PATH, UNTRUSTED, cache_file, downloaded_file

MATCHES = "[Info] Package SHA-256 matches PACKAGE_SHA256\n"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def differs(actual, pinned):
    return "[Error] Package SHA-256 %s differs from PACKAGE_SHA256 %s\n" % (actual, pinned)


def assert_installed(result, sample, package):
    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    assert_in_order(result.trace_lines, [MATCHES, calling_install(package), exit_line(0)])
    assert engine_calls(result) == [("MsiSetInternalUI", LEVEL_FULL),
                                    ("MsiInstallProductA", package, "")]


def assert_refused(result, shown, trace_line):
    assert result.exit_code == 4
    assert_error_box_on_progress_window(result, UNTRUSTED % shown)
    assert result.products == {SAMPLE_CODE: -1}
    assert engine_calls(result) == []
    assert MATCHES not in result.trace_lines
    assert_in_order(result.trace_lines, [trace_line, exit_line(4)])


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("pin", ["right", "wrong", "malformed"])
def test_package_beside_the_setup(setup_folder, host_tool, sample, pin):
    package = setup_folder.path / "install-adjacent.msi"
    shutil.copyfile(sample["msi"], package)
    exe = setup_folder.path / "setup.exe"
    variant = setup_folder.variant_exe("install_adjacent")
    if pin == "malformed":
        setupcfg(host_tool, "set", variant, "-o", exe, "PACKAGE_SHA256=" + sha256(package)[1:])
    else:
        setupcfg(host_tool, "set", variant, "-o", exe,
                 "--pin", package if pin == "right" else SAMPLE_TEXT)

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    shown = setup_folder.win("install-adjacent.msi")
    if pin == "right":
        assert_installed(result, sample, shown)
    elif pin == "wrong":
        assert_refused(result, shown, differs(sha256(package), sha256(SAMPLE_TEXT)))
    else:
        assert_refused(result, shown,
                       "[Error] PACKAGE_SHA256 is malformed: not 64 hexadecimal digits\n")


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("pin", ["right", "wrong"])
def test_embedded_package(setup_folder, build_dir, host_tool, sample, pin):
    exe = setup_folder.path / "setup.exe"
    other = hashlib.sha256(b"another package").hexdigest()
    if pin == "right":
        setupcfg(host_tool, "set", build_dir / SHIPPED, "-o", exe, "--package", sample["msi"])
    else:
        setupcfg(host_tool, "set", build_dir / SHIPPED, "-o", exe, "PACKAGE_SHA256=" + other)

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    extracted = CORVANE + r"\corvane-sample.msi"
    if pin == "right":
        assert_installed(result, sample, extracted)
        assert sample["extracted"].read_bytes() == sample["msi"].read_bytes()
    else:
        assert_refused(result, extracted, differs(sha256(sample["msi"]), other))
        # Written, hashed, refused and deleted.
        assert "[Resource] szName = MSI_RESOURCE\n" in result.trace_lines
        assert not sample["extracted"].exists()


def place_pinned_web_setup(setup_folder, host_tool, signing, tmp_path, port, package):
    """web_install in the test's folder as setup.exe, with PACKAGE_SHA256 of `package` and the
    server's port, signed: run it with setup_folder.run(SHIPPED, copy=False)."""
    # Pinned, then given the server's port, then signed: the order the signature needs.
    pinned = tmp_path / "pinned.exe"
    setupcfg(host_tool, "set", setup_folder.variant_exe("web_install"), "-o", pinned,
             "--pin", package)
    unsigned = tmp_path / "setup.exe"
    unsigned.write_bytes(patch_baseurl(pinned.read_bytes(), port))
    signing.sign(unsigned, setup_folder.path / "setup.exe")


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("pin", [
    "right",
    # A package the pin vouches for needs no signature of its own.
    "right_unsigned",
    "wrong",
])
def test_downloaded_package(setup_folder, host_tool, signing, web_server, sample, tmp_path,
                            wine_prefix, pin):
    if pin == "right_unsigned":
        served = tmp_path / "corvane-sample.msi"
        shutil.copyfile(sample["msi"], served)
    else:
        served = signing.sign(sample["msi"], tmp_path / "corvane-sample.msi")
    web_server.set(PATH, served.read_bytes())
    url = web_server.url(PATH)
    place_pinned_web_setup(setup_folder, host_tool, signing, tmp_path, web_server.port,
                           sample["msi"] if pin == "wrong" else served)

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    if pin == "wrong":
        assert_refused(result, url, differs(sha256(served), sha256(sample["msi"])))
        # Refused before its signature was looked at.
        assert not any(line.startswith("[WVT]") for line in result.trace_lines)
    else:
        assert (result.exit_code, result.boxes) == (0, []), result.describe_boxes()
        # The engine got the file that was hashed, in the run's own folder.
        assert_installed(result, sample, downloaded_file(result))
        # A matching pin is the package's whole check: no signature is looked at, whether
        # the package has one or not.
        assert not any(line.startswith("[WVT]") for line in result.trace_lines)
    assert not cache_file(result, wine_prefix).parent.exists()
