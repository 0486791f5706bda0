"""A signed setup checks its own Authenticode digest under Wine before it reads any property:
signed by osslsigncode with SHA-256 or SHA-1, it installs; changed after signing (a byte of a
property, or the embedded package swapped together with its PACKAGE_SHA256 pin for others of
the same size, so that the pin alone would pass it), it shows "'<its path>' is not trusted."
and ends with 4, quiet or not, with nothing extracted or installed. osslsigncode's own verdict
on each changed file confirms that the change broke the signature's digest.
"""
import hashlib

import pytest

from harness import SHIPPED
from test_install import (ENGINE_TRACE, SAMPLE_CODE, CAPTION, assert_in_order,
                          assert_sample_installed, engine_calls, exit_line, sample,  # noqa: F401
                          WINE_ENGINE_TRACE,
                          leftovers)  # noqa: F401 - fixtures
from test_setupcfg import host_tool, setupcfg  # noqa: F401 - fixture

UNTRUSTED = "Installation failed.  '%s' is not trusted."
MATCHES = "[Info] The setup's own signature matches its bytes\n"
MISMATCH = "[Error] The setup's own signature does not match its bytes\n"
# A property the run never uses on Wine (its engine needs no upgrade): a change to it alters
# nothing but the signed bytes.
INSTLOCATION = "https://downloads.example.com/corvane/msi/".encode("utf-16-le")


def pinned_and_signed(setup_folder, build_dir, host_tool, digest="sha256"):
    """The shipped setup with its sample package embedded and pinned (setupcfg set --package),
    then signed: setup.exe in the test's folder."""
    unsigned = setup_folder.path / "unsigned.exe"
    setupcfg(host_tool, "set", build_dir / SHIPPED, "-o", unsigned, "--package",
             build_dir / "sample" / "corvane-sample.msi")
    exe = setup_folder.path / "setup.exe"
    setup_folder.signing.sign(unsigned, exe, digest=digest)
    unsigned.unlink()
    assert setup_folder.signing.verify(exe).ok
    return exe


def replaced(data, old, new):
    """`data` with the one occurrence of `old` replaced by `new`, of the same size."""
    assert len(old) == len(new) and data.count(old) == 1
    return data.replace(old, new)


def assert_refused(setup_folder, result, signing, exe):
    shown = setup_folder.win("setup.exe")
    assert result.exit_code == 4
    box = result.box
    assert (box.caption, box.text, box.icon, box.buttons) == (CAPTION, UNTRUSTED % shown,
                                                              "error", ["OK"])
    assert box.owner is None  # before the progress window
    assert result.products == {SAMPLE_CODE: -1}
    assert engine_calls(result) == []
    # Refused before the first property was read, so before the package was extracted.
    assert not any(line.startswith("[Resource]") for line in result.trace_lines)
    assert_in_order(result.trace_lines, [MISMATCH, exit_line(4)])
    # osslsigncode agrees: the digest no longer matches.
    verdict = signing.verify(exe)
    assert not verdict.ok and "MISMATCH" in verdict.output, verdict.output


@pytest.mark.parametrize("digest", ["sha256", "sha1"])
def test_signed_setup_installs(setup_folder, build_dir, host_tool, sample, digest):
    pinned_and_signed(setup_folder, build_dir, host_tool, digest)

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert_sample_installed(result, sample)
    assert_in_order(result.trace_lines, [
        "[Info] we are running from --> %s\n" % setup_folder.win("setup.exe"), MATCHES,
        "[Info] Setting Internal UI level to FULL...\n", exit_line(0)])


@WINE_ENGINE_TRACE
@pytest.mark.parametrize("args", ["", "/q"], ids=["interactive", "quiet"])
def test_property_changed_after_signing_is_refused(setup_folder, build_dir, host_tool, sample,
                                                   args):
    exe = pinned_and_signed(setup_folder, build_dir, host_tool)
    changed = INSTLOCATION.replace("com".encode("utf-16-le"), "con".encode("utf-16-le"))
    exe.write_bytes(replaced(exe.read_bytes(), INSTLOCATION, changed))

    result = setup_folder.run(SHIPPED, args, copy=False, query_products=[SAMPLE_CODE],
                              env=ENGINE_TRACE)

    assert_refused(setup_folder, result, setup_folder.signing, exe)
    assert not sample["extracted"].exists()


@WINE_ENGINE_TRACE
def test_package_and_pin_swapped_after_signing_are_refused(setup_folder, build_dir, host_tool,
                                                            sample):
    exe = pinned_and_signed(setup_folder, build_dir, host_tool)
    package = sample["msi"].read_bytes()
    # Another package of the same size (a letter of its summary's comments changed), which
    # installs as well, and its own pin in place of the one signed.
    other = replaced(package, b"Sample package of the", b"Simple package of the")
    pins = [hashlib.sha256(p).hexdigest().encode("utf-16-le") for p in (package, other)]
    data = exe.read_bytes()
    if data.count(pins[0]) == 0:  # the pin in capitals
        pins = [pin.upper() for pin in pins]
    exe.write_bytes(replaced(replaced(data, package, other), pins[0], pins[1]))

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert_refused(setup_folder, result, setup_folder.signing, exe)
    assert not sample["extracted"].exists()
