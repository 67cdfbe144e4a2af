#!/usr/bin/env python3
"""qxscan's result files, end to end, checked by an independent reader (srf_reader.py).

For a FAT16 fixture (deleted files) and the deep-scan fixture (carved finds): qxscan scans
the image and saves the result; the file is decoded here and must hold exactly what the scan
listed, with the device path and size of the image; then "qxscan recover --from" recovers
from the file alone, and every file that the fixture's manifest knows intact comes out
byte-identical to it.

usage: check_srf_files.py QXSCAN FIXTURES_DIR
"""

import hashlib
import lzma
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import srf_reader  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def unpack(xz_path, out_path):
    with lzma.open(xz_path) as src, open(out_path, "wb") as dst:
        shutil.copyfileobj(src, dst)


def component_matches(got, want):
    """A listed name against the fixture's: equal, or its 8.3 form (upper case, no trailing
    dot, '_' for the first character of a deleted entry)."""
    if got == want:
        return True
    got = got.rstrip(".").upper()
    want = want.upper()
    return got == want or (len(got) == len(want) and got[:1] == "_" and got[1:] == want[1:])


def matches(path_parts, name, manifest_path):
    want = manifest_path.split("/")
    if len(want) != len(path_parts) + 1:
        return False
    return all(component_matches(a, b) for a, b in zip(path_parts, want)) and component_matches(name, want[-1])


def check_deleted(qxscan, key_folder, fixtures, work):
    image = os.path.join(work, "fat16.img")
    unpack(os.path.join(fixtures, "fat", "fat16.img.xz"), image)
    result = os.path.join(work, "fat16.srf")
    code, out, err = run([qxscan, "scan", "--mode", "deleted", image, "--save", result])
    check(code == 0, "deleted scan with --save: " + err)
    listed = [line.split("\t") for line in out.splitlines()]
    header, lengths, records = srf_reader.read_file(result, key_folder)
    check(header["mode"] == 1, "mode digit 1")
    check(header["device_path"] == os.path.realpath(image), "device path " + header["device_path"])
    check(header["device_size"] == os.path.getsize(image), "device size")
    check(header["count"] == len(listed) and len(listed) > 0, "record count %d" % header["count"])
    check(all(0 < n <= 21200 for n in lengths), "stored lengths within ten records")
    for rec, cols in zip(records, listed):
        path, name, size, deleted, recoverable, time = cols
        check((rec["path"], rec["name"], str(rec["size"]), str(rec["deleted"]), str(rec["recoverable"]),
               rec["time"]) == (path, name, size, deleted, recoverable, time), "record of " + name)
        ext = name.rsplit(".", 1)[1].lower() if "." in name and 1 <= len(name.rsplit(".", 1)[1]) <= 6 else "unknow"
        check(rec["type"] == ext, "type text of %s: %s" % (name, rec["type"]))

    target = os.path.join(work, "fat16-out")
    code, out, err = run([qxscan, "recover", "--from", result, "--to", target, "--keep-structure"])
    check(code == 0, "recover --from (deleted): " + err + out)
    manifest = [line.rstrip("\n").split("\t") for line in open(os.path.join(fixtures, "fat", "fat16.manifest.tsv"))]
    compared = 0
    for rec in records:
        parts = [p for p in rec["path"][3:].split("\\") if p]
        name = rec["name"].rstrip(".")
        recovered = os.path.join(target, *parts, name)
        check(os.path.isfile(recovered), "recovered " + recovered)
        for state, mpath, size, digest, *note in manifest:
            if state != "deleted" or not matches(parts, rec["name"], mpath):
                continue
            if note and note[0] == "overwritten":
                continue
            check(sha256(recovered) == digest, "bytes of " + mpath)
            compared += 1
    check(compared >= len(records) // 2, "compared %d of %d" % (compared, len(records)))


def check_refused_devices(qxscan, work):
    """A result file whose device path names a folder, a FIFO or a file of /proc is refused
    before anything is opened or made."""
    good = open(os.path.join(work, "fat16.srf"), "rb").read()
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    for path in (work, fifo, "/proc/self/environ", "relative.img"):
        field = path.encode("utf-16-le").ljust(520, b"\0")
        bad = os.path.join(work, "bad.srf")
        open(bad, "wb").write(good[:9] + field + good[529:])
        target = os.path.join(work, "bad-out")
        code, _out, err = run([qxscan, "recover", "--from", bad, "--to", target])
        check(code == 2 and not os.path.exists(target), "device path %s refused: %d %s" % (path, code, err))


def check_deep(qxscan, key_folder, fixtures, work):
    image = os.path.join(work, "deep.img")
    unpack(os.path.join(fixtures, "deepscan", "deepscan.img.xz"), image)
    result = os.path.join(work, "deep.srf")
    code, out, err = run([qxscan, "scan", "--mode", "deep", image, "--save", result])
    check(code == 0, "deep scan with --save: " + err)
    listed = [line.split("\t") for line in out.splitlines()]
    header, lengths, records = srf_reader.read_file(result, key_folder)
    check(header["mode"] == 6, "mode digit 6")
    check(header["source_kind"] == 0, "source kind of an image")
    check(header["device_path"] == os.path.realpath(image), "device path")
    check(header["device_size"] == os.path.getsize(image), "device length")
    check(len(records) == len(listed) and len(listed) > 0, "record count")
    check(all(0 < n <= 3170 for n in lengths), "stored lengths within ten records")
    for rec, cols in zip(records, listed):
        offset, size, ext, name, _tag = cols
        check((str(rec["start"] + rec["offset"]), str(rec["size"]), rec["extension"], rec["name"]) ==
              (offset, size, ext, name), "find " + name)
        check(rec["valid"] != 0 and rec["checked"] == 0, "flags of " + name)

    target = os.path.join(work, "deep-out")
    code, out, err = run([qxscan, "recover", "--from", result, "--to", target])
    check(code == 0, "recover --from (deep): " + err + out)
    manifest = {}
    for line in open(os.path.join(fixtures, "deepscan", "deepscan.manifest.tsv")):
        if line.startswith("#"):
            continue
        placement, offset, length, ext, digest, source = line.rstrip("\n").split("\t")
        manifest[int(offset)] = (int(length), digest)
    files = {}
    for folder, _dirs, names in os.walk(target):
        for n in names:
            files[n] = os.path.join(folder, n)
    compared = 0
    for rec in records:
        at = rec["start"] + rec["offset"]
        check(rec["name"] in files, "recovered " + rec["name"])
        if at in manifest and rec["name"] in files and manifest[at][0] == rec["size"]:
            check(sha256(files[rec["name"]]) == manifest[at][1], "bytes of the find at %d" % at)
            compared += 1
    check(compared == len(records), "compared %d of %d finds" % (compared, len(records)))


def main():
    qxscan, fixtures = sys.argv[1], sys.argv[2]
    # qxscan's key is its own folder, as the running program sees it.
    key_folder = os.path.dirname(os.path.realpath(qxscan))
    work = tempfile.mkdtemp(prefix="qxr-srf-")
    try:
        check_deleted(qxscan, key_folder, fixtures, work)
        check_refused_devices(qxscan, work)
        check_deep(qxscan, key_folder, fixtures, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
