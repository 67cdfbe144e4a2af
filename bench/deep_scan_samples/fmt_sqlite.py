"""Samples of fmt_sqlite's format for the deep-scan benchmark, made by Python's sqlite3 module:
databases of several page sizes, in rollback and WAL journal mode."""
import os
import sqlite3

PHOTOREC = ["sqlite"]


def make(work):
    out = []
    for page_size, wal, rows in ((1024, False, 2000), (4096, True, 5000), (65536, False, 300)):
        name = "notes_%d.db" % page_size
        path = os.path.join(work, name)
        db = sqlite3.connect(path)
        db.execute("PRAGMA page_size=%d" % page_size)
        if wal:
            db.execute("PRAGMA journal_mode=WAL")
        db.execute("CREATE TABLE notes (_id INTEGER PRIMARY KEY, title TEXT, body TEXT, stamp INTEGER)")
        db.executemany("INSERT INTO notes (title, body, stamp) VALUES (?, ?, ?)",
                       (("note %d" % i, "text " * (i % 90), 1700000000 + i) for i in range(rows)))
        db.commit()
        db.close()
        with open(path, "rb") as f:
            out.append((name, f.read()))
    return out
