"""The packager's path without a build tree: the release folder (scripts/release.sh, in
<root>/dist beside the e2e build), the install of the release tree (cmake --install of
<root>/release) and the Debian package in the release folder (read with dpkg-deb, never
installed here) hold setupcfg, both stubs and the manual page, and `setupcfg new` makes from
them, moved anywhere, a setup that installs its package. The setup is made for the
architecture of the build under test (its stub from the release, not from that build)."""
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

from harness import SHIPPED, HarnessError, pe_machine
from test_install import (SAMPLE_CODE, SAMPLE_TEXT, CORVANE, leftovers, sample)  # noqa: F401

ARCHES = ("i686", "x86_64")
SOURCE = Path(__file__).resolve().parents[2]
MAN_PAGE = SOURCE / "docs" / "setupcfg.1"


def project_version():
    match = re.search(r"^project\([^)]*\bVERSION ([0-9.]+)", (SOURCE / "CMakeLists.txt").read_text(),
                      re.M)
    assert match, "CMakeLists.txt names no project version"
    return match.group(1)


@pytest.fixture(scope="module")
def dist(build_dir):
    path = build_dir.parent / "dist"
    if not (path / "SHA256SUMS").is_file():
        raise HarnessError("%s is not made: run scripts/release.sh %s" % (path, path))
    return path


def new_setup(tool, out, package, arch, *args):
    proc = subprocess.run([str(tool), "new", "-o", str(out), "--package", str(package),
                           "--arch", arch, *args], capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    assert (proc.returncode, proc.stderr) == (0, b""), proc.stderr.decode(errors="replace")
    return out


def installs(setup_folder, sample, leftovers, exe):
    """Runs the made setup quietly; it must install the sample from its embedded copy."""
    extracted = leftovers.path(CORVANE + r"\corvane-sample.msi")
    result = setup_folder.run(SHIPPED, "/q", copy=False, exe_name=exe.name,
                              query_products=[SAMPLE_CODE])
    assert (result.exit_code, result.boxes) == (0, [])
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    assert extracted.read_bytes() == sample["msi"].read_bytes()
    return result


def test_release_folder_lists_its_files_and_their_digests(dist):
    listed = {}
    for line in (dist / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split(None, 1)
        listed[name.lstrip("*")] = digest
    assert sorted(listed) == sorted(["setupcfg", "setupcfg-i686.exe", "setupcfg-x86_64.exe",
                                     "setup-i686.exe", "setup-x86_64.exe",
                                     "setupcfg_%s_amd64.deb" % project_version()])
    for name, digest in listed.items():
        assert hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest, name
    assert [pe_machine(dist / ("setup-%s.exe" % a)) for a in ARCHES] == list(ARCHES)


@pytest.mark.linux_host("runs the release folder's setupcfg, a Linux program")
def test_setup_made_from_a_moved_release_folder_installs(setup_folder, build_dir, dist,
                                                          sample, leftovers, tmp_path):
    arch = pe_machine(build_dir / SHIPPED)
    moved = tmp_path / "somewhere else"
    shutil.copytree(dist, moved)
    exe = new_setup(moved / "setupcfg", setup_folder.path / "product-setup.exe", sample["msi"],
                    arch)

    assert pe_machine(exe) == arch
    shown = subprocess.run([str(moved / "setupcfg"), "show", str(exe)], capture_output=True,
                           text=True, check=True).stdout.splitlines()
    assert {"BASEURL=local", "DATABASE=corvane-sample.msi",
            "PRODUCTNAME=Corvane Sample Tool"} <= set(shown)
    installs(setup_folder, sample, leftovers, exe)


@pytest.mark.linux_host("installs and runs the release tree's setupcfg, a Linux program")
@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake installs the release tree")
def test_cmake_install_gives_setupcfg_its_stubs(setup_folder, build_dir, dist, sample,
                                                leftovers, tmp_path):
    tree = build_dir.parent / "release"
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(tree), "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=120)
    assert sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()) == [
        "bin/setupcfg", "share/corvane-setup/setup-i686.exe",
        "share/corvane-setup/setup-x86_64.exe", "share/man/man1/setupcfg.1"]
    assert (prefix / "share/man/man1/setupcfg.1").read_bytes() == MAN_PAGE.read_bytes()
    # The prefix moved after the install: setupcfg finds its stubs from where it lies itself,
    # and needs nothing of the tree it was built in, which is out of the way meanwhile.
    moved = tmp_path / "opt"
    prefix.rename(moved)
    arch = pe_machine(build_dir / SHIPPED)
    hidden = tree.with_name(tree.name + ".out-of-the-way")
    tree.rename(hidden)
    try:
        exe = new_setup(moved / "bin" / "setupcfg", setup_folder.path / "installed-setup.exe",
                        sample["msi"], arch, "UI_LEVEL=Silent")
    finally:
        hidden.rename(tree)

    assert exe.read_bytes() != (moved / ("share/corvane-setup/setup-%s.exe" % arch)).read_bytes()
    installs(setup_folder, sample, leftovers, exe)


@pytest.mark.skipif(not (shutil.which("wixl") and shutil.which("msiinfo")),
                    reason="wixl builds the sample, msiinfo reads its summary")
def test_sample_package_is_the_same_bytes_from_any_checkout_and_a_new_code_for_new_sources(
        tmp_path):
    """The package wixl builds carries the given time and a code of its own bytes, whatever the
    sources' file times and the builder's time zone; other sources get another code."""
    epoch = 1767225600  # 2026-01-01 00:00:00 UTC

    def build(name, mtime, zone, text=None):
        sources = tmp_path / name
        shutil.copytree(SOURCE / "res/sample", sources)
        if text is not None:
            (sources / "corvane-sample.txt").write_text(text)
        for f in sources.iterdir():
            os.utime(f, (mtime, mtime))
        out = tmp_path / (name + ".msi")
        subprocess.run([sys.executable, str(SOURCE / "tools/msi_stamp.py"), "wixl", str(epoch),
                        str(out), str(sources / "corvane-sample.wxs")], check=True,
                       capture_output=True, timeout=60, env=dict(os.environ, TZ=zone))
        summary = subprocess.run(["msiinfo", "suminfo", str(out)], capture_output=True,
                                 text=True, check=True, timeout=60,
                                 env=dict(os.environ, TZ="UTC")).stdout
        return out.read_bytes(), dict(re.findall(r"^([^:]+): (.*)$", summary, re.M))

    one, summary = build("one", 1000000000, "UTC")
    two, _ = build("two", 1800000000, "Asia/Tokyo")
    assert one == two
    assert summary["Created"] == summary["Last saved"] == "Thu Jan  1 00:00:00 2026"
    code = summary["Revision number (UUID)"]
    assert re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", code), code
    _, other = build("other", 1000000000, "UTC", text="another text\n")
    assert other["Revision number (UUID)"] != code


def deb_fields(deb):
    info = subprocess.run(["dpkg-deb", "--field", str(deb)], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    return dict(re.findall(r"^([A-Za-z-]+): (.*)$", info, re.M))


def deb_files(deb):
    """The package's regular files as {path: (mode, owner, bytes)}."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True,
                         check=True, timeout=60).stdout
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        return {m.name.lstrip("."): (m.mode, (m.uname, m.gname), archive.extractfile(m).read())
                for m in archive.getmembers() if m.isfile()}


@pytest.mark.linux_host("reads the release's Debian package with dpkg-deb")
@pytest.mark.skipif(shutil.which("dpkg-deb") is None, reason="dpkg-deb reads the package")
def test_debian_package_holds_the_released_files_under_usr(build_dir, dist, tmp_path):
    version = project_version()
    deb = dist / ("setupcfg_%s_amd64.deb" % version)
    fields = deb_fields(deb)
    assert (fields["Package"], fields["Version"], fields["Architecture"]) == (
        "setupcfg", version, "amd64")
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    assert {"libmsi0", "libglib2.0-0", "libc6", "libstdc++6", "libgcc-s1"} <= depends

    files = deb_files(deb)
    assert sorted(files) == ["/usr/bin/setupcfg", "/usr/share/corvane-setup/setup-i686.exe",
                             "/usr/share/corvane-setup/setup-x86_64.exe",
                             "/usr/share/doc/setupcfg/copyright",
                             "/usr/share/man/man1/setupcfg.1.gz"]
    assert files["/usr/bin/setupcfg"][:2] == (0o755, ("root", "root"))
    assert files["/usr/bin/setupcfg"][2] == (dist / "setupcfg").read_bytes()
    for arch in ARCHES:
        stub = files["/usr/share/corvane-setup/setup-%s.exe" % arch]
        assert stub[:2] == (0o644, ("root", "root"))
        assert stub[2] == (dist / ("setup-%s.exe" % arch)).read_bytes()
    assert gzip.decompress(files["/usr/share/man/man1/setupcfg.1.gz"][2]) == MAN_PAGE.read_bytes()

    # Unpacked anywhere (not installed), the package's setupcfg finds its stubs in
    # ../share/corvane-setup.
    root = tmp_path / "unpacked"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True, timeout=60)
    for arch in ARCHES:
        exe = new_setup(root / "usr/bin/setupcfg", tmp_path / ("%s.exe" % arch),
                        build_dir / "sample/corvane-sample.msi", arch)
        assert pe_machine(exe) == arch
        assert exe.read_bytes() != (dist / ("setup-%s.exe" % arch)).read_bytes()


def usage_options():
    cli = (SOURCE / "tools/setupcfg/cli.cpp").read_text()
    # Every command's synopsis and details, as --help prints them.
    usage = re.search(r"const CommandHelp kCommands\[\] = \{(.*?)\n\};\n", cli, re.S)
    assert usage, "tools/setupcfg/cli.cpp has no kCommands"
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', usage.group(1)))
    commands = set(re.findall(r'\{"(\w+)",', usage.group(1)))
    options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z0-9-]*)", text))
    assert {"show", "set", "new", "check", "sign"} <= commands and "--package" in options
    return commands, options


@pytest.mark.skipif(shutil.which("groff") is None, reason="groff renders the manual page")
def test_manual_page_renders_cleanly_and_names_every_command_and_option_of_the_usage():
    proc = subprocess.run(["groff", "-man", "-Tutf8", "-ww", str(MAN_PAGE)], capture_output=True,
                          timeout=60)
    assert (proc.returncode, proc.stderr) == (0, b"")
    page = MAN_PAGE.read_text()
    # Bold and underlined as groff's terminal output marks them: by overstriking (groff 1.22,
    # Debian 12) or by SGR escapes (groff 1.23, Debian 13).
    rendered = re.sub(r".\x08|\x1b\[[0-9;]*m", "", proc.stdout.decode())
    commands, options = usage_options()
    sections = re.findall(r"^\.SH (.+)$", page, re.M)
    assert sections == ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                        "FILES", "EXAMPLES", "SEE ALSO"]
    synopsis = set(re.findall(r"^\.B setupcfg (\w+)$", page, re.M))
    assert commands | {"properties"} <= synopsis
    assert "setupcfg [help|--help|-h|--version]" in rendered
    missing = [o for o in sorted(options) if o not in rendered]
    assert missing == [], "options of the usage missing from the manual page"
