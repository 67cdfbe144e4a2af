"""DWG drawings for the deep-scan benchmark. No free tool writes DWG files: these are built from
the public R2000 layout (the "AC1015" header with the preview locator at 13, a preview block with
a header-data entry and an 8-bit or 24-bit BMP picture, then drawing data).

A drawing has no length field: the plug-in ends it at the first 512-byte block (counted from
the drawing's start) whose last 16 bytes are zero. Put ZERO_PAD_AFTER zero bytes behind each
drawing in the image (as the slack of a disk's last cluster holds them); in random filler the
end is never found. Each drawing's length is a multiple of 4 and its last word is not 0."""
import random
import struct

PHOTOREC = ["dwg"]
ZERO_PAD_AFTER = 1024


def _filler(rng, n):
    return bytes(rng.randrange(1, 256) for _ in range(n))


def _dib(width, height, bits):
    palette = b""
    if bits == 8:
        palette = b"".join(bytes((i, 255 - i, (i * 7) % 256 or 1, 0)) for i in range(256))
        rows = b"".join(bytes(((x + y) % 255 + 1 for x in range(width))) + b"\x01" * ((-width) % 4)
                        for y in range(height))
    else:
        rows = b"".join(b"".join(bytes((x % 255 + 1, y % 255 + 1, 200)) for x in range(width)) +
                        b"\x01" * ((-width * 3) % 4) for y in range(height))
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835,
                       256 if bits == 8 else 0, 0) + palette + rows


def _drawing(rng, preview, body):
    head = b"AC1015" + bytes(5) + b"\x00\x01" + bytes(4) + b"\x1e\x00"
    head += _filler(rng, 0x100 - len(head))
    header_data = _filler(rng, 80)
    header_at = 0x100 + 16 + 4 + 1 + 18
    picture_at = header_at + len(header_data)
    block = _filler(rng, 16) + struct.pack("<IB", 18 + len(header_data) + len(preview), 2)
    block += struct.pack("<BII", 1, header_at, len(header_data)) + struct.pack("<BII", 2, picture_at, len(preview))
    data = bytearray(head + block + header_data + preview + _filler(rng, body))
    data += _filler(rng, (-len(data)) % 4)
    struct.pack_into("<I", data, 13, 0x100)
    return bytes(data)


def make(work):
    rng = random.Random(2024)
    sizes = [(64, 48, 8, 20000), (180, 120, 24, 300000), (160, 120, 8, 2000000)]
    return [("drawing%d.dwg" % i, _drawing(rng, _dib(w, h, bits), body)) for i, (w, h, bits, body) in enumerate(sizes)]
