#!/usr/bin/env python3
"""Builds the deep-scan benchmark's image: random filler with pictures made by ImageMagick's
convert (Debian package imagemagick) placed contiguously on sector starts, and a manifest.

  make_deep_scan_image.py OUT.img [MiB]

The image has MiB mebibytes (default 1024). Pictures stand 64 KiB to 1.6 MiB apart (about 1,250
per GiB, so a 4 GiB image holds about 5,000): JPEG baseline and progressive, GIF still and
animated, icons, small Photoshop files and one 3 MiB Photoshop file with a 1.5 MiB layer
section. OUT.img.manifest.tsv lists every placed file:

    placement  offset  length  extension  sha256  source
"""
import hashlib
import os
import random
import subprocess
import sys
import tempfile

SECTOR = 512


def convert(cwd, *args):
    subprocess.run(["convert", "-define", "png:exclude-chunks=date,time", "+set", "date:create", "+set",
                    "date:modify", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_pictures(work):
    c = lambda *a: convert(work, *a)
    c("-size", "160x120", "gradient:orange-navy", "-quality", "85", "-interlace", "none", "grad.jpg")
    c("-seed", "11", "-size", "640x480", "plasma:fractal", "-quality", "80", "-interlace", "none", "plasma.jpg")
    c("-seed", "12", "-size", "800x600", "plasma:fractal", "-quality", "75", "-interlace", "Plane", "prog.jpg")
    c("-size", "60x40", "gradient:yellow-purple", "-colors", "32", "still.gif")
    c("-delay", "20", "-size", "30x30", "xc:red", "xc:green", "xc:blue", "-loop", "0", "anim.gif")
    c("-size", "64x64", "gradient:cyan-magenta", "-define", "icon:auto-resize=64,32,16", "multi.ico")
    c("-size", "40x30", "gradient:blue-yellow", "-depth", "8", "-compress", "none", "plain.psd")
    c("-size", "512x512", "-depth", "16", "gradient:red-blue", "-compress", "none", "big.psd")
    names = ["grad.jpg", "plasma.jpg", "prog.jpg", "still.gif", "anim.gif", "multi.ico", "plain.psd"]
    return [(n, open(os.path.join(work, n), "rb").read()) for n in names], open(os.path.join(work, "big.psd"),
                                                                                 "rb").read()


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    size = (int(argv[2]) if len(argv) > 2 else 1024) << 20
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as work:
        pictures, big = make_pictures(work)
    placements = []
    at = rng.randint(1, 4096) * SECTOR
    while True:
        # Every 200th picture is the large Photoshop file.
        name, data = ("big.psd", big) if len(placements) % 200 == 100 else pictures[len(placements) % len(pictures)]
        if at + len(data) > size:
            break
        placements.append((at, name, data))
        at = (at + len(data) + SECTOR - 1) // SECTOR * SECTOR + rng.randint(128, 3200) * SECTOR
    block = 1 << 20
    first = 0
    with open(out, "wb") as f:
        for position in range(0, size, block):
            chunk = bytearray(rng.randbytes(min(block, size - position)))
            end = position + len(chunk)
            i = first
            while i < len(placements) and placements[i][0] < end:
                start, _, data = placements[i]
                lo, hi = max(start, position), min(start + len(data), end)
                if lo < hi:
                    chunk[lo - position:hi - position] = data[lo - start:hi - start]
                if start + len(data) <= end and i == first:
                    first += 1
                i += 1
            f.write(chunk)
    with open(out + ".manifest.tsv", "w") as f:
        f.write("# placement\toffset\tlength\textension\tsha256\tsource\n")
        for s, n, d in placements:
            f.write("aligned\t%d\t%d\t%s\t%s\t%s\n" % (s, len(d), n.rsplit(".", 1)[1], hashlib.sha256(d).hexdigest(), n))
    print("made %s (%d MiB) with %d pictures" % (out, size >> 20, len(placements)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
