#!/usr/bin/env python3
"""Makes the icons of the message dialog (app/skin/msg_*.png): a coloured disc with a white
sign, drawn at twice the size the layout shows them, anti-aliased by supersampling.

Run from the repository top: python3 tests/app/common_ui/make_msg_images.py
Needs only the Python standard library.
"""
import math
import os
import struct
import zlib

SIZE = 72          # pixels of the picture (the layout shows it at 36 x 36)
SAMPLES = 4        # supersampling per axis
OUT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "app", "skin")


def png(path, width, height, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw.extend(px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def capsule(px, py, ax, ay, bx, by, r):
    """True when (px, py) lies within r of the segment a-b."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1)))
    qx, qy = ax + t * dx, ay + t * dy
    return (px - qx) ** 2 + (py - qy) ** 2 <= r * r


def icon(name, colour, sign):
    c = SIZE / 2.0
    radius = SIZE / 2.0 - 1.0
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            disc = 0
            glyph = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = x + (sx + 0.5) / SAMPLES
                    py = y + (sy + 0.5) / SAMPLES
                    if (px - c) ** 2 + (py - c) ** 2 <= radius * radius:
                        disc += 1
                        if sign(px / SIZE, py / SIZE):
                            glyph += 1
            n = SAMPLES * SAMPLES
            alpha = disc / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            g = glyph / max(disc, 1)
            rgb = tuple(round(colour[k] * (1 - g) + 255 * g) for k in range(3))
            row.append(rgb + (round(255 * alpha),))
        rows.append(row)
    png(os.path.join(OUT, name), SIZE, SIZE, rows)


def info_sign(u, v):
    return capsule(u, v, 0.5, 0.46, 0.5, 0.74, 0.055) or (u - 0.5) ** 2 + (v - 0.29) ** 2 <= 0.068 ** 2


def warn_sign(u, v):
    return capsule(u, v, 0.5, 0.26, 0.5, 0.54, 0.055) or (u - 0.5) ** 2 + (v - 0.71) ** 2 <= 0.068 ** 2


def error_sign(u, v):
    d = 0.17
    return (capsule(u, v, 0.5 - d, 0.5 - d, 0.5 + d, 0.5 + d, 0.055)
            or capsule(u, v, 0.5 - d, 0.5 + d, 0.5 + d, 0.5 - d, 0.055))


if __name__ == "__main__":
    icon("msg_info.png", (0x0B, 0x84, 0xE0), info_sign)
    icon("msg_warn.png", (0xF0, 0x9A, 0x1A), warn_sign)
    icon("msg_error.png", (0xE5, 0x48, 0x4D), error_sign)
