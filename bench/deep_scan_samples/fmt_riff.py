"""Samples of the RIFF plug-in (fmt_riff) for the deep-scan benchmark image.

AVI and WAVE files come from FFmpeg's test sources, WebP pictures from ImageMagick and cwebp
(package webp); animated cursors, RIFF MIDI and RIFF CorelDRAW drawings, for which no tool
writes files, are built from their public layouts. The AVI holds MPEG-4 video, not Motion
JPEG, so that its frames are not found as pictures of their own.
"""
import os
import struct
import subprocess

# PhotoRec's file-opt names that find these formats: its "riff" covers AVI, WAVE, WebP,
# CorelDRAW, animated cursors and RIFF MIDI (PhotoRec 7.1 has no "webp" of its own).
PHOTOREC = ["riff"]

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
BITEXACT = ["-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact"]


def _run(work, *args):
    subprocess.run(list(args), cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _read(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def _chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def _riff(form, chunks):
    return _chunk(b"RIFF", form + b"".join(chunks))


def _ani(frames, side):
    """An animated cursor of frames 32-bit icons of side x side pixels."""
    anih = struct.pack("<9I", 36, frames, frames, 0, 0, 0, 0, 10, 1)
    icons = []
    for n in range(frames):
        pixels = bytes([(n * 40) & 0xFF, 0x80, 0xFF - n, 0xFF]) * (side * side)
        mask = b"\0" * (((side + 31) // 32) * 4 * side)
        bmp = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0) + pixels + mask
        ico = struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", side & 0xFF, side & 0xFF, 0, 0, 0, 0,
                                                          len(bmp), 22) + bmp
        icons.append(_chunk(b"icon", ico))
    return _riff(b"ACON", [_chunk(b"anih", anih), _chunk(b"LIST", b"fram" + b"".join(icons))])


def _rmid(notes):
    """RIFF MIDI: one track playing notes of a scale."""
    track = b""
    for n in range(notes):
        key = 48 + n % 24
        track += bytes([0x00, 0x90, key, 100, 0x30, 0x80, key, 0])
    track += bytes([0x00, 0xFF, 0x2F, 0x00])
    smf = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track
    return _riff(b"RMID", [_chunk(b"data", smf)])


def _cdr(side):
    """A RIFF CorelDRAW drawing with a side x side 8-bit thumbnail in its DISP chunk."""
    palette = b"".join(bytes([i, 255 - i, (i * 7) & 0xFF, 0]) for i in range(256))
    row = bytes((x * 255 // side) for x in range(side)) + b"\0" * ((4 - side % 4) % 4)
    dib = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 0, len(row) * side, 2835, 2835, 256, 0)
    disp = struct.pack("<I", 2) + dib + palette + row * side
    return _riff(b"CDR9", [_chunk(b"vrsn", b"\x84\x03"), _chunk(b"LIST", b"doc " + b"\x42" * 4000),
                           _chunk(b"DISP", disp), _chunk(b"LIST", b"page" + b"\x43" * 20000)])


def make(work):
    _run(work, *FFMPEG, "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "4", *BITEXACT,
         "-c:v", "mpeg4", "-q:v", "5", "clip.avi")
    _run(work, *FFMPEG, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", *BITEXACT,
         "-ac", "2", "-c:a", "pcm_s16le", "tone.wav")
    _run(work, "convert", "-seed", "5", "-size", "640x480", "plasma:fractal", "plasma.png")
    _run(work, "cwebp", "-quiet", "-q", "75", "plasma.png", "-o", "plasma.webp")
    _run(work, "convert", "-seed", "6", "-size", "200x150", "plasma:fractal", "small.png")
    _run(work, "cwebp", "-quiet", "-lossless", "small.png", "-o", "small.webp")
    return [
        ("clip.avi", _read(work, "clip.avi")),
        ("tone.wav", _read(work, "tone.wav")),
        ("plasma.webp", _read(work, "plasma.webp")),
        ("small.webp", _read(work, "small.webp")),
        ("cursor.ani", _ani(8, 32)),
        ("scale.mid", _rmid(400)),
        ("drawing.cdr", _cdr(128)),
    ]
