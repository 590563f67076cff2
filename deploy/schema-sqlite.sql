-- Station metadata and the index of waveform files, SQLite (the embedded default).
-- Station and channel names compare without regard to letter case, as the
-- server compares them: a client writing "bhz" finds "BHZ".
CREATE TABLE IF NOT EXISTS site (
    sta  TEXT COLLATE NOCASE NOT NULL,
    lat  DOUBLE PRECISION,  -- degrees north
    lon  DOUBLE PRECISION,  -- degrees east
    elev DOUBLE PRECISION
);
CREATE INDEX IF NOT EXISTS site_sta ON site (sta);

CREATE TABLE IF NOT EXISTS sitechan (
    sta  TEXT COLLATE NOCASE NOT NULL,
    chan TEXT COLLATE NOCASE,
    sps  DOUBLE PRECISION  -- samples per second
);
-- On sta alone: an index that also holds chan hands a station's channels
-- back sorted by name on some engines, and the configuration reply lists
-- them (and numbers them) in the order they were stored.
CREATE INDEX IF NOT EXISTS sitechan_by_sta ON sitechan (sta);

-- One row per gap-free run of samples in a data file.
CREATE TABLE IF NOT EXISTS filelist (
    sta      TEXT COLLATE NOCASE NOT NULL,
    ch       TEXT COLLATE NOCASE NOT NULL,
    tbegin   DOUBLE PRECISION,  -- epoch seconds UTC of the first sample
    tqty     DOUBLE PRECISION,  -- duration, seconds
    sps      DOUBLE PRECISION,  -- samples per second
    datatype INTEGER,           -- sample encoding code
    foff     INTEGER,           -- byte position of the first sample
    cpath    TEXT,              -- file path relative to the data directory
    calib    DOUBLE PRECISION,
    calper   DOUBLE PRECISION   -- seconds
);
CREATE INDEX IF NOT EXISTS filelist_sta_ch_tbegin ON filelist (sta, ch, tbegin);
-- A window's look-back is bounded by the channel's longest run.
CREATE INDEX IF NOT EXISTS filelist_sta_ch_tqty ON filelist (sta, ch, tqty);
-- The end of a channel's data span without reading its runs one by one.
CREATE INDEX IF NOT EXISTS filelist_sta_ch_tend ON filelist (sta, ch, (tbegin + tqty));
