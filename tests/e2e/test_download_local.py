"""The package the setup checked is the package the engine installs: a server that answers the
package's URL with something else the second time is never asked twice; the product's source
list names the URL's folder, so that a repair can fetch it there; and a disk too full for the
run's download folder fails the download and leaves nothing.
"""
import os
import re
import shutil

import pytest

from harness import SHIPPED
from test_extraction_target import ERROR_DISK_FULL, small_disk  # noqa: F401 - fixture
from test_install import (ENGINE_TRACE, NOT_FOUND, SAMPLE_CODE, SAMPLE_TEXT,  # noqa: F401
                          WINE_ENGINE_TRACE, assert_error_box_on_progress_window,
                          engine_calls, exit_line,
                          leftovers, sample)  # fixtures
from test_pin import MATCHES, place_pinned_web_setup
from test_setupcfg import host_tool  # noqa: F401 - fixture
from test_web import PACKAGE, PATH, downloaded_file, in_run_folder, serve_sample

# packages/other_product.wxs: another product, never signed.
OTHER_CODE = "{0C470D29-FE3E-4DF5-BEF5-CD2F5C247659}"
OTHER_INSTALLED = ("Corvane", "Other Tool", "corvane-other.txt")
# Where the first request for the package's URL is sent: the package the setup checks.
FIRST = "/first/" + PACKAGE
WRITE_FAILED = re.compile(r"^\[Error\] Writing the download to (?P<path>.+) failed "
                          r"\((?P<error>\d+)\)\n$")


@pytest.fixture
def other_product(leftovers, build_dir):
    """The other product, not installed before the test and uninstalled after it."""
    leftovers.product(OTHER_CODE)
    installed = leftovers.prefix.program_files_32.joinpath(*OTHER_INSTALLED)
    assert not installed.exists(), "the other product is still installed"
    return dict(msi=build_dir / "e2e" / "packages" / "other_product.msi", installed=installed)


@pytest.mark.parametrize("pinned", [False, True], ids=["signature", "pin_and_signature"])
def test_a_server_that_swaps_the_package_after_the_first_request(
        setup_folder, web_server, signing, sample, other_product, host_tool, tmp_path, pinned):
    checked = signing.sign(sample["msi"], tmp_path / PACKAGE)
    # The first request is sent to the signed sample; every later one gets the other product,
    # unsigned.
    web_server.set(PATH, other_product["msi"].read_bytes())
    web_server.set(PATH, b"", mode="redirect", location=FIRST, once=True)
    web_server.set(FIRST, checked.read_bytes())
    if pinned:
        place_pinned_web_setup(setup_folder, host_tool, signing, tmp_path, web_server.port,
                               checked)
        run = dict(variant=SHIPPED, copy=False)
    else:
        run = dict(variant="web_install", port=web_server.port, signer="main")

    result = setup_folder.run(query_products=[SAMPLE_CODE, OTHER_CODE], env=ENGINE_TRACE, **run)

    assert (result.exit_code, result.boxes) == (0, []), result.describe_boxes()
    assert result.products == {SAMPLE_CODE: 5, OTHER_CODE: -1}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    assert not other_product["installed"].exists()
    assert (len(web_server.requests_for(PATH)), len(web_server.requests_for(FIRST))) == (1, 1)
    # Taken on its pin, or else on its signature.
    assert (MATCHES in result.trace_lines, "[WVT] WVT returned 0x0\n" in result.trace_lines) == (
        pinned, not pinned)


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("source", ["url", "beside_exe"])
def test_the_products_sources_name_the_urls_folder(setup_folder, web_server, signing, sample,
                                                   tmp_path, source):
    if source == "url":
        serve_sample(web_server, signing, sample, tmp_path)
        result = setup_folder.run("web_install", port=web_server.port, signer="main",
                                  query_products=[SAMPLE_CODE], query_sources=[SAMPLE_CODE],
                                  env=ENGINE_TRACE)
        # The engine installed from the run's own file, which is gone now; the sources name
        # the folder of the URL the setup was given, where a repair finds the package again.
        installed_from = downloaded_file(result)
        expected = [web_server.url("/packages/")]
    else:
        # The control: installed from a local file, the product has no URL source, so the one
        # above is the setup's own doing, not the engine's.
        shutil.copyfile(sample["msi"], setup_folder.path / "install-adjacent.msi")
        result = setup_folder.run("install_adjacent", query_products=[SAMPLE_CODE],
                                  query_sources=[SAMPLE_CODE], env=ENGINE_TRACE)
        installed_from = setup_folder.win("install-adjacent.msi")
        expected = []

    assert (result.exit_code, result.boxes) == (0, []), result.describe_boxes()
    assert result.products == {SAMPLE_CODE: 5}
    assert [call[:2] for call in engine_calls(result)][1:] == [("MsiInstallProductA",
                                                                installed_from)]
    contexts = result.sources[SAMPLE_CODE]
    # Each context lists its sources or does not know the product (1605).
    assert all(isinstance(listed, list) or listed == 1605 for listed in contexts.values()), \
        contexts
    listed = [url for context in ("machine", "user") if isinstance(contexts[context], list)
              for url in contexts[context]]
    assert listed == expected, contexts


@pytest.mark.linux_host("small_disk: a tmpfs mounted over C:\\ProgramData, as root, "
                         "and os.statvfs")
def test_a_full_disk_under_the_download_folder_fails_the_download(
        setup_folder, web_server, signing, sample, tmp_path, small_disk):  # noqa: F811
    url, size = serve_sample(web_server, signing, sample, tmp_path)
    room = os.statvfs(small_disk)
    assert room.f_bavail * room.f_frsize < size

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    assert result.exit_code == 2, result.describe_boxes()
    assert_error_box_on_progress_window(result, NOT_FOUND % url)
    failures = [m for m in map(WRITE_FAILED.match, result.trace_lines) if m]
    assert failures, result.trace_lines
    for failure in failures:
        in_run_folder(result, failure.group("path"))
        assert int(failure.group("error")) == ERROR_DISK_FULL
    # The run's folder went with the part written into it.
    assert list(small_disk.iterdir()) == []
    assert result.products == {SAMPLE_CODE: -1}
    assert result.trace_lines[-1] == exit_line(2)
