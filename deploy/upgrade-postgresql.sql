-- Brings a PostgreSQL database made before network and location codes up
-- to date: the columns below, then deploy/schema-postgresql.sql again
-- (every statement there is IF NOT EXISTS), which adds the tables staepoch,
-- chanepoch and indexedfile and their indexes. rurerorov-index does both,
-- in one transaction, whenever it finds a column or a table missing; by
-- hand, as the owner of the tables:
--   rurerorov-index --print-upgrade postgresql | psql -U OWNER -d DATABASE -v ON_ERROR_STOP=1 -1
-- The definitions are the schema file's, word for word.
ALTER TABLE site ADD COLUMN IF NOT EXISTS net citext NOT NULL DEFAULT '';
ALTER TABLE site ADD COLUMN IF NOT EXISTS sitename text;
ALTER TABLE sitechan ADD COLUMN IF NOT EXISTS net citext NOT NULL DEFAULT '';
ALTER TABLE sitechan ADD COLUMN IF NOT EXISTS loc citext NOT NULL DEFAULT '';
ALTER TABLE filelist ADD COLUMN IF NOT EXISTS net citext NOT NULL DEFAULT '';
ALTER TABLE filelist ADD COLUMN IF NOT EXISTS loc citext NOT NULL DEFAULT '';
