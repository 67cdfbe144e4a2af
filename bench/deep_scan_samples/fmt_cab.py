"""Cabinet files for the deep-scan benchmark image, made by gcab (Debian package gcab)."""
import os
import random
import subprocess

PHOTOREC = ["cab"]


def make(work):
    os.makedirs(os.path.join(work, "docs"), exist_ok=True)
    with open(os.path.join(work, "docs", "notes.txt"), "w") as f:
        f.write("".join("line %d of a cabinet's text\n" % i for i in range(5000)))
    with open(os.path.join(work, "random.bin"), "wb") as f:
        f.write(random.Random(9).randbytes(400000))
    subprocess.run(["gcab", "-c", "-z", "mszip.cab", "docs/notes.txt"], cwd=work, check=True)
    subprocess.run(["gcab", "-c", "stored.cab", "random.bin", "docs/notes.txt"], cwd=work, check=True)
    return [(n, open(os.path.join(work, n), "rb").read()) for n in ("mszip.cab", "stored.cab")]
