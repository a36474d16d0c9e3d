#!/usr/bin/env python3
"""Writes a task database for the UI benchmark:
    task_db.py DB COUNT [LINK_PREFIX TARGET_FOLDER QUEUED]
    task_db.py DB COUNT --idle-cards

COUNT finished, paused and failed tasks, plus QUEUED queued downloads of
LINK_PREFIX/file-N into TARGET_FOLDER (so they start as soon as the program runs).
With --idle-cards the newest tasks, shown first, are a failed, a paused and a scheduled
task whose size is unknown, and a task that failed its checksum: cards that must stay still."""
import random
import sqlite3
import sys
from datetime import datetime, timedelta, timezone

SCHEMA = """CREATE TABLE tasks (id TEXT PRIMARY KEY, source TEXT NOT NULL, display_name TEXT NOT NULL,
 target_path TEXT NOT NULL, protocol TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
 status TEXT NOT NULL, bytes_total INTEGER, bytes_downloaded INTEGER NOT NULL DEFAULT 0,
 checksum_algorithm TEXT, checksum_expected TEXT, error TEXT, etag TEXT, last_modified TEXT,
 scheduled_at TEXT, resolved_source TEXT)"""


def stamp(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond:06d}Z"


def main():
    db, count = sys.argv[1], int(sys.argv[2])
    idle_cards = len(sys.argv) > 3 and sys.argv[3] == "--idle-cards"
    prefix, folder, queued = (sys.argv[3], sys.argv[4], int(sys.argv[5])) if len(sys.argv) > 5 else ("", "", 0)
    rng = random.Random(7)
    con = sqlite3.connect(db)
    con.execute("PRAGMA journal_mode=WAL")
    con.execute(SCHEMA)
    con.execute("PRAGMA user_version = 2")
    start = datetime(2026, 1, 1, tzinfo=timezone.utc)
    rows = []
    for n in range(count):
        created = start + timedelta(minutes=n)
        status = rng.choice(["complete", "complete", "paused", "failed"])
        total = rng.randrange(1 << 20, 1 << 32)
        done = total if status == "complete" else rng.randrange(0, total)
        error = "errorNetwork" if status == "failed" else None
        rows.append((f"{int(created.timestamp() * 1e6)}-{n}", f"https://mirror.example.org/files/archive-{n}.tar.gz",
                     f"archive-{n}.tar.gz", f"/home/user/Downloads/archive-{n}.tar.gz", "http",
                     stamp(created), stamp(created), status, total, done, error))
    for n in range(queued):
        created = start + timedelta(days=400, minutes=n)
        rows.append((f"{int(created.timestamp() * 1e6)}-q{n}", f"{prefix}/file-{n}", f"file-{n}",
                     f"{folder}/file-{n}", "http", stamp(created), stamp(created), "queued", None, 0, None))
    if idle_cards:
        later = start + timedelta(days=500)
        cards = [("failed", None, "errorNetwork", None), ("paused", None, None, None),
                 ("scheduled", None, None, stamp(datetime.now(timezone.utc) + timedelta(days=30))),
                 ("failed", 1 << 20, "errorChecksum", None)]
        for n, (status, total, error, scheduled) in enumerate(cards):
            created = later + timedelta(minutes=n)
            rows.append((f"{int(created.timestamp() * 1e6)}-c{n}", f"https://mirror.example.org/files/card-{n}.iso",
                         f"card-{n}.iso", f"/home/user/Downloads/card-{n}.iso", "http", stamp(created), stamp(created),
                         status, total, total or 0, error, scheduled))
    rows = [row + (None,) * (12 - len(row)) for row in rows]
    con.executemany("INSERT INTO tasks (id, source, display_name, target_path, protocol, created_at, updated_at,"
                    " status, bytes_total, bytes_downloaded, error, scheduled_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                    rows)
    con.commit()
    con.close()


if __name__ == "__main__":
    main()
