#!/usr/bin/env python3
"""Builds a package with wixl that is the same bytes on every build of the same sources.

wixl writes a random package code and the time of the build into the package's summary
information (it ignores the Package element's Id and SOURCE_DATE_EPOCH), and each file's
modification time (a checkout's time) into the embedded cabinet. So the sources (every file
beside the .wxs) are copied with their times set to EPOCH, wixl runs on the copy, and the
summary information is then rewritten in place, in the package's own compound file, without
changing its size or layout:
  - the times (created, last saved) become EPOCH (seconds since 1970, UTC);
  - the package code becomes a UUID derived from the package's bytes with the code and the
    times blanked out, so that other sources give another code, as Windows Installer wants.

  msi_stamp.py WIXL EPOCH OUT.msi SOURCE.wxs
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

SUMMARY = "\x05SummaryInformation"
SUMMARY_FMTID = uuid.UUID("F29F85E0-4FF9-1068-AB91-08002B27B3D9").bytes_le
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
ENDOFCHAIN = 0xFFFFFFFE
FILETIME_EPOCH_OFFSET = 11644473600  # seconds from 1601-01-01 to 1970-01-01


class StampError(Exception):
    pass


def u32(data, offset):
    if offset < 0 or offset + 4 > len(data):
        raise StampError("truncated at offset %d" % offset)
    return struct.unpack_from("<I", data, offset)[0]


class CompoundFile:
    """Just enough of the compound file format to find one stream's bytes in the file."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("D0CF11E0A1B11AE1") or len(data) < 512:
            raise StampError("not a compound file")
        self.data = data
        self.shift = struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_shift = struct.unpack_from("<H", data, 0x20)[0]
        if self.shift not in (9, 12) or self.mini_shift != 6:
            raise StampError("unexpected sector sizes")
        self.sectors = (len(data) >> self.shift) - 1
        fat_count, difat_first, difat_count = u32(data, 0x2C), u32(data, 0x44), u32(data, 0x48)
        if difat_count != 0 or difat_first != ENDOFCHAIN or fat_count > 109:
            raise StampError("a package this large is not expected here")
        self.fat = []
        for i in range(fat_count):
            sector = u32(data, 0x4C + 4 * i)
            start = self.offset(sector)
            self.fat += struct.unpack_from("<%dI" % ((1 << self.shift) // 4), data, start)
        self.cutoff = u32(data, 0x38)
        directory = self.read_chain(u32(data, 0x30))
        self.entries = {}
        for start in range(0, len(directory) - 127, 128):
            entry = directory[start:start + 128]
            name_len = struct.unpack_from("<H", entry, 0x40)[0]
            if entry[0x42] == 0 or not 2 <= name_len <= 64:
                continue
            name = entry[:name_len - 2].decode("utf-16-le", "replace")
            self.entries.setdefault(name, (entry[0x42], u32(entry, 0x74), u32(entry, 0x78)))
        root = self.entries.get("Root Entry")
        if root is None or root[0] != 5:
            raise StampError("no root entry")
        self.mini_stream = self.chain_offsets(root[1])
        mini_fat = self.read_chain(u32(data, 0x3C)) if u32(data, 0x40) else b""
        self.mini_fat = struct.unpack("<%dI" % (len(mini_fat) // 4), mini_fat)

    def offset(self, sector):
        if sector >= self.sectors:
            raise StampError("sector %d outside the file" % sector)
        return (sector + 1) << self.shift

    def chain(self, first, table):
        seen = []
        sector = first
        while sector != ENDOFCHAIN:
            if sector >= len(table) or len(seen) > len(table):
                raise StampError("broken sector chain")
            seen.append(sector)
            sector = table[sector]
        return seen

    def chain_offsets(self, first):
        return [self.offset(s) for s in self.chain(first, self.fat)]

    def read_chain(self, first):
        size = 1 << self.shift
        return b"".join(self.data[o:o + size] for o in self.chain_offsets(first))

    def stream_offsets(self, name):
        """The file offset of each byte of the stream NAME."""
        kind, first, size = self.entries.get(name, (0, 0, 0))
        if kind != 2:
            raise StampError("no stream %r" % name)
        where = []
        if size < self.cutoff:
            unit = 1 << self.mini_shift
            per_sector = (1 << self.shift) // unit
            for mini in self.chain(first, self.mini_fat):
                if mini // per_sector >= len(self.mini_stream):
                    raise StampError("mini sector outside the mini stream")
                base = self.mini_stream[mini // per_sector] + (mini % per_sector) * unit
                where += range(base, base + unit)
        else:
            unit = 1 << self.shift
            for base in self.chain_offsets(first):
                where += range(base, base + unit)
        if len(where) < size:
            raise StampError("stream %r shorter than its size" % name)
        return where[:size]


def summary_fields(stream):
    """The offsets in the summary stream of the package code's text and of the two times."""
    if len(stream) < 48 or stream[:2] != b"\xfe\xff" or stream[28:44] != SUMMARY_FMTID:
        raise StampError("not a summary information stream")
    section = u32(stream, 44)
    count = u32(stream, section + 4)
    fields = {}
    for i in range(min(count, 64)):
        pid, offset = u32(stream, section + 8 + 8 * i), u32(stream, section + 12 + 8 * i)
        fields[pid] = section + offset
    try:
        code, created, saved = (fields[p] for p in (PID_REVNUMBER, PID_CREATE_DTM,
                                                     PID_LASTSAVE_DTM))
    except KeyError:
        raise StampError("the summary lacks the package code or its times")
    if u32(stream, code) != VT_LPSTR or u32(stream, code + 4) != 39:
        raise StampError("the package code is not a 38-character text")
    for at in (created, saved):
        if u32(stream, at) != VT_FILETIME or at + 12 > len(stream):
            raise StampError("a summary time is not a FILETIME")
    return code + 8, (created + 4, saved + 4)


def stamp(data, epoch):
    data = bytearray(data)
    where = CompoundFile(bytes(data)).stream_offsets(SUMMARY)
    stream = bytearray(data[o] for o in where)
    code, times = summary_fields(stream)
    stream[code:code + 38] = b"\0" * 38
    filetime = struct.pack("<Q", (epoch + FILETIME_EPOCH_OFFSET) * 10 ** 7)
    for at in times:
        stream[at:at + 8] = filetime
    for offset, byte in zip(where, stream):
        data[offset] = byte
    digest = hashlib.sha256(data).digest()
    text = "{%s}" % str(uuid.UUID(bytes=digest[:16], version=5)).upper()
    stream[code:code + 38] = text.encode("ascii")
    for offset, byte in zip(where, stream):
        data[offset] = byte
    return bytes(data), text


def build(wixl, epoch, out, wxs):
    source_dir = os.path.dirname(os.path.abspath(wxs))
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(out))) as copy:
        for name in sorted(os.listdir(source_dir)):
            source = os.path.join(source_dir, name)
            if os.path.isfile(source):
                shutil.copyfile(source, os.path.join(copy, name))
                os.utime(os.path.join(copy, name), (epoch, epoch))
        built = os.path.join(copy, "package.msi")
        subprocess.run([wixl, "-o", built, os.path.basename(wxs)], cwd=copy, check=True,
                       stdin=subprocess.DEVNULL)
        with open(built, "rb") as f:
            stamped, code = stamp(f.read(64 << 20), epoch)
        with open(built, "wb") as f:
            f.write(stamped)
        os.replace(built, out)
    return code


def main(argv):
    if len(argv) != 5 or not argv[2].isdigit():
        print("usage: msi_stamp.py WIXL EPOCH OUT.msi SOURCE.wxs", file=sys.stderr)
        return 2
    wixl, epoch, out, wxs = argv[1], int(argv[2]), argv[3], argv[4]
    try:
        code = build(wixl, epoch, out, wxs)
    except (OSError, StampError, subprocess.CalledProcessError) as error:
        print("msi_stamp: %s: %s" % (out, error), file=sys.stderr)
        return 1
    print("msi_stamp: %s: package code %s, time %d" % (out, code, epoch))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
