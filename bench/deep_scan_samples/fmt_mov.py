"""Samples of fmt_mov's formats for the deep-scan benchmark, made by ffmpeg (Debian package
ffmpeg): MP4 with its index first and last, a full-HD MP4, QuickTime, 3GP and M4A."""
import os
import subprocess

PHOTOREC = ["mov"]

_FF = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact"]
_H264 = ["-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-pix_fmt", "yuv420p"]


def _video(size, seconds, rate=25):
    return ["-f", "lavfi", "-i", "testsrc=size=%s:rate=%d:duration=%d" % (size, rate, seconds)]


def _tone(seconds, rate=22050):
    return ["-f", "lavfi", "-i", "sine=frequency=440:duration=%d:sample_rate=%d" % (seconds, rate)]


def make(work):
    jobs = [
        ("faststart.mp4", _video("320x240", 8) + _tone(8) + _H264 + ["-c:a", "aac", "-b:a", "48k",
                                                                      "-movflags", "+faststart"]),
        ("indexlast.mp4", _video("320x240", 6) + _H264),
        ("fullhd.mp4", _video("1920x1080", 2, 5) + _H264),
        ("camera.mov", _video("320x240", 3, 10) + ["-c:v", "mjpeg", "-q:v", "8"]),
        ("phone.3gp", _video("176x144", 6, 15) + ["-c:v", "mpeg4", "-q:v", "8", "-f", "3gp"]),
        ("song.m4a", _tone(20, 44100) + ["-c:a", "aac", "-b:a", "96k"]),
    ]
    out = []
    for name, args in jobs:
        path = os.path.join(work, name)
        subprocess.run(_FF + args + [path], check=True)
        with open(path, "rb") as f:
            out.append((name, f.read()))
    return out
