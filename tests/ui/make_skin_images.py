#!/usr/bin/env python3
"""Makes the small pictures of the window library's test skin (PNG and an animated GIF).

Run from tests/ui: python3 make_skin_images.py (writes into skin/). Needs only the Python standard library.
"""
import struct
import zlib


def png(path, width, height, pixel):
    """Writes an RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter: none
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def gif(path, width, height, frames, palette, delay_cs):
    """Writes an animated GIF; frames are lists of palette indices (< 128), one per pixel.

    The LZW stream uses 8-bit codes only: every code is a literal and a clear code is sent
    before the decoder's table would need wider codes.
    """
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF6, 0, 0)  # global table of 128 colours
    pal = list(palette) + [(0, 0, 0)] * (128 - len(palette))
    for r, g, b in pal:
        out += bytes((r, g, b))
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for pixels in frames:
        out += b"\x21\xF9\x04\x04" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out += bytes((7,))  # minimum code size: codes are 8 bits wide
        codes = [128]
        run = 0
        for p in pixels:
            if run == 125:
                codes.append(128)
                run = 0
            codes.append(p)
            run += 1
        codes.append(129)
        data = bytes(codes)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out += bytes((len(block),)) + block
        out += b"\x00"
    out += b"\x3B"
    with open(path, "wb") as f:
        f.write(out)


def rounded(w, h, color, radius=4):
    def pixel(x, y):
        cx = min(x, w - 1 - x)
        cy = min(y, h - 1 - y)
        if cx < radius and cy < radius and (radius - cx) ** 2 + (radius - cy) ** 2 > radius * radius:
            return (0, 0, 0, 0)
        return color + (255,)
    return pixel


png("skin/image/btn_normal.png", 24, 24, rounded(24, 24, (11, 132, 224)))
png("skin/image/btn_hot.png", 24, 24, rounded(24, 24, (43, 151, 234)))
png("skin/image/btn_pushed.png", 24, 24, rounded(24, 24, (10, 109, 188)))


def checkbox_strip(x, y):
    # 8 pictures of 12x12 side by side; picture 4 is a filled (checked) box, 0 an empty one.
    n, px = divmod(x, 12)
    edge = px in (0, 11) or y in (0, 11)
    if edge:
        return (120, 130, 140, 255)
    if n == 4:
        return (11, 132, 224, 255)
    return (255, 255, 255, 255)


png("skin/control/checkbox3.png", 96, 12, checkbox_strip)
png("skin/control/scroll_nor.png", 12, 40, rounded(12, 40, (190, 198, 208), 5))
png("skin/control/scroll_hot.png", 12, 40, rounded(12, 40, (150, 160, 175), 5))

palette = [(255, 255, 255), (11, 132, 224), (43, 151, 234), (10, 109, 188)]
frames = []
for f in range(3):
    frames.append([1 + ((x // 4 + f) % 3) for y in range(16) for x in range(16)])
gif("skin/anim/busy.gif", 16, 16, frames, palette, 10)
