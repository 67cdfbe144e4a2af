#!/usr/bin/env python3
"""Loopback HTTP(S) server for the online services' tests.

Listens on 127.0.0.1 at a free port, prints the port on its first line and serves until
killed. With --tls CERT KEY it speaks HTTPS. Statistics bodies are Base64 text of AES-128-ECB
cipher text; the server decrypts them with --stats-key (through the cryptography package) and
keeps the plain text of the last request per endpoint for the tests to fetch from /last/<name>.
With --root DIR it also serves the files under DIR by their paths (the update host's files; a
file at the top also at /files/<name>), records the names of the files served (/last/files),
the query of the report "/update.php" (/last/update.php) and the path of every request other
than /last/ ones (/last/log, one path a line).
"""
import argparse
import base64
import email.parser
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

LAST = {}
STATS_REPLY = [b"1"]
LOCK = threading.Lock()
ARGS = None


def pattern(n):
    return bytes((i * 7) % 251 for i in range(n))


def decrypt(text):
    raw = base64.b64decode(text, validate=True)
    dec = Cipher(algorithms.AES(ARGS.stats_key.encode()), modes.ECB()).decryptor()
    padded = dec.update(raw) + dec.finalize()
    unpad = padding.PKCS7(128).unpadder()
    return unpad.update(padded) + unpad.finalize()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body, ctype="text/plain; charset=utf-8"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def served_file(self, path):
        if not ARGS.root:
            return None
        root = os.path.realpath(ARGS.root)
        full = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if ARGS.root and not path.startswith("/last/"):
            with LOCK:
                LAST["log"] = LAST.get("log", b"") + path.encode() + b"\n"
        if path.startswith("/bytes/"):
            self.reply(200, pattern(int(path[7:])), "application/octet-stream")
        elif path == "/missing":
            self.reply(404, b"not here")
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"abc", b"defgh"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/empty":
            self.reply(200, b"")
        elif path == "/slow":
            body = pattern(20000)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(0, len(body), 2000):
                self.wfile.write(body[i:i + 2000])
                self.wfile.flush()
                time.sleep(0.05)
        elif path == "/never":
            time.sleep(30)
        elif path == "/early":
            self.send_response(200)
            self.send_header("Content-Length", "10000")
            self.end_headers()
            self.wfile.write(pattern(100))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif path == "/auth":
            value = self.headers.get("Authorization", "")
            text = b"none"
            if value.startswith("Basic "):
                text = base64.b64decode(value[6:])
            self.reply(200, text)
        elif path == "/utf8":
            self.reply(200, ("a\u00e4\u20ac\U0001d11e" * 10000).encode("utf-8"))
        elif path == "/text":
            self.reply(200, b"version 2.1.0.10")
        elif path == "/stats-reply":
            with LOCK:
                STATS_REPLY[0] = urllib.parse.parse_qs(url.query).get("text", [""])[0].encode()
            self.reply(200, b"ok")
        elif path.startswith("/files/") and ARGS.root:
            self.serve_file(path[7:])
        elif path.startswith("/last/"):
            with LOCK:
                body = LAST.get(path[6:])
            if body is None:
                self.reply(404, b"")
            else:
                self.reply(200, body, "application/octet-stream")
        elif path == "/update.php":
            with LOCK:
                LAST["update.php"] = url.query.encode()
            self.reply(200, b"1")
        else:
            body = self.served_file(path)
            if body is None:
                self.reply(404, b"")
            else:
                with LOCK:
                    LAST["files"] = LAST.get("files", b"") + os.path.basename(path).encode() + b"\n"
                self.reply(200, body, "application/octet-stream")

    def serve_file(self, name):
        # A file the test put into the server's folder (setups and their signatures); the
        # names served are recorded at /last/files.
        name = os.path.basename(urllib.parse.unquote(name))
        try:
            with open(os.path.join(ARGS.root, name), "rb") as f:
                body = f.read()
        except OSError:
            self.reply(404, b"")
            return
        with LOCK:
            LAST["files"] = LAST.get("files", b"") + name.encode() + b"\n"
        self.reply(200, body, "application/octet-stream")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        name = url.path.lstrip("/")
        if name == "echo":
            self.reply(200, body)
        elif name == "never":
            time.sleep(30)
        elif name in ("action.ashx", "event.ashx", "suggest.ashx"):
            try:
                plain = decrypt(body)
            except Exception as exc:  # a body that does not decrypt is recorded as such
                plain = b"UNDECRYPTABLE " + str(exc).encode()
            with LOCK:
                LAST[name] = plain
                answer = STATS_REPLY[0]
            self.reply(200, answer)
        elif name == "errorfile.ashx":
            ctype = self.headers.get("Content-Type", "")
            msg = email.parser.BytesParser().parsebytes(
                b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
            record = b"query=" + url.query.encode() + b"\n"
            for part in msg.get_payload() if msg.is_multipart() else []:
                record += b"part=" + (part.get_param("name", header="content-disposition") or "").encode()
                record += b" filename=" + (part.get_filename() or "").encode() + b"\n"
                record += part.get_payload(decode=True) or b""
            with LAST_LOCK_CTX():
                LAST[name] = record
            self.reply(200, b"1")
        else:
            self.reply(404, b"")


class LAST_LOCK_CTX:
    def __enter__(self):
        LOCK.acquire()

    def __exit__(self, *args):
        LOCK.release()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--stats-key", default="")
    parser.add_argument("--root", default="")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls[0], ARGS.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
