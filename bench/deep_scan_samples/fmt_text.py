"""Text samples for the deep-scan benchmark (fmt_text): scripts, a registry export, an HTML
page, C source, a playlist and an RTF document made by LibreOffice.

Text has no end marker: fmt_text measures a text file up to its first zero byte, as a file
system leaves the rest of a file's last sector. The image that plants these samples must
zero the bytes between a sample's end and the next sector start (random bytes there would
count as text and lengthen the find).
"""
import os
import subprocess

# PhotoRec's file-opt names of text files: "txt" (other text files) and "tx?" (text files
# with a known header, RTF among them).
PHOTOREC = ["txt", "tx?"]


def _lines(prefix, count, make):
    return prefix + "".join(make(i) for i in range(count))


def make(work):
    samples = []
    samples.append(("backup.sh", _lines(
        "#!/bin/sh\n# Copies the day's logs into the archive folder.\nset -eu\n", 60,
        lambda i: f'cp -p "/var/log/app/part{i:03d}.log" "/srv/archive/$(date +%F)/" || echo "part {i} failed"\n'
    ).encode()))
    samples.append(("count.sh", _lines(
        "#!/bin/bash\n# Counts the lines of the source files.\ntotal=0\n", 80,
        lambda i: f'n=$(wc -l < src/module{i}.c); total=$((total + n)); printf "%6d module{i}\\n" "$n"\n'
    ).encode()))
    samples.append(("words.pl", _lines(
        "#!/bin/sh -- # -*- perl -*-\neval 'exec perl -wS $0 ${1+\"$@\"}'\n  if 0;\nuse strict;\nmy %count;\n", 40,
        lambda i: f'$count{{"word{i}"}} += scalar(grep {{ /w{i}/ }} <STDIN>);\n').encode()))
    samples.append(("viewer.reg", _lines(
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Example\\Viewer\\Recent]\r\n", 120,
        lambda i: f'"File{i}"="C:\\\\Users\\\\Public\\\\Pictures\\\\holiday{i:04d}.jpg"\r\n').encode()))
    samples.append(("notes.htm", ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Notes</title></head>\n"
                                  "<body>\n" + _lines("", 150, lambda i: f"<p>Note {i}: water the beds on day "
                                                      f"{i % 7 + 1}, check the seedlings.</p>\n") +
                                  "</body></html>\n").encode()))
    samples.append(("table.c", _lines("#include <stdio.h>\n\n/* Squares and cubes. */\nint main(void) {\n", 100,
                                      lambda i: f'  printf("%d %d %d\\n", {i}, {i * i}, {i * i * i});\n')
                    .encode() + b"  return 0;\n}\n"))
    samples.append(("list.m3u", _lines("#EXTM3U\n", 200, lambda i: f"#EXTINF:{180 + i % 90},Example Band - Song "
                                       f"{i}\nmusic/song{i:03d}.mp3\n").encode()))
    html = os.path.join(work, "plan.html")
    with open(html, "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Planting plan</title></head><body>"
                "<h1>Planting plan</h1>" + "".join(f"<p>Week {i}: sow row {i} with beans and water it twice.</p>"
                                                  for i in range(60)) + "</body></html>")
    subprocess.run(["soffice", "--headless", "--convert-to", "rtf:Rich Text Format", "--outdir", work, html],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=55)
    with open(os.path.join(work, "plan.rtf"), "rb") as f:
        samples.append(("plan.rtf", f.read()))
    # None holds a zero byte: the find ends where the sample ends.
    assert all(b"\0" not in data for _, data in samples)
    return samples
