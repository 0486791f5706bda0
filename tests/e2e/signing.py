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

import dataclasses
import os
import re
import shutil
import subprocess
import tempfile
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


def _openssl(*args: str, what: str) -> str:
    return _checked(subprocess.run(["openssl", *args], **_QUIET), what)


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

    def sign(self, src: PathLike, dst: PathLike, signer: str = "main") -> Path:
        """Writes `src` (a PE .exe/.dll or an .msi), signed by `signer`, to `dst` (which may be
        `src` itself). Patch whatever is to be patched first: any change afterwards breaks the
        signature of a PE."""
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
                                     "-h", "sha256", "-n", "Corvane e2e",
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
