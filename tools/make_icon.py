#!/usr/bin/env python3
"""Writes the application icon: a dark blue arrow pointing down into a green box, as 16x16 and
32x32 images of 4 and 8 bits per pixel (four DIB images in one .ico file), each with the
four-colour palette it uses."""
import struct
import sys

# Palette indices: 0 background (masked out), 1 dark outline, 2 box, 3 arrow.
COLOURS = [(0, 0, 0), (32, 48, 32), (64, 160, 80), (24, 48, 150)]


def pixel(x, y, n):
    s = n / 32.0
    fx, fy = x / s, y / s
    # The arrow is drawn over the box: a shaft and a head whose point reaches into it.
    if 13 <= fx < 19 and 1 <= fy < 12:
        return 3
    if 6 <= fx < 26 and 12 <= fy < 22 and abs(fx - 16) < (22 - fy):
        return 3
    if 3 <= fx < 29 and 14 <= fy < 29:
        if fx < 4.5 or fx >= 27.5 or fy < 15.5 or fy >= 27.5:
            return 1
        return 2
    return 0


def image(n, bpp):
    # The palette holds only the colours drawn (biClrUsed): a full 256-entry table would be
    # 1 KB of the setup's size for nothing.
    ncolours = len(COLOURS)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in COLOURS)
    rows = []
    masks = []
    for y in reversed(range(n)):  # bottom-up
        idx = [pixel(x, y, n) for x in range(n)]
        if bpp == 8:
            row = bytes(idx)
        else:
            row = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, n, 2))
        row += b"\0" * ((-len(row)) % 4)
        rows.append(row)
        bits = 0
        mrow = bytearray()
        for x in range(n):
            bits = (bits << 1) | (1 if idx[x] == 0 else 0)
            if x % 8 == 7:
                mrow.append(bits)
                bits = 0
        mrow += b"\0" * ((-len(mrow)) % 4)
        masks.append(bytes(mrow))
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bpp, 0, 0, 0, 0, ncolours, 0)
    return header + palette + b"".join(rows) + b"".join(masks)


def main(out):
    images = [(16, 4), (32, 4), (16, 8), (32, 8)]
    blobs = [image(n, bpp) for n, bpp in images]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (n, bpp), blob in zip(images, blobs):
        colours = 16 if bpp == 4 else 0
        data += struct.pack("<BBBBHHII", n, n, colours, 0, 1, bpp, len(blob), offset)
        offset += len(blob)
    data += b"".join(blobs)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
