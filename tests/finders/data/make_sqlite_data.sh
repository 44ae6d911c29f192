#!/bin/sh
# Makes the SQLite databases the sqlite tests carve, with the sqlite3
# program (Debian package sqlite3). Run from this folder; the files are
# committed, so the tests do not need the tool.
set -eu
cd "$(dirname "$0")"
rm -f contacts.sqlite wal.sqlite wal.sqlite-wal wal.sqlite-shm \
  vacuum.sqlite noschema.sqlite

# Rollback journal, 1 KiB pages: two tables of rows, an index, a photo of
# 6 KB in a blob (an overflow chain of several pages), a table without
# rowid (an index b-tree), a view and a trigger (root page 0), then rows
# deleted so that the freelist holds trunk and leaf pages.
sqlite3 contacts.sqlite <<'SQL'
PRAGMA page_size = 1024;
CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, phone TEXT,
                     photo BLOB);
CREATE TABLE calls (id INTEGER PRIMARY KEY, who INTEGER, at INTEGER,
                    seconds REAL);
CREATE INDEX calls_by_who ON calls (who, at);
CREATE TABLE tags (tag TEXT PRIMARY KEY, colour TEXT) WITHOUT ROWID;
CREATE VIEW long_calls AS SELECT * FROM calls WHERE seconds > 60;
CREATE TRIGGER no_empty BEFORE INSERT ON people WHEN new.name = ''
  BEGIN SELECT RAISE(ABORT, 'empty name'); END;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO people (name, phone) SELECT 'Person ' || i, '+44 20 7946 ' || i
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
INSERT INTO calls (who, at, seconds) SELECT i % 300, 1700000000 + i * 97,
  i * 1.5 FROM n;
INSERT INTO tags VALUES ('family', 'red'), ('work', 'blue'), ('gym', 'green');
UPDATE people SET photo = randomblob(6000) WHERE id = 7;
DELETE FROM calls WHERE id % 3 = 0;
DELETE FROM people WHERE id BETWEEN 100 AND 220;
SQL

# WAL mode, 4 KiB pages (header versions 2), rows written and deleted,
# then checkpointed and closed: the -wal file is gone and the database
# file holds every page.
sqlite3 wal.sqlite >/dev/null <<'SQL'
PRAGMA journal_mode = WAL;
CREATE TABLE messages (id INTEGER PRIMARY KEY, thread INTEGER, body TEXT,
                       sent INTEGER);
CREATE INDEX messages_by_thread ON messages (thread, sent);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800)
INSERT INTO messages (thread, body, sent) SELECT i % 17,
  'message ' || i || ' ' || hex(randomblob(20)), 1700000000 + i FROM n;
INSERT INTO messages (thread, body) VALUES (99, hex(randomblob(5000)));
INSERT INTO messages (thread, body) VALUES (98, hex(randomblob(9000)));
DELETE FROM messages WHERE thread = 3 OR thread = 98;
PRAGMA wal_checkpoint(TRUNCATE);
SQL

# Auto-vacuum (pointer-map pages) with 512-byte pages and reserved bytes
# at the end of each page, as encryption extensions leave them.
sqlite3 vacuum.sqlite >/dev/null <<'SQL'
PRAGMA page_size = 512;
.filectrl reserve_bytes 8
PRAGMA auto_vacuum = INCREMENTAL;
CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO notes (body) SELECT 'note ' || i || ' ' || hex(randomblob(30))
  FROM n;
DELETE FROM notes WHERE id % 2 = 0 OR id BETWEEN 100 AND 300;
PRAGMA incremental_vacuum(3);
SQL

# A database that never held a table: one page, only user_version set.
sqlite3 noschema.sqlite 'PRAGMA user_version = 7;'
