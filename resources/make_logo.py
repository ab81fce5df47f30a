#!/usr/bin/env python3
"""Draws resources/logo.png: an amber disc with a bow stroke and four strings, 360 x 360 RGBA.

Plain Python (zlib + struct) so that regenerating the logo needs nothing beyond python3.
"""
import math
import struct
import sys
import zlib

SIZE = 360


def clamp(v, lo=0.0, hi=1.0):
    return max(lo, min(hi, v))


def coverage(distance, half_width):
    # one pixel of anti-aliasing at the edge of a stroke or disc
    return clamp(half_width - distance + 0.5)


def pixel(x, y):
    cx = cy = SIZE / 2
    dx, dy = x + 0.5 - cx, y + 0.5 - cy
    r = math.hypot(dx, dy)
    disc = coverage(r, 170.0) if r > 160 else 1.0
    if disc <= 0:
        return (0, 0, 0, 0)
    # amber radial gradient, lighter towards the upper left
    t = clamp((dx + dy) / 340.0 + 0.5)
    base = (
        int(250 - 70 * t),
        int(186 - 90 * t),
        int(72 - 50 * t),
    )
    col = list(base)
    # ring
    ring = coverage(abs(r - 158.0), 5.0)
    col = [int(c * (1 - ring) + 255 * ring * k) for c, k in zip(col, (1.0, 0.93, 0.78))]
    # four strings, slightly slanted
    for i in range(4):
        sx = cx - 45 + 30 * i + (y - cy) * 0.12
        a = coverage(abs(x + 0.5 - sx), 1.6 - 0.25 * i) * clamp((150 - abs(dy)) / 20.0)
        col = [int(c * (1 - a) + 60 * a) for c in col]
    # the bow: a shallow arc across the strings
    bx = dx / 150.0
    arc_y = 25 + 40 * bx * bx
    d = abs(dy - arc_y)
    inside = clamp((140 - abs(dx)) / 6.0)
    a = coverage(d, 5.5) * inside
    col = [int(c * (1 - a) + v * a) for c, v in zip(col, (40, 22, 10))]
    hair = coverage(abs(dy - arc_y - 10), 1.4) * inside
    col = [int(c * (1 - hair) + 255 * hair) for c in col]
    return (col[0], col[1], col[2], int(255 * disc))


def write_png(path):
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw.extend(pixel(x, y))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    write_png(sys.argv[1] if len(sys.argv) > 1 else "logo.png")
