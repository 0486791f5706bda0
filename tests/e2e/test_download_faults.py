"""A download that goes wrong on the wire: a server that stalls, redirects forever, answers
with an error page or cuts its body short; what each way out leaves in the Internet cache; and
the package over HTTPS, from a server the prefix trusts and from one it does not.

Wine's urlmon, measured with urlfetch.exe on Wine 8.0: a 404 or 500 page and a body shorter
than its Content-Length all "succeed" (S_OK, the partial page cached); a redirect to itself is
followed without end (61 296 requests in 250 s); a stall after 16 bytes waits without end. So
each verdict here is the setup's own, not urlmon's.
"""
import time

import pytest

from harness import scaled
from test_install import (CAPTION, NOT_FOUND, SAMPLE_CODE, SAMPLE_TEXT,  # noqa: F401
                          assert_error_box_on_progress_window, exit_line, leftovers,
                          sample)  # fixtures
from test_web import (PACKAGE, PATH, inet_cache, left_after_an_abort,  # noqa: F401 - fixture
                      serve_sample)
from tlscerts import TlsCerts, trusted_root
from webserver import WebServer, closed_port

CANCELLED = "Setup was cancelled"
# Each attempt gives up after this long without a byte; a transient failure is tried twice
# more.
STALL_LIMIT = 60
ATTEMPTS = 3
# How many requests one attempt may make when each answer redirects: the first and ten
# redirects.
REQUESTS_PER_ATTEMPT = 11
# Wine's wininet follows redirects on a thread of its own: more requests leave before the
# setup's refusal of the twelfth reaches it, the more the faster that thread runs (43 seen on
# the emulated machine, where it is slowest; 101 once in a pristine chroot on x86_64), against
# thousands before the setup counted them.
REDIRECT_LOOP_REQUESTS = 250


def no_trust_check(result):
    """No signature was looked at: the download itself failed."""
    return [line for line in result.trace_lines if line.startswith("[WVT]")] == []


def assert_not_found(result, url):
    assert result.exit_code == 2, result.describe_boxes()
    assert_error_box_on_progress_window(result, NOT_FOUND % url)
    assert no_trust_check(result), result.trace_lines
    assert result.trace_lines[-1] == exit_line(2)


def signed_package(signing, sample, tmp_path):
    """The sample package signed by the setup's own signer, as bytes."""
    package = tmp_path / PACKAGE
    if not package.exists():
        signing.sign(sample["msi"], package)
    return package.read_bytes()


def assert_installed(result, sample):
    assert (result.exit_code, result.boxes) == (0, []), result.describe_boxes()
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()


# ---- a stalled download ----------------------------------------------------------------------

def test_cancel_while_the_server_stalls_ends_at_once(setup_folder, web_server, signing, sample,
                                                    tmp_path, inet_cache):
    before = inet_cache()
    serve_sample(web_server, signing, sample, tmp_path, mode="stall")

    running = setup_folder.start("web_install", port=web_server.port, signer="main",
                                 cancel_when="Downloading", cancel_hold=True)
    request = web_server.wait_request(PATH, timeout=scaled(30))
    # The 16 bytes are out and nothing follows: the setup waits on a silent connection.
    deadline = time.monotonic() + scaled(10)
    while request.sent < 16 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert request.sent == 16
    time.sleep(scaled(1))
    clicked = time.monotonic()
    running.release()
    box = running.wait_box(timeout=3)
    seconds = time.monotonic() - clicked
    result = running.finish()

    assert seconds <= scaled(3), "the box came %.1f s after the click" % seconds
    assert result.exit_code == 1602
    assert (box.caption, box.text, box.icon, box.buttons) == (CAPTION, CANCELLED, "warning",
                                                              ["OK"])
    assert (box.owner["class"], box.owner["title"], box.owner["same_process"]) == (
        "#32770", CAPTION, True)
    # The driver asks the bar for its position every 20 ms (500 ms to answer): a window that
    # stopped pumping while the download stalled would have left a question unanswered.
    made = [p for p in result.progress if {"102", "103", "105"} <= set(p.controls)]
    assert made, "the progress window was never seen whole: %r" % result.progress
    assert [p for p in made if p.pos is None] == []
    assert result.trace_lines[-1] == exit_line(1602)
    assert left_after_an_abort(inet_cache() - before), sorted(inet_cache() - before)


def test_a_stall_on_the_first_attempt_is_retried(setup_folder, web_server, signing, sample,
                                                 tmp_path):
    data = signed_package(signing, sample, tmp_path)
    web_server.set(PATH, data)
    web_server.set(PATH, data, mode="stall", once=True)

    # One stalled attempt (60 s) and a second that succeeds.
    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE], timeout=STALL_LIMIT + 60)

    assert_installed(result, sample)
    first, second = web_server.requests_for(PATH)[:2]
    assert (first.mode, first.sent, first.error) == ("stall", 16,
                                                     "the client closed the connection")
    assert first.finished - first.time >= STALL_LIMIT - 5, "gave up after %.1f s" % (
        first.finished - first.time)
    assert (second.mode, second.sent, second.complete) == ("normal", len(data), True)


@pytest.mark.slow
@pytest.mark.timeout(ATTEMPTS * STALL_LIMIT + 200)
def test_a_server_that_always_stalls_fails_after_three_attempts(setup_folder, web_server,
                                                                signing, sample, tmp_path):
    url, _ = serve_sample(web_server, signing, sample, tmp_path, mode="stall")

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              timeout=ATTEMPTS * STALL_LIMIT + 60)

    assert_not_found(result, url)
    requests = web_server.requests_for(PATH)
    assert len(requests) == ATTEMPTS
    for request in requests:
        request.wait(scaled(10))
        assert request.error == "the client closed the connection"
        assert request.finished - request.time >= STALL_LIMIT - 5


# ---- redirects -------------------------------------------------------------------------------

def test_a_redirect_to_itself_ends_with_the_canonical_url(setup_folder, web_server, signing):
    web_server.set(PATH, b"", mode="redirect", location=PATH)
    url = web_server.url(PATH)

    started = time.monotonic()
    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              timeout=30)
    seconds = time.monotonic() - started

    assert_not_found(result, url)
    assert seconds <= scaled(30), "took %.1f s" % seconds
    # A loop is no failure that another attempt could mend: one attempt only.
    assert result.trace_lines.count("[Info] Trying the download again (2 of 3)\n") == 0
    count = len(web_server.requests_for(PATH))
    assert REQUESTS_PER_ATTEMPT <= count <= REDIRECT_LOOP_REQUESTS, "%d requests" % count


def test_a_chain_of_three_redirects_leads_to_the_package(setup_folder, web_server, signing,
                                                         sample, tmp_path):
    data = signed_package(signing, sample, tmp_path)
    # The engine, handed the URL, fetches it again: after the first request PATH is the
    # package itself.
    web_server.set(PATH, data)
    # A relative one, an absolute one, a relative one again.
    web_server.set(PATH, b"", mode="redirect", location="/hop2", once=True)
    web_server.set("/hop2", b"", mode="redirect", location=web_server.url("/hop3"))
    web_server.set("/hop3", b"", mode="redirect", location="/moved/" + PACKAGE)
    web_server.set("/moved/" + PACKAGE, data)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    assert_installed(result, sample)
    assert [r.path for r in web_server.requests][:4] == [PATH, "/hop2", "/hop3",
                                                         "/moved/" + PACKAGE]
    assert web_server.requests_for("/moved/" + PACKAGE)[0].complete


# ---- error pages and a short body -------------------------------------------------------------

@pytest.mark.parametrize("route", [
    pytest.param(None, id="404_page"),
    pytest.param(dict(body=b"<html>server error</html>\n", status=500), id="500_page"),
    # Half the signed package, then a clean close.
    pytest.param(dict(mode="short"), id="body_shorter_than_its_length"),
])
def test_a_failed_answer_is_not_taken_for_the_package(setup_folder, web_server, signing, sample,
                                                      tmp_path, route):
    url = web_server.url(PATH)
    if route is None:
        web_server.set("/packages/other.msi", b"only this one is here")
    elif "body" in route:
        web_server.set(PATH, route["body"], status=route["status"])
    else:
        web_server.set(PATH, signed_package(signing, sample, tmp_path), **route)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    assert_not_found(result, url)
    assert result.products == {SAMPLE_CODE: -1}
    assert web_server.requests_for(PATH), "the server was never asked"


# ---- what the cache keeps --------------------------------------------------------------------

@pytest.mark.parametrize("case, exit_code", [
    ("success", 0),
    ("cancel", 1602),
    ("closed_port", 2),
    ("redirect", 0),
    ("404", 2),
])
def test_no_file_of_the_run_stays_in_the_cache(setup_folder, web_server, signing, sample,
                                               tmp_path, inet_cache, case, exit_code):
    before = inet_cache()
    data = signed_package(signing, sample, tmp_path)
    port = closed_port() if case == "closed_port" else web_server.port
    if case in ("success", "404"):
        web_server.set(PATH if case == "success" else "/packages/other.msi", data)
    elif case == "cancel":
        web_server.set(PATH, data, mode="trickle", chunk=1024, interval=scaled(0.2))
    elif case == "redirect":
        web_server.set(PATH, b"", mode="redirect", location="/elsewhere/" + PACKAGE)
        web_server.set("/elsewhere/" + PACKAGE, data)

    if case == "cancel":
        # Clicked once part of the package is in.
        running = setup_folder.start("web_install", port=port, signer="main",
                                     cancel_when="Downloading", cancel_hold=True)
        running.wait_progress(lambda p: p.pos is not None and p.pos > 0)
        running.release()
        result = running.finish()
    else:
        result = setup_folder.run("web_install", port=port, signer="main")

    assert result.exit_code == exit_code, result.describe_boxes()
    if case in ("cancel", "404"):
        # A 404 is refused as soon as it is answered: the download is aborted like a Cancel.
        assert left_after_an_abort(inet_cache() - before), sorted(inet_cache() - before)
    else:
        assert sorted(inet_cache() - before) == []


# ---- HTTPS -----------------------------------------------------------------------------------

@pytest.fixture(scope="session")
def tls_certs(build_dir):
    return TlsCerts(build_dir / "e2e" / "tls")


@pytest.mark.parametrize("certificate, trusted", [
    pytest.param("trusted", True, id="chain_to_a_root_in_the_store"),
    pytest.param("selfsigned", False, id="self_signed_not_in_the_store"),
])
def test_package_over_https(setup_folder, wine_prefix, signing, sample, tmp_path, tls_certs,
                            certificate, trusted):
    with WebServer(tls=tls_certs.server(certificate)) as server, \
            trusted_root(wine_prefix, tls_certs):
        url, _ = serve_sample(server, signing, sample, tmp_path)
        assert url.startswith("https://localhost:")

        result = setup_folder.run("web_https", port=server.port, signer="main",
                                  query_products=[SAMPLE_CODE])

        if trusted:
            assert_installed(result, sample)
            assert server.requests_for(PATH)
        else:
            assert_not_found(result, url)
            assert result.products == {SAMPLE_CODE: -1}
            # Refused at the handshake: no request was ever read over it.
            assert server.requests == []
