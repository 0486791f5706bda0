"""`setupcfg sign` with keys as packagers hold them: a certificate a CA issued through an
intermediate (a PEM chain and its key), the same in a PKCS#12 bundle, and the key on a PKCS#11
token (SoftHSM). The chain is checked against the system's roots (a warning when it does not
reach them) or strictly against --ca; the signature itself always. Passwords and PINs reach
osslsigncode through a pipe: an osslsigncode first on PATH records every argument list it is
given. Under Wine, each signed setup passes its own /v once the test root is in the prefix's
Root store.
"""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import SHIPPED, HarnessError
from signing import (CHAIN_INTERMEDIATE, CHAIN_ROOT, CHAIN_SIGNER, EXPIRED_SIGNER, TSA_SERIAL,
                     make_issued_chain, serve_tsa)
from test_install import exit_line
from test_setupcfg import host_tool  # noqa: F401 - fixture
from tlscerts import trusted_root

STORE = "/etc/ssl/certs/ca-certificates.crt"
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "4711 0815"
KEY_ID = "c0de51"
PASS_VARIABLE = "SETUP_E2E_SIGN_PASS"
SUBJECT = "CN=%s, O=%s" % (CHAIN_SIGNER[1], CHAIN_SIGNER[0])
ISSUER = "CN=" + CHAIN_INTERMEDIATE
TRUST_E_BAD_DIGEST = 0x80096010
UNTRUSTED = 0x800B0004  # TRUST_E_SUBJECT_NOT_TRUSTED: the setup's exit after a refusal
# What these scenarios test is the host tool on this Linux host.
HOST_SIGNING = pytest.mark.linux_host(
    "the host setupcfg's signing on this host: the roots of /etc/ssl/certs, osslsigncode "
    "wrapped in a shell script, SoftHSM's Linux module")


def signed_line(name):
    return 'signed %s: subject "%s", issuer "%s", sha256, not timestamped\n' % (
        name, SUBJECT, ISSUER)


def warning_line(name):
    return ('setupcfg: warning: %s: the chain does not reach a root that %s trusts (issuer '
            '"CN=%s", of "CN=%s"): Windows trusts the signature only where that root is '
            'trusted\n' % (name, STORE, CHAIN_ROOT, CHAIN_INTERMEDIATE))


@pytest.fixture(scope="session")
def chain(build_dir):
    """The root, intermediate and signers of signing.make_issued_chain, made for the session
    in the build directory."""
    directory = build_dir / "e2e" / "issued-chain"
    shutil.rmtree(directory, ignore_errors=True)
    made = make_issued_chain(directory)
    yield made
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="session")
def token(chain, tmp_path_factory):
    """A SoftHSM token holding the signer's key (id KEY_ID, PIN PIN); its configuration's path,
    for SOFTHSM2_CONF."""
    if not os.path.isfile(SOFTHSM_MODULE):
        raise HarnessError("%s is missing: install softhsm2 (scripts/deps.sh)" % SOFTHSM_MODULE)
    folder = tmp_path_factory.mktemp("softhsm")
    (folder / "tokens").mkdir()
    conf = folder / "softhsm2.conf"
    conf.write_text("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % (folder / "tokens"))
    env = dict(os.environ, SOFTHSM2_CONF=str(conf))
    for args in (["--init-token", "--free", "--label", "signing", "--pin", PIN,
                  "--so-pin", "12345678"],
                 ["--import", str(chain.key_pk8), "--token", "signing", "--pin", PIN,
                  "--id", KEY_ID, "--label", "signer"]):
        proc = subprocess.run(["softhsm2-util", *args], env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)
        if proc.returncode != 0:
            raise HarnessError("softhsm2-util %s failed: %s%s" % (args[0], proc.stdout, proc.stderr))
    return conf


class Recorder:
    """An osslsigncode first on PATH that writes each argument list it gets to a file of its
    own, then runs the real one; with SETUP_E2E_CORRUPT=N it changes the byte at offset N of
    what it signed, after signing."""

    def __init__(self, folder: Path):
        real = shutil.which("osslsigncode")
        if real is None:
            raise HarnessError("osslsigncode is missing (scripts/deps.sh)")
        self.bin = folder / "bin"
        self.log = folder / "argv"
        self.bin.mkdir()
        self.log.mkdir()
        script = self.bin / "osslsigncode"
        script.write_text(
            "#!/bin/sh\n"
            'printf "%%s\\0" "$@" > "%s/argv.$$"\n'
            'if [ -z "$SETUP_E2E_CORRUPT" ] || [ "$1" != sign ]; then exec "%s" "$@"; fi\n'
            '"%s" "$@" || exit $?\n'
            "out=; prev=\n"
            'for a in "$@"; do [ "$prev" = -out ] && out=$a; prev=$a; done\n'
            'printf X | dd of="$out" bs=1 seek="$SETUP_E2E_CORRUPT" conv=notrunc 2>/dev/null\n'
            % (self.log, real, real))
        script.chmod(0o755)

    def argvs(self):
        """The argument lists, in the order the processes started."""
        paths = sorted(self.log.iterdir(), key=lambda p: p.stat().st_mtime_ns)
        return [path.read_bytes().split(b"\0")[:-1] for path in paths]


@pytest.fixture
def recorder(tmp_path):
    return Recorder(tmp_path)


@pytest.fixture
def folder(tmp_path, build_dir):
    """A folder holding the shipped setup as in.exe."""
    work = tmp_path / "work"
    work.mkdir()
    shutil.copyfile(build_dir / SHIPPED, work / "in.exe")
    return work


def sign(tool, folder, *args, recorder=None, env=None):
    """`setupcfg sign` in `folder` with `env` added to this environment (and the recording
    osslsigncode first on PATH)."""
    full = {k: v for k, v in os.environ.items() if k != PASS_VARIABLE}
    full.update(env or {})
    if recorder is not None:
        full["PATH"] = "%s:%s" % (recorder.bin, full["PATH"])
    return subprocess.run([str(tool), "sign", *map(str, args)], cwd=folder, env=full,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=120)


def verify(path, ca):
    proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    return proc.returncode == 0, proc.stdout + proc.stderr


def leftovers(folder, before):
    """Files in `folder` that were not there before, besides the signed output."""
    return sorted(p.name for p in folder.iterdir() if p.name not in before)


# ---- a certificate a CA issued --------------------------------------------------------------

@HOST_SIGNING
@pytest.mark.parametrize("ca, exit_code, stderr, kept", [
    pytest.param(None, 0, warning_line, True, id="no_ca_warns_naming_the_missing_root"),
    pytest.param("root", 0, None, True, id="ca_is_the_root"),
    pytest.param("unrelated_ca", 1, None, False, id="ca_that_issued_nothing_of_it"),
])
def test_pem_chain_issued_by_an_intermediate(folder, host_tool, chain, ca, exit_code,
                                             stderr, kept):
    before = {p.name for p in folder.iterdir()}
    # -v: a failure's line is followed by osslsigncode's account.
    ca_args = ([] if ca is None else ["--ca", getattr(chain, ca)]) + ([] if kept else ["-v"])

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--cert", chain.chain,
                "--key", chain.key, *ca_args)

    assert proc.returncode == exit_code, proc.stderr
    assert leftovers(folder, before) == (["signed.exe"] if kept else [])
    if kept:
        assert proc.stdout == signed_line("signed.exe")
        assert proc.stderr == (stderr("signed.exe") if stderr else "")
        # What was kept is signed by the chain's signer and chains to the root.
        ok, output = verify(folder / "signed.exe", chain.root)
        assert ok, output
        assert "Subject: /O=%s/CN=%s" % CHAIN_SIGNER in output
    else:
        assert proc.stdout == ""
        first, rest = proc.stderr.split("\n", 1)
        assert first == ('setupcfg: the signer\'s certificate "%s" does not chain to a '
                         'certificate in %s:' % (SUBJECT, chain.unrelated_ca))
        assert "Signature verification: failed" in rest  # osslsigncode's account follows


@HOST_SIGNING
def test_timestamp_from_an_rfc3161_authority_is_reported(folder, host_tool, chain):
    with serve_tsa(chain) as url:
        proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--cert", chain.chain,
                    "--key", chain.key, "--ca", chain.root, "--timestamp", url)

    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout == signed_line("signed.exe").replace("not timestamped", "timestamped")
    ok, output = verify(folder / "signed.exe", chain.root)
    # Both osslsigncode versions name the timestamp's signer by its serial.
    assert ok and "Serial : %X" % TSA_SERIAL in output, output


@HOST_SIGNING
def test_expired_signer_fails_with_one_line_naming_the_expiry(folder, host_tool, chain):

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--cert",
                chain.expired_chain, "--key", chain.expired_key, "--ca", chain.root)

    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr == ('setupcfg: the signer\'s certificate "CN=%s" expired on '
                           '2021-01-01 00:00:00 UTC\n' % EXPIRED_SIGNER)
    assert sorted(p.name for p in folder.iterdir()) == ["in.exe"]


@HOST_SIGNING
@pytest.mark.parametrize("ca", [None, "root"], ids=["no_ca", "ca_is_the_root"])
def test_signature_changed_after_signing_fails_and_nothing_is_kept(folder, host_tool, chain,
                                                                   recorder, ca):
    # The osslsigncode on PATH changes a byte of the code after signing: the digest no longer
    # matches, whether or not the chain is trusted.
    before = {p.name for p in folder.iterdir()}
    ca_args = ([] if ca is None else ["--ca", chain.root]) + ["-v"]

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--cert", chain.chain,
                "--key", chain.key, *ca_args, recorder=recorder,
                env={"SETUP_E2E_CORRUPT": "1100"})

    assert (proc.returncode, proc.stdout) == (1, ""), proc.stderr
    first, rest = proc.stderr.split("\n", 1)
    assert first == "setupcfg: the signature made does not verify (digest or structure):"
    assert "MISMATCH" in rest or "Signature verification: failed" in rest
    assert leftovers(folder, before) == []
    assert [argv[0] for argv in recorder.argvs()] == [b"sign", b"verify"]


# ---- PKCS#12 and PKCS#11, and where their secrets go ----------------------------------------

def secret_args(how, secret, folder):
    """The arguments and environment that hand setupcfg `secret` `how`."""
    if how == "file":
        (folder / "pass.txt").write_text(secret + "\n", encoding="utf-8")
        return ["--pass-file", folder / "pass.txt"], {}
    return ["--pass-env", PASS_VARIABLE], {PASS_VARIABLE: secret}


def assert_secret_kept_off_argv(recorder, secret):
    argvs = recorder.argvs()
    assert argvs and argvs[0][0] == b"sign"
    for argv in argvs:
        assert not any(secret.encode() in arg for arg in argv), argv
    # It went through a pipe the child inherited, named as /dev/fd/N.
    sign_argv = argvs[0]
    source = sign_argv[sign_argv.index(b"-readpass") + 1]
    assert source.startswith(b"/dev/fd/") and source[8:].isdigit(), sign_argv


@HOST_SIGNING
@pytest.mark.parametrize("how", ["file", "env"])
def test_pkcs12_bundle_signs_and_its_password_stays_off_every_argv(folder, host_tool, chain,
                                                                    recorder, how):
    args, env = secret_args(how, chain.password, folder)

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--pkcs12", chain.bundle,
                *args, "--ca", chain.root, recorder=recorder, env=env)

    assert (proc.returncode, proc.stdout, proc.stderr) == (0, signed_line("signed.exe"), "")
    assert verify(folder / "signed.exe", chain.root)[0]
    assert_secret_kept_off_argv(recorder, chain.password)
    # Nor was it written anywhere but the file the test itself gave.
    for path in folder.rglob("*"):
        if path.is_file() and path.name != "pass.txt":
            assert chain.password.encode() not in path.read_bytes(), path


@HOST_SIGNING
@pytest.mark.parametrize("how", ["file", "env"])
def test_pkcs12_wrong_password_fails_with_one_line(folder, host_tool, chain, how):
    args, env = secret_args(how, chain.password + "x", folder)

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--pkcs12", chain.bundle,
                *args, env=env)

    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr == ("setupcfg: %s: the password does not open it (or it is no PKCS#12 "
                           "file)\n" % chain.bundle)
    assert not (folder / "signed.exe").exists()


@HOST_SIGNING
@pytest.mark.parametrize("key_id, how", [
    pytest.param(KEY_ID, "env", id="hex_id_pin_from_env"),
    pytest.param("pkcs11:object=signer;type=private", "file", id="uri_pin_from_file"),
])
def test_softhsm_token_signs_and_its_pin_stays_off_every_argv(folder, host_tool, chain,
                                                               token, recorder, key_id, how):
    args, env = secret_args(how, PIN, folder)

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--pkcs11-module",
                SOFTHSM_MODULE, "--key-id", key_id, "--cert", chain.chain, *args,
                recorder=recorder, env=dict(env, SOFTHSM2_CONF=str(token)))

    assert (proc.returncode, proc.stdout) == (0, signed_line("signed.exe")), proc.stderr
    assert proc.stderr == warning_line("signed.exe")
    assert verify(folder / "signed.exe", chain.root)[0]
    assert_secret_kept_off_argv(recorder, PIN)


@HOST_SIGNING
@pytest.mark.parametrize("pin, line", [
    pytest.param("0000", "the token refused the PIN", id="wrong_pin"),
    # Off a terminal nothing asks for it: one line says how to give it.
    pytest.param(None, "the token's key cannot be used without its PIN: give it with "
                 "--pass-file or --pass-env", id="no_pin"),
])
def test_softhsm_wrong_pin_fails_with_one_line(folder, host_tool, chain, token, pin, line):
    args = ["--pass-env", PASS_VARIABLE] if pin is not None else []

    proc = sign(host_tool, folder, "in.exe", "-o", "signed.exe", "--pkcs11-module",
                SOFTHSM_MODULE, "--key-id", KEY_ID, "--cert", chain.chain, *args,
                env={PASS_VARIABLE: pin or "", "SOFTHSM2_CONF": str(token)})

    assert (proc.returncode, proc.stdout) == (1, "")
    assert proc.stderr == "setupcfg: %s: %s\n" % (SOFTHSM_MODULE, line)
    assert not (folder / "signed.exe").exists()


# ---- under Wine -------------------------------------------------------------------------------

def signed_by(kind, host_tool, chain, token, source, folder, name):
    """`source` signed into folder/name by setupcfg with the key held as `kind`."""
    if kind == "pem_chain":
        args, env = ["--cert", chain.chain, "--key", chain.key], {}
    elif kind == "pkcs12":
        args, env = ["--pkcs12", chain.bundle, "--pass-env", PASS_VARIABLE], \
            {PASS_VARIABLE: chain.password}
    else:
        args, env = ["--pkcs11-module", SOFTHSM_MODULE, "--key-id", KEY_ID, "--cert", chain.chain,
                     "--pass-env", PASS_VARIABLE], {PASS_VARIABLE: PIN, "SOFTHSM2_CONF": str(token)}
    proc = sign(host_tool, folder, source, "-o", name, *args, env=env)
    assert (proc.returncode, proc.stdout) == (0, signed_line(name)), proc.stderr
    return folder / name


@pytest.mark.linux_host("the token fixture: SoftHSM's Linux module")
@pytest.mark.parametrize("kind, changed, verdict, exit_code", [
    pytest.param("pem_chain", False, 0, 0, id="pem_chain"),
    pytest.param("pkcs12", False, 0, 0, id="pkcs12"),
    pytest.param("softhsm", False, 0, 0, id="softhsm"),
    # The verdict is the file's: a byte changed after signing is caught, and the setup ends
    # with its refusal.
    pytest.param("pem_chain", True, TRUST_E_BAD_DIGEST, UNTRUSTED,
                 id="pem_chain_changed_after_signing"),
])
def test_signed_setup_passes_its_own_verification_under_wine(setup_folder, wine_prefix,
                                                             build_dir, host_tool, chain,
                                                             token, kind, changed, verdict,
                                                             exit_code):
    name = "signed-%s.exe" % kind
    path = signed_by(kind, host_tool, chain, token, build_dir / SHIPPED, setup_folder.path, name)
    if changed:
        # A letter of the DOS stub's message: covered by the digest, never run (a changed byte of
        # the code would crash the setup before it could judge itself).
        data = bytearray(path.read_bytes())
        at = data.index(b"This program cannot be run in DOS mode")
        data[at] ^= 0x01
        path.write_bytes(bytes(data))

    with trusted_root(wine_prefix, chain):
        # The setup's verification mode asks WinVerifyTrust about the file it is itself.
        result = setup_folder.run(SHIPPED, args='/v "%s"' % setup_folder.win(name), copy=False,
                                  exe_name=name)

    assert (result.exit_code, result.boxes) == (exit_code, [])
    # Every WinVerifyTrust call on the file gave the same verdict.
    verdicts = [line for line in result.trace_lines if line.startswith("[WVT] WVT returned")]
    assert verdicts and set(verdicts) == {"[WVT] WVT returned 0x%X\n" % verdict}
    signed_code = exit_code - (1 << 32) if exit_code >= 1 << 31 else exit_code
    assert result.trace_lines[-1] == exit_line(signed_code)


# ---- the Windows build of the tool, under Wine ----------------------------------------------

STANDIN_PASS = "standin pass 42"


def windows_sign(prefix, folder, *args, env):
    """setupcfg.exe sign in `folder` under Wine, with `env` added; its exit code and output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(prefix.command("setupcfg.exe", "sign", *args),
                              env=dict(prefix.env, **env), cwd=folder, stdout=out, stderr=err,
                              stdin=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        err.seek(0)
        # The console streams are in text mode: their lines end in CR LF.
        return (proc.returncode, out.read().decode().replace("\r\n", "\n"),
                err.read().decode().replace("\r\n", "\n"))


@pytest.mark.wine_only("Wine's WinVerifyTrust, which accepts a chain whose root nobody "
                        "trusts")
@pytest.mark.parametrize("password, changed, exit_code, stdout, stderr", [
    pytest.param(STANDIN_PASS, False, 0, signed_line("out.exe"), "", id="signed"),
    pytest.param("not it", False, 1, "",
                 "setupcfg: bundle.p12: the password does not open it (or it is no PKCS#12 "
                 "file)\n", id="wrong_password"),
    pytest.param(STANDIN_PASS, True, 1, "",
                 "setupcfg: Windows does not accept the signature made (WinVerifyTrust "
                 "0x80096010)\n", id="digest_broken"),
])
def test_windows_tool_passes_the_password_through_a_pipe_and_asks_winverifytrust(
        setup_folder, wine_prefix, build_dir, host_tool, chain, password, changed, exit_code,
        stdout, stderr):
    # No osslsigncode for Windows here: a stand-in (driver/osslsigncode_standin.cpp) checks
    # the password it reads and hands back a file the host tool signed.
    folder = setup_folder.path
    for tool in (build_dir / "setupcfg.exe", build_dir / "e2e" / "osslsigncode.exe"):
        if not tool.is_file():
            raise HarnessError("%s is not built" % tool)
        shutil.copy(tool, folder)
    presigned = folder / "presigned.exe"
    proc = sign(host_tool, folder, build_dir / SHIPPED, "-o", presigned, "--cert", chain.chain,
                "--key", chain.key, "--ca", chain.root)
    assert proc.returncode == 0, proc.stderr
    if changed:
        data = bytearray(presigned.read_bytes())
        data[1100] ^= 0x01
        presigned.write_bytes(bytes(data))
    shutil.copyfile(build_dir / SHIPPED, folder / "in.exe")
    log = folder / "standin.log"

    code, out, err = windows_sign(
        wine_prefix, folder, "in.exe", "-o", "out.exe", "--pkcs12", "bundle.p12", "--pass-env",
        PASS_VARIABLE, env={PASS_VARIABLE: password, "STANDIN_PASS": STANDIN_PASS,
                            "STANDIN_SIGNED": setup_folder.win("presigned.exe"),
                            "STANDIN_LOG": setup_folder.win("standin.log")})

    assert (code, out, err) == (exit_code, stdout, stderr)
    assert (folder / "out.exe").exists() == (exit_code == 0)
    assert not [p.name for p in folder.iterdir() if ".setupcfg-" in p.name]
    lines = log.read_text().splitlines()
    assert [line.split()[1] for line in lines] == ["sign", "verify"][:len(lines)]
    assert not any(password in line for line in lines), lines
    # The password's file is a named pipe of setupcfg's.
    sign_line = lines[0].split()
    assert sign_line[sign_line.index("-readpass") + 1].startswith("\\\\.\\pipe\\setupcfg-")


@pytest.mark.wine_only("Wine's WinVerifyTrust, which checks no digest of a package and "
                        "accepts a chain whose root nobody trusts")
def test_windows_tool_signs_a_package_and_asks_winverifytrust(setup_folder, wine_prefix,
                                                              build_dir, host_tool, chain):
    # The Windows build tells the package by its content, reads the signature back from it and
    # hands it to WinVerifyTrust (which under Wine checks no digest of a package); the stand-in
    # hands back the package the host tool signed.
    folder = setup_folder.path
    for tool in (build_dir / "setupcfg.exe", build_dir / "e2e" / "osslsigncode.exe"):
        if not tool.is_file():
            raise HarnessError("%s is not built" % tool)
        shutil.copy(tool, folder)
    sample = build_dir / "sample" / "corvane-sample.msi"
    presigned = folder / "presigned.msi"
    proc = sign(host_tool, folder, sample, "-o", presigned, "--cert", chain.chain,
                "--key", chain.key, "--ca", chain.root)
    assert proc.returncode == 0, proc.stderr
    shutil.copyfile(sample, folder / "in.msi")

    code, out, err = windows_sign(
        wine_prefix, folder, "in.msi", "-o", "out.msi", "--pkcs12", "bundle.p12", "--pass-env",
        PASS_VARIABLE, env={PASS_VARIABLE: STANDIN_PASS, "STANDIN_PASS": STANDIN_PASS,
                            "STANDIN_SIGNED": setup_folder.win("presigned.msi"),
                            "STANDIN_LOG": setup_folder.win("standin.log")})

    assert (code, out, err) == (0, signed_line("out.msi"), "")
    assert (folder / "out.msi").read_bytes() == presigned.read_bytes()
    lines = (folder / "standin.log").read_text().splitlines()
    assert [line.split()[1] for line in lines] == ["sign", "verify"]
