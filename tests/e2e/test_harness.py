"""The harness itself, on stand-in programs whose boxes, trace and progress dialog are known
(boxdemo.exe, progressdemo.exe), and its web server and signing helpers: if these fail, the
scenarios' findings about boxes, icons, owners, traces, progress, downloads and signatures mean
nothing."""
import contextlib
import dataclasses
import http.client
import re
import socket
import struct
import threading
import time
import types
import urllib.error
import urllib.request

import pytest

import webserver
from harness import INTERNET_SETTINGS, SetupFolder, WindowsMachine, scaled, system_proxy
from signing import Signing, patch_baseurl
from webserver import WebServer, closed_port

MB_OK, MB_YESNO = 0x0, 0x4
ICONS = {"error": 0x10, "question": 0x20, "warning": 0x30, "information": 0x40}
IDOK, IDYES, IDNO = 1, 6, 7


def packed(*answers):
    code = 0x80000000
    for i, answer in enumerate(answers):
        code |= answer << (4 * i)
    return code


def test_driver_reports_boxes_and_answers_them(run_setup):
    boxes = [  # flags, owned, answer given, expected result
        (ICONS["error"] | MB_OK, False, None, IDOK),
        (ICONS["warning"] | MB_OK, True, "OK", IDOK),
        (ICONS["information"] | MB_OK, False, "OK", IDOK),
        (ICONS["question"] | MB_YESNO, True, "YES", IDYES),
        (MB_YESNO, False, "NO", IDNO),
        (ICONS["question"] | MB_YESNO, False, None, IDNO),  # past the script: No
    ]
    args = " ".join(("o" if owned else "") + "%x" % flags for flags, owned, _, _ in boxes)
    answers = [a for _, _, a, _ in boxes[1:5]]
    result = run_setup("boxdemo.exe", args, answers=["OK"] + answers)

    # All 32 bits of the exit code arrive (Wine's own status keeps only 8).
    assert result.exit_code == packed(*[r for _, _, _, r in boxes])
    assert len(result.boxes) == len(boxes), result.describe_boxes()
    for (flags, owned, _, _), box in zip(boxes, result.boxes):
        icon = next((name for name, bits in ICONS.items() if flags & 0xF0 == bits), "none")
        assert (box.caption, box.text) == ("Demo caption", "Line one\n   line two")
        assert box.icon == icon, "box %d" % box.index
        assert box.buttons == (["YES", "NO"] if flags & MB_YESNO else ["OK"]), "box %d" % box.index
        if owned:
            assert box.owner == {"class": "Static", "title": "demo owner", "visible": True,
                                 "same_process": True, "controls": {"103": "demo status"}}
        else:
            assert box.owner is None, "box %d" % box.index


def test_trace_keeps_every_byte_and_call(run_setup):
    result = run_setup("boxdemo.exe", "")

    longer = "".join(chr(ord("a") + i % 26) for i in range(2000))
    assert result.exit_code == packed()
    assert result.trace_calls == ["[Info] quote \" backslash \\ tab \t bytes \x01\xe9\n",
                                  "[Info] first part", " and the rest\n",
                                  "[Info] no line break", longer]
    assert result.trace_lines == ["[Info] quote \" backslash \\ tab \t bytes \x01\xe9\n",
                                  "[Info] first part and the rest\n",
                                  "[Info] no line break" + longer]


@pytest.mark.wine_only("compares the driver's trace with Wine's +debugstr channel")
@pytest.mark.parametrize("variant, args", [("boxdemo.exe", ""), ("basic", "")])
def test_driver_reads_the_trace_wine_prints_and_whole(run_setup, variant, args):
    """The driver reads the debug strings as the program's debugger; Wine's +debugstr channel,
    which the suite read before, prints the same strings in the same order, but cuts the long
    ones (boxdemo's 2,000 characters) short."""
    result = run_setup(variant, args, wine_trace=True)

    assert len(result.trace_calls) >= 3 and {c.pid for c in result.trace_all} == {result.pid}
    wine = [c for c in result.wine_trace if c.pid == result.pid]
    assert len(wine) == len(result.trace_calls)
    for mine, theirs in zip(result.trace_calls, wine):
        if theirs.cut:
            assert mine.startswith(theirs.text) and len(mine) > len(theirs.text)
        else:
            assert mine == theirs.text
    assert any(c.cut for c in wine) == (variant == "boxdemo.exe")


def centre_pixel(path):
    """The pixel in the middle of a screenshot (8-bit PPM), where Wine centres a lone box."""
    fields = path.read_bytes().split(maxsplit=4)
    assert (fields[0], fields[3]) == (b"P6", b"255"), "not an 8-bit PPM"
    width, height = int(fields[1]), int(fields[2])
    pixels = fields[4][-width * height * 3:]
    at = (height // 2 * width + width // 2) * 3
    return pixels[at:at + 3]


@pytest.mark.wine_only("screenshot(): ImageMagick's import of the X root window")
def test_held_box_stays_up_until_released(setup_folder):
    running = setup_folder.start("boxdemo.exe", "40", answers=["HOLD:OK"])
    box = running.wait_box()
    assert (box.held, box.icon) == (True, "information")
    held = running.screenshot(setup_folder.path / "held.ppm")
    assert '"held":true' in (setup_folder.path / "run1.marker").read_text()
    assert running.proc.poll() is None

    running.release()
    result = running.finish()
    assert result.exit_code == packed(IDOK)
    # The box was on screen while held, and is gone with the program.
    gone = running.screenshot(setup_folder.path / "gone.ppm")
    assert centre_pixel(held) != centre_pixel(gone)


@pytest.mark.timeout(scaled(60))
def test_run_past_its_timeout_is_killed(setup_folder):
    # Long enough for the box to come up on a loaded machine, under the driver as debugger.
    running = setup_folder.start("boxdemo.exe", "40", answers=["HOLD:OK"], timeout=10)
    assert running.wait_box().held
    result = running.finish(allow_timeout=True)

    assert result.timed_out
    assert result.exit_code == 0xDEAD
    assert [b.held for b in result.boxes] == [True]


# ---- the progress window (progressdemo.exe) ---------------------------------------------------

DEMO_RANGE = [5, 45]
DEMO_TEXTS = ["Preparing...", "Downloading package 'demo.msi'"]
RAN_TO_END, CANCELLED, FROM_BUTTON = 0x10000000, 0x20000000, 0x01000000


def changes(values):
    """`values` with each run of equal neighbours kept once."""
    return [v for i, v in enumerate(values) if i == 0 or v != values[i - 1]]


@pytest.mark.parametrize("args, visible", [
    # A step each 50 ms here: slower than the driver's look, which must see each step or two.
    pytest.param("%d" % scaled(50), True, id="shown"),
    pytest.param("hidden %d" % scaled(50), False, id="hidden"),
])
def test_driver_reports_each_change_of_the_progress_window(setup_folder, args, visible):
    running = setup_folder.start("progressdemo.exe", args, progress_marker=True)
    result = running.finish()

    assert result.exit_code == RAN_TO_END | DEMO_RANGE[1]
    assert result.cancel is None
    # The window is found while its controls are being made: judge it once complete.
    states = [p for p in result.progress if p.text(103) == "Demo product" and p.text(105)]
    assert states, result.stdout
    assert {(p.title, p.text(102), tuple(p.range)) for p in states} == {
        ("Progress demo", "Cancel", tuple(DEMO_RANGE))}
    assert changes([p.text(105) for p in states]) == DEMO_TEXTS
    assert {p.visible for p in states if p.text(105) == DEMO_TEXTS[1]} == {visible}
    assert {p.pos for p in states if p.text(105) == DEMO_TEXTS[0]} == {DEMO_RANGE[0]}
    # A line per step (a step or two may fall between two looks), in order; none for a look
    # that saw nothing new.
    positions = [p.pos for p in states]
    assert positions == sorted(positions)
    assert len(set(positions)) >= 30 and positions[-1] >= DEMO_RANGE[1] - 2, positions
    seen = [dataclasses.replace(p, time_ms=0) for p in result.progress]
    assert changes(seen) == seen
    assert [p.time_ms for p in result.progress] == sorted(p.time_ms for p in result.progress)
    # The marker holds the last of them.
    assert running.progress() == result.progress[-1]


@pytest.mark.parametrize("args, cancel_when, clicked_at", [
    # Clicked at the first look that shows the text: the bar has not moved, or a step or two.
    pytest.param("100", "Downloading", (DEMO_RANGE[0], DEMO_RANGE[0] + 2), id="downloading"),
    pytest.param("100", "Preparing", (DEMO_RANGE[0], DEMO_RANGE[0]), id="preparing"),
    # The text must start with it: "package" inside the line is no match.
    pytest.param("30", "package", None, id="not_a_prefix"),
])
def test_driver_clicks_cancel_once_the_text_shows(run_setup, args, cancel_when, clicked_at):
    result = run_setup("progressdemo.exe", args, cancel_when=cancel_when)

    if clicked_at is None:
        assert result.exit_code == RAN_TO_END | DEMO_RANGE[1]
        assert result.cancel is None
        return
    click = result.cancel
    assert click is not None and click.held is False, result.stdout
    assert click.state.text(105).startswith(cancel_when)
    assert clicked_at[0] <= click.state.pos <= clicked_at[1]
    # The demo ended on that click, posted with the button as lParam, right after it.
    assert result.exit_code & ~0xFFFF == CANCELLED | FROM_BUTTON, hex(result.exit_code)
    assert click.state.pos <= result.exit_code & 0xFFFF <= click.state.pos + 2


@pytest.mark.wine_only("screenshot(): ImageMagick's import of the X root window")
def test_held_cancel_waits_for_release_while_the_bar_moves(setup_folder):
    running = setup_folder.start("progressdemo.exe", "100", cancel_when="Downloading",
                                 cancel_hold=True)
    moved = running.wait_progress(lambda p: p.pos is not None and p.pos >= DEMO_RANGE[0] + 10)
    shot = running.screenshot(setup_folder.path / "moving.ppm")
    assert moved.text(105) == DEMO_TEXTS[1]
    assert running.proc.poll() is None
    assert '"event":"cancel"' not in (setup_folder.path / "run1.out").read_text()
    assert centre_pixel(shot) is not None

    running.release()
    click = running.wait_cancel()
    result = running.finish()

    assert click.held is True and click.state.pos >= moved.pos
    assert result.cancel == click
    assert result.exit_code & ~0xFFFF == CANCELLED | FROM_BUTTON, hex(result.exit_code)
    assert click.state.pos <= result.exit_code & 0xFFFF <= click.state.pos + 2
    # The release file is used up, as for a held box.
    assert not (setup_folder.path / "run1.release").exists()


# ---- the loopback web server ------------------------------------------------------------------

# Not a multiple of a trickle's chunk, so that a lost or doubled last chunk shows.
BODY = bytes(range(256)) * 300 + b"tail"


def fetch(url, method="GET", headers=None):
    """(status, headers, body) of a request; an HTTP error status is an answer too."""
    request = urllib.request.Request(url, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as e:
        with e:
            return e.code, e.headers, e.read()


@pytest.mark.parametrize("method, target, status, body, length", [
    ("GET", "/pkg.msi", 200, BODY, len(BODY)),
    ("HEAD", "/pkg.msi", 200, b"", len(BODY)),
    ("GET", "/dir/with%20space.msi?v=1", 200, b"spaced", 6),  # found by its decoded path
    ("GET", "/empty.msi", 200, b"", 0),
    ("GET", "/error.msi", 500, b"broken", 6),
    ("GET", "/missing.msi", 404, b"not found\n", 10),
    ("HEAD", "/missing.msi", 404, b"", 10),
    ("GET", "/PKG.MSI", 404, b"not found\n", 10),
])
def test_web_server_answers(web_server, method, target, status, body, length):
    web_server.set("/pkg.msi", BODY)
    web_server.set("/dir/with space.msi", b"spaced")
    web_server.set("/empty.msi", b"")
    web_server.set("/error.msi", b"broken", status=500)

    got = fetch(web_server.url(target), method, headers={"X-Probe": "yes"})

    assert (got[0], got[2], got[1]["Content-Length"]) == (status, body, str(length))
    assert 10000 <= web_server.port <= 65535
    [request] = web_server.requests
    assert (request.method, request.target, request.version) == (method, target, "HTTP/1.1")
    assert request.headers["host"] == "127.0.0.1:%d" % web_server.port
    assert ("X-Probe", "yes") in request.raw_headers
    request.wait()
    assert (request.status, request.complete, request.error) == (status, True, None)
    assert request.sent == len(body)


INET_E_DOWNLOAD_FAILURE = 0x800C0008


@pytest.mark.wine_only("measures Wine 8.0's urlmon (a 404 page comes back as the file)")
@pytest.mark.parametrize("kind, exit_code, size", [
    ("normal", 0, len(BODY)),
    ("trickle", 0, len(BODY)),
    ("reset", INET_E_DOWNLOAD_FAILURE, None),
    ("closed", INET_E_DOWNLOAD_FAILURE, None),
    ("missing", 0, len(b"not found\n")),  # Wine's quirk: a 404 "succeeds", its page cached
])
def test_wine_urlmon_downloads_from_the_web_server(run_setup, web_server, kind, exit_code, size):
    chunk, interval = 16384, 0.1
    web_server.set("/normal.msi", BODY)
    web_server.set("/trickle.msi", BODY, mode="trickle", chunk=chunk, interval=interval)
    web_server.set("/reset.msi", BODY, mode="reset")
    url = ("http://127.0.0.1:%d/x.msi" % closed_port() if kind == "closed"
           else web_server.url("/%s.msi" % kind))

    result = run_setup("urlfetch.exe", url, trace=False)

    assert result.exit_code == exit_code, hex(result.exit_code)
    assert result.trace_calls == ["[Info] size %d" % size if size is not None else "[Info] no file"]
    requests = web_server.requests
    if kind == "closed":
        assert requests == []
        return
    assert [(r.method, r.target) for r in requests] == [("GET", "/%s.msi" % kind)]
    request = requests[0].wait()
    assert request.complete and request.sent == (size or 0)
    if kind == "trickle":
        took = request.finished - request.time
        expected = (-(-len(BODY) // chunk) - 1) * interval
        assert expected * 0.9 <= took <= expected + 2, "took %.2f s" % took


INETFETCH_LINE = re.compile(r"^\[Info\] inetfetch status (\d+) bytes (\d+) pieces (\d+) "
                            r"seconds (\d+\.\d+) error (\d+)$")
ERROR_INTERNET_CANNOT_CONNECT = 12029


@pytest.mark.parametrize("kind, out, exit_code, status, size", [
    ("normal", "body.bin", 0, 200, len(BODY)),
    ("normal", "-", 0, 200, len(BODY)),  # read and thrown away
    ("trickle", "body.bin", 0, 200, len(BODY)),
    ("missing", "body.bin", 404, 404, 0),  # the page of a status outside 2xx is not read
    ("redirect", "body.bin", 302, 302, 0),  # not followed: the setup follows redirects itself
    ("closed", "body.bin", ERROR_INTERNET_CANNOT_CONNECT, 0, 0),
])
def test_inetfetch_gets_from_the_web_server(run_setup, web_server, setup_folder, kind, out,
                                            exit_code, status, size):
    chunk, interval = 16384, 0.1
    web_server.set("/normal.msi", BODY)
    web_server.set("/trickle.msi", BODY, mode="trickle", chunk=chunk, interval=interval)
    web_server.set("/redirect.msi", BODY, mode="redirect", location="/normal.msi")
    url = ("http://127.0.0.1:%d/x.msi" % closed_port() if kind == "closed"
           else web_server.url("/%s.msi" % kind))
    written = setup_folder.path / out

    result = run_setup("inetfetch.exe", '%s "%s"' % (url, out if out == "-"
                                                     else setup_folder.win(out)), trace=False)

    assert result.exit_code == exit_code, hex(result.exit_code)
    [line] = result.trace_calls
    found = INETFETCH_LINE.match(line)
    assert found, line
    got_status, got_size, pieces, _, error = map(float, found.groups())
    assert (got_status, got_size, error) == (status, size, exit_code if kind == "closed" else 0)
    if out == "-":
        assert not written.exists()
    elif kind != "closed":
        assert written.read_bytes() == BODY[:size]
    if kind == "trickle":
        # Each piece is read as soon as it has come: at least one per chunk sent.
        assert pieces >= -(-len(BODY) // chunk)
    requests = web_server.requests
    if kind == "closed":
        assert requests == []
        return
    assert [(r.method, r.target) for r in requests] == [("GET", "/%s.msi" % kind)]


def test_inetfetch_asks_what_the_setup_asks(setup_folder, web_server, signing):
    """The bench's reference makes the setup's very request: the same request line and headers
    (a 404 ends the setup's download after one request)."""
    path = "/packages/corvane-sample.msi"
    url = web_server.url(path)

    setup = setup_folder.run("web_install", port=web_server.port, signer="main")
    inetfetch = setup_folder.run("inetfetch.exe", '%s "%s"' % (url, setup_folder.win("x.bin")),
                                 trace=False)

    assert (setup.exit_code, inetfetch.exit_code) == (2, 404)
    first, second = web_server.requests_for(path)
    assert (first.method, first.version) == (second.method, second.version) == ("GET", "HTTP/1.1")
    assert first.raw_headers == second.raw_headers
    assert ("User-Agent", "Corvane Setup") in first.raw_headers


def test_web_server_routes_change_while_it_runs(web_server):
    url = web_server.url("/pkg.msi")
    web_server["/pkg.msi"] = b"first"
    first = fetch(url)[2]
    web_server.set("/pkg.msi", b"second")
    second = fetch(url)[2]
    web_server.remove("/pkg.msi")
    third = fetch(url)[0]

    assert (first, second, third) == (b"first", b"second", 404)
    assert [r.path for r in web_server.requests_for("/pkg.msi")] == ["/pkg.msi"] * 3


def test_web_server_trickles_the_whole_body_at_its_pace(web_server):
    chunk, interval = 8192, 0.1
    chunks = -(-len(BODY) // chunk)  # 10
    web_server.set("/slow.msi", BODY, mode="trickle", chunk=chunk, interval=interval)
    web_server.set("/fast.msi", BODY)

    started = time.monotonic()
    with urllib.request.urlopen(web_server.url("/slow.msi"), timeout=30) as response:
        headers_after = time.monotonic() - started
        length = response.headers["Content-Length"]
        first = response.read(chunk)
        first_after = time.monotonic() - started
        data = first + response.read()
    took = time.monotonic() - started
    fast_started = time.monotonic()
    assert fetch(web_server.url("/fast.msi"))[2] == BODY
    fast_took = time.monotonic() - fast_started

    assert data == BODY and length == str(len(BODY))
    # The whole size up front and the first chunk at once; the rest one chunk per interval.
    assert headers_after < 0.5 and first_after < 0.5, (headers_after, first_after)
    expected = (chunks - 1) * interval
    assert expected * 0.9 <= took <= expected + 1.0, "took %.2f s, expected %.2f" % (took, expected)
    assert fast_took < expected / 2
    request = web_server.requests_for("/slow.msi")[0].wait()
    assert (request.mode, request.sent, request.complete) == ("trickle", len(BODY), True)


def test_web_server_reset_is_a_connection_error(web_server):
    web_server.set("/reset.msi", BODY, mode="reset", reset_after=0.3)

    with pytest.raises(ConnectionResetError):
        fetch(web_server.url("/reset.msi"))
    # An RST, not an orderly close: the socket's read fails rather than ending; and not before
    # the pause (urlmon under Wine needs it to see the reset).
    with socket.create_connection(("127.0.0.1", web_server.port), timeout=10) as sock:
        sock.sendall(b"GET /reset.msi HTTP/1.1\r\nHost: x\r\n\r\n")
        sent = time.monotonic()
        with pytest.raises(ConnectionResetError):
            while sock.recv(4096):
                pass
        took = time.monotonic() - sent

    assert 0.3 <= took < 2, "reset after %.2f s" % took
    requests = web_server.requests_for("/reset.msi")
    assert [(r.method, r.mode, r.status, r.sent) for r in requests] == [
        ("GET", "reset", None, 0)] * 2


def test_web_server_stops_at_once_during_a_trickle():
    server = WebServer().start()
    port = server.port
    server.set("/slow.msi", BODY, mode="trickle", chunk=1000, interval=1.0)
    outcome = {}

    def download():
        try:
            outcome["data"] = urllib.request.urlopen(server.url("/slow.msi"), timeout=30).read()
        except Exception as e:  # what the client sees is the finding
            outcome["error"] = e
    client = threading.Thread(target=download, daemon=True)
    client.start()
    request = server.wait_request("/slow.msi")
    _poll_until(lambda: request.sent > 0)

    started = time.monotonic()
    server.stop()
    client.join(5)
    request.wait(5)
    took = time.monotonic() - started

    # Neither the client nor the server's thread waits for the next chunk (a second away).
    assert took < 0.5, "stopping took %.2f s" % took
    assert not client.is_alive()
    assert isinstance(outcome.get("error"), http.client.IncompleteRead), outcome
    assert request.complete is False and 0 < request.sent < len(BODY)
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.1", port), timeout=10)


def _poll_until(predicate, timeout=10):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


def test_closed_port_refuses_and_stays_closed():
    ports = [closed_port() for _ in range(3)]

    assert len(set(ports)) == 3
    for port in ports:
        assert 10000 <= port <= 65535
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=10)
        # Nothing else can take it meanwhile, not even a server that reuses addresses.
        with socket.socket() as other, pytest.raises(OSError):
            other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            other.bind(("127.0.0.1", port))
            other.listen()


def test_web_server_port_has_five_digits_where_the_kernel_offers_fewer(monkeypatch):
    # A kernel whose ephemeral range starts below 10000: its choices are refused.
    real_socket = socket.socket

    class LowFirst(real_socket):
        def bind(self, address):
            host, port = address
            if port == 0:
                for low in range(5000, 10000):
                    try:
                        return super().bind((host, low))
                    except OSError:
                        continue
            return super().bind(address)

    with monkeypatch.context() as patched:
        patched.setattr(webserver.socket, "socket", LowFirst)
        server = WebServer({"/a": b"x"}).start()
        held = closed_port()
    try:
        port = server.port
        assert fetch(server.url("/a"))[2] == b"x"
    finally:
        server.stop()

    assert 10000 <= port <= 65535 and 10000 <= held <= 65535


# ---- signatures and the base URL's port -------------------------------------------------------

PLACEHOLDER = "http://127.0.0.1:00000/".encode("utf-16-le")


def built(build_dir, kind):
    """A file of the build to sign: a PE program, a PE library or a package."""
    e2e = build_dir / "e2e"
    if kind == "msi":
        packages = sorted((e2e / "packages").glob("*.msi"))
        assert packages, "no package in %s/packages" % e2e
        return packages[0]
    return e2e / {"exe": "testdrv.exe", "dll": "planted.dll"}[kind]


@pytest.mark.parametrize("signer", ["main", "stranger"])
@pytest.mark.parametrize("kind", ["exe", "dll", "msi"])
def test_signature_verifies_against_the_test_ca(signing, build_dir, tmp_path, kind, signer):
    src = built(build_dir, kind)
    dst = signing.sign(src, tmp_path / ("signed" + src.suffix), signer)

    unsigned, signed = signing.verify(src), signing.verify(dst)
    assert (unsigned.ok, unsigned.signer) == (False, None), unsigned.output
    assert (signed.ok, signed.signer) == (True, Signing.subject(signer)), signed.output


def test_signed_exe_changed_afterwards_fails(signing, build_dir, tmp_path):
    signed = signing.sign(built(build_dir, "exe"), tmp_path / "signed.exe")
    data = bytearray(signed.read_bytes())
    # A byte of the DOS stub's text: covered by the digest, outside the signature.
    data[data.index(b"This program cannot")] ^= 0x20
    changed = tmp_path / "changed.exe"
    changed.write_bytes(data)

    verdict = signing.verify(changed)
    assert verdict.ok is False
    assert "MISMATCH" in verdict.output, verdict.output  # the digest, not something else


def test_signing_in_place_replaces_the_signature(signing, build_dir, tmp_path):
    exe = signing.sign(built(build_dir, "exe"), tmp_path / "setup.exe")
    signing.sign(exe, exe, signer="stranger")

    verdict = signing.verify(exe)
    assert (verdict.ok, verdict.signer) == (True, "Stranger Test Signer"), verdict.output
    assert [p.name for p in tmp_path.iterdir()] == ["setup.exe"]  # no scratch file left


@pytest.fixture(scope="module")
def other_ca(tmp_path_factory):
    """A second set of certificates with the same names, made by another CA."""
    return tmp_path_factory.mktemp("other") / "certs"


def test_certificates_are_made_once_and_trusted_only_with_their_ca(signing, other_ca, build_dir,
                                                                   tmp_path):
    other = Signing(other_ca)
    ca = other.ca_file.read_bytes()
    again = Signing(other_ca)
    exe = other.sign(built(build_dir, "exe"), tmp_path / "other.exe")

    assert again.ca_file.read_bytes() == ca  # reused, not made anew
    assert ca != signing.ca_file.read_bytes()
    assert other.verify(exe).ok
    verdict = signing.verify(exe)
    assert (verdict.ok, verdict.signer) == (False, "Corvane Test Signer"), verdict.output
    # A set made by another version of signing.py is made anew.
    (other_ca / "certs-ready").write_text("0 older")
    assert Signing(other_ca).ca_file.read_bytes() != ca


def test_patch_baseurl_replaces_every_placeholder():
    utf16 = lambda text: text.encode("utf-16-le")  # noqa: E731
    data = (b"MZ" + PLACEHOLDER + b"\0\0" + utf16("127.0.0.1:00000") + b"127.0.0.1:00000"
            + utf16("127.0.0.1:00001") + PLACEHOLDER)

    patched = patch_baseurl(data, 54321)

    assert patched == (b"MZ" + utf16("http://127.0.0.1:54321/") + b"\0\0" + utf16("127.0.0.1:54321")
                       + b"127.0.0.1:00000" + utf16("127.0.0.1:00001")
                       + utf16("http://127.0.0.1:54321/"))


@pytest.mark.parametrize("what, port, error", [
    ("built", 54321, "no UTF-16LE"),  # the shipped setup has no placeholder
    ("ascii", 54321, "no UTF-16LE"),
    ("placeholder", 9999, "five digits"),
    ("placeholder", 65536, "five digits"),
])
def test_patch_baseurl_refuses(build_dir, what, port, error):
    data = {"built": lambda: (build_dir / "setup.exe").read_bytes(),
            "ascii": lambda: b"http://127.0.0.1:00000/",
            "placeholder": lambda: PLACEHOLDER}[what]()

    with pytest.raises(ValueError, match=error):
        patch_baseurl(data, port)


def test_place_patches_the_port_then_signs(signing, build_dir, tmp_path):
    # A real PE that carries the placeholder, in its DOS stub (never run, not checked).
    exe = bytearray(built(build_dir, "exe").read_bytes())
    stub = exe.index(b"This program cannot")
    assert stub + len(PLACEHOLDER) <= struct.unpack_from("<I", exe, 0x3C)[0]  # before the PE header
    exe[stub:stub + len(PLACEHOLDER)] = PLACEHOLDER
    fake_build = tmp_path / "build"
    (fake_build / "e2e").mkdir(parents=True)
    (fake_build / "e2e" / "web.exe").write_bytes(exe)
    (fake_build / "e2e" / "certs").symlink_to(signing.directory)
    (tmp_path / "t").mkdir()
    folder = SetupFolder(types.SimpleNamespace(drive_c=tmp_path), fake_build, tmp_path / "t", 60)

    placed = folder.place("web.exe", port=54321, signer="main")
    first = placed.stat().st_ino
    assert folder.place("web.exe", port=54321, signer="main").stat().st_ino == first
    data = placed.read_bytes()
    verdict = signing.verify(placed)
    assert "http://127.0.0.1:54321/".encode("utf-16-le") in data and PLACEHOLDER not in data
    assert (verdict.ok, verdict.signer) == (True, "Corvane Test Signer"), verdict.output

    # Another port or signer makes the file anew.
    placed = folder.place("web.exe", port=54322, signer="stranger")
    verdict = signing.verify(placed)
    assert "127.0.0.1:54322".encode("utf-16-le") in placed.read_bytes()
    assert (verdict.ok, verdict.signer) == (True, "Stranger Test Signer"), verdict.output
    assert sorted(p.name for p in folder.path.iterdir()) == ["setup.exe"]


def test_patch_baseurl_patches_the_https_placeholder_too():
    data = b"MZ" + "https://localhost:00000/packages".encode("utf-16-le")

    assert patch_baseurl(data, 54321) == b"MZ" + "https://localhost:54321/packages".encode(
        "utf-16-le")


# ---- the server's faults, seen by a plain client --------------------------------------------

def raw_get(server, path, quiet=0.5):
    """(head, body bytes, how it ended: "closed" or "silent") of one GET on its own
    connection; "silent" is `quiet` seconds without a byte while the connection stays open."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=quiet) as sock:
        sock.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode())
        data, end = b"", "closed"
        try:
            while True:
                piece = sock.recv(65536)
                if not piece:
                    break
                data += piece
        except socket.timeout:
            end = "silent"
    head, _, body = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body, end


@pytest.mark.parametrize("mode, kw, status, sent, end, extra", [
    ("stall", {}, 200, 16, "silent", None),
    ("stall", dict(stall_after=100), 200, 100, "silent", None),
    ("short", {}, 200, len(BODY) // 2, "closed", None),
    ("short", dict(short_after=10), 200, 10, "closed", None),
    ("redirect", dict(location="/again.msi"), 302, 0, "silent", "Location: /again.msi"),
    ("redirect", dict(location="/x", status=301), 301, 0, "silent", "Location: /x"),
])
def test_web_server_faults(web_server, mode, kw, status, sent, end, extra):
    web_server.set("/f.msi", BODY if mode != "redirect" else b"", mode=mode, **kw)

    head, body, ended = raw_get(web_server, "/f.msi")

    assert head.split("\r\n")[0].split(" ")[1] == str(status)
    # The length announced is the whole body's, whatever is sent of it.
    assert "Content-Length: %d" % (len(BODY) if mode != "redirect" else 0) in head
    if extra:
        assert extra in head.split("\r\n")
    assert (body, ended) == ((BODY if mode != "redirect" else b"")[:sent], end)
    request = web_server.wait_request("/f.msi")
    if mode == "stall":
        # Held until our client closed its end.
        request.wait(5)
        assert request.error == "the client closed the connection"
    else:
        request.wait(5)
    assert (request.mode, request.sent, request.complete) == (mode, sent, mode == "redirect")


def test_web_server_once_route_answers_one_request_then_gives_way(web_server):
    web_server.set("/pkg.msi", b"second")
    web_server.set("/pkg.msi", b"first", once=True)

    got = [fetch(web_server.url("/pkg.msi"))[2] for _ in range(3)]

    assert got == [b"first", b"second", b"second"]


@pytest.mark.parametrize("certificate, verified", [("trusted", True), ("selfsigned", False)])
def test_web_server_tls(build_dir, certificate, verified):
    import ssl
    from tlscerts import TlsCerts
    certs = TlsCerts(build_dir / "e2e" / "tls")
    context = ssl.create_default_context(cafile=str(certs.directory / "root.crt"))
    with WebServer({"/pkg.msi": BODY}, tls=certs.server(certificate)) as server:
        assert server.url("/pkg.msi") == "https://localhost:%d/pkg.msi" % server.port
        if verified:
            with urllib.request.urlopen(server.url("/pkg.msi"), context=context,
                                        timeout=30) as answer:
                assert answer.read() == BODY
            assert [r.path for r in server.requests] == ["/pkg.msi"]
        else:
            with pytest.raises(urllib.error.URLError, match="CERTIFICATE_VERIFY_FAILED"):
                urllib.request.urlopen(server.url("/pkg.msi"), context=context, timeout=30)
            assert server.requests == []


# ---- ranges, chunked bodies, a proxy that asks for credentials -------------------------------

@pytest.mark.parametrize("ranges, asked, status, start", [
    ("honour", "bytes=1000-", 206, 1000),
    ("honour", "bytes=0-", 206, 0),
    ("from_zero", "bytes=1000-", 206, 0),  # a 206 that is no answer to the Range asked
    (None, "bytes=1000-", 200, 0),  # a server that ignores Range
    ("honour", None, 200, 0),
    ("honour", "bytes=%d-" % len(BODY), 200, 0),  # past the end: the whole body
    ("honour", "bytes=10-20", 200, 0),  # not the form it answers
])
def test_web_server_answers_a_range_as_its_route_says(web_server, ranges, asked, status, start):
    web_server.set("/pkg.msi", BODY, ranges=ranges)

    got = fetch(web_server.url("/pkg.msi"), headers={"Range": asked} if asked else {})

    expected_range = ("bytes %d-%d/%d" % (start, len(BODY) - 1, len(BODY)) if status == 206
                      else None)
    assert (got[0], got[1]["Content-Range"], got[1]["Content-Length"]) == (
        status, expected_range, str(len(BODY) - start))
    assert got[2] == BODY[start:]
    request = web_server.wait_request("/pkg.msi").wait()
    assert (request.status, request.offset, request.sent, request.complete) == (
        status, start, len(BODY) - start, True)


def dechunk(body):
    """(data, closed): the data of a chunked body, the last chunk as far as it came, and
    whether the closing empty chunk came."""
    data = b""
    while body:
        size_line, _, body = body.partition(b"\r\n")
        size = int(size_line, 16)
        if size == 0:
            return data, body == b"\r\n"
        data += body[:size]
        body = body[size + 2:]
    return data, False


@pytest.mark.parametrize("short_after, ending", [(None, "silent"), (5000, "closed")])
def test_web_server_sends_a_chunked_body_whole_or_cut(web_server, short_after, ending):
    web_server.set("/c.msi", BODY, mode="chunked", chunk=4096, short_after=short_after)

    head, body, ended = raw_get(web_server, "/c.msi")

    lines = head.split("\r\n")
    assert "Transfer-Encoding: chunked" in lines
    assert not any(line.lower().startswith("content-length") for line in lines)
    # Whole: every chunk and the closing one, the connection kept open; cut: the first 5000
    # bytes (the second chunk in part), no closing chunk, and a close.
    assert dechunk(body) == ((BODY, True) if short_after is None else (BODY[:5000], False))
    assert ended == ending
    request = web_server.wait_request("/c.msi").wait()
    assert (request.mode, request.sent, request.complete) == (
        "chunked", short_after or len(BODY), short_after is None)


def test_proxy_asks_every_request_for_credentials():
    with webserver.proxy_asking_for_credentials() as proxy:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler(
            {"http": proxy.base_url}))
        with pytest.raises(urllib.error.HTTPError) as refused:
            opener.open("http://corvane.invalid:12345/pkg.msi", timeout=30)
        with socket.create_connection(("127.0.0.1", proxy.port), timeout=30) as sock:
            sock.sendall(b"CONNECT localhost:443 HTTP/1.1\r\nHost: localhost:443\r\n\r\n")
            tunnel = sock.recv(4096).decode("latin-1")

        assert refused.value.code == 407
        assert refused.value.headers["Proxy-Authenticate"] == 'Basic realm="corp"'
        refused.value.close()
        assert tunnel.startswith("HTTP/1.1 407 ")
        assert 'Proxy-Authenticate: Basic realm="corp"' in tunnel.split("\r\n")
        assert [(r.method, r.target) for r in proxy.requests] == [
            ("GET", "http://corvane.invalid:12345/pkg.msi"), ("CONNECT", "localhost:443")]
        assert proxy.connections == 2


# What the download scenarios take for granted about Wine's WinINet (inetprobe.exe fetches as a
# setup does: the registry's proxy, no cache write, no automatic redirect).
@pytest.mark.wine_only("measures Wine 8.0's WinINet (short bodies, the proxy for 127.0.0.1)")
@pytest.mark.parametrize("case, expected", [
    # A body shorter than its Content-Length, and a chunked body without its closing chunk,
    # read to a clean end: only the setup's own count can tell them.
    ("short", r"status 200, %d bytes, read error 0" % (len(BODY) // 2)),
    ("chunked_cut", r"status 200, 5000 bytes, read error 0"),
    # Not followed: the setup follows redirects itself.
    ("redirect", r"status 302, 0 bytes, read error 0"),
    # The registry's proxy serves 127.0.0.1 too, and its 407 comes back as an answer.
    ("proxy", r"status 407, \d+ bytes, read error 0"),
])
def test_wine_wininet_against_the_test_servers(setup_folder, web_server, wine_prefix, case,
                                                expected):
    web_server.set("/short.msi", BODY, mode="short")
    web_server.set("/chunked_cut.msi", BODY, mode="chunked", short_after=5000)
    web_server.set("/redirect.msi", b"", mode="redirect", location="/elsewhere.msi")
    web_server.set("/proxy.msi", BODY)
    url = web_server.url("/%s.msi" % case)
    names = ("ProxyEnable", "ProxyServer", "ProxyOverride")
    settings = {name: wine_prefix.query_value(INTERNET_SETTINGS, name) for name in names}

    with webserver.proxy_asking_for_credentials() as proxy:
        with (system_proxy(wine_prefix, "127.0.0.1:%d" % proxy.port) if case == "proxy"
              else contextlib.nullcontext()):
            result = setup_folder.run("inetprobe.exe", url, exe_name="inetprobe.exe",
                                      trace=False)

    assert result.exit_code == 0
    assert len(result.trace_calls) == 1 and re.fullmatch(r"\[Info\] " + expected,
                                                         result.trace_calls[0]), result.trace_calls
    if case == "proxy":
        assert ([r.target for r in proxy.requests], web_server.requests) == ([url], [])
        # And the prefix's settings are as they were.
        assert {name: wine_prefix.query_value(INTERNET_SETTINGS, name)
                for name in names} == settings
    else:
        assert [r.path for r in web_server.requests] == ["/%s.msi" % case]


@pytest.mark.wine_only("measures Wine 8.0's WinINet (its certificate errors)")
def test_wine_wininet_refuses_each_bad_certificate_after_one_connection(setup_folder,
                                                                       wine_prefix, build_dir):
    from tlscerts import TlsCerts, trusted_root
    certs = TlsCerts(build_dir / "e2e" / "tls")
    seen = {}
    with trusted_root(wine_prefix, certs):
        for name in ("trusted", "selfsigned", "expired", "wronghost"):
            with WebServer({"/pkg.msi": BODY}, tls=certs.server(name)) as server:
                result = setup_folder.run("inetprobe.exe", server.url("/pkg.msi"),
                                          exe_name="inetprobe.exe", trace=False)
                seen[name] = (result.exit_code, result.trace_calls, server.connections,
                              len(server.requests))

    assert seen == {
        "trusted": (0, ["[Info] status 200, %d bytes, read error 0" % len(BODY)], 1, 1),
        # ERROR_INTERNET_INVALID_CA, _SEC_CERT_DATE_INVALID, _SEC_CERT_CN_INVALID
        "selfsigned": (12045, ["[Info] open error 12045"], 1, 0),
        "expired": (12037, ["[Info] open error 12037"], 1, 0),
        "wronghost": (12038, ["[Info] open error 12038"], 1, 0),
    }


# ---- the Windows form of the machine ---------------------------------------------------------

REG_ANSWER = ("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
              "Internet Settings\r\n    ProxyEnable    REG_DWORD    0x1\r\n\r\n")


@pytest.mark.linux_host("reg.exe played by a shell script on PATH")
def test_windows_machine_runs_reg_itself_and_reads_its_answer(tmp_path, monkeypatch):
    """What of WindowsMachine can be tried here: it starts reg by its name, with no loader
    before it, reads a value from reg's answer as Windows prints it (CR LF), takes reg's failure
    for a missing value, and puts a DWORD back in decimal, as the prefix does."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    calls = tmp_path / "calls"
    reg = bin_dir / "reg"
    reg.write_bytes(b"#!/bin/sh\n"
                    b'printf "%%s\\n" "$*" >> "%s"\n'
                    b'[ "$1" = query ] || exit 0\n'
                    b'[ "$4" = ProxyEnable ] || exit 1\n'
                    b"printf '%s'\n" % (str(calls).encode(), REG_ANSWER.encode()))
    reg.chmod(0o755)
    monkeypatch.setenv("PATH", "%s:/usr/bin:/bin" % bin_dir)
    machine = WindowsMachine(tmp_path / "machine.log")

    assert machine.query_value(INTERNET_SETTINGS, "ProxyEnable") == ("REG_DWORD", "0x1")
    assert machine.query_value(INTERNET_SETTINGS, "ProxyServer") is None
    machine.set_value(INTERNET_SETTINGS, "ProxyEnable", ("REG_DWORD", "0x10"))
    machine.set_value(INTERNET_SETTINGS, "ProxyServer", None)

    assert calls.read_text().splitlines() == [
        "query %s /v ProxyEnable" % INTERNET_SETTINGS,
        "query %s /v ProxyServer" % INTERNET_SETTINGS,
        "add %s /v ProxyEnable /t REG_DWORD /d 16 /f" % INTERNET_SETTINGS,
        "delete %s /v ProxyServer /f" % INTERNET_SETTINGS,
    ]
