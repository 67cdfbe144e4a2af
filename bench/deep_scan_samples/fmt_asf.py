"""Samples of the ASF plug-in (fmt_asf) for the deep-scan benchmark image: Windows Media video
(WMV2 with WMA2 sound) and audio (WMA2) from FFmpeg's test sources."""
import os
import subprocess

# PhotoRec's file-opt name that finds these formats.
PHOTOREC = ["asf"]

FFMPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"]
BITEXACT = ["-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact"]


def _run(work, *args):
    subprocess.run(list(args), cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _read(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def make(work):
    _run(work, *FFMPEG, "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=330:sample_rate=44100", "-t", "4", *BITEXACT, "-c:v", "wmv2", "-b:v", "400k",
         "-c:a", "wmav2", "-b:a", "64k", "clip.wmv")
    _run(work, *FFMPEG, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "5", *BITEXACT,
         "-c:a", "wmav2", "-b:a", "96k", "tone.wma")
    return [("clip.wmv", _read(work, "clip.wmv")), ("tone.wma", _read(work, "tone.wma"))]
