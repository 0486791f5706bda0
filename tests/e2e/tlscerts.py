"""Certificates for the HTTPS scenarios, and the Wine prefix's trust in their root.

    tls = TlsCerts(build_dir / "e2e" / "tls")         # made once, then reused
    with WebServer(tls=tls.server("trusted")) as server: ...   # chains to the test root
    with trusted_root(wine_prefix, tls): ...           # the root in the prefix's Root store

Server certificates for "localhost" (and 127.0.0.1): "trusted", issued by "Corvane Test TLS
Root", "selfsigned", its own issuer, which no store holds, and "expired", issued by the root
for 2020 only; and "wronghost", issued by the root for another name (wronghost.invalid), which
a server on localhost should not present. The root is apart from the code-signing CA of
signing.py, so that trusting it for TLS changes nothing a signature check sees.

Wine's crypt32 reads the machine's Root store from the registry,
HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\<SHA-1 of the DER, upper
hex>, value "Blob": the certificate as a serialized store element, i.e. one property record
(id 32, CERT_CERT_PROP_ID; a reserved 1; the length) followed by the DER bytes.
"""
from __future__ import annotations

import contextlib
import hashlib
import shutil
import ssl
import struct
import subprocess
import tempfile
from pathlib import Path

from signing import CA_CONFIG  # `openssl ca` takes a validity of given dates
from webserver import TlsFiles

ROOT_NAME = "Corvane Test TLS Root"
VERSION = "2 localhost expired wronghost"
SERVERS = ("trusted", "selfsigned", "expired", "wronghost")
EXPIRED_FROM, EXPIRED_UNTIL = "20200101000000Z", "20210101000000Z"
WRONG_HOST = "wronghost.invalid"
STAMP = "tls-ready"
DAYS = "3650"
# Wine 8 trusts a root in either store; Wine 10 only in the user's (it fills the machine's
# with the host's CA roots and does not take one added there); Windows takes one added to the
# machine's by writing the registry, but not the user's, which it guards. So the root goes
# into both.
ROOT_KEYS = (r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates",
             r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates")
CERT_CERT_PROP_ID = 32

_SERVER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {names}
"""
_LOCALHOST = "DNS:localhost, IP:127.0.0.1"


def _openssl(*args: str) -> None:
    proc = subprocess.run(["openssl", *args], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed (%d): %s" % (" ".join(args), proc.returncode,
                                                           proc.stderr))


class TlsCerts:
    """The root and the two server certificates in `directory`, made on first use (about a
    second) and reused while its stamp matches."""

    def __init__(self, directory: Path):
        self.directory = Path(directory)
        stamp = self.directory / STAMP
        if not (stamp.is_file() and stamp.read_text() == VERSION):
            self._make()

    def _make(self) -> None:
        self.directory.parent.mkdir(parents=True, exist_ok=True)
        scratch = Path(tempfile.mkdtemp(prefix=".tls-", dir=self.directory.parent))
        try:
            ext = scratch / "server.ext"
            ext.write_text(_SERVER_EXTENSIONS.format(names=_LOCALHOST))
            wrong_ext = scratch / "wronghost.ext"
            wrong_ext.write_text(_SERVER_EXTENSIONS.format(names="DNS:" + WRONG_HOST))
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", DAYS,
                     "-subj", "/CN=" + ROOT_NAME, "-keyout", str(scratch / "root.key"),
                     "-out", str(scratch / "root.crt"),
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                     "-keyout", str(scratch / "trusted.key"), "-out", str(scratch / "trusted.csr"))
            _openssl("x509", "-req", "-in", str(scratch / "trusted.csr"),
                     "-CA", str(scratch / "root.crt"), "-CAkey", str(scratch / "root.key"),
                     "-set_serial", "0x7153e1", "-days", DAYS, "-sha256", "-extfile", str(ext),
                     "-out", str(scratch / "trusted.crt"))
            # The chain the server sends: its own certificate, then the root's.
            (scratch / "trusted.chain.pem").write_text((scratch / "trusted.crt").read_text()
                                                       + (scratch / "root.crt").read_text())
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", DAYS,
                     "-subj", "/CN=localhost", "-keyout", str(scratch / "selfsigned.key"),
                     "-out", str(scratch / "selfsigned.chain.pem"),
                     "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                     "-addext", "extendedKeyUsage=serverAuth")
            _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes",
                     "-subj", "/CN=" + WRONG_HOST, "-keyout", str(scratch / "wronghost.key"),
                     "-out", str(scratch / "wronghost.csr"))
            _openssl("x509", "-req", "-in", str(scratch / "wronghost.csr"),
                     "-CA", str(scratch / "root.crt"), "-CAkey", str(scratch / "root.key"),
                     "-set_serial", "0x7153e2", "-days", DAYS, "-sha256",
                     "-extfile", str(wrong_ext), "-out", str(scratch / "wronghost.crt"))
            (scratch / "wronghost.chain.pem").write_text(
                (scratch / "wronghost.crt").read_text() + (scratch / "root.crt").read_text())
            db = scratch / "ca-db"
            db.mkdir()
            (db / "index.txt").write_text("")
            (db / "serial").write_text("7153e3\n")
            (scratch / "ca.cnf").write_text(CA_CONFIG.format(db=db))
            _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                     "-keyout", str(scratch / "expired.key"), "-out", str(scratch / "expired.csr"))
            _openssl("ca", "-config", str(scratch / "ca.cnf"), "-batch", "-notext",
                     "-startdate", EXPIRED_FROM, "-enddate", EXPIRED_UNTIL, "-extfile", str(ext),
                     "-in", str(scratch / "expired.csr"), "-cert", str(scratch / "root.crt"),
                     "-keyfile", str(scratch / "root.key"), "-out", str(scratch / "expired.crt"))
            (scratch / "expired.chain.pem").write_text(
                (scratch / "expired.crt").read_text() + (scratch / "root.crt").read_text())
            (scratch / STAMP).write_text(VERSION)
            if self.directory.exists():
                shutil.rmtree(self.directory)
            scratch.rename(self.directory)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    def server(self, name: str) -> TlsFiles:
        """One of SERVERS, for WebServer(tls=...)."""
        if name not in SERVERS:
            raise ValueError("no server certificate %r" % name)
        return TlsFiles(str(self.directory / (name + ".chain.pem")),
                        str(self.directory / (name + ".key")))

    @property
    def root_der(self) -> bytes:
        return ssl.PEM_cert_to_DER_cert((self.directory / "root.crt").read_text())

    @property
    def root_thumbprint(self) -> str:
        return hashlib.sha1(self.root_der).hexdigest().upper()


def root_blob(der: bytes) -> bytes:
    """A certificate as the registry store keeps it (see the module's text)."""
    return struct.pack("<III", CERT_CERT_PROP_ID, 1, len(der)) + der


@contextlib.contextmanager
def trusted_root(prefix, certs: TlsCerts):
    """The test root in the prefix's machine and user Root stores for the block, removed after
    it."""
    keys = [store + "\\" + certs.root_thumbprint for store in ROOT_KEYS]
    try:
        for key in keys:
            prefix.run("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY",
                       "/d", root_blob(certs.root_der).hex().upper(), "/f")
        yield keys
    finally:
        for key in keys:
            prefix.run("reg", "delete", key, "/f", check=False)
