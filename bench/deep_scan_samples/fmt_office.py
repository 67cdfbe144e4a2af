"""Compound-document samples (Word, Excel, PowerPoint) for the deep-scan benchmark image.

make(work) writes small flat OpenDocument files and converts them with LibreOffice
(soffice --headless --convert-to doc|xls|ppt, with a profile of its own in work); the
samples range from a few KiB to about 1 MiB (a workbook larger than a small read window).
"""
import os
import random
import subprocess

# PhotoRec's file family for OLE2 compound files (doc, xls, ppt, msg, vsd, ...).
PHOTOREC = ["doc"]

_NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
       'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
       'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
       'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
       'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
       'xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.2"')

_WORDS = ("harbour ferry evening light water report budget quarter stock list plan spring "
          "recovery disk sector file table window search title sample").split()


def _text(rng, n):
    return " ".join(rng.choice(_WORDS) for _ in range(n))


def _document(kind, title, body):
    mime = {"fodt": "text", "fods": "spreadsheet", "fodp": "presentation"}[kind]
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s '
            'office:mimetype="application/vnd.oasis.opendocument.%s">'
            '<office:meta><dc:title>%s</dc:title></office:meta><office:body>%s</office:body>'
            '</office:document>\n' % (_NS, mime, title, body))


def _writer(rng, paragraphs):
    ps = "".join("<text:p>%s</text:p>" % _text(rng, 40) for _ in range(paragraphs))
    return "<office:text>%s</office:text>" % ps


def _calc(rng, rows):
    out = []
    for r in range(rows):
        out.append('<table:table-row><table:table-cell office:value-type="string"><text:p>%s</text:p>'
                   '</table:table-cell><table:table-cell office:value-type="float" office:value="%d">'
                   '<text:p>%d</text:p></table:table-cell><table:table-cell office:value-type="string">'
                   '<text:p>%s</text:p></table:table-cell></table:table-row>'
                   % (rng.choice(_WORDS), r * 7, r * 7, _text(rng, 3)))
    return ('<office:spreadsheet><table:table table:name="Sheet1">%s</table:table>'
            '</office:spreadsheet>' % "".join(out))


def _impress(rng, pages):
    ps = "".join('<draw:page draw:name="p%d"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" '
                 'svg:height="10cm"><draw:text-box><text:p>%s</text:p></draw:text-box></draw:frame>'
                 '</draw:page>' % (i, _text(rng, 30)) for i in range(pages))
    return "<office:presentation>%s</office:presentation>" % ps


def make(work):
    rng = random.Random(18)
    plan = [
        ("fodt", "doc", "memo", lambda: _writer(rng, 2)),
        ("fodt", "doc", "report", lambda: _writer(rng, 120)),
        ("fods", "xls", "prices", lambda: _calc(rng, 40)),
        ("fods", "xls", "ledger", lambda: _calc(rng, 12000)),
        ("fodp", "ppt", "slides", lambda: _impress(rng, 3)),
    ]
    by_target = {}
    for kind, target, name, body in plan:
        path = os.path.join(work, "%s.%s" % (name, kind))
        with open(path, "w", encoding="utf-8") as f:
            f.write(_document(kind, name.title(), body()))
        by_target.setdefault(target, []).append(path)
    profile = "file://" + os.path.join(os.path.abspath(work), "profile")
    for target, paths in by_target.items():
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", target,
                        "--outdir", work] + paths, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
    samples = []
    for kind, target, name, _ in plan:
        with open(os.path.join(work, "%s.%s" % (name, target)), "rb") as f:
            samples.append(("%s.%s" % (name, target), f.read()))
    return samples
