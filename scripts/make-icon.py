#!/usr/bin/env python3
"""Draws Zandrel's icon, a small locomotive with two arrows, and writes it as
app/resources/MAINICON.ico (the Windows resource) and MAINICON.png (Qt)."""
import os
import struct
import zlib

SIZE = 32
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "app", "resources")

BODY = (0x1F, 0x5F, 0xA8, 255)
CAB = (0x17, 0x46, 0x7C, 255)
WINDOW = (0xE8, 0xF1, 0xFA, 255)
WHEEL = (0x30, 0x30, 0x30, 255)
ARROW = (0xD8, 0x2A, 0x1E, 255)
CLEAR = (0, 0, 0, 0)


def draw():
    px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                px[y][x] = colour

    def disc(cx, cy, r, colour):
        for y in range(cy - r, cy + r + 1):
            for x in range(cx - r, cx + r + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    px[y][x] = colour

    rect(4, 14, 28, 24, BODY)          # boiler and frame
    rect(19, 9, 28, 15, CAB)           # cab
    rect(21, 11, 26, 14, WINDOW)
    rect(7, 9, 10, 14, CAB)            # chimney
    for cx in (9, 16, 23):
        disc(cx, 25, 3, WHEEL)
    # Two arrows, one each way: from one variant to the other and back.
    rect(6, 3, 22, 5, ARROW)
    rect(10, 8, 26, 10, ARROW)
    for d in range(4):
        rect(22 + d, 1 + d, 23 + d, 7 - d, ARROW)
        rect(9 - d, 6 + d, 10 - d, 12 - d, ARROW)
    return px


def png(px):
    raw = b"".join(b"\0" + b"".join(bytes(c) for c in row) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(px):
    # A classic DIB icon: BGRA rows bottom-up, then an all-clear AND mask.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    mask = b"\0" * (SIZE * SIZE // 8)
    image = header + pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22) + image


if __name__ == "__main__":
    picture = draw()
    with open(os.path.join(OUT, "MAINICON.png"), "wb") as f:
        f.write(png(picture))
    with open(os.path.join(OUT, "MAINICON.ico"), "wb") as f:
        f.write(ico(picture))
