-- Station metadata and the index of waveform files, PostgreSQL (production).
-- Station and channel names compare without regard to letter case, as the
-- server compares them: a client writing "bhz" finds "BHZ".
CREATE EXTENSION IF NOT EXISTS citext;

CREATE TABLE IF NOT EXISTS site (
    net  citext NOT NULL DEFAULT '',  -- network code; '' where none is known
    sta  citext NOT NULL,
    lat  double precision,  -- degrees north
    lon  double precision,  -- degrees east
    elev double precision,
    sitename text  -- Site/Name of the network's metadata
);
CREATE INDEX IF NOT EXISTS site_sta ON site (sta);

CREATE TABLE IF NOT EXISTS sitechan (
    net  citext NOT NULL DEFAULT '',
    sta  citext NOT NULL,
    loc  citext NOT NULL DEFAULT '',  -- location code; '' for none
    chan citext,
    sps  double precision  -- samples per second
);
-- On sta alone: an index that also holds chan hands a station's channels
-- back sorted by name on some engines, and the configuration reply lists
-- them (and numbers them) in the order they were stored.
CREATE INDEX IF NOT EXISTS sitechan_by_sta ON sitechan (sta);

-- One row per gap-free run of samples in a data file.
CREATE TABLE IF NOT EXISTS filelist (
    net      citext NOT NULL DEFAULT '',
    sta      citext NOT NULL,
    loc      citext NOT NULL DEFAULT '',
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
-- A file's rows found without reading the whole table (the indexer's
-- change check, and the rows it replaces).
CREATE INDEX IF NOT EXISTS filelist_cpath ON filelist (cpath);

-- What rurerorov-index read of each file it indexed in place: a file of
-- this size and modification time is not read again, and one that has
-- grown is read from byte resume on.
CREATE TABLE IF NOT EXISTS indexedfile (
    cpath  text NOT NULL,       -- file path relative to the data directory
    bytes  double precision,    -- its size when indexed
    mtime  double precision,    -- its modification time then, epoch seconds to the microsecond
    resume double precision     -- byte just past its last run's last record
);
CREATE UNIQUE INDEX IF NOT EXISTS indexedfile_cpath ON indexedfile (cpath);

-- The network's own metadata (StationXML, loaded by rurerorov-index
-- --stationxml): one row per station epoch and per channel epoch. An epoch
-- holds from tbegin up to, not including, tend; tend is NULL while open.
CREATE TABLE IF NOT EXISTS staepoch (
    net      citext NOT NULL,
    sta      citext NOT NULL,
    tbegin   double precision NOT NULL,
    tend     double precision,
    lat      double precision,
    lon      double precision,
    elev     double precision,  -- metres
    sitename text,
    source   text   -- the file it was loaded from
);
CREATE INDEX IF NOT EXISTS staepoch_net_sta ON staepoch (net, sta, tbegin);

CREATE TABLE IF NOT EXISTS chanepoch (
    net       citext NOT NULL,
    sta       citext NOT NULL,
    loc       citext NOT NULL DEFAULT '',
    chan      citext NOT NULL,
    tbegin    double precision NOT NULL,
    tend      double precision,
    sps       double precision,
    lat       double precision,
    lon       double precision,
    elev      double precision,  -- metres
    depth     double precision,  -- metres
    azimuth   double precision,  -- degrees from north
    dip       double precision,  -- degrees down from horizontal
    calib     double precision,  -- nm of displacement per count at calper, from the sensitivity
    calper    double precision,  -- seconds
    sensvalue double precision,  -- InstrumentSensitivity: Value
    sensfreq  double precision,  --   Frequency, Hz
    sensunits text,  --   InputUnits/Name
    response  text,  -- the Response element as the file gives it; NULL for none
    source    text
);
CREATE INDEX IF NOT EXISTS chanepoch_net_sta ON chanepoch (net, sta, loc, chan, tbegin);
