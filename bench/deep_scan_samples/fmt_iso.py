"""ISO 9660 images for the deep-scan benchmark image, made by genisoimage (Debian package
genisoimage). The plug-in finds an image by its volume descriptor 0x8000 bytes in."""
import os
import random
import subprocess

PHOTOREC = ["iso"]


def make(work):
    root = os.path.join(work, "root")
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "docs", "notes.txt"), "w") as f:
        f.write("".join("line %d of a disc's text\n" % i for i in range(2000)))
    with open(os.path.join(root, "random.bin"), "wb") as f:
        f.write(random.Random(13).randbytes(300000))
    for i in range(12):
        with open(os.path.join(root, "FILE%02d.TXT" % i), "w") as f:
            f.write("file %d\n" % i)
    subprocess.run(["genisoimage", "-quiet", "-V", "BENCH", "-o", "disc.iso", "root"], cwd=work, check=True)
    return [("disc.iso", open(os.path.join(work, "disc.iso"), "rb").read())]
