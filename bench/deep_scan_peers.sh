#!/bin/bash
# The deep scan beside PhotoRec and foremost on one 1 GiB image from the page cache: the time
# each takes to find and write the pictures, the throughput ratios, and how many planted
# pictures each wrote exactly (the right bytes at the right offset).
#
#   bench/deep_scan_peers.sh [--all-formats] BUILD_DIR [IMAGE]
#
# IMAGE (default: $TMPDIR/qxr-bench-deepscan-v2-1024MiB.img, the image of bench_deep_scan) is made
# with bench/make_deep_scan_image.py when it is missing; its manifest lies
# beside it. Needs python3, ImageMagick (for a new image), photorec (Debian package testdisk)
# and foremost. qxscan runs with every built plug-in; PhotoRec with jpg, gif, ico and psd;
# foremost with jpg and gif (the formats it knows of the four).
# --all-formats: the image (default $TMPDIR/qxr-bench-deepscan-all-1024MiB.img) also holds the
# samples of bench/deep_scan_samples/ (documents, archives, audio, video: the tools that make
# them must be installed for a new image), and PhotoRec also gets the file types each sample
# module names (its PHOTOREC list).
set -euo pipefail
all_formats=
if [ "${1:-}" = --all-formats ]; then
  all_formats=--all-formats
  shift
fi
build=${1:?usage: deep_scan_peers.sh [--all-formats] BUILD_DIR [IMAGE]}
build=$(cd "$build" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=${TMPDIR:-/tmp}
if [ -n "$all_formats" ]; then
  img=${2:-$tmp/qxr-bench-deepscan-all-1024MiB.img}
else
  img=${2:-$tmp/qxr-bench-deepscan-v2-1024MiB.img}
fi
img=$(realpath -m "$img")
manifest=$img.manifest.tsv
qxscan=$build/bin/qxscan

for tool in python3 photorec foremost; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$qxscan" ] || { echo "build qxscan and qxr_format_plugins in $build first" >&2; exit 1; }
if [ ! -f "$img" ] || [ ! -f "$manifest" ]; then
  python3 "$src/bench/make_deep_scan_image.py" "$img" 1024 $all_formats
fi
# PhotoRec's file types: the four picture formats, and with --all-formats those the sample
# modules name.
photorec_types="jpg gif ico psd"
if [ -n "$all_formats" ]; then
  photorec_types="$photorec_types $(python3 - "$src/bench/deep_scan_samples" <<'PY'
import glob, importlib.util, os, sys
names = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.py"))):
    spec = importlib.util.spec_from_file_location("m", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    names += [n for n in getattr(module, "PHOTOREC", []) if n not in names]
print(" ".join(names))
PY
)"
fi
photorec_opts="partition_none,fileopt,everything,disable"
for t in $photorec_types; do photorec_opts="$photorec_opts,$t,enable"; done

work=$(mktemp -d "$tmp/qxr-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$img" > /dev/null  # into the page cache

seconds() { python3 -c 'import sys; print("%.3f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }
now() { date +%s.%N; }

# qxscan: the scan with its offsets, then the scan and the writing of every find.
"$qxscan" scan --mode deep "$img" > "$work/qx_scan.tsv" 2>/dev/null
t0=$(now)
"$qxscan" recover --mode deep "$img" --to "$work/qx" > /dev/null 2>&1 || true
t_qx=$(seconds "$t0" "$(now)")

# PhotoRec writes photorec.log into the current folder: run it in the work folder.
t0=$(now)
(cd "$work" && photorec /log /d "$work/recup" /cmd "$img" \
  "$photorec_opts,search" \
  < /dev/null > /dev/null 2>&1) || true
t_pr=$(seconds "$t0" "$(now)")

t0=$(now)
foremost -t jpg,gif -i "$img" -o "$work/foremost" > /dev/null 2>&1 || true
t_fm=$(seconds "$t0" "$(now)")

python3 - "$manifest" "$work" "$(stat -c %s "$img")" "$t_qx" "$t_pr" "$t_fm" <<'PY'
import collections, glob, hashlib, os, re, sys
manifest, work, size, t_qx, t_pr, t_fm = sys.argv[1], sys.argv[2], int(sys.argv[3]), *map(float, sys.argv[4:])
planted = {}
for line in open(manifest):
    if line.startswith("#") or not line.strip():
        continue
    placement, offset, length, ext, sha, source = line.split("\t")
    planted[int(offset)] = (ext, sha)
per_ext = collections.Counter(ext for ext, _ in planted.values())

def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()

def count(pairs):
    """pairs: (device offset, written file); exact when the file's bytes are the planted ones."""
    exact = collections.Counter()
    for offset, path in pairs:
        row = planted.get(offset)
        if row and sha(path) == row[1]:
            exact[row[0]] += 1
    return exact

# qxscan: the i-th find of the scan is written as File<i>.<ext> under QXRestore*.
finds = [l.split("\t") for l in open(os.path.join(work, "qx_scan.tsv")) if l.strip()]
written = {os.path.basename(p): p for p in glob.glob(os.path.join(work, "qx", "QXRestore*", "*"))}
qx = count((int(f[0]), written[f[3]]) for f in finds if f[3] in written)
# PhotoRec: recup.N/f<sector>.<ext>, the sector of the file's first byte.
pr_files = glob.glob(os.path.join(work, "recup.*", "f*"))
pr = count((int(re.match(r"f(\d+)", os.path.basename(p)).group(1)) * 512, p) for p in pr_files
           if re.match(r"f(\d+)", os.path.basename(p)))
# foremost: <type>/<sector>.<ext>.
fm_files = [p for p in glob.glob(os.path.join(work, "foremost", "*", "*")) if re.match(r"\d+\.", os.path.basename(p))]
fm = count((int(os.path.basename(p).split(".")[0]) * 512, p) for p in fm_files)

mib = size / (1 << 20)
print("deep scan peers on %s (%.0f MiB, %d planted files: %s)" % (
    os.path.basename(manifest)[:-len(".manifest.tsv")], mib, len(planted),
    ", ".join("%d %s" % (n, e) for e, n in sorted(per_ext.items()))))
print("%-10s %9s %10s %12s  %s" % ("tool", "seconds", "MiB/s", "x qxscan", "written exactly (files written)"))
for name, t, exact, files in (("qxscan", t_qx, qx, len(written)), ("photorec", t_pr, pr, len(pr_files)),
                               ("foremost", t_fm, fm, len(fm_files))):
    detail = ", ".join("%s %d/%d" % (e, exact[e], per_ext[e]) for e in sorted(per_ext))
    print("%-10s %9.2f %10.0f %11.2fx  %d/%d: %s (%d)" % (name, t, mib / t, t / t_qx, sum(exact.values()),
                                                        len(planted), detail, files))
PY
