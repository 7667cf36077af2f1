#!/usr/bin/env python3
"""Draws the program's icon, a small green locomotive on a round yellow sign,
and writes it as app/resources/MAINICON.png (48 x 48, RGBA). Standard
library only, so that it runs anywhere: python3 scripts/make-icon.py"""
import pathlib
import struct
import zlib

SIZE = 48
SIGN = (250, 204, 21, 255)
BODY = (22, 101, 52, 255)
WINDOW = (186, 230, 253, 255)
WHEEL = (30, 30, 30, 255)
CLEAR = (0, 0, 0, 0)


def inside_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pixel(x, y):
    px, py = x + 0.5, y + 0.5
    for cx in (14, 24, 34):  # wheels over everything else
        if inside_circle(px, py, cx, 33, 4):
            return WHEEL
    if 27 <= px <= 37 and 13 <= py <= 19:
        return WINDOW  # the cab's window
    if (25 <= px <= 39 and 10 <= py <= 31) or (8 <= px <= 39 and 20 <= py <= 31):
        return BODY  # cab and boiler
    if 12 <= px <= 16 and 13 <= py <= 20:
        return BODY  # chimney
    if 6 <= px <= 42 and 35 <= py <= 37:
        return BODY  # rail
    return SIGN if inside_circle(px, py, 24, 24, 23.5) else CLEAR


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rgba_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    target = pathlib.Path(__file__).resolve().parent.parent / "app" / "resources" / "MAINICON.png"
    target.write_bytes(png(SIZE, SIZE, rows))
    print(target)


if __name__ == "__main__":
    main()
