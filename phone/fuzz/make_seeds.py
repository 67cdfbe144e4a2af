#!/usr/bin/env python3
"""Writes the row scanner's fuzz seeds into seeds/: small SMS databases (512-byte pages, a
three-level tree, overflow rows, UTF-8 and UTF-16) with some rows deleted, xz-compressed."""
import lzma
import os
import sqlite3
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def make(name, encoding, rows, body):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "db")
        db = sqlite3.connect(path, isolation_level=None)
        db.execute("PRAGMA page_size=512")
        db.execute("PRAGMA encoding='%s'" % encoding)
        db.execute("PRAGMA secure_delete=OFF")
        db.execute("CREATE TABLE sms (_id INTEGER PRIMARY KEY, thread_id INTEGER, address TEXT, date INTEGER,"
                   " type INTEGER, body TEXT, deleted INTEGER DEFAULT 0)")
        db.execute("BEGIN")
        for i in range(rows):
            db.execute("INSERT INTO sms (thread_id, address, date, type, body, deleted) VALUES (?,?,?,?,?,?)",
                       (-i, "+8613%09d" % i, 1_700_000_000_000 + i, 1 + i % 3, body * (1 + i % 4), i % 11 == 0))
        db.execute("COMMIT")
        db.execute("DELETE FROM sms WHERE _id % 5 = 0")
        db.close()
        with open(path, "rb") as f, lzma.open(os.path.join(HERE, "seeds", name + ".db.xz"), "wb") as out:
            out.write(f.read())


os.makedirs(os.path.join(HERE, "seeds"), exist_ok=True)
make("leaf_root", "UTF-8", 3, "hi 日本 ")
make("two_levels", "UTF-16le", 40, "text ")
make("three_levels_overflow", "UTF-8", 160, "long body " * 20)
