#!/usr/bin/env python3
"""Draws Zandrel's icon, a small locomotive with two arrows, and writes it as
app/resources/MAINICON.ico (the Windows resource, with the 16, 24, 32, 48
and 256 pixel images that Explorer and the taskbar pick from) and
MAINICON.png (Qt, 256 pixels).

The picture is drawn on a grid of 32 units; each size samples it several
times per pixel, so that the small images stay crisp and the large one
smooth."""
import os
import struct
import zlib

SIZES = (16, 24, 32, 48, 256)
GRID = 32
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "app", "resources")

BODY = (0x1F, 0x5F, 0xA8, 255)
CAB = (0x17, 0x46, 0x7C, 255)
WINDOW = (0xE8, 0xF1, 0xFA, 255)
WHEEL = (0x30, 0x30, 0x30, 255)
ARROW = (0xD8, 0x2A, 0x1E, 255)
CLEAR = (0, 0, 0, 0)


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def disc(cx, cy, r):
    # Centred on the middle of the grid cell, as the wheels sit on the rail.
    return lambda x, y: (x - cx - 0.5) ** 2 + (y - cy - 0.5) ** 2 <= (r + 0.5) ** 2


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
        return all(v >= 0 for v in s) or all(v <= 0 for v in s)

    return inside


# Painted in this order, the later over the earlier.
SHAPES = [
    (rect(4, 14, 28, 24), BODY),    # boiler and frame
    (rect(19, 9, 28, 15), CAB),     # cab
    (rect(21, 11, 26, 14), WINDOW),
    (rect(7, 9, 10, 14), CAB),      # chimney
] + [(disc(cx, 25, 3), WHEEL) for cx in (9, 16, 23)] + [
    # Two arrows, one each way: from one variant to the other and back.
    (rect(6, 3, 22, 5), ARROW),
    (triangle((22, 0), (27, 4), (22, 8)), ARROW),
    (rect(10, 8, 26, 10), ARROW),
    (triangle((10, 5), (5, 9), (10, 13)), ARROW),
]


def colour_at(x, y):
    for inside, colour in reversed(SHAPES):
        if inside(x, y):
            return colour
    return CLEAR


def draw(size):
    samples = 4 if size <= 48 else 2
    scale = GRID / size
    px = []
    for row in range(size):
        line = []
        for col in range(size):
            acc = [0, 0, 0, 0]
            for i in range(samples):
                for j in range(samples):
                    r, g, b, a = colour_at((col + (j + 0.5) / samples) * scale, (row + (i + 0.5) / samples) * scale)
                    acc = [acc[0] + r * a, acc[1] + g * a, acc[2] + b * a, acc[3] + a]
            alpha = acc[3]
            if alpha == 0:
                line.append(CLEAR)
            else:
                line.append(tuple(round(c / alpha) for c in acc[:3]) + (round(alpha / samples ** 2),))
        px.append(line)
    return px


def png(px):
    size = len(px)
    raw = b"".join(b"\0" + b"".join(bytes(c) for c in row) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(px):
    # A classic icon image: BGRA rows bottom-up, then an AND mask whose rows
    # are padded to 32 bits; the alpha channel does the work.
    size = len(px)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + pixels + mask


def ico(pictures):
    # The largest image as PNG, which Windows reads from Vista on; the
    # others as bitmaps.
    images = [png(px) if len(px) >= 256 else dib(px) for px in pictures]
    offset = 6 + 16 * len(images)
    directory = b""
    for px, image in zip(pictures, images):
        size = len(px) % 256  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images)


if __name__ == "__main__":
    pictures = [draw(size) for size in SIZES]
    with open(os.path.join(OUT, "MAINICON.png"), "wb") as f:
        f.write(png(pictures[-1]))
    with open(os.path.join(OUT, "MAINICON.ico"), "wb") as f:
        f.write(ico(pictures))
