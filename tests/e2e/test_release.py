"""The packager's path without a build tree: the release folder (scripts/release.sh, in
<root>/dist beside the e2e build) and the install of the release tree (cmake --install of
<root>/release) hold setupcfg and both stubs, and `setupcfg new` makes from them, moved
anywhere, a setup that installs its package. The setup is made for the architecture of the
build under test (its stub from the release, not from that build)."""
import hashlib
import shutil
import subprocess

import pytest

from harness import SHIPPED, HarnessError, pe_machine
from test_install import (SAMPLE_CODE, SAMPLE_TEXT, CORVANE, leftovers, sample)  # noqa: F401

ARCHES = ("i686", "x86_64")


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
                                     "setup-i686.exe", "setup-x86_64.exe"])
    for name, digest in listed.items():
        assert hashlib.sha256((dist / name).read_bytes()).hexdigest() == digest, name
    assert [pe_machine(dist / ("setup-%s.exe" % a)) for a in ARCHES] == list(ARCHES)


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


@pytest.mark.skipif(shutil.which("cmake") is None, reason="cmake installs the release tree")
def test_cmake_install_gives_setupcfg_its_stubs(setup_folder, build_dir, dist, sample,
                                                leftovers, tmp_path):
    tree = build_dir.parent / "release"
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(tree), "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=120)
    assert sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()) == [
        "bin/setupcfg", "share/corvane-setup/setup-i686.exe",
        "share/corvane-setup/setup-x86_64.exe"]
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
