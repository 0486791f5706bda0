import shutil
from test_install import leftovers, sample  # noqa


def test_flood(setup_folder, sample):
    target = setup_folder.path / "Unicode" / "InstMsiW.exe"
    target.parent.mkdir()
    shutil.copyfile("/tmp/flood/flood.exe", target)
    r = setup_folder.run("upgrade_local", answers=["YES"])
    print("EXIT", r.exit_code, r.describe_boxes())
    print((setup_folder.prefix.drive_c / "t" / "flood.log").read_text())
