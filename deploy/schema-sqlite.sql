-- Station metadata and the index of waveform files, SQLite (the embedded default).
-- Station and channel names compare without regard to letter case, as the
-- server compares them: a client writing "bhz" finds "BHZ".
CREATE TABLE IF NOT EXISTS site (
    net  TEXT COLLATE NOCASE NOT NULL DEFAULT '',  -- network code; '' where none is known
    sta  TEXT COLLATE NOCASE NOT NULL,
    lat  DOUBLE PRECISION,  -- degrees north
    lon  DOUBLE PRECISION,  -- degrees east
    elev DOUBLE PRECISION,
    sitename TEXT  -- Site/Name of the network's metadata
);
CREATE INDEX IF NOT EXISTS site_sta ON site (sta);

CREATE TABLE IF NOT EXISTS sitechan (
    net  TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    sta  TEXT COLLATE NOCASE NOT NULL,
    loc  TEXT COLLATE NOCASE NOT NULL DEFAULT '',  -- location code; '' for none
    chan TEXT COLLATE NOCASE,
    sps  DOUBLE PRECISION  -- samples per second
);
-- On sta alone: an index that also holds chan hands a station's channels
-- back sorted by name on some engines, and the configuration reply lists
-- them (and numbers them) in the order they were stored.
CREATE INDEX IF NOT EXISTS sitechan_by_sta ON sitechan (sta);

-- One row per gap-free run of samples in a data file.
CREATE TABLE IF NOT EXISTS filelist (
    net      TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    sta      TEXT COLLATE NOCASE NOT NULL,
    loc      TEXT COLLATE NOCASE NOT NULL DEFAULT '',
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
-- A file's rows found without reading the whole table (the indexer's
-- change check, and the rows it replaces).
CREATE INDEX IF NOT EXISTS filelist_cpath ON filelist (cpath);

-- What rurerorov-index read of each file it indexed in place: a file of
-- this size and modification time is not read again, and one that has
-- grown is read from byte resume on.
CREATE TABLE IF NOT EXISTS indexedfile (
    cpath  TEXT NOT NULL,       -- file path relative to the data directory
    bytes  DOUBLE PRECISION,    -- its size when indexed
    mtime  DOUBLE PRECISION,    -- its modification time then, epoch seconds to the microsecond
    resume DOUBLE PRECISION     -- byte just past its last run's last record
);
CREATE UNIQUE INDEX IF NOT EXISTS indexedfile_cpath ON indexedfile (cpath);

-- The network's own metadata (StationXML, loaded by rurerorov-index
-- --stationxml): one row per station epoch and per channel epoch. An epoch
-- holds from tbegin up to, not including, tend; tend is NULL while open.
CREATE TABLE IF NOT EXISTS staepoch (
    net      TEXT COLLATE NOCASE NOT NULL,
    sta      TEXT COLLATE NOCASE NOT NULL,
    tbegin   DOUBLE PRECISION NOT NULL,
    tend     DOUBLE PRECISION,
    lat      DOUBLE PRECISION,
    lon      DOUBLE PRECISION,
    elev     DOUBLE PRECISION,  -- metres
    sitename TEXT,
    source   TEXT   -- the file it was loaded from
);
CREATE INDEX IF NOT EXISTS staepoch_net_sta ON staepoch (net, sta, tbegin);

CREATE TABLE IF NOT EXISTS chanepoch (
    net       TEXT COLLATE NOCASE NOT NULL,
    sta       TEXT COLLATE NOCASE NOT NULL,
    loc       TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    chan      TEXT COLLATE NOCASE NOT NULL,
    tbegin    DOUBLE PRECISION NOT NULL,
    tend      DOUBLE PRECISION,
    sps       DOUBLE PRECISION,
    lat       DOUBLE PRECISION,
    lon       DOUBLE PRECISION,
    elev      DOUBLE PRECISION,  -- metres
    depth     DOUBLE PRECISION,  -- metres
    azimuth   DOUBLE PRECISION,  -- degrees from north
    dip       DOUBLE PRECISION,  -- degrees down from horizontal
    calib     DOUBLE PRECISION,  -- nm of displacement per count at calper, from the sensitivity
    calper    DOUBLE PRECISION,  -- seconds
    sensvalue DOUBLE PRECISION,  -- InstrumentSensitivity: Value
    sensfreq  DOUBLE PRECISION,  --   Frequency, Hz
    sensunits TEXT,  --   InputUnits/Name
    response  TEXT,  -- the Response element as the file gives it; NULL for none
    source    TEXT
);
CREATE INDEX IF NOT EXISTS chanepoch_net_sta ON chanepoch (net, sta, loc, chan, tbegin);
