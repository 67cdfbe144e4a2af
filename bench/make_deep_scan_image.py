#!/usr/bin/env python3
"""Builds the deep-scan benchmark's image: random filler with pictures made by ImageMagick's
convert (Debian package imagemagick) placed contiguously on sector starts, and a manifest.

  make_deep_scan_image.py OUT.img [MiB] [--all-formats]

The image has MiB mebibytes (default 1024). Pictures stand 64 KiB to 1.6 MiB apart (about 1,250
per GiB, so a 4 GiB image holds about 5,000): JPEG baseline and progressive, GIF still and
animated, icons, small Photoshop files and one 3 MiB Photoshop file with a 1.5 MiB layer
section. With --all-formats the samples of every module in bench/deep_scan_samples/ (documents,
archives, audio and video made by ordinary tools: each module's make(work)) take turns with the
pictures, each placed as often as a picture. OUT.img.manifest.tsv lists every placed file:

    placement  offset  length  extension  sha256  source
"""
import glob
import hashlib
import importlib.util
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


def load_sample_modules():
    """The modules of bench/deep_scan_samples/, by file name."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "deep_scan_samples")
    modules = []
    for path in sorted(glob.glob(os.path.join(folder, "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location("deep_scan_samples_" + name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        modules.append((name, module))
    return modules


# Zero bytes to write behind a sample of an extension, for formats whose end shows only as zeros
# on a disk (a module's ZERO_PAD_AFTER).
ZERO_PAD_AFTER = {}


def make_samples():
    """Every sample module's files, in module order; each name's extension is the one expected."""
    samples = []
    for name, module in load_sample_modules():
        with tempfile.TemporaryDirectory() as work:
            made = module.make(work)
        if not made:
            raise SystemExit("%s made no samples" % name)
        samples += [(n, bytes(d)) for n, d in made]
        for n, _ in made:
            if getattr(module, "ZERO_PAD_AFTER", 0):
                ZERO_PAD_AFTER[n.rsplit(".", 1)[1]] = module.ZERO_PAD_AFTER
    return samples


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    all_formats = "--all-formats" in argv[1:]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    out = args[0]
    size = (int(args[1]) if len(args) > 1 else 1024) << 20
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as work:
        pictures, big = make_pictures(work)
    if all_formats:
        # Pictures and samples interleaved, so that every format is spread over the image.
        samples = make_samples()
        mixed = []
        for i in range(max(len(pictures), len(samples))):
            if i < len(pictures):
                mixed.append(pictures[i])
            if i < len(samples):
                mixed.append(samples[i])
        pictures = mixed
    placements = []
    at = rng.randint(1, 4096) * SECTOR
    while True:
        # Every 200th picture is the large Photoshop file.
        name, data = ("big.psd", big) if len(placements) % 200 == 100 else pictures[len(placements) % len(pictures)]
        if at + len(data) > size:
            break
        placements.append((at, name, data))
        pad = ZERO_PAD_AFTER.get(name.rsplit(".", 1)[1], 0)
        at = (at + len(data) + pad + SECTOR - 1) // SECTOR * SECTOR + rng.randint(128, 3200) * SECTOR
    block = 1 << 20
    first = 0
    with open(out, "wb") as f:
        for position in range(0, size, block):
            chunk = bytearray(rng.randbytes(min(block, size - position)))
            end = position + len(chunk)
            i = first
            while i < len(placements) and placements[i][0] < end:
                start, name, data = placements[i]
                data = data + bytes(ZERO_PAD_AFTER.get(name.rsplit(".", 1)[1], 0))
                lo, hi = max(start, position), min(start + len(data), end)
                if lo < hi:
                    chunk[lo - position:hi - position] = data[lo - start:hi - start]
                # The rest of the file's last sector is zero, as a file system leaves it: text
                # has no end marker and ends at its first zero byte.
                slack_end = (start + len(data) + SECTOR - 1) // SECTOR * SECTOR
                lo, hi = max(start + len(data), position), min(slack_end, end)
                if lo < hi:
                    chunk[lo - position:hi - position] = bytes(hi - lo)
                if slack_end <= end and i == first:
                    first += 1
                i += 1
            f.write(chunk)
    with open(out + ".manifest.tsv", "w") as f:
        f.write("# placement\toffset\tlength\textension\tsha256\tsource\n")
        for s, n, d in placements:
            f.write("aligned\t%d\t%d\t%s\t%s\t%s\n" % (s, len(d), n.rsplit(".", 1)[1], hashlib.sha256(d).hexdigest(), n))
    print("made %s (%d MiB) with %d files" % (out, size >> 20, len(placements)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
