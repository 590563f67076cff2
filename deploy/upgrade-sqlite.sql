-- Brings an SQLite database made before network and location codes up to
-- date: the columns below, then deploy/schema-sqlite.sql again (every
-- statement there is IF NOT EXISTS), which adds the tables staepoch,
-- chanepoch and indexedfile and their indexes. rurerorov-index does both,
-- in one transaction, whenever it finds a column or a table missing; by
-- hand:
--   rurerorov-index --print-upgrade sqlite | sqlite3 DATABASE-FILE
-- SQLite has no ADD COLUMN IF NOT EXISTS: on a database that has some of
-- the columns already, those statements fail and the others still run.
-- The definitions are the schema file's, word for word.
ALTER TABLE site ADD COLUMN net TEXT COLLATE NOCASE NOT NULL DEFAULT '';
ALTER TABLE site ADD COLUMN sitename TEXT;
ALTER TABLE sitechan ADD COLUMN net TEXT COLLATE NOCASE NOT NULL DEFAULT '';
ALTER TABLE sitechan ADD COLUMN loc TEXT COLLATE NOCASE NOT NULL DEFAULT '';
ALTER TABLE filelist ADD COLUMN net TEXT COLLATE NOCASE NOT NULL DEFAULT '';
ALTER TABLE filelist ADD COLUMN loc TEXT COLLATE NOCASE NOT NULL DEFAULT '';
