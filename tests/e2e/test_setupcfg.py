"""setupcfg against Windows itself: what it writes is read back by Windows' own resource
functions (resread.exe, which loads a setup as a data file), a stamped setup installs, a signed
one loses its signature on `set` and `setupcfg sign` gives one that WinVerifyTrust accepts, a
package `setupcfg sign` signed is downloaded and installed by a web setup, and the Windows build
of the tool (setupcfg.exe) shows and writes what the host build does.

The host tool is <root>/host/setupcfg beside the e2e build <root>/x86_64 or <root>/i686 (a
build directory named helper-x86_64 pairs with helper-host), or the file SETUPCFG names; the
setup of the other architecture is <root>/i686/setup.exe or <root>/x86_64/setup.exe likewise,
or the file SETUPCFG_I686_SETUP or SETUPCFG_X86_64_SETUP names.
"""
import os
import random
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import ON_WINDOWS, SHIPPED, HarnessError, pe_machine
from test_install import (ENGINE_TRACE, LEVEL_NONE, SAMPLE_CODE, SAMPLE_TEXT, CORVANE,
                          WINE_ENGINE_TRACE, assert_in_order, calling_install, engine_calls,
                          exit_line, leftovers, sample)  # noqa: F401 - fixtures

REPO = Path(__file__).resolve().parents[2]
PROPERTY, RCDATA = "#40", "#10"
PACKAGE = "MSI_RESOURCE"
# Both characters lie outside ASCII, and the euro sign outside Latin-1 too.
PRODUCT_NAME = "Corvane Café € Edition"
NOTE = "the signature does not survive the change"
UNTRUSTED = 0x800B0004  # TRUST_E_SUBJECT_NOT_TRUSTED: the verdict on an unsigned file
# Resources of the shipped setup that no setupcfg command touches: (type, name).
UNTOUCHED = [("#14", "#99"), ("#24", "#1"), ("#5", "#1101"), ("#6", "#1"), ("#3", "#1"),
             (PROPERTY, "BASEURL")]


def sibling(build_dir, arch):
    """The build directory of `arch` beside the e2e build (<root>/i686 -> <root>/<arch>)."""
    own = pe_machine(build_dir / SHIPPED)
    return build_dir.parent / build_dir.name.replace(own, arch)


@pytest.fixture(scope="session")
def host_tool(build_dir):
    if ON_WINDOWS and not os.environ.get("SETUPCFG"):
        # The host build is a Linux program; the Windows console build has no package
        # inspection, which several scenarios need.
        pytest.skip("the host setupcfg runs on Linux: name a Windows build with package "
                    "inspection in SETUPCFG")
    path = Path(os.environ.get("SETUPCFG") or sibling(build_dir, "host") / "setupcfg")
    if not (path.is_file() and os.access(path, os.X_OK)):
        raise HarnessError("the host setupcfg %s is missing: build it (cmake --build <root>/host "
                           "--target setupcfg) or name it in SETUPCFG" % path)
    return path


def setupcfg(tool, *args, cwd=None, check=True):
    proc = subprocess.run([str(tool), *map(str, args)], capture_output=True, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=60)
    if check and proc.returncode != 0:
        raise AssertionError("setupcfg %s failed (%d): %s" % (
            " ".join(map(str, args)), proc.returncode, proc.stderr.decode(errors="replace")))
    return proc


def wine(prefix, exe, *args, cwd):
    """A Windows console program under Wine (on Windows, directly), in `cwd` (a folder on the
    prefix's C: drive, so that relative file names are Windows names); its full output."""
    # Files, not pipes: Wine services that the first program starts inherit its handles and
    # outlive it, so a pipe would not see its end.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(prefix.command(str(exe), *args), env=prefix.env, cwd=cwd, stdout=out,
                              stderr=err, stdin=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())


def resread(prefix, build_dir, folder, exe_name, pairs):
    """{(type, name): bytes or None (missing)} as FindResourceA/LoadResource/SizeofResource
    give them for `exe_name` in `folder`, loaded as a data file."""
    proc = wine(prefix, build_dir / "e2e" / "resread.exe", exe_name,
                *[part for pair in pairs for part in pair], cwd=folder)
    assert proc.returncode == 0, "resread refused %s (%d): %s" % (
        exe_name, proc.returncode, proc.stderr.decode(errors="replace"))
    found = {}
    for line in proc.stdout.decode().splitlines():
        fields = line.split()
        key = (fields[0], fields[1])
        if fields[2:] == ["missing"]:
            found[key] = None
        else:
            size, data = int(fields[2]), bytes.fromhex(fields[3] if len(fields) > 3 else "")
            assert len(data) == size, line[:200]
            found[key] = data
    assert sorted(found) == sorted(pairs), proc.stdout[:2000]
    return found


def utf16(text):
    """A property's resource bytes: UTF-16LE with its terminator."""
    return text.encode("utf-16-le") + b"\0\0"


def known_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def show(tool, path, cwd=None):
    return setupcfg(tool, "show", path, cwd=cwd).stdout.decode().splitlines()


# ---- Windows reads back what setupcfg set --------------------------------------------------

@pytest.mark.parametrize("arch", ["x86_64", "i686"])
def test_windows_reads_back_exactly_what_set_wrote(setup_folder, wine_prefix, build_dir,
                                                   host_tool, arch):
    if arch == pe_machine(build_dir / SHIPPED):
        setup = build_dir / SHIPPED
    else:
        variable = "SETUPCFG_%s_SETUP" % arch.upper()
        setup = Path(os.environ.get(variable) or sibling(build_dir, arch) / SHIPPED)
        if not setup.is_file():
            raise HarnessError("the %s setup %s is missing: build <root>/%s (target setup) "
                               "or name it in %s" % (arch, setup, arch, variable))
    folder = setup_folder.path
    shutil.copyfile(setup, folder / "in.exe")
    package = known_bytes(300 * 1024 + 7, seed=arch)  # odd size: no padding can hide
    (folder / "pkg.bin").write_bytes(package)
    values = {"PRODUCTNAME": PRODUCT_NAME, "UI_LEVEL": "Silent", "DATABASE": "stamped.msi"}

    setupcfg(host_tool, "set", "in.exe", "-o", "out.exe", "--package", "pkg.bin",
             "--unset", "INSTLOCATION", *["%s=%s" % kv for kv in values.items()], cwd=folder)

    stamped = [(PROPERTY, name) for name in values] + [(RCDATA, PACKAGE),
                                                       (PROPERTY, "INSTLOCATION")]
    before = resread(wine_prefix, build_dir, folder, "in.exe", stamped + UNTOUCHED)
    after = resread(wine_prefix, build_dir, folder, "out.exe", stamped + UNTOUCHED)
    expected = {(PROPERTY, name): utf16(value) for name, value in values.items()}
    expected[(RCDATA, PACKAGE)] = package
    expected[(PROPERTY, "INSTLOCATION")] = None
    assert {k: after[k] for k in stamped} == expected
    # The rest is carried over unchanged, and was there to carry.
    assert None not in [before[k] for k in UNTOUCHED]
    assert {k: after[k] for k in UNTOUCHED} == {k: before[k] for k in UNTOUCHED}
    # The input's own values, read the same way, differ: the reader saw the new file.
    assert before[(PROPERTY, "UI_LEVEL")] == utf16("interactive")
    # The host tool and a PE parser of its own read the image too.
    lines = show(host_tool, folder / "out.exe")
    assert "PRODUCTNAME=" + PRODUCT_NAME in lines and "INSTLOCATION" not in "".join(lines)
    objdump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(folder / "out.exe")],
                             capture_output=True, text=True, timeout=60)
    assert objdump.returncode == 0, objdump.stderr
    assert ("pei-i386" if arch == "i686" else "pei-x86-64") in objdump.stdout


# ---- a stamped setup installs -------------------------------------------------------------

@WINE_ENGINE_TRACE
def test_stamped_shipped_setup_installs_its_new_package_silently(setup_folder, build_dir,
                                                                 host_tool, signing, sample,
                                                                 leftovers):
    # A signed copy of the sample: other bytes than those embedded, so the extracted file
    # shows which package the setup carried.
    package = signing.sign(sample["msi"], setup_folder.path / "new.msi")
    assert package.read_bytes() != sample["msi"].read_bytes()
    extracted = leftovers.path(CORVANE + r"\stamped-sample.msi")
    setupcfg(host_tool, "set", build_dir / SHIPPED, "-o", setup_folder.path / "setup.exe",
             "--package", package, "UI_LEVEL=Silent", "DATABASE=stamped-sample.msi",
             "PRODUCTNAME=Corvane Stamped")

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    assert extracted.read_bytes() == package.read_bytes()
    assert not sample["extracted"].exists(), "the old package name was used"
    assert_in_order(result.trace_lines, [
        "[Resource] lpName = UI_LEVEL, lpBuf = Silent\n",
        "[Resource] lpName = PRODUCTNAME, lpBuf = Corvane Stamped\n",
        "[Resource] lpName = BASEURL, lpBuf = local\n",
        "[Resource] szName = MSI_RESOURCE\n",
        calling_install(CORVANE + r"\stamped-sample.msi"),
        exit_line(0),
    ])
    assert engine_calls(result)[0] == ("MsiSetInternalUI", LEVEL_NONE)


@pytest.mark.wine_only("how the setup opened its own file, from Wine's trace+file channel")
def test_package_of_several_megabytes_is_extracted_whole(setup_folder, build_dir, host_tool,
                                                         sample, leftovers, tmp_path):
    # The sample with a stream no install reads, so that the package spans several copy chunks
    # (1 MiB) and ends inside a page: set puts such resources on a page of their own, and the
    # setup copies them from its own file.
    source = REPO / "res" / "sample"
    wxs = (source / "corvane-sample.wxs").read_text(encoding="utf-8").replace(
        "<Media ", '<Binary Id="Pad" SourceFile="pad.bin" />\n    <Media ', 1)
    (tmp_path / "big.wxs").write_text(wxs, encoding="utf-8")
    shutil.copy(source / "corvane-sample.txt", tmp_path)
    (tmp_path / "pad.bin").write_bytes(known_bytes(3 * 1024 * 1024 + 4321, seed=12))
    package = tmp_path / "big.msi"
    subprocess.run(["wixl", "-o", str(package), "big.wxs"], cwd=tmp_path, check=True)
    extracted = leftovers.path(CORVANE + r"\big-sample.msi")
    setupcfg(host_tool, "set", build_dir / SHIPPED, "-o", setup_folder.path / "setup.exe",
             "--package", package, "UI_LEVEL=Silent", "DATABASE=big-sample.msi")
    objdump = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", str(setup_folder.path / "setup.exe")],
                             capture_output=True, text=True, check=True).stdout
    rsrc = [line.split() for line in objdump.splitlines() if " .rsrc " in line][0]
    assert int(rsrc[5], 16) % 4096 == 0, "the resources do not start on a page: %s" % rsrc

    result = setup_folder.run(SHIPPED, copy=False, query_products=[SAMPLE_CODE],
                              env={"WINEDEBUG": "-all,+debugstr,+pid,trace+file"})

    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert extracted.read_bytes() == package.read_bytes()
    # The bytes came from the setup's own file, opened to be read in sequence, not from its
    # mapped pages.
    assert re.search(r'trace:file:NtCreateFile .*access=80100080 name=L"[^"]*\\\\setup\.exe"'
                     r'.*sharing=00000005 disp=1 options=00000064', result.stderr), \
        "the setup did not read its own file"


# ---- signatures ---------------------------------------------------------------------------

def test_set_drops_a_signature_and_sign_makes_one_windows_trusts(setup_folder, build_dir,
                                                                 host_tool, signing):
    folder = setup_folder.path
    signing.sign(build_dir / SHIPPED, folder / "signed.exe")

    changed = setupcfg(host_tool, "set", "signed.exe", "-o", "changed.exe", "UI_LEVEL=Silent",
                       cwd=folder)
    resigned = setupcfg(host_tool, "sign", "changed.exe", "-o", "resigned.exe",
                        "--cert", signing.certificate("main"),
                        "--key", signing.directory / "main.key", "--ca", signing.ca_file,
                        cwd=folder)

    assert NOTE in changed.stderr.decode() and "signed.exe" in changed.stderr.decode()
    assert resigned.stderr == b""
    shown = {name: show(host_tool, name, cwd=folder)
             for name in ("signed.exe", "changed.exe", "resigned.exe")}
    assert shown["signed.exe"][-1] == "signature: digest matches"
    assert shown["changed.exe"][-1] == "signature: none"
    assert shown["resigned.exe"] == shown["changed.exe"][:-1] + ["signature: digest matches"]
    assert "UI_LEVEL=Silent" in shown["resigned.exe"]
    verdicts = {name: signing.verify(folder / name) for name in shown}
    assert {name: (v.ok, v.signer) for name, v in verdicts.items()} == {
        "signed.exe": (True, signing.subject("main")),
        "changed.exe": (False, None),
        "resigned.exe": (True, signing.subject("main")),
    }, {name: v.output for name, v in verdicts.items()}


@pytest.mark.parametrize("name, exit_code", [
    pytest.param("resigned.exe", 0, id="signed_by_setupcfg"),
    pytest.param("changed.exe", UNTRUSTED, id="signature_dropped_by_set"),
])
def test_winverifytrust_verdict_on_a_setup_changed_and_signed_by_setupcfg(
        setup_folder, build_dir, host_tool, signing, name, exit_code):
    folder = setup_folder.path
    signing.sign(build_dir / SHIPPED, folder / "signed.exe")
    setupcfg(host_tool, "set", "signed.exe", "-o", "changed.exe", "UI_LEVEL=Silent", cwd=folder)
    setupcfg(host_tool, "sign", "changed.exe", "-o", "resigned.exe",
             "--cert", signing.certificate("main"), "--key", signing.directory / "main.key",
             "--ca", signing.ca_file, cwd=folder)

    # The setup's verification mode judges the file it is itself.
    result = setup_folder.run(SHIPPED, args='/v "%s"' % setup_folder.win(name), copy=False,
                              exe_name=name)

    assert (result.exit_code, result.boxes) == (exit_code, [])
    signed_code = exit_code - (1 << 32) if exit_code >= 1 << 31 else exit_code
    assert result.trace_lines[-1] == exit_line(signed_code)


def test_package_signed_by_setupcfg_is_downloaded_and_installed_by_a_web_setup(
        setup_folder, web_server, host_tool, signing, sample, tmp_path):
    # A web setup without a pin takes a downloaded package only when it is signed. Wine's
    # WinVerifyTrust does not check the digest of a signed .msi: this shows that it accepts the
    # signature setupcfg wrote; the host tests show that the signature covers the package.
    package = tmp_path / "corvane-sample.msi"
    proc = setupcfg(host_tool, "sign", sample["msi"], "-o", package,
                    "--cert", signing.certificate("main"), "--key", signing.directory / "main.key",
                    "--ca", signing.ca_file)
    assert proc.stdout.decode().startswith('signed %s: subject "CN=%s"' % (package,
                                                                             signing.subject("main")))
    verdict = signing.verify(package)
    assert (verdict.ok, verdict.signer) == (True, signing.subject("main")), verdict.output
    web_server.set("/packages/corvane-sample.msi", package.read_bytes())

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    assert web_server.requests_for("/packages/corvane-sample.msi")


# ---- the Windows build of the tool ----------------------------------------------------------

@pytest.fixture
def windows_tool(build_dir):
    path = build_dir / "setupcfg.exe"
    if not path.is_file():
        raise HarnessError("%s is not built (target setupcfg)" % path)
    return path


def test_windows_tool_shows_the_shipped_setup(setup_folder, wine_prefix, build_dir, host_tool,
                                              windows_tool):
    shutil.copyfile(build_dir / SHIPPED, setup_folder.path / "in.exe")

    proc = wine(wine_prefix, windows_tool, "show", "in.exe", cwd=setup_folder.path)

    assert (proc.returncode, proc.stderr) == (0, b"")
    host = show(host_tool, setup_folder.path / "in.exe")
    properties = [line for line in host if "=" in line.split(":")[0]]
    version = [line for line in host if line.startswith("version: ")]
    size = resread(wine_prefix, build_dir, setup_folder.path, "in.exe", [(RCDATA, PACKAGE)])
    # The stubs' own version resource, which the shipped setup carries.
    assert "version: FileDescription=Corvane setup bootstrapper" in version
    assert proc.stdout.decode().splitlines() == properties + [
        "package: %d bytes, a Windows Installer package (package inspection is not part of "
        "this build)" % len(size[(RCDATA, PACKAGE)]),
        *version,
        "icon: 16x16, 32x32",
        "strings: 0x0409",
        "signature: none",
    ]
    assert len(properties) >= 5 and "BASEURL=local" in properties


@pytest.mark.parametrize("args", [
    pytest.param(["UI_LEVEL=Silent", "PRODUCTNAME=Corvane Stamped", "--unset", "INSTLOCATION",
                  "--package", "pkg.bin"], id="properties_and_package"),
    pytest.param(["--clear", "DATABASE=other.msi", "BASEURL=local", "--no-package"],
                 id="cleared_without_package"),
    pytest.param(["UI_LEVEL=Passive"], id="one_property"),
    pytest.param(["PRODUCTNAME=" + PRODUCT_NAME], id="non_ascii_value"),
    pytest.param(["--icon", "new.ico", "--strings", "fr.txt", "--string", "IDS_CAPTION=" + PRODUCT_NAME,
                  "--file-version", "1.2.3.4", "--version-string", "CompanyName=" + PRODUCT_NAME,
                  "--version-string", "OriginalFilename=setup.exe"], id="product_resources"),
])
def test_windows_tool_writes_what_the_host_tool_writes(setup_folder, wine_prefix, build_dir,
                                                       host_tool, windows_tool, args):
    folder = setup_folder.path
    shutil.copyfile(build_dir / SHIPPED, folder / "in.exe")
    (folder / "pkg.bin").write_bytes(known_bytes(50 * 1024 + 3, seed="windows tool"))
    shutil.copyfile(build_dir / "app.ico", folder / "new.ico")
    (folder / "fr.txt").write_text("language=0x040C\nIDS_CANCEL=Annuler\n11=Caf\u00e9\n",
                                   encoding="utf-8")

    # Outputs of one name, which the version resource's OriginalFilename follows.
    (folder / "win").mkdir()
    (folder / "host").mkdir()
    proc = wine(wine_prefix, windows_tool, "set", "in.exe", "-o", "win/out.exe", *args, cwd=folder)
    setupcfg(host_tool, "set", "in.exe", "-o", "host/out.exe", *args, cwd=folder)

    win, host = folder / "win" / "out.exe", folder / "host" / "out.exe"
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    assert show(host_tool, win, cwd=folder) == show(host_tool, host, cwd=folder)
    assert win.read_bytes() == host.read_bytes()
    assert win.read_bytes() != (folder / "in.exe").read_bytes()
