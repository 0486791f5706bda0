"""setupcfg's PE rewriter on the PE files people have: Wine's DLLs and EXEs (as shipped, with
their DWARF sections after the resources and their COFF symbol table after the sections; and
stripped, when only a string table of long section names is left), the same signed with a
throwaway certificate, NSIS's stubs, and Debian's Microsoft-signed shim (an EFI application
with a symbol table, long section names and no resources).

For every file `setupcfg set IN -o OUT SOMEPROP=value --force` (none is a setup) either refuses with one line (exit 1,
no output, the input untouched) or writes an output that the platform's objdump parses with the
input's sections, that holds the input's resources plus the new one, the input's symbol and
string tables, and no signature. Every output is then mapped by Wine's loader as an image
(LOAD_LIBRARY_AS_IMAGE_RESOURCE: sections laid out and checked, 32-bit files too) and its new
resource read through the module. A sample is also loaded plainly (LoadLibrary, so imports,
relocations and DllMain run; x86_64 only), and the new and an old resource are read through
it.

Needs wine64 (the prefix), binutils-mingw-w64 (objdump, strip), osslsigncode and openssl, nsis
(its stubs) and apt-get/dpkg-deb with access to Debian's archive (shim-signed is downloaded, as
a .deb, into <build>/e2e/cache and unpacked there; it is never installed: its scripts touch the
boot loader).
"""
import hashlib
import os
import struct
import subprocess
import tempfile
from collections import Counter
from pathlib import Path

import pytest

from test_setupcfg import host_tool, setupcfg, utf16, wine  # noqa: F401 - fixtures

WINE_DLLS = [Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"),
             Path("/usr/lib/x86_64-linux-gnu/wine/i386-windows")]
NSIS_STUBS = Path("/usr/share/nsis/Stubs")
SHIM = "usr/lib/shim/shimx64.efi.signed"
PROPERTY = (40, "SOMEPROP", 0)
VALUE = utf16("value")
TOOLS = {0x8664: "x86_64-w64-mingw32", 0x14C: "i686-w64-mingw32"}
WINE_FILES = pytest.mark.wine_only(
    "rewrites Wine's own PE files (/usr/lib/x86_64-linux-gnu/wine) and maps them under Wine")
# Outputs loaded under Wine (x86_64 only: this Wine has no 32-bit loader): DLLs and EXEs whose
# imports this prefix has, of several kinds and sizes.
WINE_SAMPLE = ["comctl32.dll", "riched20.dll", "msxml3.dll", "oleaut32.dll", "cabinet.dll",
               "notepad.exe", "regedit.exe", "wordpad.exe", "msi.dll"]


# ---- reading PE files, independently of setupcfg -------------------------------------------

class Pe:
    """The parts of a PE file the checks compare: machine, sections (long names resolved
    through the string table), data directories, symbol and string tables, resources."""

    def __init__(self, data: bytes):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0"
        self.machine, count = struct.unpack_from("<HH", data, pe + 4)
        self.symbols_at, self.symbol_count = struct.unpack_from("<II", data, pe + 12)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        optional = pe + 24
        plus = struct.unpack_from("<H", data, optional)[0] == 0x20B
        directories = optional + (112 if plus else 96)
        directory_count = min(16, struct.unpack_from("<I", data, directories - 4)[0])
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(directory_count)]
        self.strings = b""
        if self.symbols_at:
            at = self.symbols_at + 18 * self.symbol_count
            self.strings = data[at:at + max(4, struct.unpack_from("<I", data, at)[0])]
        self.symbols = data[self.symbols_at:self.symbols_at + 18 * self.symbol_count] if self.symbols_at else b""
        self.sections = []  # (name, virtual address, virtual size, raw pointer, raw size)
        table = optional + optional_size
        for i in range(count):
            raw_name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0")
            if raw_name.startswith(b"/") and self.strings:
                offset = int(raw_name[1:])
                raw_name = self.strings[offset:self.strings.index(b"\0", offset)]
            vsize, va, rsize, rptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((raw_name.decode("latin-1"), va, vsize, rptr, rsize))

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for _, va, vsize, rptr, rsize in self.sections:
            if va <= rva < va + max(vsize, rsize):
                return rptr + rva - va
        raise AssertionError("RVA 0x%x lies in no section" % rva)

    def resources(self):
        """{(type, name, language): (bytes, code page)}, names as ints or strings."""
        rva, size = self.directory(2)
        if not rva:
            return {}
        base, data, found = self.offset(rva), self.data, {}

        def name(raw):
            if raw & 0x80000000:
                at = base + (raw & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return raw

        def entries(offset):
            named, ids = struct.unpack_from("<HH", data, base + offset + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", data, base + offset + 16 + 8 * i)

        for type_raw, type_dir in entries(0):
            for name_raw, name_dir in entries(type_dir & 0x7FFFFFFF):
                for lang, entry in entries(name_dir & 0x7FFFFFFF):
                    data_rva, data_size, code_page = struct.unpack_from("<III", data, base + entry)
                    at = self.offset(data_rva)
                    found[(name(type_raw), name(name_raw), lang)] = (data[at:at + data_size], code_page)
        return found


def pe_or_none(path: Path):
    data = path.read_bytes()
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return Pe(data) if data[pe:pe + 4] == b"PE\0\0" else None


def objdump_sections(path: Path, machine: int, source: Path):
    """The section names objdump reads in `path`, written from `source`."""
    proc = subprocess.run([TOOLS[machine] + "-objdump", "-h", str(path)], capture_output=True,
                          timeout=60)
    assert proc.returncode == 0, "objdump does not parse what set wrote from %s: %s" % (
        source, proc.stderr.decode())
    names = []
    for line in proc.stdout.decode().splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].isdigit():
            names.append(fields[1])
    return names


def digest(path: Path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def rewrite(tool, source: Path, out: Path):
    """`set` on `source`: None when it wrote `out` and every check of the output holds, or
    the one-line reason it refused."""
    before = digest(source)
    out.unlink(missing_ok=True)
    # --force: these are no setups, and SOMEPROP is no property the setup reads.
    proc = setupcfg(tool, "set", source, "-o", out, "SOMEPROP=value", "--force", check=False)
    assert digest(source) == before, "set changed its input %s" % source
    err = proc.stderr.decode()
    if proc.returncode != 0:
        assert proc.returncode == 1, (source, proc.returncode, err)
        assert err.count("\n") == 1 and err.startswith("setupcfg: "), (source, err)
        assert not out.exists(), source
        return err.strip().split(": ")[-1]
    original = Pe(source.read_bytes())
    # The same sections, the resources now last (or new), each name as objdump reads it.
    names = [s[0] for s in original.sections]
    rsrc = [s[0] for s in original.sections if s[1] == original.directory(2)[0] and s[1]]
    expected = [n for n in names if n not in rsrc] + (rsrc or [".rsrc"])
    assert objdump_sections(out, original.machine, source) == expected, source
    written = Pe(out.read_bytes())
    assert [s[0] for s in written.sections] == expected, source
    resources = original.resources()
    resources[PROPERTY] = (VALUE, 0)
    assert written.resources() == resources, source
    # The symbol table and the string table that long section names index, whole.
    assert (written.symbol_count, written.strings) == (original.symbol_count, original.strings), source
    assert bool(written.symbols_at) == bool(original.symbols_at), source
    assert written.directory(4) == (0, 0), source
    shown = setupcfg(tool, "show", out).stdout.decode().splitlines()
    assert "SOMEPROP=value" in shown and "signature: none" in shown, (source, shown)
    return None


def rewrite_all(tool, sources, folder: Path, keep: bool = False):
    """{source: None or reason}, the checks of `rewrite` made for each. With `keep`, each
    output stays in `folder` as rw<n>.bin, for maps_as_images."""
    return {source: rewrite(tool, source, folder / ("rw%d.bin" % n if keep else "out.bin"))
            for n, source in enumerate(sources)}


def windows_path(path: Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def assert_all_map_as_images(prefix, build_dir, folder: Path, count: int):
    """The loader lays out and checks each of the rewritten files rw0.bin .. rw<count-1>.bin
    in `folder` as an image, in one Wine process, and the new resource is read through it.
    The files are removed afterwards."""
    outputs = [folder / ("rw%d.bin" % n) for n in range(count)]
    listing = folder / "outputs.txt"
    listing.write_text("".join(windows_path(o) + "\r\n" for o in outputs))
    proc = wine(prefix, build_dir / "e2e" / "peload.exe", "images", windows_path(listing),
                *resource_pair(PROPERTY), cwd=folder)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    lines = proc.stdout.decode().splitlines()
    results = dict(zip(lines[0::2], lines[1::2]))
    expected = "%s %s %d %s" % (*resource_pair(PROPERTY), len(VALUE), VALUE.hex())
    wrong = {f: results.get("file " + windows_path(o)) for f, o in zip(range(count), outputs)
             if results.get("file " + windows_path(o)) != expected}
    for output in outputs + [listing]:
        output.unlink()
    assert len(results) == count and not wrong, wrong


def summary(outcomes):
    kinds = Counter("rewritten" if reason is None else "refused: " + reason
                    for reason in outcomes.values())
    return ", ".join("%d %s" % (n, kind) for kind, n in kinds.most_common())


def wine_files():
    return sorted(p for folder in WINE_DLLS if folder.is_dir() for p in folder.iterdir()
                  if p.is_file() and pe_or_none(p) is not None)


def stripped_copies(sources, folder: Path):
    folder.mkdir(parents=True, exist_ok=True)
    copies = []
    for source in sources:
        copy = folder / ("%s_%s" % (source.parent.name, source.name))
        machine = Pe(source.read_bytes()).machine
        subprocess.run([TOOLS[machine] + "-strip", "-o", str(copy), str(source)], check=True,
                       capture_output=True, timeout=60)
        copies.append(copy)
    return copies


@pytest.fixture(scope="module")
def throwaway_signer(tmp_path_factory):
    """sign(source, out): signs with a self-signed certificate made here, used once."""
    folder = tmp_path_factory.mktemp("signer")
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key),
                    "-out", str(cert), "-days", "2", "-subj", "/CN=throwaway test signer"],
                   check=True, capture_output=True, timeout=60)

    def sign(source: Path, out: Path):
        subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key),
                        "-in", str(source), "-out", str(out)], check=True, capture_output=True,
                       timeout=60)
        assert Pe(out.read_bytes()).directory(4)[1] != 0, out
        return out
    return sign


@pytest.fixture(scope="module")
def shim(build_dir):
    """Debian's Microsoft-signed shimx64.efi.signed, from the shim-signed .deb, unpacked in a
    cache folder of the build."""
    cache = build_dir / "e2e" / "cache" / "shim-signed"
    target = cache / "root" / SHIM
    if not target.is_file():
        cache.mkdir(parents=True, exist_ok=True)
        for old in cache.glob("*.deb"):
            old.unlink()
        proc = subprocess.run(["apt-get", "download", "shim-signed"], cwd=cache, capture_output=True,
                              timeout=300)
        debs = list(cache.glob("shim-signed_*.deb"))
        assert proc.returncode == 0 and debs, "apt-get download shim-signed: %s" % proc.stderr.decode()
        subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(cache / "root")], check=True, timeout=120)
    return target


# ---- the whole set: parse and read back ------------------------------------------------------

@WINE_FILES
@pytest.mark.timeout(1200)
def test_every_wine_file_is_rewritten_with_its_sections_symbols_and_resources(
        host_tool, tmp_path, wine_prefix, build_dir):
    sources = wine_files()
    assert len(sources) > 100, "Wine's PE files are missing (package wine64)"
    outcomes = rewrite_all(host_tool, sources, tmp_path, keep=True)
    print("Wine, as shipped:", summary(outcomes))
    refused = {str(s): r for s, r in outcomes.items() if r is not None}
    assert not refused, refused
    assert_all_map_as_images(wine_prefix, build_dir, tmp_path, len(sources))


@WINE_FILES
@pytest.mark.timeout(1200)
def test_every_stripped_wine_file_is_rewritten(host_tool, tmp_path, wine_prefix, build_dir):
    copies = stripped_copies(wine_files(), tmp_path / "stripped")
    # Stripping leaves a string table where a kept section has a long name ("/4").
    assert any(Pe(c.read_bytes()).symbols_at for c in copies)
    outcomes = rewrite_all(host_tool, copies, tmp_path, keep=True)
    print("Wine, stripped:", summary(outcomes))
    refused = {str(s): r for s, r in outcomes.items() if r is not None}
    assert not refused, refused
    assert_all_map_as_images(wine_prefix, build_dir, tmp_path, len(copies))


@pytest.mark.linux_host("NSIS's stubs of /usr/share/nsis and Debian's shim-signed (apt-get, "
                         "dpkg-deb), mapped under Wine through its Z: drive")
def test_nsis_stubs_and_the_signed_shim_are_rewritten(host_tool, shim, tmp_path, wine_prefix,
                                                      build_dir):
    stubs = sorted(p for p in NSIS_STUBS.iterdir() if pe_or_none(p) is not None)
    assert len(stubs) >= 18, "NSIS's stubs are missing (package nsis)"
    # The shim is signed, has no resources, a symbol table between its sections and its
    # signature, and long section names: the file whose output used not to parse.
    shim_pe = Pe(shim.read_bytes())
    assert shim_pe.directory(4)[1] and shim_pe.symbols_at and not shim_pe.directory(2)[0]
    assert any(s[0].startswith(".") and len(s[0]) > 8 for s in shim_pe.sections)
    outcomes = rewrite_all(host_tool, stubs + [shim], tmp_path, keep=True)
    print("NSIS stubs and shim:", summary(outcomes))
    refused = {str(s): r for s, r in outcomes.items() if r is not None}
    assert not refused, refused
    assert_all_map_as_images(wine_prefix, build_dir, tmp_path, len(stubs) + 1)
    # A file that is no PE at all (NSIS's uninstaller data) is refused with one line.
    assert rewrite(host_tool, NSIS_STUBS / "uninst", tmp_path / "out.bin") == "not a PE image (no MZ header)"


@WINE_FILES
def test_signed_wine_files_keep_their_symbols_and_long_names(host_tool, throwaway_signer, tmp_path):
    """Signed, the symbol or string table lies between the sections and the signature: the
    output of `set` used to drop it and leave PointerToSymbolTable pointing into the new
    resources, and lose the long section names."""
    folder = Path(WINE_DLLS[0])
    originals = [folder / name for name in ("comctl32.dll", "notepad.exe", "riched20.dll")]
    stripped = stripped_copies(originals, tmp_path / "stripped")
    signed = [throwaway_signer(s, tmp_path / ("signed_" + s.name)) for s in originals + stripped]
    assert any(Pe(s.read_bytes()).strings[4:] and not Pe(s.read_bytes()).symbol_count for s in signed)
    outcomes = rewrite_all(host_tool, signed, tmp_path)
    refused = {str(s): r for s, r in outcomes.items() if r is not None}
    assert not refused, refused


# ---- a sample under Wine ---------------------------------------------------------------------

def peload(prefix, build_dir, folder, mode, name, pairs):
    proc = wine(prefix, build_dir / "e2e" / "peload.exe", mode, ".\\" + name,
                *[str(part) if not isinstance(part, int) else "#%d" % part
                  for pair in pairs for part in pair], cwd=folder)
    assert proc.returncode == 0, "peload %s refused %s (%d): %s" % (
        mode, name, proc.returncode, proc.stderr.decode(errors="replace"))
    lines = proc.stdout.decode().splitlines()
    found = {}
    for line in lines[1:]:
        fields = line.split()
        found[(fields[0], fields[1])] = None if fields[2] == "missing" else bytes.fromhex(
            fields[3] if len(fields) > 3 else "")
    return lines[0], found


def resource_pair(key):
    return tuple(("#%d" % part) if isinstance(part, int) else part.upper() for part in key[:2])


@WINE_FILES
@pytest.mark.timeout(900)
def test_rewritten_sample_loads_under_wine_and_reads_its_resources(
        host_tool, throwaway_signer, setup_folder, wine_prefix, build_dir):
    folder = setup_folder.path
    folder.mkdir(parents=True, exist_ok=True)
    sources = [WINE_DLLS[0] / name for name in WINE_SAMPLE if (WINE_DLLS[0] / name).is_file()]
    assert len(sources) >= 8, sources
    stripped = stripped_copies([WINE_DLLS[0] / "comctl32.dll"], folder / "stripped")
    sources.append(throwaway_signer(stripped[0], folder / "comctl32s.dll"))
    for source in sources:
        # A file named as one of Wine's own DLLs would be taken for the builtin one: the
        # rewritten copy gets a name of its own, and the new resource shows it was loaded.
        name = "rw_" + source.name
        assert rewrite(host_tool, source, folder / name) is None
        original = Pe(source.read_bytes()).resources()
        old = max(original, key=lambda k: len(original[k][0]))  # the largest, often data past a page
        pairs = [resource_pair(PROPERTY), resource_pair(old)]
        for mode in ("load", "image"):
            module, found = peload(wine_prefix, build_dir, folder, mode, name, pairs)
            assert module.lower().endswith(name.lower()), (mode, module)
            assert found == {pairs[0]: VALUE, pairs[1]: original[old][0]}, (mode, name)


# ---- show and check where nothing may be written ---------------------------------------------

@pytest.mark.linux_host("the host setupcfg run as nobody (setpriv) in a folder of Unix modes")
def test_show_and_check_in_a_folder_the_user_cannot_write(host_tool, build_dir):
    """As an unprivileged user where this runs as root (nobody), else as the user: show and
    check of a setup in a read-only folder work, and nothing new appears beside the setup nor
    in TMPDIR, also after a check that reports a problem."""
    # Not under pytest's folder, which only its owner may enter.
    tmp_path = Path(tempfile.mkdtemp(prefix="setupcfg-readonly-"))
    folder, temp = tmp_path / "readonly", tmp_path / "temp"
    folder.mkdir()
    temp.mkdir()
    setupcfg(host_tool, "set", build_dir / "setup.exe", "-o", folder / "setup.exe")
    plain = tmp_path / "plain.bin"
    plain.write_bytes(b"x" * 100)
    setupcfg(host_tool, "set", build_dir / "setup.exe", "-o", folder / "bad.exe", "--package", plain)
    folder.chmod(0o555)
    temp.chmod(0o777)
    tmp_path.chmod(0o755)
    as_user = []
    if os.geteuid() == 0:
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
    before = sorted(p.name for p in folder.iterdir())
    try:
        for command, path, rc, text in (("show", "setup.exe", 0, "ProductName=Corvane Sample Tool"),
                                        ("check", "setup.exe", 0, ""),
                                        ("check", "bad.exe", 1, "is not a Windows Installer package")):
            proc = subprocess.run(as_user + [str(host_tool), command, str(folder / path)],
                                  capture_output=True, timeout=60, env={"TMPDIR": str(temp), "PATH": "/usr/bin:/bin"})
            assert proc.returncode == rc, (command, path, proc.stderr.decode())
            assert text in proc.stdout.decode(), proc.stdout.decode()
            assert b"cannot be written" not in proc.stderr
            assert sorted(p.name for p in folder.iterdir()) == before
            assert list(temp.iterdir()) == []
    finally:
        folder.chmod(0o755)
        for path in sorted(tmp_path.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        tmp_path.rmdir()
