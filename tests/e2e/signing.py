"""Authenticode signatures for the trust scenarios, and the base URL's port in a built setup.

    signing = Signing(build_dir / "e2e" / "certs")      # made once, then reused
    exe = patch_baseurl(variant.read_bytes(), server.port)
    unsigned.write_bytes(exe)
    signing.sign(unsigned, folder / "setup.exe")         # after patching, never before
    signing.sign(msi, folder / "pkg.msi", signer="stranger")
    assert signing.verify(folder / "setup.exe").signer == "Corvane Test Signer"

The certificates: a test CA, and two code-signing certificates it issued, "main" (CN "Corvane
Test Signer") and "stranger" (CN "Stranger Test Signer"). Both chain to the same CA, so a case
that swaps one for the other differs only in the certificate, not in trust. Signatures carry no
timestamp (no network). Under Wine, WinVerifyTrust does not check the root nor the digest of a
signed .msi; `verify` (osslsigncode) checks both.
"""
from __future__ import annotations

import contextlib
import dataclasses
import http.server
import os
import re
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path
from typing import Optional, Union

# Name on the command line -> subject CN. The serials only have to differ.
SIGNERS = {
    "main": ("Corvane Test Signer", "0x5e7a01"),
    "stranger": ("Stranger Test Signer", "0x5e7a02"),
}
CA_NAME = "Corvane Test CA"
# Bumped whenever the set of files or their making changes, so that a cached set is remade.
CERTS_VERSION = "1 " + " ".join("%s=%s" % (k, v[0]) for k, v in sorted(SIGNERS.items()))
STAMP = "certs-ready"
DAYS = "3650"

# The placeholders a web variant's BASEURL carries, as "<host>:00000": the port is patched in
# before signing. An https variant names the host its server's certificate carries.
PLACEHOLDER_HOSTS = ("127.0.0.1", "localhost")
PLACEHOLDER_PORT = "00000"

_SIGNER_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

PathLike = Union[str, os.PathLike]


class SigningError(RuntimeError):
    """openssl or osslsigncode failed."""


# Each program is named where it is run, so that test_programs.py finds it.
_QUIET = dict(stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)


def _checked(proc: subprocess.CompletedProcess, what: str) -> str:
    if proc.returncode != 0:
        raise SigningError("%s failed (%d): %s\n%s%s" % (what, proc.returncode,
                                                         " ".join(proc.args), proc.stdout,
                                                         proc.stderr))
    return proc.stdout


def _openssl(*args: str, what: str, env: Optional[dict] = None) -> str:
    extra = {} if env is None else {"env": dict(os.environ, **env)}
    return _checked(subprocess.run(["openssl", *args], **_QUIET, **extra), what)


def make_certs(directory: Path) -> Path:
    """The CA and the signers in `directory`, made on the first call (about a second) and
    reused while its stamp matches. Made in a scratch folder and moved into place whole, so an
    interrupted run leaves nothing half made."""
    directory = Path(directory)
    stamp = directory / STAMP
    if stamp.is_file() and stamp.read_text() == CERTS_VERSION:
        return directory
    directory.parent.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix=".certs-", dir=directory.parent))
    try:
        ca_key, ca_crt = scratch / "ca.key", scratch / "ca.crt"
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", DAYS,
                 "-subj", "/CN=" + CA_NAME, "-keyout", str(ca_key), "-out", str(ca_crt),
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", what="making the test CA")
        extensions = scratch / "signer.ext"
        extensions.write_text(_SIGNER_EXTENSIONS)
        for name, (subject, serial) in SIGNERS.items():
            key, csr, crt = (scratch / (name + suffix) for suffix in (".key", ".csr", ".crt"))
            _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + subject,
                     "-keyout", str(key), "-out", str(csr), what="the %s key" % name)
            _openssl("x509", "-req", "-in", str(csr), "-CA", str(ca_crt), "-CAkey", str(ca_key),
                     "-set_serial", serial, "-days", DAYS, "-sha256", "-extfile", str(extensions),
                     "-out", str(crt), what="the %s certificate" % name)
            # The chain a signature carries: the signer's certificate, then the CA's.
            (scratch / (name + ".chain.pem")).write_text(crt.read_text() + ca_crt.read_text())
        (scratch / STAMP).write_text(CERTS_VERSION)
        if directory.exists():
            shutil.rmtree(directory)  # an outdated or half-made set
        try:
            scratch.rename(directory)
        except OSError:
            # Another run put its set in place first: use that one.
            if not (stamp.is_file() and stamp.read_text() == CERTS_VERSION):
                raise
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return directory


@dataclasses.dataclass(frozen=True)
class Verification:
    ok: bool  # osslsigncode verified the signature, its digest and its chain to the test CA
    # CN of the signing certificate; None without a signature, and when the digest does not
    # match (osslsigncode then stops before naming the signer).
    signer: Optional[str]
    output: str


_SIGNER_SUBJECT = re.compile(r"Signer's certificate:.*?Subject:\s*(?P<subject>[^\n]*)", re.S)


def _common_name(subject: str) -> str:
    """"/C=XX/CN=Name" -> "Name" (the whole subject if it has no CN)."""
    m = re.search(r"(?:^|/)CN=([^/]*)", subject)
    return m.group(1) if m else subject


class Signing:
    """The test certificates in `directory` (e.g. <build>/e2e/certs) and what is done with
    them."""

    def __init__(self, directory: PathLike):
        self.directory = make_certs(Path(directory))

    @property
    def ca_file(self) -> Path:
        return self.directory / "ca.crt"

    def certificate(self, signer: str = "main") -> Path:
        self._check(signer)
        return self.directory / (signer + ".crt")

    @staticmethod
    def subject(signer: str = "main") -> str:
        """The CN of `signer`'s certificate, as a verifier names it."""
        Signing._check(signer)
        return SIGNERS[signer][0]

    @staticmethod
    def _check(signer: str) -> None:
        if signer not in SIGNERS:
            raise ValueError("unknown signer %r (one of %s)" % (signer, ", ".join(SIGNERS)))

    def sign(self, src: PathLike, dst: PathLike, signer: str = "main",
             digest: str = "sha256") -> Path:
        """Writes `src` (a PE .exe/.dll or an .msi), signed by `signer` with a `digest`
        ("sha256", "sha1") of its bytes, to `dst` (which may be `src` itself). Patch whatever
        is to be patched first: any change afterwards breaks the signature of a PE."""
        self._check(signer)
        src, dst = Path(src), Path(dst)
        # osslsigncode refuses to overwrite; the result is moved into place, which also
        # allows dst == src.
        fd, scratch = tempfile.mkstemp(prefix=".signing-", suffix=src.suffix, dir=dst.parent)
        os.close(fd)
        os.unlink(scratch)
        try:
            _checked(subprocess.run(["osslsigncode", "sign",
                                     "-certs", str(self.directory / (signer + ".chain.pem")),
                                     "-key", str(self.directory / (signer + ".key")),
                                     "-h", digest, "-n", "Corvane e2e",
                                     "-in", str(src), "-out", scratch], **_QUIET),
                     "signing %s" % src)
            os.replace(scratch, dst)
        finally:
            if os.path.exists(scratch):
                os.unlink(scratch)
        return dst

    def verify(self, path: PathLike) -> Verification:
        """osslsigncode's verdict on `path` against the test CA."""
        proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.ca_file),
                               "-in", str(path)], **_QUIET)
        output = proc.stdout + proc.stderr
        m = _SIGNER_SUBJECT.search(output)
        return Verification(ok=proc.returncode == 0,
                            signer=_common_name(m.group("subject").strip()) if m else None,
                            output=output)


def patch_baseurl(exe: bytes, port: int) -> bytes:
    """`exe` with every UTF-16LE "<host>:00000" (the placeholder of a web variant's BASEURL, for
    each host of PLACEHOLDER_HOSTS) turned into "<host>:<port>". The port must have five
    digits, so that no length and no offset in the file changes."""
    if not 10000 <= port <= 65535:
        raise ValueError("port %r does not have five digits" % (port,))
    patched = exe
    for host in PLACEHOLDER_HOSTS:
        placeholder = ("%s:%s" % (host, PLACEHOLDER_PORT)).encode("utf-16-le")
        patched = patched.replace(placeholder, ("%s:%d" % (host, port)).encode("utf-16-le"))
    if patched == exe:
        raise ValueError("no UTF-16LE '<host>:%s' (host one of %s) in the file: not a web "
                         "variant, or patched already" % (PLACEHOLDER_PORT,
                                                          ", ".join(PLACEHOLDER_HOSTS)))
    assert len(patched) == len(exe)
    return patched


# ---- certificates as a CA really issues them -------------------------------------------------

CHAIN_ROOT = "Corvane Chain Root"
CHAIN_INTERMEDIATE = "Corvane Chain Intermediate"
CHAIN_SIGNER = ("Corvane", "Corvane Chain Signer")  # O, CN
EXPIRED_SIGNER = "Corvane Expired Signer"
UNRELATED_CA = "Unrelated Test CA"
EXPIRED_FROM, EXPIRED_UNTIL = "20200101000000Z", "20210101000000Z"

TSA_NAME = "Corvane Test TSA"
TSA_SERIAL = 0x1c04

_TSA_EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

# What `openssl ts -reply` needs to answer a request.
_TSA_CONFIG = """\
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha1
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

_CA_EXTENSIONS = """\
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

# `openssl ca` is the one that takes a validity of given dates (x509 -req takes only -days).
CA_CONFIG = """\
[ca]
default_ca = issuer
[issuer]
database = {db}/index.txt
new_certs_dir = {db}
serial = {db}/serial
default_md = sha256
policy = anything
unique_subject = no
[anything]
commonName = supplied
"""


@dataclasses.dataclass(frozen=True)
class IssuedChain:
    """A root, an intermediate it issued and a code-signing certificate the intermediate
    issued, as a packager holds them: `chain` (signer, then intermediate) with `key`, or the
    same in a PKCS#12 `bundle` sealed with `password`. Besides: `expired_chain` and
    `expired_key`, a signer the same intermediate issued for 2020 only, and `unrelated_ca`, a
    root that issued none of them."""
    directory: Path
    password: str = "pkcs12 pass\u00e9"

    root = property(lambda self: self.directory / "root.crt")
    intermediate = property(lambda self: self.directory / "intermediate.crt")
    signer = property(lambda self: self.directory / "signer.crt")
    chain = property(lambda self: self.directory / "signer.chain.pem")
    key = property(lambda self: self.directory / "signer.key")
    key_pk8 = property(lambda self: self.directory / "signer.pk8")
    bundle = property(lambda self: self.directory / "signer.p12")
    expired_chain = property(lambda self: self.directory / "expired.chain.pem")
    expired_key = property(lambda self: self.directory / "expired.key")
    unrelated_ca = property(lambda self: self.directory / "unrelated.crt")

    @property
    def root_der(self) -> bytes:
        return _der_of(self.root)

    @property
    def root_thumbprint(self) -> str:
        """As tlscerts.trusted_root names the root in a Wine prefix's store."""
        import hashlib
        return hashlib.sha1(self.root_der).hexdigest().upper()


def _der_of(pem: Path) -> bytes:
    import ssl
    return ssl.PEM_cert_to_DER_cert(pem.read_text())


def make_issued_chain(directory: Path) -> IssuedChain:
    """The certificates of IssuedChain, made in `directory` (about two seconds)."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    chain = IssuedChain(d)
    (d / "ca.ext").write_text(_CA_EXTENSIONS)
    (d / "signer.ext").write_text(_SIGNER_EXTENSIONS)
    for name, subject in (("root", CHAIN_ROOT), ("unrelated", UNRELATED_CA)):
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", DAYS,
                 "-subj", "/CN=" + subject, "-keyout", str(d / (name + ".key")),
                 "-out", str(d / (name + ".crt")),
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", what="the %s CA" % name)

    def issue(name, subject, ca, extensions, serial):
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                 "-keyout", str(d / (name + ".key")), "-out", str(d / (name + ".csr")),
                 what="the %s key" % name)
        _openssl("x509", "-req", "-in", str(d / (name + ".csr")), "-CA", str(d / (ca + ".crt")),
                 "-CAkey", str(d / (ca + ".key")), "-set_serial", serial, "-days", DAYS,
                 "-sha256", "-extfile", str(d / extensions), "-out", str(d / (name + ".crt")),
                 what="the %s certificate" % name)

    issue("intermediate", "/CN=" + CHAIN_INTERMEDIATE, "root", "ca.ext", "0x1c01")
    issue("signer", "/O=%s/CN=%s" % CHAIN_SIGNER, "intermediate", "signer.ext", "0x1c02")
    chain.chain.write_text(chain.signer.read_text() + chain.intermediate.read_text())
    _openssl("pkcs8", "-topk8", "-nocrypt", "-in", str(chain.key), "-out", str(chain.key_pk8),
             what="the signer's key as PKCS#8")
    _openssl("pkcs12", "-export", "-in", str(chain.signer), "-inkey", str(chain.key),
             "-certfile", str(chain.intermediate), "-out", str(chain.bundle),
             "-passout", "env:SETUP_E2E_P12_PASS", what="the PKCS#12 bundle",
             env={"SETUP_E2E_P12_PASS": chain.password})

    # A time-stamping authority the root certified, for RFC 3161 timestamps (serve_tsa).
    (d / "tsa.ext").write_text(_TSA_EXTENSIONS)
    issue("tsa", "/CN=" + TSA_NAME, "root", "tsa.ext", hex(TSA_SERIAL))
    (d / "tsa-serial").write_text("01\n")
    (d / "tsa.cnf").write_text(_TSA_CONFIG.format(serial=d / "tsa-serial"))

    db = d / "ca-db"
    db.mkdir()
    (db / "index.txt").write_text("")
    (db / "serial").write_text("1c03\n")
    (d / "ca.cnf").write_text(CA_CONFIG.format(db=db))
    _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + EXPIRED_SIGNER,
             "-keyout", str(chain.expired_key), "-out", str(d / "expired.csr"),
             what="the expired signer's key")
    _openssl("ca", "-config", str(d / "ca.cnf"), "-batch", "-notext", "-startdate", EXPIRED_FROM,
             "-enddate", EXPIRED_UNTIL, "-extfile", str(d / "signer.ext"),
             "-in", str(d / "expired.csr"), "-cert", str(chain.intermediate),
             "-keyfile", str(d / "intermediate.key"), "-out", str(d / "expired.crt"),
             what="the expired certificate")
    chain.expired_chain.write_text((d / "expired.crt").read_text() + chain.intermediate.read_text())
    return chain


@contextlib.contextmanager
def serve_tsa(chain: IssuedChain):
    """A loopback RFC 3161 time-stamping authority for the block (`openssl ts -reply` answers
    each request with the chain's TSA certificate); its URL."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with tempfile.TemporaryDirectory() as scratch:
                (Path(scratch) / "query").write_bytes(query)
                proc = subprocess.run(["openssl", "ts", "-reply", "-config",
                                       str(chain.directory / "tsa.cnf"),
                                       "-queryfile", str(Path(scratch) / "query"),
                                       "-inkey", str(chain.directory / "tsa.key"),
                                       "-signer", str(chain.directory / "tsa.crt"),
                                       "-chain", str(chain.root),
                                       "-out", str(Path(scratch) / "reply")], **_QUIET)
                reply = (Path(scratch) / "reply").read_bytes() if proc.returncode == 0 else b""
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()
