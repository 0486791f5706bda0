"""A loopback HTTP/1.1 server for the download scenarios, run in a background thread.

    with WebServer({"/pkg.msi": data}) as server:
        server.set("/slow.msi", data, mode="trickle")      # takes seconds to arrive
        server.set("/broken.msi", b"", mode="reset")       # connection reset, no response
        url = server.url("/pkg.msi")                        # http://127.0.0.1:NNNNN/pkg.msi
        ...
        assert [r.path for r in server.requests] == ["/pkg.msi"]

The port is always five digits (10000..65535): a setup carries its base URL with a placeholder
port of that width, patched in place (signing.patch_baseurl). Paths are looked up as sent, then
with the query cut and %-escapes decoded; anything else is a 404. Modes:
  normal   status, Content-Length and the whole body.
  trickle  Content-Length of the whole body, then `chunk` bytes every `interval` seconds (the
           first at once), so a body of n bytes takes about (ceil(n / chunk) - 1) * interval.
  reset    the request is read and, `reset_after` seconds later (default 0.5), the connection
           is closed with SO_LINGER 0 (an RST), no response at all. The pause matters to
           Wine's urlmon: with the RST right after the request, it reported success with an
           empty file in 6 of 20 runs; with 0.1 s and 0.3 s it failed (0x800C0008) in all of
           100.
  stall    Content-Length of the whole body, the first `stall_after` bytes (default 16), then
           nothing: the connection stays open until the client closes it or the server stops
           (Request.error then says which).
  short    Content-Length of the whole body, the first `short_after` bytes (default half of
           it), then a clean close (FIN): a body cut short without any error on the wire.
  redirect `status` (default 302) with "Location: <location>" and an empty body; `location` is
           sent as given (a path such as "/loop.msi" makes a redirect to itself).
  chunked  "Transfer-Encoding: chunked", no Content-Length, the body in chunks of `chunk` bytes
           and the closing empty chunk; with `short_after`, only that many bytes of the body
           (the chunk they end in cut short) and then a clean close (FIN), no closing chunk.
`ranges` makes a normal or trickle route answer a request with "Range: bytes=N-" (N within
the body): "honour" sends 206 with "Content-Range: bytes N-<last>/<size>" and the body from
byte N; "from_zero" sends 206 with "Content-Range: bytes 0-<last>/<size>" and the whole body
(a server that got it wrong). Without it, or for any other Range, the whole body with its
status. `headers` are sent besides the route's own (e.g. Proxy-Authenticate).
A route set with `once=True` answers the next request for its path only; the route under it
(set earlier) answers the ones after, e.g. a stall on the first attempt and the body on the
second:
        server.set("/pkg.msi", data)
        server.set("/pkg.msi", data, mode="stall", once=True)
HEAD gets the same headers as GET and no body. Every request is logged (WebServer.requests);
`fallback()` answers the paths no route names (a 404 without it), whatever the method, CONNECT
too, which makes a proxy of the server that asks for credentials
(proxy_asking_for_credentials()). WebServer.connections counts the connections accepted.

TLS: WebServer(tls=TlsFiles(cert, key)) serves HTTPS instead (python's ssl), with base_url
"https://localhost:NNNNN/" (the name its certificate carries; tlscerts.py makes them). The
handshake is made in the request's own thread; one that fails is told in
WebServer.tls_failures, with no request logged. A client may also refuse the certificate after
a complete handshake and just close: Wine's wininet does, so then only the empty request log
tells.
"""
from __future__ import annotations

import dataclasses
import http.server
import random
import re
import select
import socket
import socketserver
import ssl
import struct
import threading
import time
import urllib.parse
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

MODES = ("normal", "trickle", "reset", "stall", "short", "redirect", "chunked")
RANGES = (None, "honour", "from_zero")
PORT_MIN, PORT_MAX = 10000, 65535

# Sockets of closed_port(): bound, never listening, held for the life of the process, so that
# connecting is refused and no other program can start listening there meanwhile.
_held_closed: List[socket.socket] = []


def _five_digit_socket(reuse_address: bool) -> socket.socket:
    """A TCP socket bound to 127.0.0.1 on a free port of five digits."""
    attempts = 200
    for attempt in range(attempts):
        # The kernel's own choice first (its ephemeral range is five digits on most systems),
        # then random picks, should its range reach below 10000.
        port = 0 if attempt < attempts // 2 else random.randint(PORT_MIN, PORT_MAX)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if reuse_address:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
            if PORT_MIN <= sock.getsockname()[1] <= PORT_MAX:
                return sock
        except OSError:
            pass
        sock.close()
    raise OSError("no free five-digit port on 127.0.0.1 after %d attempts" % attempts)


def closed_port() -> int:
    """A five-digit port on 127.0.0.1 where nothing listens: a connection there is refused."""
    # Without SO_REUSEADDR here, no other socket can bind the port while this one holds it.
    sock = _five_digit_socket(reuse_address=False)
    _held_closed.append(sock)
    return sock.getsockname()[1]


@dataclasses.dataclass
class Route:
    body: bytes
    mode: str = "normal"
    status: int = 200
    chunk: int = 4096
    interval: float = 0.2
    content_type: str = "application/octet-stream"
    reset_after: float = 0.5
    stall_after: int = 16
    short_after: Optional[int] = None  # None: half the body
    location: str = ""
    once: bool = False
    ranges: Optional[str] = None
    headers: Tuple[Tuple[str, str], ...] = ()


@dataclasses.dataclass(frozen=True)
class TlsFiles:
    """A server certificate (PEM, its chain after it) and its key, for WebServer(tls=...)."""
    cert: str
    key: str


@dataclasses.dataclass
class Request:
    """One request as the server saw it, and how its answer went."""
    method: str
    target: str  # as sent, e.g. "/pkg.msi?x=1"
    path: str  # the target without its query, %-escapes decoded
    version: str
    headers: Dict[str, str]  # names in lower case
    raw_headers: List[Tuple[str, str]]  # as sent, in order
    time: float  # time.monotonic() when it was read
    mode: Optional[str] = None  # the route's mode, None for a 404
    status: Optional[int] = None  # None when the connection was reset
    offset: int = 0  # where in the route's body the answer started (a 206 answer)
    sent: int = 0  # body bytes written to the socket
    complete: bool = False  # the whole answer was written
    error: Optional[str] = None  # why writing stopped (the client went away...)
    finished: Optional[float] = None  # time.monotonic() when the server was through with it
    done: threading.Event = dataclasses.field(default_factory=threading.Event, repr=False)

    def wait(self, timeout: float = 30) -> "Request":
        """Waits until the server is through with this request (answered, reset or failed)."""
        if not self.done.wait(timeout):
            raise TimeoutError("request %s %s still in progress after %.0f s"
                               % (self.method, self.target, timeout))
        return self


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "e2e-web/1"
    # An idle keep-alive connection is dropped after this long.
    timeout = 30

    def setup(self):
        owner: WebServer = self.server.owner
        if owner._tls is not None:
            # Here rather than at accept: a client that stalls its handshake holds up only its
            # own thread. A refused handshake ends the connection without a request.
            self.request.settimeout(self.timeout)
            try:
                self.request.do_handshake()
            except (OSError, ssl.SSLError) as e:
                owner._tls_failed("%s: %s" % (type(e).__name__, e))
                raise
        super().setup()
        owner._track(self.connection, True)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.owner._track(self.connection, False)

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # the tests read WebServer.requests instead of stderr

    def do_GET(self):
        self._answer(body=True)

    def do_HEAD(self):
        self._answer(body=False)

    # Only a fallback answers these (a proxy's CONNECT); a route answers them as it would GET.
    def do_CONNECT(self):
        self._answer(body=True)

    do_POST = do_PUT = do_CONNECT

    def _answer(self, body: bool):
        owner: WebServer = self.server.owner
        target = self.path
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        request = Request(method=self.command, target=target, path=path,
                          version=self.request_version,
                          headers={k.lower(): v for k, v in self.headers.items()},
                          raw_headers=list(self.headers.items()), time=time.monotonic())
        route = owner._lookup(target, path)
        owner._log(request)
        try:
            if route is None:
                self._send(request, 404, b"not found\n", "text/plain", body, 0, 0.0)
            elif route.mode == "reset":
                request.mode = "reset"
                owner._stopping.wait(route.reset_after)
                self._reset()
                request.complete = True
            elif route.mode == "redirect":
                request.mode = "redirect"
                self._send(request, route.status if route.status != 200 else 302, b"",
                           route.content_type, body, 0, 0.0, location=route.location)
            elif route.mode == "chunked":
                request.mode = "chunked"
                self._send_chunked(request, route, body)
            elif route.mode in ("stall", "short"):
                request.mode = route.mode
                cut = (route.stall_after if route.mode == "stall"
                       else len(route.body) // 2 if route.short_after is None else route.short_after)
                self._send(request, route.status, route.body, route.content_type, body, 0, 0.0,
                           cut=cut)
                if body and route.mode == "stall":
                    self._stall(request)
                else:
                    # The body ends early, and the connection with it: a FIN, no RST.
                    self.close_connection = True
            else:
                request.mode = route.mode
                chunk = route.chunk if route.mode == "trickle" else 0
                start = self._range_start(route)
                if start is None:
                    self._send(request, route.status, route.body, route.content_type, body,
                               chunk, route.interval, headers=route.headers)
                else:
                    request.offset = start if route.ranges == "honour" else 0
                    part = route.body[request.offset:]
                    content_range = "bytes %d-%d/%d" % (request.offset, len(route.body) - 1,
                                                        len(route.body))
                    self._send(request, 206, part, route.content_type, body, chunk,
                               route.interval,
                               headers=route.headers + (("Content-Range", content_range),))
        except OSError as e:
            request.error = "%s: %s" % (type(e).__name__, e)
            self.close_connection = True
        finally:
            request.finished = time.monotonic()
            request.done.set()

    def _range_start(self, route: Route) -> Optional[int]:
        """N of the request's "Range: bytes=N-" when the route answers it, else None."""
        if route.ranges is None:
            return None
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", "").strip())
        if m is None or int(m.group(1)) >= len(route.body):
            return None
        return int(m.group(1))

    def _send(self, request: Request, status: int, data: bytes, content_type: str, body: bool,
              chunk: int, interval: float, location: str = "", cut: Optional[int] = None,
              headers: Tuple[Tuple[str, str], ...] = ()):
        """Headers for the whole of `data`; then the body (paced by `chunk` and `interval`),
        only its first `cut` bytes when `cut` is given (complete stays False then)."""
        request.status = status
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        if location:
            self.send_header("Location", location)
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if body:
            sent = data if cut is None else data[:cut]
            step = chunk or len(sent) or 1
            stop = self.server.owner._stopping
            for start in range(0, len(sent), step):
                if start and stop.wait(interval):
                    raise ConnectionAbortedError("the server is stopping")
                self.wfile.write(sent[start:start + step])
                request.sent += len(sent[start:start + step])
            self.wfile.flush()
            if cut is not None and cut < len(data):
                return
        request.complete = True

    def _send_chunked(self, request: Request, route: Route, body: bool):
        """The body in chunks of route.chunk bytes and the closing empty chunk; with
        route.short_after, its first that many bytes and a close instead of the rest."""
        request.status = route.status
        self.send_response(route.status)
        self.send_header("Content-Type", route.content_type)
        self.send_header("Transfer-Encoding", "chunked")
        for name, value in route.headers:
            self.send_header(name, value)
        self.end_headers()
        if not body:
            request.complete = True
            return
        data = route.body
        cut = len(data) if route.short_after is None else route.short_after
        for start in range(0, len(data), route.chunk):
            piece = data[start:start + route.chunk]
            if start + len(piece) > cut:
                # The chunk's size line announces all of it; only part follows.
                self.wfile.write(b"%x\r\n" % len(piece) + piece[:cut - start])
                request.sent += cut - start
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            request.sent += len(piece)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        request.complete = True

    def _stall(self, request: Request):
        """Sends nothing more and holds the connection until the client closes it (or the
        server stops), which is told in request.error."""
        stop = self.server.owner._stopping
        while not stop.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.05)
            if readable:
                try:
                    data = self.connection.recv(4096)
                except OSError as e:
                    request.error = "the client went away: %s" % e
                    break
                if not data:
                    request.error = "the client closed the connection"
                    break
        else:
            request.error = "the server stopped"
        self.close_connection = True

    def _reset(self):
        # SO_LINGER with a zero timeout turns close() into an RST. The request's file objects
        # hold references to the socket, so they are closed first for close() to take effect.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.rfile.close()
        self.wfile.close()
        self.connection.close()


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner: "WebServer"):
        self.owner = owner
        super().__init__(("127.0.0.1", 0), _Handler, bind_and_activate=False)
        # Bound here rather than by server_bind(), which takes any port and looks up the host's
        # name.
        self.socket.close()
        self.socket = _five_digit_socket(reuse_address=True)
        self.server_address = self.socket.getsockname()
        self.server_name, self.server_port = "127.0.0.1", self.server_address[1]
        try:
            self.server_activate()
        except BaseException:
            self.server_close()
            raise

    def get_request(self):
        connection, address = super().get_request()
        self.owner._accepted()
        tls = self.owner._tls_context
        if tls is not None:
            connection = tls.wrap_socket(connection, server_side=True,
                                         do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-answer is part of the tests, not a server fault


class WebServer:
    """The server; start()/stop() or a `with` block. `files` maps paths to bodies (mode
    normal); set() and remove() change the routes while it runs."""

    def __init__(self, files: Optional[Mapping[str, bytes]] = None,
                 tls: Optional[TlsFiles] = None):
        self._lock = threading.Lock()
        self._routes: Dict[str, List[Route]] = {}
        self._requests: List[Request] = []
        self._tls = tls
        self._tls_context: Optional[ssl.SSLContext] = None
        self._tls_failures: List[str] = []
        if tls is not None:
            self._tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._tls_context.load_cert_chain(tls.cert, tls.key)
        self._connections = set()
        self._accepted_count = 0
        self._fallback: Optional[Route] = None
        self._stopping = threading.Event()
        self._server: Optional[_Server] = None
        self._thread: Optional[threading.Thread] = None
        for path, body in (files or {}).items():
            self.set(path, body)

    # ---- routes ----

    def set(self, path: str, body: bytes, mode: str = "normal", status: int = 200,
            chunk: int = 4096, interval: float = 0.2,
            content_type: str = "application/octet-stream", reset_after: float = 0.5,
            stall_after: int = 16, short_after: Optional[int] = None, location: str = "",
            once: bool = False, ranges: Optional[str] = None,
            headers: Sequence[Tuple[str, str]] = ()) -> None:
        """Serves `body` at `path` ("/name", as the client sends it) from the next request on.
        `chunk` and `interval` pace a trickle (and size a chunked body's chunks), `reset_after`
        delays a reset, `stall_after` and `short_after` are the bytes sent of a stalled, short
        or chunked body, `location` is where a redirect leads, `ranges` how a Range is
        answered, `headers` are sent besides. With `once`, for the next request only (see the
        module's text)."""
        if not path.startswith("/"):
            raise ValueError("a path starts with '/': %r" % path)
        route = self._route(body, mode, status, chunk, interval, content_type, reset_after,
                            stall_after, short_after, location, once, ranges, headers)
        with self._lock:
            if once:
                self._routes.setdefault(path, []).insert(0, route)
            else:
                self._routes[path] = [route]

    def fallback(self, body: bytes, status: int = 200, content_type: str = "text/plain",
                 headers: Sequence[Tuple[str, str]] = ()) -> None:
        """Answers every request that no route names, whatever its method or target, with
        `status`, `headers` and `body` (mode normal)."""
        route = self._route(body, "normal", status, 4096, 0.2, content_type, 0.5, 16, None, "",
                            False, None, headers)
        with self._lock:
            self._fallback = route

    @staticmethod
    def _route(body, mode, status, chunk, interval, content_type, reset_after, stall_after,
               short_after, location, once, ranges, headers) -> Route:
        if mode not in MODES:
            raise ValueError("mode %r is not one of %s" % (mode, ", ".join(MODES)))
        if mode in ("trickle", "chunked") and (chunk <= 0 or interval < 0):
            raise ValueError("a trickle or chunked body needs chunk > 0 and interval >= 0")
        if ranges not in RANGES or (ranges is not None and mode not in ("normal", "trickle")):
            raise ValueError("ranges is one of %s, for a normal or trickle route" % (RANGES,))
        if reset_after < 0:
            raise ValueError("reset_after must not be negative")
        if mode == "redirect" and not location:
            raise ValueError("a redirect needs a location")
        if stall_after < 0 or (short_after is not None and not 0 <= short_after < len(body)):
            raise ValueError("stall_after and short_after are counts of bytes within the body")
        return Route(bytes(body), mode, status, chunk, interval, content_type, reset_after,
                     stall_after, short_after, location, once, ranges,
                     tuple((str(k), str(v)) for k, v in headers))

    __setitem__ = set

    def remove(self, path: str) -> None:
        with self._lock:
            del self._routes[path]

    def _lookup(self, target: str, path: str) -> Optional[Route]:
        with self._lock:
            routes = self._routes.get(target) or self._routes.get(path)
            if not routes:
                return self._fallback
            route = routes[0]
            if route.once:
                routes.pop(0)
            return route

    def _tls_failed(self, why: str) -> None:
        with self._lock:
            self._tls_failures.append(why)

    @property
    def tls_failures(self) -> List[str]:
        """Why each refused TLS handshake failed, in order."""
        with self._lock:
            return list(self._tls_failures)

    def _accepted(self) -> None:
        with self._lock:
            self._accepted_count += 1

    @property
    def connections(self) -> int:
        """The connections accepted so far (a TLS handshake that failed counts too)."""
        with self._lock:
            return self._accepted_count

    # ---- the request log ----

    def _log(self, request: Request) -> None:
        with self._lock:
            self._requests.append(request)

    @property
    def requests(self) -> List[Request]:
        """Every request so far, in the order they were read."""
        with self._lock:
            return list(self._requests)

    def requests_for(self, path: str) -> List[Request]:
        return [r for r in self.requests if path in (r.path, r.target)]

    def wait_request(self, path: str, count: int = 1, timeout: float = 30) -> Request:
        """The `count`-th request for `path`, once it has been read."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.requests_for(path)
            if len(seen) >= count:
                return seen[count - 1]
            if time.monotonic() >= deadline:
                raise TimeoutError("%d request(s) for %s after %.0f s, waited for %d"
                                   % (len(seen), path, timeout, count))
            time.sleep(0.02)

    # ---- running ----

    @property
    def port(self) -> int:
        if self._server is None:
            raise RuntimeError("the server is not running")
        return self._server.server_port

    @property
    def host(self) -> str:
        """The host part of the URLs: the name a TLS certificate carries, else the address."""
        return "localhost" if self._tls is not None else "127.0.0.1"

    @property
    def base_url(self) -> str:
        return "%s://%s:%d/" % ("https" if self._tls is not None else "http", self.host,
                                self.port)

    def url(self, path: str) -> str:
        return self.base_url + path.lstrip("/")

    def _track(self, connection: socket.socket, alive: bool) -> None:
        with self._lock:
            if alive:
                self._connections.add(connection)
            else:
                self._connections.discard(connection)

    def start(self) -> "WebServer":
        if self._server is not None:
            raise RuntimeError("the server is running already")
        self._stopping.clear()
        self._server = _Server(self)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name="e2e-web-%d" % self.port, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        """Stops accepting, ends trickles at their next chunk and cuts open connections, so
        that no client and no thread is left waiting on the server."""
        if self._server is None:
            return
        self._stopping.set()
        self._server.shutdown()
        with self._lock:
            connections = list(self._connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # closed meanwhile
        self._server.server_close()
        self._thread.join(10)
        self._server = None
        self._thread = None

    def __enter__(self) -> "WebServer":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()


PROXY_REALM = 'Basic realm="corp"'


def proxy_asking_for_credentials() -> WebServer:
    """A proxy (not started) that answers every request, CONNECT too, with 407 and
    "Proxy-Authenticate: Basic realm=\"corp\"": a corporate proxy that wants a password. Its
    requests log what it was asked (a proxy's target is the whole URL)."""
    proxy = WebServer()
    proxy.fallback(b"<html>proxy authentication required</html>\n", status=407,
                   content_type="text/html", headers=[("Proxy-Authenticate", PROXY_REALM)])
    return proxy
