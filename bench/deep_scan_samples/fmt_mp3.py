"""Samples of fmt_mp3's format for the deep-scan benchmark, made by ffmpeg with LAME (Debian
package ffmpeg): MP3 behind ID3v2.3 and ID3v2.4 tags with a title and a PNG cover, one with an
ID3v1 tag at its end."""
import os
import subprocess

PHOTOREC = ["mp3"]

_FF = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact"]


def make(work):
    cover = os.path.join(work, "cover.png")
    subprocess.run(_FF + ["-f", "lavfi", "-i", "testsrc=size=200x200:rate=1:duration=1", "-frames:v", "1", cover],
                   check=True)
    out = []
    for name, version, seconds, rate, extra in [("song23.mp3", 3, 20, "128k", ["-write_id3v1", "1"]),
                                                ("song24.mp3", 4, 30, "96k", []),
                                                ("voice24.mp3", 4, 5, "32k", [])]:
        path = os.path.join(work, name)
        subprocess.run(_FF + ["-f", "lavfi", "-i", "sine=frequency=440:duration=%d:sample_rate=44100" % seconds,
                              "-i", cover, "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-b:a", rate, "-c:v",
                              "copy", "-id3v2_version", str(version), "-metadata", "title=Bench " + name,
                              "-metadata:s:v", "comment=Cover (front)"] + extra + [path], check=True)
        with open(path, "rb") as f:
            out.append((name, f.read()))
    return out
