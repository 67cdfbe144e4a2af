#!/usr/bin/env python3
"""Makes the pictures of the program's skin (app/skin) with ImageMagick's convert.

Run from anywhere: python3 app/tools/make_skin_images.py. The pictures are committed; run it
again only to change them. Needs the convert tool of ImageMagick (Debian: imagemagick).
The message dialog's pictures (msg_*) are made elsewhere.
"""
import os
import subprocess
import tempfile

SKIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "skin")

ACCENT = "#0B84E0"
GLYPH = "#5F6B7A"
# PNGs without time stamps, so that a re-run changes no unchanged picture.
PNG_OPTS = ["-define", "png:exclude-chunks=date,time,tIME", "-strip"]


def out(rel):
    path = os.path.join(SKIN, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return path


def convert(args, rel):
    subprocess.run(["convert"] + args + PNG_OPTS + [out(rel)], check=True)


def canvas(w, h, background="none"):
    return ["-size", f"{w}x{h}", f"xc:{background}"]


# ---- mode icons: a tinted rounded square with a white glyph (drawn at 4x, then scaled) ----

S = 4  # supersampling factor


def s(*values):
    return ",".join(str(v * S) for v in values)


def glyph_document(color):
    return [
        "-fill", "white", "-stroke", "none",
        "-draw", f"path 'M {s(15, 10)} L {s(28, 10)} L {s(34, 16)} L {s(34, 38)} L {s(15, 38)} Z'",
        "-fill", color, "-draw", f"path 'M {s(28, 10)} L {s(28, 16)} L {s(34, 16)} Z'",
        "-stroke", color, "-strokewidth", str(2 * S),
        "-draw", f"line {s(19, 22)} {s(30, 22)}",
        "-draw", f"line {s(19, 27)} {s(30, 27)}",
        "-draw", f"line {s(19, 32)} {s(26, 32)}",
    ]


def glyph_drive(color):
    return [
        "-fill", "white", "-stroke", "none",
        "-draw", f"roundrectangle {s(10, 15, 38, 33)} {s(3, 3)}",
        "-stroke", color, "-strokewidth", str(2 * S),
        "-draw", f"line {s(10, 27)} {s(38, 27)}",
        "-stroke", "none", "-fill", color,
        "-draw", f"circle {s(33, 30)} {s(34, 31)}",
        "-draw", f"roundrectangle {s(14, 19, 26, 22)} {s(1, 1)}",
    ]


def glyph_usb(color):
    return [
        "-fill", "none", "-stroke", "white", "-strokewidth", str(2 * S),
        "-draw", f"rectangle {s(19, 9, 29, 17)}",
        "-stroke", "none", "-fill", "white",
        "-draw", f"rectangle {s(21, 12, 23, 14)}",
        "-draw", f"rectangle {s(25, 12, 27, 14)}",
        "-draw", f"roundrectangle {s(16, 18, 32, 39)} {s(3, 3)}",
        "-fill", color,
        "-draw", f"circle {s(24, 30)} {s(24, 33)}",
    ]


def glyph_partition(color):
    return [
        "-fill", "white", "-stroke", "none",
        "-draw", f"circle {s(24, 25)} {s(24, 12)}",
        "-fill", color, "-stroke", "white", "-strokewidth", str(2 * S),
        "-draw", f"path 'M {s(24, 25)} L {s(24, 12)} A {s(13, 13)} 0 0,1 {s(37, 25)} Z'",
        "-fill", "white", "-stroke", "none",
        "-draw", f"path 'M {s(27, 22)} L {s(27, 9)} A {s(13, 13)} 0 0,1 {s(40, 22)} Z'",
    ]


def glyph_magnifier(color):
    return [
        "-fill", "none", "-stroke", "white", "-strokewidth", str(4 * S),
        "-draw", f"circle {s(21, 21)} {s(21, 31)}",
        "-strokewidth", str(5 * S), "-draw", f"line {s(29, 29)} {s(37, 37)}",
    ]


def glyph_trash(color):
    return [
        "-fill", "white", "-stroke", "none",
        "-draw", f"roundrectangle {s(13, 13, 35, 17)} {s(1, 1)}",
        "-draw", f"rectangle {s(20, 10, 28, 13)}",
        "-draw", f"path 'M {s(15, 19)} L {s(33, 19)} L {s(31, 38)} L {s(17, 38)} Z'",
        "-stroke", color, "-strokewidth", str(2 * S),
        "-draw", f"line {s(21, 23)} {s(21, 34)}",
        "-draw", f"line {s(27, 23)} {s(27, 34)}",
    ]


def mode_icon(rel, color, glyph, size=48, background=None):
    bg = background or color
    args = canvas(48 * S, 48 * S) + [
        "-fill", bg, "-stroke", "none",
        "-draw", f"roundrectangle 0,0,{48 * S - 1},{48 * S - 1} {12 * S},{12 * S}",
    ] + glyph(color if background is None else background) + ["-resize", f"{size}x{size}"]
    convert(args, rel)


MODES = [
    ("home/mode_deleted.png", "#0B84E0", glyph_document),
    ("home/mode_formatted.png", "#7C5CE0", glyph_drive),
    ("home/mode_usb.png", "#0FA3A3", glyph_usb),
    ("home/mode_partition.png", "#F08A24", glyph_partition),
    ("home/mode_deep.png", "#22A06B", glyph_magnifier),
    ("home/mode_recycle.png", "#E5534B", glyph_trash),
]


def empty_state_icons():
    # Light, large versions for the pages' empty notices.
    mode_icon("image/empty_usb.png", "#0FA3A3", glyph_usb, size=72, background="#C9D3DE")
    mode_icon("image/empty_partition.png", "#F08A24", glyph_partition, size=72, background="#C9D3DE")


# ---- program icon and title logo ----

def app_icon(rel, size):
    # A gradient-filled rounded square (the gradient through a rounded mask) with a disk
    # platter and a magnifier.
    with tempfile.TemporaryDirectory() as tmp:
        mask = os.path.join(tmp, "mask.png")
        grad = os.path.join(tmp, "grad.png")
        subprocess.run(["convert"] + canvas(64 * S, 64 * S, "black") + [
            "-fill", "white", "-draw", f"roundrectangle 0,0,{64 * S - 1},{64 * S - 1} {16 * S},{16 * S}", mask],
            check=True)
        subprocess.run(["convert", "-size", f"{64 * S}x{64 * S}", "gradient:#2BA8F5-#0A6DBC", grad], check=True)
        args = [grad, mask, "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                "-fill", "none", "-stroke", "white", "-strokewidth", str(4 * S),
                "-draw", f"circle {32 * S},{30 * S} {32 * S},{14 * S}",
                "-fill", "white", "-stroke", "none",
                "-draw", f"circle {32 * S},{30 * S} {32 * S},{26 * S}",
                "-stroke", "white", "-strokewidth", str(6 * S),
                "-draw", f"line {44 * S},{42 * S} {52 * S},{50 * S}",
                "-resize", f"{size}x{size}"]
        convert(args, rel)


# ---- title bar glyphs (16 x 16) ----

def title_glyph(rel, draw, color=GLYPH):
    args = canvas(16 * S, 16 * S) + ["-fill", "none", "-stroke", color, "-strokewidth", str(int(1.5 * S))] + draw + [
        "-resize", "16x16"]
    convert(args, rel)


def title_glyphs():
    title_glyph("button/title_menu.png", ["-draw", f"line {s(3, 4)} {s(13, 4)}", "-draw", f"line {s(3, 8)} {s(13, 8)}",
                                          "-draw", f"line {s(3, 12)} {s(13, 12)}"])
    title_glyph("button/title_min.png", ["-draw", f"line {s(3, 8)} {s(13, 8)}"])
    title_glyph("button/title_max.png", ["-draw", f"rectangle {s(3, 3, 13, 13)}"])
    title_glyph("button/title_restore.png", ["-draw", f"rectangle {s(3, 5, 11, 13)}",
                                             "-draw", f"polyline {s(5, 5)} {s(5, 3)} {s(13, 3)} {s(13, 11)} {s(11, 11)}"])
    close = ["-draw", f"line {s(4, 4)} {s(12, 12)}", "-draw", f"line {s(12, 4)} {s(4, 12)}"]
    title_glyph("button/title_close.png", close)
    title_glyph("button/title_close_hot.png", close, color="white")


# ---- small glyphs of buttons (16 x 16) ----

def button_glyphs():
    title_glyph("button/icon_back.png", ["-draw", f"polyline {s(10, 3)} {s(5, 8)} {s(10, 13)}"])
    title_glyph("button/icon_refresh.png", ["-draw", f"arc {s(3, 3, 13, 13)} 20,300",
                                            "-fill", GLYPH, "-stroke", "none",
                                            "-draw", f"polygon {s(10, 1)} {s(14, 4)} {s(10, 6)}"])
    title_glyph("button/icon_folder.png", ["-draw", f"path 'M {s(2, 4)} L {s(6, 4)} L {s(8, 6)} L {s(14, 6)} "
                                                    f"L {s(14, 13)} L {s(2, 13)} Z'"])
    title_glyph("button/icon_settings.png", ["-draw", f"circle {s(8, 8)} {s(8, 11)}",
                                             "-draw", f"line {s(8, 1)} {s(8, 4)}", "-draw", f"line {s(8, 12)} {s(8, 15)}",
                                             "-draw", f"line {s(1, 8)} {s(4, 8)}", "-draw", f"line {s(12, 8)} {s(15, 8)}"])


# ---- scroll bar thumbs: 12 x 40, nine-patch with 12-pixel ends ----

def scroll_thumb(rel, color):
    args = canvas(12 * S, 40 * S) + ["-fill", color, "-stroke", "none",
                                      "-draw", f"roundrectangle {s(3, 1, 9, 39)} {s(3, 3)}", "-resize", "12x40!"]
    convert(args, rel)


# ---- list header background and the play overlay of media thumbnails ----

def list_header():
    with tempfile.TemporaryDirectory() as tmp:
        grad = os.path.join(tmp, "g.png")
        subprocess.run(["convert", "-size", "4x29", "gradient:#FBFCFD-#F2F5F9", grad], check=True)
        convert([grad, "-background", "#E4E9F0", "-gravity", "north", "-extent", "4x30"], "listitem/list_header_bg.png")


def play_overlay():
    def half(color):
        return canvas(150 * S, 110 * S) + [
            "-fill", color, "-stroke", "none", "-draw", f"circle {s(75, 55)} {s(75, 33)}",
            "-fill", "white", "-draw", f"polygon {s(67, 43)} {s(67, 67)} {s(87, 55)}", "-resize", "150x110"]

    with tempfile.TemporaryDirectory() as tmp:
        a = os.path.join(tmp, "a.png")
        b = os.path.join(tmp, "b.png")
        subprocess.run(["convert"] + half("#00000080") + PNG_OPTS + [a], check=True)
        subprocess.run(["convert"] + half("#0B84E0E0") + PNG_OPTS + [b], check=True)
        convert([a, b, "+append"], "button/btnPlay.png")


# ---- check-mark strip of the format list and remove icon of the range list ----

def strip(rel, pictures):
    """Pictures of 16 x 16 (each a list of convert drawing arguments), side by side."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for i, draw in enumerate(pictures):
            path = os.path.join(tmp, f"p{i}.png")
            subprocess.run(["convert"] + canvas(16 * S, 16 * S) + draw + ["-resize", "16x16"] + PNG_OPTS + [path],
                           check=True)
            paths.append(path)
        convert(paths + ["+append"], rel)


def check_box(border, fill, tick):
    draw = ["-fill", fill, "-stroke", border, "-strokewidth", str(int(1.5 * S)),
            "-draw", f"roundrectangle {s(2, 2, 14, 14)} {s(3, 3)}"]
    if tick:
        draw += ["-fill", "none", "-stroke", tick, "-strokewidth", str(2 * S),
                 "-draw", f"polyline {s(5, 8)} {s(7, 11)} {s(11, 5)}"]
    return draw


def check_strip():
    # 0 unchecked, 1 hot, 2 pushed, 3 partly checked, 4 checked, 5 hot, 6 pushed, 7 disabled.
    partly = check_box(ACCENT, "white", None) + ["-fill", ACCENT, "-stroke", "none",
                                                 "-draw", f"rectangle {s(5, 7, 11, 9)}"]
    strip("control/checkbox3.png", [
        check_box("#9AA4B2", "white", None),
        check_box(ACCENT, "white", None),
        check_box(ACCENT, "#E2ECF8", None),
        partly,
        check_box(ACCENT, ACCENT, "white"),
        check_box("#2B97EA", "#2B97EA", "white"),
        check_box("#0A6DBC", "#0A6DBC", "white"),
        check_box("#C5CCD6", "#C5CCD6", "white"),
    ])


def remove_strip():
    # 0 normal, 1 hot, 2 pushed, 3 disabled: a cross in a circle.
    def cross(circle, line):
        return ["-fill", circle, "-stroke", "none", "-draw", f"circle {s(8, 8)} {s(8, 1)}",
                "-fill", "none", "-stroke", line, "-strokewidth", str(int(1.5 * S)),
                "-draw", f"line {s(5, 5)} {s(11, 11)}", "-draw", f"line {s(11, 5)} {s(5, 11)}"]
    strip("button/btnRemove.png", [cross("#EEF1F5", "#5F6B7A"), cross("#FDE2E1", "#E5534B"),
                                   cross("#F9C9C6", "#C9403A"), cross("#F5F7FA", "#C5CCD6")])


# ---- the busy animation: a rotating arc, 24 x 24 ----

def busy_gif():
    frames = []
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(12):
            path = os.path.join(tmp, f"f{i:02d}.png")
            start = i * 30
            subprocess.run(["convert"] + canvas(24 * S, 24 * S, "white") + [
                "-fill", "none", "-stroke", "#E4E9F0", "-strokewidth", str(3 * S),
                "-draw", f"circle {s(12, 12)} {s(12, 3)}",
                "-stroke", ACCENT, "-draw", f"arc {s(3, 3, 21, 21)} {start},{start + 100}",
                "-resize", "24x24", path], check=True)
            frames.append(path)
        subprocess.run(["convert", "-delay", "6", "-loop", "0"] + frames + [out("anim/searching.gif")], check=True)


def main():
    for rel, color, glyph in MODES:
        mode_icon(rel, color, glyph)
    empty_state_icons()
    app_icon("image/app_icon.png", 64)
    app_icon("image/logo.png", 28)
    title_glyphs()
    button_glyphs()
    scroll_thumb("control/scroll_nor.png", "#C5CCD6")
    scroll_thumb("control/scroll_hot.png", "#9AA4B2")
    list_header()
    play_overlay()
    busy_gif()
    check_strip()
    remove_strip()


if __name__ == "__main__":
    main()
