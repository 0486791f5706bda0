#!/usr/bin/env python3
"""Shows the shipped setup at work: runs <build>/setup.exe under Wine on a private display,
twice (a first install, then the reinstall of the installed product), and prints what the
user saw, what the setup narrated, its exit code and what got installed. Then a setup whose
package is on a web server: a loopback server trickles the signed sample package, the setup
downloads it with its progress bar moving (a screenshot is kept), checks its signature against
its own and installs the very file it downloaded.

    tools/demo.py <x86_64 build directory configured with -DSETUP_BUILD_E2E=ON>
"""
import shutil
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import SetupFolder, WinePrefix, Xvfb  # noqa: E402
from signing import Signing  # noqa: E402
from webserver import WebServer  # noqa: E402

PRODUCT_CODE = "{85F093CF-3563-447C-8AFB-7697E82565C8}"
INSTALLED_FILE = Path("Program Files (x86)") / "Corvane" / "Sample Tool" / "corvane-sample.txt"
STATES = {-1: "unknown", 1: "advertised", 2: "absent", 5: "installed"}


def show_run(title, result):
    print("\n=== %s" % title)
    for box in result.boxes:
        print("message box [%s]: %s" % (box.caption, box.text))
    print("trace:")
    for line in result.trace_lines:
        print("   " + line.rstrip("\n"))
    print("exit code: %d" % result.exit_code)
    for code, state in (result.products or {}).items():
        print("product %s: %s (%s)" % (code, state, STATES.get(state, "?")))


def show_web_run(build, folder):
    """The sample package, signed by the same test certificate as the setup, from a loopback
    server that sends it slowly enough for the bar to be seen moving."""
    signing = Signing(build / "e2e" / "certs")
    package = build / "demo" / "corvane-sample.msi"
    signing.sign(build / "sample" / "corvane-sample.msi", package)
    with WebServer() as server:
        url = server.url("/packages/corvane-sample.msi")
        server.set("/packages/corvane-sample.msi", package.read_bytes(), mode="trickle",
                   chunk=1024, interval=0.1)
        running = folder.start("web_install", port=server.port, signer="main",
                               progress_marker=True, query_products=[PRODUCT_CODE])
        state = running.wait_progress(lambda p: p.pos is not None and p.pos > 0)
        shot = running.screenshot(build / "demo" / "downloading.png")
        result = running.finish()
    show_run("third run: downloads the signed package from %s" % url, result)
    print("\nmid-download: %r, bar at %d of %d (screenshot %s)" % (
        state.controls.get("105"), state.pos, state.range[1], shot))


def main(build):
    build = Path(build).resolve()
    display = Xvfb().start()
    prefix = None
    try:
        prefix = WinePrefix(build / "demo" / "wineprefix", display.display).ensure()
        prefix.start_server()
        # Start from a machine without the product, so the first run is a first-time install.
        prefix.run("msiexec", "/x", PRODUCT_CODE, "/qn", check=False)
        shutil.rmtree(prefix.drive_c / "ProgramData" / "Corvane", ignore_errors=True)
        path = prefix.drive_c / "demo"
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(parents=True)
        folder = SetupFolder(prefix, build, path, 180)
        shipped = "../setup.exe"  # <build>/setup.exe, seen from <build>/e2e
        show_run("first run: installs the embedded sample package",
                 folder.run(shipped, query_products=[PRODUCT_CODE]))
        installed = prefix.drive_c / INSTALLED_FILE
        extracted = prefix.drive_c / "ProgramData" / "Corvane" / "corvane-sample.msi"
        print("\nextracted package: C:\\%s (%d bytes)" % (
            str(extracted.relative_to(prefix.drive_c)).replace("/", "\\"),
            extracted.stat().st_size if extracted.exists() else 0))
        print("installed file:    C:\\%s" % str(INSTALLED_FILE).replace("/", "\\"))
        print("   " + (installed.read_text().strip() if installed.exists() else "(missing)"))
        show_run("second run: the product is known, so it is reinstalled",
                 folder.run(shipped, query_products=[PRODUCT_CODE]))
        prefix.run("msiexec", "/x", PRODUCT_CODE, "/qn", check=False)
        show_web_run(build, folder)
    finally:
        if prefix is not None:
            prefix.stop_server()
        display.stop()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else REPO / "build" / "x86_64")
