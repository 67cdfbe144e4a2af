"""gzip files for the deep-scan benchmark image, made by gzip and tar. The plug-in names a
gzip of a tar archive "tgz" and other members "gz"."""
import os
import random
import subprocess

PHOTOREC = ["gz"]


def make(work):
    os.makedirs(os.path.join(work, "docs"), exist_ok=True)
    rng = random.Random(17)
    with open(os.path.join(work, "notes.txt"), "w") as f:
        f.write("".join("line %d, value %d\n" % (i, rng.randint(0, 1 << 30)) for i in range(40000)))
    with open(os.path.join(work, "docs", "random.bin"), "wb") as f:
        f.write(rng.randbytes(200000))
    with open(os.path.join(work, "notes.gz"), "wb") as out:
        subprocess.run(["gzip", "-9", "-c", "notes.txt"], cwd=work, check=True, stdout=out)
    subprocess.run(["tar", "--mtime=@1704191400", "-czf", "docs.tgz", "docs", "notes.txt"], cwd=work, check=True)
    return [(n, open(os.path.join(work, n), "rb").read()) for n in ("notes.gz", "docs.tgz")]
