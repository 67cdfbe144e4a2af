"""Windows programs for the deep-scan benchmark, cross-compiled with MinGW-w64
(x86_64-w64-mingw32-gcc and windres, Debian package mingw-w64): console and windowed programs,
stripped and unstripped, with an icon, and one signed with osslsigncode (Debian package
osslsigncode) when it is installed. Libraries are not recognised by the plug-in and are left out."""
import os
import shutil
import struct
import subprocess

PHOTOREC = ["exe"]

CC = "x86_64-w64-mingw32-gcc"
RC = "x86_64-w64-mingw32-windres"

HELLO = '#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n'
GUI = ('#include <windows.h>\nchar table[%d] = {1};\n'
       'int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) {\n'
       '  (void)a; (void)b; (void)c; (void)d; return table[0];\n}\n')


def icon_file(side):
    """A one-image icon file: a 32-bit bitmap image (colour rows bottom-up, then the mask)."""
    pixels = b"".join(bytes((x * 255 // side, y * 255 // side, 128, 255)) for y in range(side) for x in range(side))
    mask = bytes(((side + 31) // 32 * 4) * side)
    image = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image += pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, 32,
                                                      len(image), 22) + image


def run(work, *args):
    subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make(work):
    with open(os.path.join(work, "hello.c"), "w") as f:
        f.write(HELLO)
    with open(os.path.join(work, "app.ico"), "wb") as f:
        f.write(icon_file(48))
    with open(os.path.join(work, "app.rc"), "w") as f:
        f.write('1 ICON "app.ico"\n')
    run(work, RC, "app.rc", "-O", "coff", "-o", "app.res")
    builds = [
        ("console.exe", ["hello.c", "-O2", "-s"]),
        ("console_symbols.exe", ["hello.c", "-O0"]),
    ]
    for kib in (16, 256, 2048):
        source = "gui%d.c" % kib
        with open(os.path.join(work, source), "w") as f:
            f.write(GUI % (kib * 1024))
        builds.append(("gui%d.exe" % kib, [source, "app.res", "-O2", "-s", "-mwindows"]))
    for name, args in builds:
        run(work, CC, *args, "-o", name)
    names = [name for name, _ in builds]
    if shutil.which("osslsigncode") and shutil.which("openssl"):
        run(work, "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
            "cert.pem", "-days", "3650", "-subj", "/CN=benchmark signer")
        run(work, "osslsigncode", "sign", "-certs", "cert.pem", "-key", "key.pem", "-in", "gui256.exe", "-out",
            "signed.exe")
        names.append("signed.exe")
    out = []
    for name in names:
        with open(os.path.join(work, name), "rb") as f:
            out.append((name, f.read()))
    return out
