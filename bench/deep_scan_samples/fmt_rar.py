"""RAR 4 archives for the deep-scan benchmark image. No free RAR encoder exists: these are
stored (uncompressed) archives written here from the public RAR 4 block layout."""
import random
import struct
import zlib

PHOTOREC = ["rar"]


def _block(head_type, flags, body):
    rest = struct.pack("<BHH", head_type, flags, 7 + len(body)) + body
    return struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest


def _archive(files):
    out = b"Rar!\x1a\x07\x00" + _block(0x73, 0, b"\x00" * 6)
    dos_time = (2024 - 1980) << 25 | 1 << 21 | 2 << 16 | 10 << 11
    for name, data in files:
        raw = name.encode("ascii")
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), dos_time, 29, 0x30, len(raw),
                           0x20)
        out += _block(0x74, 0x8000, body + raw) + data
    return out + _block(0x7B, 0x4000, b"")


def make(work):
    rng = random.Random(5)
    text = "".join("line %d of a stored text file\n" % i for i in range(3000)).encode()
    return [
        ("small.rar", _archive([("docs\\notes.txt", text[:6000]), ("readme.txt", b"read me\n" * 20)])),
        ("large.rar", _archive([("data\\random.bin", rng.randbytes(700000)), ("docs\\text.txt", text)])),
    ]
