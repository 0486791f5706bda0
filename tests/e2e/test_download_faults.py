"""A download that goes wrong on the wire: a server that stalls, redirects (forever, or from
https to http), answers with an error page or a portal's page, cuts its body short (with a
Content-Length or chunked) and is asked for the rest; what each way out leaves behind; the
package over HTTPS from a server the prefix trusts and from ones whose certificate is refused;
and a proxy that asks for credentials.

Wine's WinINet, measured with inetfetch.exe on Wine 8.0 (test_harness.py): a body shorter than
its Content-Length, and a chunked body cut short without its closing chunk, both read to a
clean end (no error, fewer bytes); a refused certificate fails the request after one
connection (12045 for an unknown root, 12037 for an expired certificate, 12038 for another
name); the proxy of the registry is used for 127.0.0.1 too. So each verdict here is the
setup's own, not WinINet's.
"""
import time

import pytest

from harness import scaled, system_proxy
from test_install import (CAPTION, NOT_FOUND, SAMPLE_CODE, SAMPLE_TEXT,  # noqa: F401
                          assert_error_box_on_progress_window, exit_line, leftovers,
                          sample)  # fixtures
from test_web import (PACKAGE, PATH, corvane, inet_cache,  # noqa: F401 - fixtures
                      serve_sample)
from tlscerts import TlsCerts, trusted_root
from webserver import WebServer, closed_port, proxy_asking_for_credentials

CANCELLED = "Setup was cancelled"
# Each attempt gives up after this long without a byte; a transient failure is tried twice
# more.
STALL_LIMIT = 60
ATTEMPTS = 3
# The setup follows redirects itself, ten at most: the first request and ten redirects.
MAX_REDIRECTS = 10
REQUESTS_PER_ATTEMPT = MAX_REDIRECTS + 1
RETRIED = "[Info] Trying the download again (2 of 3)\n"
CERTIFICATE_REFUSED = "Setup could not download '%s': the server's certificate was refused."
PROXY_CREDENTIALS = ("The proxy server '%s' asks for credentials. Setup cannot download "
                     "through it.")


def no_package_line(url):
    return "[Error] What came from %s is no Windows Installer package\n" % url


def no_trust_check(result):
    """No signature was looked at: the download itself failed."""
    return [line for line in result.trace_lines if line.startswith("[WVT]")] == []


def assert_failed_download(result, text):
    """Ended with 2 and the message `text`, nothing installed."""
    assert result.exit_code == 2, result.describe_boxes()
    assert_error_box_on_progress_window(result, text)
    assert not any(l.startswith("[Info] Calling Msi") for l in result.trace_lines)
    assert result.trace_lines[-1] == exit_line(2)


def assert_not_found(result, url):
    """A download that failed on the wire: ended before any signature was looked at."""
    assert_failed_download(result, NOT_FOUND % url)
    assert no_trust_check(result), result.trace_lines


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
                                                    tmp_path, inet_cache, corvane):
    before, corvane_before = inet_cache(), corvane()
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
    assert (inet_cache(), corvane()) == (before, corvane_before)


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

@pytest.mark.parametrize("hops", [
    # Ten redirects are followed: the eleventh request is answered with the package.
    pytest.param(MAX_REDIRECTS, id="ten_redirects_are_followed"),
    # The eleventh redirect is not: exactly eleven requests, one attempt.
    pytest.param(None, id="a_loop_stops_at_the_eleventh_redirect"),
])
def test_redirects_are_counted_exactly(setup_folder, web_server, signing, sample, tmp_path,
                                       hops):
    url = web_server.url(PATH)
    if hops is None:
        web_server.set(PATH, b"", mode="redirect", location=PATH)
    else:
        web_server.set(PATH, b"", mode="redirect", location="/hop1")
        for hop in range(1, hops):
            web_server.set("/hop%d" % hop, b"", mode="redirect", location="/hop%d" % (hop + 1))
        web_server.set("/hop%d" % hops, signed_package(signing, sample, tmp_path))

    started = time.monotonic()
    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE], timeout=30)
    seconds = time.monotonic() - started

    assert len(web_server.requests) == REQUESTS_PER_ATTEMPT, [r.path for r in
                                                              web_server.requests]
    if hops is None:
        assert_not_found(result, url)
        assert seconds <= scaled(30), "took %.1f s" % seconds
        assert ("[Error] %s was redirected more than %d times\n" % (url, MAX_REDIRECTS)
                in result.trace_lines)
        # A loop is no failure that another attempt could mend: one attempt only.
        assert RETRIED not in result.trace_lines
        assert result.products == {SAMPLE_CODE: -1}
    else:
        assert_installed(result, sample)
        assert web_server.requests[-1].complete


def test_a_chain_of_three_redirects_leads_to_the_package(setup_folder, web_server, signing,
                                                         sample, tmp_path):
    data = signed_package(signing, sample, tmp_path)
    # A relative one, an absolute one, a relative one again.
    web_server.set(PATH, b"", mode="redirect", location="/hop2")
    web_server.set("/hop2", b"", mode="redirect", location=web_server.url("/hop3"))
    web_server.set("/hop3", b"", mode="redirect", location="/moved/" + PACKAGE)
    web_server.set("/moved/" + PACKAGE, data)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    assert_installed(result, sample)
    # Each asked once: the package the setup checked is the one the engine got.
    assert [r.path for r in web_server.requests] == [PATH, "/hop2", "/hop3",
                                                     "/moved/" + PACKAGE]
    assert web_server.requests_for("/moved/" + PACKAGE)[0].complete


def test_a_redirect_from_https_to_http_is_refused(setup_folder, wine_prefix, web_server,
                                                 signing, sample, tmp_path, tls_certs):
    # The plain server has the package; the https one sends the setup there.
    web_server.set("/pkg.msi", signed_package(signing, sample, tmp_path))
    target = "http://127.0.0.1:%d/pkg.msi" % web_server.port
    with WebServer(tls=tls_certs.server("trusted")) as server, \
            trusted_root(wine_prefix, tls_certs):
        server.set(PATH, b"", mode="redirect", location=target)
        url = server.url(PATH)

        result = setup_folder.run("web_https", port=server.port, signer="main",
                                  query_products=[SAMPLE_CODE])

        assert_not_found(result, url)
        assert ("[Error] %s was redirected from https to http (%s)\n" % (url, target)
                in result.trace_lines)
        assert [r.path for r in server.requests] == [PATH]
    assert web_server.requests == []
    assert result.products == {SAMPLE_CODE: -1}


# ---- error pages, a portal, a short body ------------------------------------------------------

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


PORTAL = (b"<html><head><title>Sign in</title></head><body><form action=\"/login\">"
          b"Please sign in to use this network.</form></body></html>\n")


@pytest.mark.parametrize("route", [
    # A captive portal's page, 200 and text/html, where the package should be.
    pytest.param(dict(body=PORTAL, content_type="text/html"), id="portal_page"),
    # The package chunked, cut in its middle with a clean close: no closing chunk.
    pytest.param(dict(mode="chunked", chunk=1024, short_after="half"),
                 id="chunked_body_cut_short"),
])
def test_what_is_no_package_is_a_failed_download_not_an_untrusted_one(
        setup_folder, web_server, signing, sample, tmp_path, corvane, route):
    before = corvane()
    url = web_server.url(PATH)
    route = dict(route)
    body = route.pop("body", None) or signed_package(signing, sample, tmp_path)
    if route.get("short_after") == "half":
        route["short_after"] = len(body) // 2
    web_server.set(PATH, body, **route)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    # Never 4, "not trusted": what came is no package at all.
    assert_failed_download(result, NOT_FOUND % url)
    assert result.products == {SAMPLE_CODE: -1}
    if "mode" not in route:
        assert no_package_line(url) in result.trace_lines
    assert web_server.requests_for(PATH), "the server was never asked"
    assert corvane() == before


# ---- what a run leaves behind ----------------------------------------------------------------

@pytest.mark.parametrize("case, exit_code", [
    ("success", 0),
    ("cancel", 1602),
    ("closed_port", 2),
    ("redirect", 0),
    ("404", 2),
])
def test_no_file_of_the_run_stays_behind(setup_folder, web_server, signing, sample, tmp_path,
                                         inet_cache, corvane, case, exit_code):
    before, corvane_before = inet_cache(), corvane()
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
    # Nothing in the Internet cache, whatever the way out, and the run's folder is gone.
    assert sorted(inet_cache() - before) == []
    assert corvane() == corvane_before


# ---- HTTPS -----------------------------------------------------------------------------------

@pytest.fixture(scope="session")
def tls_certs(build_dir):
    return TlsCerts(build_dir / "e2e" / "tls")


def test_package_over_https_from_a_server_the_prefix_trusts(setup_folder, wine_prefix, signing,
                                                           sample, tmp_path, tls_certs):
    with WebServer(tls=tls_certs.server("trusted")) as server, \
            trusted_root(wine_prefix, tls_certs):
        url, _ = serve_sample(server, signing, sample, tmp_path)
        assert url.startswith("https://localhost:")

        result = setup_folder.run("web_https", port=server.port, signer="main",
                                  query_products=[SAMPLE_CODE])

        assert_installed(result, sample)
        assert [r.path for r in server.requests] == [PATH]


# WinINet's errors: ERROR_INTERNET_INVALID_CA, _SEC_CERT_DATE_INVALID, _SEC_CERT_CN_INVALID.
@pytest.mark.parametrize("certificate, error", [
    pytest.param("selfsigned", 12045, id="self_signed_not_in_the_store"),
    pytest.param("expired", 12037, id="expired"),
    pytest.param("wronghost", 12038, id="issued_for_another_name"),
])
def test_a_refused_certificate_is_told_and_not_tried_again(setup_folder, wine_prefix, signing,
                                                          sample, tmp_path, tls_certs,
                                                          certificate, error):
    # The root is trusted: only what is wrong with the certificate itself refuses it.
    with WebServer(tls=tls_certs.server(certificate)) as server, \
            trusted_root(wine_prefix, tls_certs):
        url, _ = serve_sample(server, signing, sample, tmp_path)

        result = setup_folder.run("web_https", port=server.port, signer="main",
                                  query_products=[SAMPLE_CODE])

        assert_failed_download(result, CERTIFICATE_REFUSED % url)
        assert no_trust_check(result), result.trace_lines
        assert ("[Error] The server's certificate was refused for %s (%d)\n" % (url, error)
                in result.trace_lines)
        # Refused at the handshake, once: no request was ever read, no attempt followed.
        assert RETRIED not in result.trace_lines
        assert (server.connections, server.requests) == (1, [])
        assert result.products == {SAMPLE_CODE: -1}


# ---- a proxy ---------------------------------------------------------------------------------

@pytest.fixture
def proxy(wine_prefix):
    """A proxy that asks every request for credentials (webserver.py), set as the prefix's
    proxy for the test; gives the server and the address as the registry names it."""
    with proxy_asking_for_credentials() as server:
        address = "127.0.0.1:%d" % server.port
        with system_proxy(wine_prefix, address):
            yield server, address


@pytest.mark.wine_only("Wine's WinINet sends 127.0.0.1 through the user's proxy; Windows' "
                        "bypasses loopback addresses unless ProxyOverride has <-loopback>")
def test_a_proxy_that_asks_for_credentials_is_named(setup_folder, web_server, signing, sample,
                                                   tmp_path, proxy):
    server, address = proxy
    url, _ = serve_sample(web_server, signing, sample, tmp_path)

    started = time.monotonic()
    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE], timeout=30)
    seconds = time.monotonic() - started

    assert_failed_download(result, PROXY_CREDENTIALS % address)
    assert no_trust_check(result), result.trace_lines
    assert ("[Error] The proxy %s asks for credentials for %s\n" % (address, url)
            in result.trace_lines)
    assert seconds <= scaled(10), "took %.1f s" % seconds
    # Every request went to the proxy, for the package's URL; none reached the server.
    assert server.requests and {r.target for r in server.requests} == {url}
    assert web_server.requests == []
    assert result.products == {SAMPLE_CODE: -1}


# ---- a broken connection, resumed ------------------------------------------------------------

@pytest.mark.parametrize("ranges", [
    # 206 with the rest: only the rest is sent, and appended.
    pytest.param("honour", id="rest_sent_and_appended"),
    # A server that ignores the Range sends the whole body again with 200: written from zero.
    pytest.param(None, id="range_ignored_whole_body_again"),
    # 206, but from byte 0: no answer to the Range asked, so not appended.
    pytest.param("from_zero", id="wrong_content_range_not_appended"),
])
def test_a_download_cut_at_60_percent_asks_for_the_rest(setup_folder, web_server, signing,
                                                       sample, tmp_path, corvane, ranges):
    before = corvane()
    data = signed_package(signing, sample, tmp_path)
    cut = len(data) * 6 // 10
    url = web_server.url(PATH)
    # The whole Content-Length, 60 % of the body, a clean close; then the route that answers
    # the retry.
    web_server.set(PATH, data, ranges=ranges)
    web_server.set(PATH, data, mode="short", short_after=cut, once=True)

    result = setup_folder.run("web_install", port=web_server.port, signer="main",
                              query_products=[SAMPLE_CODE])

    assert_installed(result, sample)
    first, second = web_server.requests_for(PATH)[:2]
    assert (first.mode, first.sent, "range" in first.headers) == ("short", cut, False)
    assert second.headers.get("range") == "bytes=%d-" % cut
    assert "[Info] Resuming the download of %s at byte %d\n" % (url, cut) in result.trace_lines
    second.wait(scaled(10))
    if ranges == "honour":
        assert (second.status, second.offset, second.sent, second.complete) == (
            206, cut, len(data) - cut, True)
        assert len(web_server.requests_for(PATH)) == 2
    elif ranges is None:
        assert (second.status, second.sent, second.complete) == (200, len(data), True)
    # How much of a wrong 206 the setup reads before it leaves it is its own affair; in each
    # case what reached the engine installed the sample's file intact (assert_installed).
    assert corvane() == before
