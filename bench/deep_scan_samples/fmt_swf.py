"""Flash movies for the deep-scan benchmark. No free tool writes SWF files: these carry the public
layout (header, frame RECT, a background-colour tag, filler tags, ShowFrame, End), uncompressed
("FWS") and compressed with zlib ("CWS": the movie body after byte 8 deflated)."""
import random
import struct
import zlib

PHOTOREC = ["swf"]


def _rect(xmax, ymax, nbits=16):
    bits = format(nbits, "05b") + "".join(format(v, "0%db" % nbits) for v in (0, xmax, 0, ymax))
    bits += "0" * ((-len(bits)) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def _movie(rng, compressed, version, body_bytes):
    body = _rect(12800, 9600) + struct.pack("<HH", 30 << 8, 1) + struct.pack("<H", (9 << 6) | 3) + b"\x10\x20\x30"
    blob = rng.randbytes(body_bytes // 2) + bytes(body_bytes // 2)
    body += struct.pack("<HI", (0x3FF << 6) | 0x3F, len(blob)) + blob + struct.pack("<HH", 1 << 6, 0)
    header = struct.pack("<I", 8 + len(body))
    if compressed:
        return b"CWS" + bytes([version]) + header + zlib.compress(body, 6)
    return b"FWS" + bytes([version]) + header + body


def make(work):
    rng = random.Random(2026)
    return [
        ("plain.swf", _movie(rng, False, 8, 40000)),
        ("small.swf", _movie(rng, True, 10, 20000)),
        ("large.swf", _movie(rng, True, 9, 3000000)),
    ]
