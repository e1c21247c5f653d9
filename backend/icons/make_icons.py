#!/usr/bin/env python3
"""Draws the application icon (four orange petals on a transparent ground) as PNG and ICO.

Run from anywhere: python3 backend/icons/make_icons.py. Standard library only.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ORANGE = (249, 115, 22)
DEEP = (194, 65, 12)


def petal_coverage(x, y):
    """0..1: how much of the unit square point (x, y in -1..1) lies in a petal."""
    best = 0.0
    for k in range(4):
        a = math.pi / 4 + k * math.pi / 2
        # Petal: an ellipse whose near end touches the centre.
        cx, cy = 0.46 * math.cos(a), 0.46 * math.sin(a)
        dx, dy = x - cx, y - cy
        u = dx * math.cos(a) + dy * math.sin(a)
        v = -dx * math.sin(a) + dy * math.cos(a)
        d = (u / 0.46) ** 2 + (v / 0.25) ** 2
        if d <= 1.0:
            best = max(best, 1.0 - d * 0.35)
    return best


def render(size):
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            cover = 0
            shade = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = ((px + (sx + 0.5) / samples) / size) * 2 - 1
                    y = ((py + (sy + 0.5) / samples) / size) * 2 - 1
                    c = petal_coverage(x * 1.04, y * 1.04)
                    if c > 0:
                        cover += 1
                        shade += c
            alpha = cover / (samples * samples)
            t = shade / cover if cover else 0
            col = [int(DEEP[i] + (ORANGE[i] - DEEP[i]) * t) for i in range(3)]
            row += bytes(col + [int(round(alpha * 255))])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    pngs = {}
    for size in (16, 24, 32, 48, 64, 128, 256):
        pngs[size] = render(size)
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(pngs[size])
    ico_sizes = (16, 24, 32, 48, 64, 256)
    header = struct.pack("<HHH", 0, 1, len(ico_sizes))
    offset = 6 + 16 * len(ico_sizes)
    entries, blobs = b"", b""
    for s in ico_sizes:
        data = pngs[s]
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(header + entries + blobs)


if __name__ == "__main__":
    main()
