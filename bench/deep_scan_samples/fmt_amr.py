"""Samples of fmt_amr's format for the deep-scan benchmark. Debian's ffmpeg and sox cannot
encode AMR, so the files are built from the storage format (RFC 4867): "#!AMR\\n", then frames
of a header byte and random speech bits, including the comfort-noise (SID) and no-data frames
of recordings with silence detection.

An AMR file has no end mark: its length is where the frame headers stop. The bytes behind a
sample decide where that is; the image builder should leave the rest of its last sector zero
(four zero bytes end the walk), as a file system leaves it."""
import random

PHOTOREC = ["amr"]

_FRAME_BYTES = [13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 0, 0, 0, 1]


def _frame(rng, kind):
    return bytes([(kind << 3) | 0x04]) + bytes(rng.randrange(256) for _ in range(_FRAME_BYTES[kind] - 1))


def _file(rng, kinds):
    return b"#!AMR\n" + b"".join(_frame(rng, k) for k in kinds)


def make(work):
    rng = random.Random(4867)
    talk = []
    for _ in range(40):  # about 60 s: speech bursts and pauses
        talk += [7] * rng.randint(20, 80) + [8] + [15] * 7 + [8] + [15] * rng.randint(5, 30)
    return [
        ("memo.amr", _file(rng, [7] * 3000)),        # one minute at 12.2 kbit/s
        ("call.amr", _file(rng, [4] * 1500)),        # 30 s at 7.4 kbit/s
        ("dictation.amr", _file(rng, talk + [7])),   # silence detection on
    ]
