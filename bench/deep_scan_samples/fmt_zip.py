"""Deep-scan benchmark samples of fmt_zip: ZIP archives made by Info-ZIP's zip (plain, with data
descriptors, ZIP64, streamed to a pipe), EPUB and JAR archives by their layouts, and Office Open
XML and OpenDocument files made by LibreOffice. Each name's extension is the one fmt_zip
reports for it. LibreOffice and zip are optional: without them their samples are left out."""
import os
import random
import shutil
import subprocess
import zipfile

# PhotoRec's file-opt name for ZIP archives and the documents built on them.
PHOTOREC = ["zip"]


def _text(seed, lines):
    rng = random.Random(seed)
    words = ["harbour", "pier", "crane", "ship", "report", "cargo", "tide", "quay", "anchor", "dock"]
    return "\n".join(" ".join(rng.choice(words) for _ in range(12)) for _ in range(lines)) + "\n"


def _zip_tool_samples(work):
    if shutil.which("zip") is None:
        return []
    src = os.path.join(work, "src")
    os.makedirs(os.path.join(src, "docs"), exist_ok=True)
    for i in range(6):
        with open(os.path.join(src, "docs", "part%d.txt" % i), "w") as f:
            f.write(_text(i, 400))
    with open(os.path.join(src, "big.txt"), "w") as f:
        f.write(_text(99, 40000))  # about 3 MiB of text, deflated to a few hundred KiB
    with open(os.path.join(src, "noise.bin"), "wb") as f:
        f.write(random.Random(7).randbytes(1 << 20))  # stored as is: 1 MiB
    out = []
    runs = [
        ("plain.zip", ["zip", "-q", "-X", "-r", "OUT", "docs"]),
        ("descriptors.zip", ["zip", "-q", "-X", "-fd", "-r", "OUT", "docs", "big.txt"]),
        ("zip64.zip", ["zip", "-q", "-X", "-fz", "-r", "OUT", "docs", "noise.bin"]),
    ]
    for name, cmd in runs:
        target = os.path.join(work, name)
        subprocess.run([target if a == "OUT" else a for a in cmd], cwd=src, check=True)
        out.append((name, open(target, "rb").read()))
    # Streamed to a pipe: ZIP64 with data descriptors.
    streamed = subprocess.run(["zip", "-q", "-X", "-", "-r", "docs", "big.txt"], cwd=src, check=True,
                              stdout=subprocess.PIPE).stdout
    out.append(("streamed.zip", streamed))
    return out


def _layout_samples(work):
    def build(path, entries):
        with zipfile.ZipFile(path, "w") as z:
            for i, (name, data) in enumerate(entries):
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
                info.compress_type = zipfile.ZIP_STORED if i == 0 else zipfile.ZIP_DEFLATED
                z.writestr(info, data)
        return open(path, "rb").read()

    epub = build(os.path.join(work, "book.epub"), [
        ("mimetype", b"application/epub+zip"),
        ("META-INF/container.xml", b'<?xml version="1.0"?><container version="1.0"/>'),
        ("OEBPS/chapter1.xhtml", _text(3, 2000).encode()),
    ])
    jar = build(os.path.join(work, "app.jar"), [
        ("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n"),
        ("org/example/Main.class", random.Random(5).randbytes(20000)),
    ])
    return [("book.epub", epub), ("app.jar", jar)]


def _office_samples(work):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        return []
    html = os.path.join(work, "report.html")
    with open(html, "w") as f:
        f.write("<html><body>" + "".join("<p>%s</p>" % l for l in _text(11, 300).splitlines()) + "</body></html>")
    csv = os.path.join(work, "figures.csv")
    with open(csv, "w") as f:
        rng = random.Random(12)
        f.write("\n".join(",".join(str(rng.randint(0, 9999)) for _ in range(8)) for _ in range(500)) + "\n")
    env = dict(os.environ, HOME=os.path.join(work, "home"))
    out = []

    def convert(source, target, infilter=None):
        cmd = [soffice, "--headless"]
        if infilter:
            cmd.append("--infilter=" + infilter)
        cmd += ["--convert-to", target, "--outdir", work, source]
        subprocess.run(cmd, env=env, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)

    convert(html, "docx", "HTML (StarWriter)")
    convert(html, "odt", "HTML (StarWriter)")
    convert(csv, "xlsx")
    convert(csv, "ods")
    for name in ("report.docx", "report.odt", "figures.xlsx", "figures.ods"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            out.append((name, open(path, "rb").read()))
    return out


def make(work):
    return _zip_tool_samples(work) + _layout_samples(work) + _office_samples(work)
