"""7z archives for the deep-scan benchmark image, made by 7z (Debian package p7zip-full)."""
import os
import random
import subprocess

PHOTOREC = ["7z"]


def _text(path, lines, seed):
    rng = random.Random(seed)
    words = ["archive", "sector", "window", "header", "block", "volume", "record", "name", "data", "file"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        for i in range(lines):
            f.write(" ".join(rng.choice(words) for _ in range(12)) + " %d\n" % i)


def make(work):
    _text(os.path.join(work, "docs", "a.txt"), 2000, 1)
    _text(os.path.join(work, "docs", "b.txt"), 500, 2)
    with open(os.path.join(work, "random.bin"), "wb") as f:
        f.write(random.Random(3).randbytes(1 << 20))
    out = []
    for name, args in [("text.7z", ["docs"]), ("stored.7z", ["-mx0", "random.bin", "docs/b.txt"])]:
        subprocess.run(["7z", "a", "-bd", "-bso0", name] + args, cwd=work, check=True)
        out.append((name, open(os.path.join(work, name), "rb").read()))
    return out
