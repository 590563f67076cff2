-- Station metadata and the index of waveform files, PostgreSQL (production).
-- Station and channel names compare without regard to letter case, as the
-- server compares them: a client writing "bhz" finds "BHZ".
CREATE EXTENSION IF NOT EXISTS citext;

CREATE TABLE IF NOT EXISTS site (
    sta  citext NOT NULL,
    lat  double precision,  -- degrees north
    lon  double precision,  -- degrees east
    elev double precision
);
CREATE INDEX IF NOT EXISTS site_sta ON site (sta);

CREATE TABLE IF NOT EXISTS sitechan (
    sta  citext NOT NULL,
    chan citext,
    sps  double precision  -- samples per second
);
-- On sta alone: an index that also holds chan hands a station's channels
-- back sorted by name on some engines, and the configuration reply lists
-- them (and numbers them) in the order they were stored.
CREATE INDEX IF NOT EXISTS sitechan_by_sta ON sitechan (sta);

-- One row per gap-free run of samples in a data file.
CREATE TABLE IF NOT EXISTS filelist (
    sta      citext NOT NULL,
    ch       citext NOT NULL,
    tbegin   double precision,  -- epoch seconds UTC of the first sample
    tqty     double precision,  -- duration, seconds
    sps      double precision,  -- samples per second
    datatype integer,           -- sample encoding code
    foff     integer,           -- byte position of the first sample
    cpath    text,              -- file path relative to the data directory
    calib    double precision,
    calper   double precision   -- seconds
);
CREATE INDEX IF NOT EXISTS filelist_sta_ch_tbegin ON filelist (sta, ch, tbegin);
-- A window's look-back is bounded by the channel's longest run.
CREATE INDEX IF NOT EXISTS filelist_sta_ch_tqty ON filelist (sta, ch, tqty);
-- The end of a channel's data span without reading its runs one by one.
CREATE INDEX IF NOT EXISTS filelist_sta_ch_tend ON filelist (sta, ch, (tbegin + tqty));
