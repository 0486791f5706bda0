"""What the shipped setup meets where it extracts its embedded package,
C:\\ProgramData\\Corvane\\corvane-sample.msi: a link planted there by someone else, and a disk
with too little room.
"""
import os
import subprocess

import pytest

from harness import SHIPPED
from test_install import (CORVANE, ENGINE_TRACE, NOT_EXTRACTED, SAMPLE_CODE,
                          assert_error_box_on_progress_window, assert_sample_installed,
                          exit_line, leftovers, sample)  # noqa: F401 - fixtures

PACKAGE = CORVANE + r"\corvane-sample.msi"
DECOY = b"a file of someone else's, which the setup must not write\n" * 64


@pytest.fixture
def decoy(setup_folder):
    """A file outside the extraction folder, on the prefix's own file system (a hard link
    needs that), which a link at the package's path points to."""
    path = setup_folder.path / "elsewhere" / "decoy.bin"
    path.parent.mkdir()
    path.write_bytes(DECOY)
    return path


@pytest.mark.parametrize("link", ["symlink", "hardlink"])
def test_a_link_at_the_package_path_is_replaced_not_written_through(run_setup, sample, decoy,
                                                                     link):
    extracted = sample["extracted"]
    extracted.parent.mkdir(parents=True, exist_ok=True)
    (os.symlink if link == "symlink" else os.link)(decoy, extracted)
    assert extracted.read_bytes() == DECOY

    try:
        result = run_setup(SHIPPED, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

        assert decoy.read_bytes() == DECOY, "the setup wrote through the %s" % link
        assert not extracted.is_symlink()
        assert os.stat(extracted).st_ino != os.stat(decoy).st_ino
        assert_sample_installed(result, sample)
    finally:
        # A link the setup left in place goes, never the file it points to.
        if extracted.is_symlink() or extracted.exists():
            extracted.unlink()


# ---- a full disk -----------------------------------------------------------------------------

# Two pages: less than the sample package (9.5 KB), so the package cannot be written whole.
SMALL_DISK = "8k"
ERROR_DISK_FULL = 112


@pytest.fixture
def small_disk(leftovers):
    """C:\\ProgramData\\Corvane as a plain folder on a tmpfs of SMALL_DISK, gives its Unix
    path. The tmpfs is mounted over C:\\ProgramData, not over Corvane itself: Wine reports a
    mount point as a reparse point, which the setup rightly refuses as its extraction folder.
    ProgramData's own few folders are hidden meanwhile; the mount goes after the test. Needs
    root."""
    leftovers.path(CORVANE)
    data = leftovers.local("C:\\ProgramData")
    if os.geteuid() != 0:
        pytest.skip("mounting a small disk needs root")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + SMALL_DISK, "tmpfs",
                              str(data)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: %s" % mounted.stderr.strip())
    try:
        folder = data / "Corvane"
        folder.mkdir()
        yield folder
    finally:
        subprocess.run(["umount", str(data)], check=True)


@pytest.mark.linux_host("small_disk: a tmpfs mounted over C:\\ProgramData, as root, "
                         "and os.statvfs")
def test_a_package_larger_than_the_free_space_leaves_nothing(run_setup, sample, small_disk):
    room = os.statvfs(small_disk)
    assert room.f_bavail * room.f_frsize < sample["msi"].stat().st_size

    result = run_setup(SHIPPED, query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert result.exit_code == 82
    assert_error_box_on_progress_window(result, NOT_EXTRACTED % PACKAGE)
    errors = [line for line in result.trace_lines if line.startswith("[Error] ")]
    assert [line for line in errors if "(%d)" % ERROR_DISK_FULL in line], result.trace_lines
    assert list(small_disk.iterdir()) == []
    assert result.products == {SAMPLE_CODE: -1}
    assert result.trace_lines[-1] == exit_line(82)
