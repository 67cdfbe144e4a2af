"""Outlook mail stores and Outlook Express mail folders for the deep-scan benchmark. No free tool
writes PST or DBX files: these carry the public header layouts (PST: "!BDN", version at 10, the
end-of-file offset u32 at 168 in ANSI stores and u64 at 184 in Unicode stores; DBX: CF AD 12 FE
and the file size u32 at 124) over random contents."""
import random
import struct

PHOTOREC = ["pst"]  # PhotoRec's "Outlook (pst/wab/dbx)"


def _store(rng, unicode, size):
    data = bytearray(rng.randbytes(size))
    data[0:4] = b"!BDN"
    struct.pack_into("<HHH", data, 8, 0x4D53, 23 if unicode else 14, 19)
    if unicode:
        struct.pack_into("<Q", data, 184, size)
    else:
        struct.pack_into("<I", data, 168, size)
    return bytes(data)


def _folder(rng, size):
    data = bytearray(rng.randbytes(size))
    data[0:4] = bytes.fromhex("CFAD12FE")
    struct.pack_into("<I", data, 124, size)
    return bytes(data)


def make(work):
    rng = random.Random(2025)
    return [
        ("ansi.pst", _store(rng, False, 265 * 1024)),
        ("unicode.pst", _store(rng, True, 1024 * 1024 + 4096)),
        ("offline.pst", _store(rng, True, 3 * 1024 * 1024)),
        ("inbox.dbx", _folder(rng, 77 * 1024)),
    ]
