#!/usr/bin/env python3
"""Writes seed corpora for the NTFS fuzz targets from the committed fixture images.

Usage: make_seeds.py OUT_DIR
Makes OUT_DIR/{record,index,lznt1,image}/ with: file records as they lie on disk (one
per fixture record that is in use or deleted), folder indexes (the $INDEX_ROOT value
followed by the $INDEX_ALLOCATION data, as fuzz_ntfs_index takes them), the stored
clusters of compression units, and a 2 MiB image made by mkntfs (needs root and FUSE for
its files; without them the empty formatted image is used).
Needs sleuthkit (istat, icat), xz-utils and ntfs-3g.
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "..", "..", "tests", "fixtures", "ntfs")
IMAGES = {"ntfs_c4k": 4096, "ntfs_c512": 512, "ntfs_c1k": 1024, "ntfs_c64k": 65536, "ntfs_s4k": 4096}


def out(path, data):
    with open(path, "wb") as f:
        f.write(data)


def shape_byte(record_size, sector, cluster):
    shift = {512: 0, 1024: 1, 2048: 2, 4096: 3, 8192: 4, 16384: 5, 32768: 6, 65536: 7}[cluster]
    return bytes([(1 if record_size == 4096 else 0) | (2 if sector == 4096 else 0) | (shift << 2)])


def main():
    dest = sys.argv[1]
    for sub in ("record", "index", "lznt1", "image"):
        os.makedirs(os.path.join(dest, sub), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, cluster in IMAGES.items():
            img = os.path.join(tmp, name + ".img")
            with open(img, "wb") as f:
                f.write(subprocess.run(["xz", "-dc", os.path.join(FIXTURES, name + ".img.xz")],
                                       check=True, stdout=subprocess.PIPE).stdout)
            with open(os.path.join(FIXTURES, name + ".geometry.tsv")) as f:
                sector, _, record, _, _ = (int(x) for x in f.read().splitlines()[1].split("\t"))
            mft = subprocess.run(["icat", img, "0"], check=True, stdout=subprocess.PIPE).stdout
            for n in range(0, len(mft) // record, 3):
                rec = mft[n * record:(n + 1) * record]
                if rec[:4] == b"FILE":
                    out(os.path.join(dest, "record", "%s_%d" % (name, n)), shape_byte(record, sector, cluster) + rec)
            manifest = open(os.path.join(FIXTURES, name + ".manifest.tsv"), encoding="utf-8").read().splitlines()
            for line in manifest[1:]:
                cells = line.split("\t")
                inode, kind, flags = cells[1], cells[2], cells[6]
                stat = subprocess.run(["istat", img, inode], stdout=subprocess.PIPE, text=True,
                                      errors="replace").stdout
                if kind == "d":
                    ids = dict(re.findall(r"\$INDEX_(ROOT|ALLOCATION) \((\d+-\d+)\)", stat))
                    if "ROOT" in ids:
                        root = subprocess.run(["icat", img, "%s-%s" % (inode, ids["ROOT"])],
                                              stdout=subprocess.PIPE).stdout[:700]
                        alloc = b""
                        if "ALLOCATION" in ids:
                            alloc = subprocess.run(["icat", img, "%s-%s" % (inode, ids["ALLOCATION"])],
                                                   stdout=subprocess.PIPE).stdout[:65536]
                        shift = {512: 0, 1024: 1, 4096: 3, 65536: 7}[cluster]
                        out(os.path.join(dest, "index", "%s_%s" % (name, inode)),
                            bytes([shift]) + root.ljust(700, b"\0") + alloc)
                if "compressed" in flags and kind == "f":
                    clusters = [int(c) for c in re.findall(r"\b(\d+)\b", stat.split("Attributes:")[-1].split("\n", 2)[-1])]
                    unit = [c for c in clusters[:16] if c != 0]
                    if unit and len(unit) < 16:
                        with open(img, "rb") as f:
                            data = b""
                            for c in unit:
                                f.seek(c * cluster)
                                data += f.read(cluster)
                        out(os.path.join(dest, "lznt1", "%s_%s" % (name, inode)), bytes([(16 * cluster // 4096) - 1]) + data)
        small = os.path.join(tmp, "small.img")
        with open(small, "wb") as f:
            f.truncate(2 * 1024 * 1024)
        subprocess.run(["mkntfs", "-F", "-Q", "-c", "512", small], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        mnt = os.path.join(tmp, "mnt")
        os.mkdir(mnt)
        if subprocess.run(["ntfs-3g", "-o", "compression", small, mnt]).returncode == 0:
            try:
                os.makedirs(os.path.join(mnt, "dir/sub"))
                for i in range(40):
                    out(os.path.join(mnt, "dir", "file_with_a_long_name_%02d.txt" % i), b"x" * (i * 97))
                out(os.path.join(mnt, "dir/sub/big.bin"), bytes(range(256)) * 300)
                os.remove(os.path.join(mnt, "dir", "file_with_a_long_name_07.txt"))
            finally:
                subprocess.run(["umount", mnt])
        with open(small, "rb") as f:
            out(os.path.join(dest, "image", "small_c512"), f.read())
    print("seeds in", dest)


if __name__ == "__main__":
    main()
