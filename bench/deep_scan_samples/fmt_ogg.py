"""Samples of fmt_ogg's formats for the deep-scan benchmark, made by ffmpeg (Debian package
ffmpeg): Vorbis sound and a Theora movie (reported as "ogm": Theora's stream comes first)."""
import os
import subprocess

PHOTOREC = ["ogg"]

_FF = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact"]


def make(work):
    jobs = [
        ("song.ogg", ["-f", "lavfi", "-i", "sine=frequency=440:duration=30:sample_rate=44100", "-c:a",
                      "libvorbis", "-q:a", "2"]),
        ("short.ogg", ["-f", "lavfi", "-i", "sine=frequency=880:duration=2:sample_rate=8000", "-c:a",
                       "libvorbis", "-q:a", "0"]),
        ("movie.ogm", ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=5", "-c:v", "libtheora",
                       "-q:v", "5"]),
    ]
    out = []
    for name, args in jobs:
        path = os.path.join(work, name)
        subprocess.run(_FF + args + ["-f", "ogg", path], check=True)
        with open(path, "rb") as f:
            out.append((name, f.read()))
    return out
