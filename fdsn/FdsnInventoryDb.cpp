// FdsnReadInventory: the inventory from the servers' database.
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "base/Log.h"
#include "catalogue/XferNames.h"
#include "db/Sql.h"
#include "db/db.h"
#include "fdsn/FdsnInventory.h"
#include "fdsn/FdsnMetadata.h"

namespace {

// Columns as fetched. A code longer than its buffer is cut, and then fits
// no FDSN code either; a station name may be as long as the list allows.
const int kCodeSize = 16;
const int kStaSize = 256;
const int kSiteNameSize = 1024;
const int kUnitsSize = 256;
// Responses are fetched with the epochs into a buffer of this size: on
// SQLite's driver a fetch costs with the size of the bound buffer, and one
// for the longest response took 0.4 ms a row (bench/README.md).
const int kResponseFetchBytes = 64 << 10;
// A longer one (a response of many FIR stages runs to a few hundred kB) is
// fetched again alone, whole up to this size; a longer one still is left
// out and logged.
const int kResponseMaxBytes = 8 << 20;
// Channels remembered as logged for data outside their epochs.
const std::size_t kMaxLoggedChannels = 4096;

// The filelist rows of channel c of sitechan, with and without the codes.
#define RR_SEED_KEYS "f.sta=c.sta and f.ch=c.chan and f.net=c.net and f.loc=c.loc"
#define RR_PLAIN_KEYS "f.sta=c.sta and f.ch=c.chan"
// Every channel with its data span and the calibration of its earliest
// run, in one statement answered from filelist's index on (sta, ch, ...),
// as the server's catalogue reads them: not a statement per channel.
#define RR_CHANNELS_SQL(NET, LOC, KEYS) \
    "select " NET ", c.sta, " LOC ", c.chan, c.sps,"                                                 \
    " " RR_SQL_MICROS("select min(f.tbegin) from filelist f where " KEYS) ","                        \
    " " RR_SQL_MICROS("select max(f.tbegin+f.tqty) from filelist f where " KEYS) ","                 \
    " (select f.calib from filelist f where " KEYS " and f.tbegin is not null order by f.tbegin limit 1)," \
    " (select f.calper from filelist f where " KEYS " and f.tbegin is not null order by f.tbegin limit 1)" \
    " from sitechan c where c.chan is not null"
const char* const kChannelsSeedSql = RR_CHANNELS_SQL("c.net", "c.loc", RR_SEED_KEYS);
const char* const kChannelsPlainSql = RR_CHANNELS_SQL("''", "''", RR_PLAIN_KEYS);
const char* const kSitesSeedSql = "select net, sta, lat, lon, elev, sitename from site";
const char* const kSitesPlainSql = "select '', sta, lat, lon, elev, '' from site";
const char* const kStaEpochsSql = "select net, sta, " RR_SQL_MICROS("tbegin") ", " RR_SQL_MICROS(
    "tend") ", lat, lon, elev, sitename from staepoch order by tbegin";
const char* const kResponseSql =
    "select response from chanepoch where net=? and sta=? and loc=? and chan=? and abs(tbegin - ?) < "
    "0.0000005";
const char* const kChanEpochsSql =
    "select net, sta, loc, chan, " RR_SQL_MICROS("tbegin") ", " RR_SQL_MICROS(
        "tend") ", sps, lat, lon, elev, depth, azimuth, dip, calib, calper, sensvalue, sensfreq, sensunits,"
                " response from chanepoch order by tbegin";

struct TextCol {
    std::vector<char> ar;
    SQLLEN nInd = SQL_NULL_DATA;
    explicit TextCol(int nSize) : ar(static_cast<std::size_t>(nSize), '\0') {}
    void Bind(CSqlStatement& stmt, int nCol) { stmt.BindChar(nCol, ar.data(), ar.size(), &nInd); }
    bool Null() const { return nInd == SQL_NULL_DATA; }
    bool Cut() const { return nInd == SQL_NO_TOTAL || nInd >= static_cast<SQLLEN>(ar.size()); }
    std::string Str() const { return Null() ? "" : std::string(ar.data()); }
};

struct NumCol {
    double d = 0;
    SQLLEN nInd = SQL_NULL_DATA;
    void Bind(CSqlStatement& stmt, int nCol) { stmt.BindDouble(nCol, &d, &nInd); }
    void BindTime(CSqlStatement& stmt, int nCol) { stmt.BindTimeColumn(nCol, &d, &nInd); }
    bool Null() const { return nInd == SQL_NULL_DATA; }
    double Or(double dNull) const { return Null() ? dNull : d; }
};

std::string Upper(std::string str)
{
    for (char& c : str) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return str;
}

// Codes compare without letter case, as the database compares them.
std::string Key(const std::string& strNet, const std::string& strSta)
{
    return Upper(strNet) + "." + Upper(strSta);
}

std::string Key(const SeedId& id)
{
    return Upper(SeedIdText(id));
}

// What the statements give, before it is put together.
struct Rows {
    std::vector<XferNamedChannel> arNamed;         // sitechan, the database's codes
    std::vector<FdsnInvChannel> arChans;           // in the same order
    std::map<std::string, FdsnStaEpoch> mapSites;  // "NET.STA" (the database's codes) -> site
    std::map<std::string, std::vector<FdsnStaEpoch>> mapStaEpochs;    // "NET.STA" -> epochs
    std::map<std::string, std::vector<FdsnChanEpoch>> mapChanEpochs;  // "NET.STA.LOC.CHA" -> epochs
};

bool ReadChannels(void* hDBC, bool bSeed, Rows* pRows)
{
    CSqlStatement stmt(hDBC);
    TextCol net(kCodeSize), sta(kStaSize), loc(kCodeSize), chan(kCodeSize);
    NumCol sps, beg, end, calib, calper;
    net.Bind(stmt, 1), sta.Bind(stmt, 2), loc.Bind(stmt, 3), chan.Bind(stmt, 4), sps.Bind(stmt, 5);
    beg.BindTime(stmt, 6), end.BindTime(stmt, 7), calib.Bind(stmt, 8), calper.Bind(stmt, 9);
    if (!stmt.Execute(bSeed ? kChannelsSeedSql : kChannelsPlainSql)) return false;
    std::set<std::string> setSeen;  // a channel listed twice is one channel
    return stmt.FetchEach([&] {
        SeedId id{net.Str(), sta.Str(), loc.Str(), chan.Str()};
        if (sps.Null() || !setSeen.insert(Key(id)).second) return;
        FdsnInvChannel c;
        c.idIndex = id;
        c.dSpS = sps.d;
        if (!beg.Null() && !end.Null()) c.dBeg = beg.d, c.dEnd = end.d;
        c.dCalib = calib.Or(0);
        c.dCalper = calper.Or(0);
        pRows->arNamed.push_back(XferNamedChannel{id, "", ""});
        pRows->arChans.push_back(c);
    });
}

bool ReadSites(void* hDBC, bool bSeed, Rows* pRows)
{
    CSqlStatement stmt(hDBC);
    TextCol net(kCodeSize), sta(kStaSize), site(kSiteNameSize);
    NumCol lat, lon, elev;
    net.Bind(stmt, 1), sta.Bind(stmt, 2), lat.Bind(stmt, 3), lon.Bind(stmt, 4), elev.Bind(stmt, 5);
    site.Bind(stmt, 6);
    if (!stmt.Execute(bSeed ? kSitesSeedSql : kSitesPlainSql)) return false;
    return stmt.FetchEach([&] {
        FdsnStaEpoch e;
        e.dLat = lat.Or(0), e.dLon = lon.Or(0), e.dElev = elev.Or(0), e.strSiteName = site.Str();
        pRows->mapSites.emplace(Key(net.Str(), sta.Str()), e);
    });
}

bool ReadStaEpochs(void* hDBC, Rows* pRows)
{
    CSqlStatement stmt(hDBC);
    TextCol net(kCodeSize), sta(kStaSize), site(kSiteNameSize);
    NumCol beg, end, lat, lon, elev;
    net.Bind(stmt, 1), sta.Bind(stmt, 2), beg.BindTime(stmt, 3), end.BindTime(stmt, 4);
    lat.Bind(stmt, 5), lon.Bind(stmt, 6), elev.Bind(stmt, 7), site.Bind(stmt, 8);
    if (!stmt.Execute(kStaEpochsSql)) return false;
    return stmt.FetchEach([&] {
        FdsnStaEpoch e;
        e.dBeg = beg.Or(0), e.dEnd = end.Or(kFdsnTimeMax);
        e.dLat = lat.Or(0), e.dLon = lon.Or(0), e.dElev = elev.Or(0), e.strSiteName = site.Str();
        pRows->mapStaEpochs[Key(net.Str(), sta.Str())].push_back(e);
    });
}

std::string NumberText(const NumCol& col)
{
    return col.Null() ? "" : FdsnNumber(col.d);
}

// The Response of the epoch of id from dBeg (epoch seconds UTC), read
// alone into a buffer for the longest; one still longer is left out, said
// each time it is read. False when the statement failed.
bool ReadLongResponse(void* hDBC, const SeedId& id, double dBeg, std::string* pOut)
{
    CSqlStatement stmt(hDBC);
    TextCol resp(kResponseMaxBytes);
    resp.Bind(stmt, 1);
    for (const std::string* p : {&id.strNet, &id.strSta, &id.strLoc, &id.strCha}) stmt.BindText(p->c_str());
    stmt.BindReal(dBeg);
    if (!stmt.Execute(kResponseSql)) return false;
    bool bOk = stmt.FetchEach([&] {
        if (resp.Cut())
            ReportLinef(
                "[fdsnws] - Warning: the Response of %s from %s is longer than %d bytes; served without it",
                SeedIdText(id).c_str(), FdsnFormatTime(dBeg).c_str(), kResponseMaxBytes);
        else
            *pOut = resp.Str();
    });
    return bOk;
}

bool ReadChanEpochs(void* hDBC, Rows* pRows)
{
    CSqlStatement stmt(hDBC);
    TextCol net(kCodeSize), sta(kStaSize), loc(kCodeSize), chan(kCodeSize), units(kUnitsSize);
    TextCol resp(kResponseFetchBytes);
    NumCol beg, end, sps, lat, lon, elev, depth, azi, dip, calib, calper, sens, freq;
    net.Bind(stmt, 1), sta.Bind(stmt, 2), loc.Bind(stmt, 3), chan.Bind(stmt, 4);
    beg.BindTime(stmt, 5), end.BindTime(stmt, 6), sps.Bind(stmt, 7), lat.Bind(stmt, 8), lon.Bind(stmt, 9);
    elev.Bind(stmt, 10), depth.Bind(stmt, 11), azi.Bind(stmt, 12), dip.Bind(stmt, 13);
    calib.Bind(stmt, 14), calper.Bind(stmt, 15), sens.Bind(stmt, 16), freq.Bind(stmt, 17);
    units.Bind(stmt, 18), resp.Bind(stmt, 19);
    if (!stmt.Execute(kChanEpochsSql)) return false;
    std::vector<std::pair<SeedId, std::size_t>> arLong;  // epochs (by index) whose response is read again
    bool bOk = stmt.FetchEach([&] {
        SeedId id{net.Str(), sta.Str(), loc.Str(), chan.Str()};
        FdsnChanEpoch e;
        e.dBeg = beg.Or(0), e.dEnd = end.Or(kFdsnTimeMax), e.dSpS = sps.Or(0);
        e.bPlace = !lat.Null() && !lon.Null();
        e.dLat = lat.Or(0), e.dLon = lon.Or(0), e.dElev = elev.Or(0), e.dDepth = depth.Or(0);
        e.strAzimuth = NumberText(azi), e.strDip = NumberText(dip);
        e.dCalib = calib.Or(0), e.dCalper = calper.Or(0);
        e.bSens = !sens.Null(), e.dSensValue = sens.Or(0), e.dSensFrequencyHz = freq.Or(0);
        e.strSensUnits = units.Str();
        if (!resp.Cut()) e.strResponseXml = resp.Str();
        std::vector<FdsnChanEpoch>& ar = pRows->mapChanEpochs[Key(id)];
        if (resp.Cut()) arLong.emplace_back(id, ar.size());
        ar.push_back(e);
    });
    if (!bOk) return false;
    for (const auto& [id, k] : arLong) {
        FdsnChanEpoch& e = pRows->mapChanEpochs[Key(id)][k];
        if (!ReadLongResponse(hDBC, id, e.dBeg, &e.strResponseXml)) return false;
    }
    return true;
}

std::mutex mtxLogged;
std::set<std::string> setLogged;  // channels logged for data outside their epochs

// True when [dBeg, dEnd] lies within the union of the epochs (sorted by start).
bool Covered(double dBeg, double dEnd, const std::vector<FdsnChanEpoch>& arEpochs)
{
    double dReached = dBeg;
    for (const FdsnChanEpoch& e : arEpochs) {
        if (e.dBeg > dReached) return false;
        dReached = std::max(dReached, e.dEnd);
        if (dReached >= dEnd) return true;
    }
    return dReached >= dEnd;
}

// Data outside every epoch are served all the same; the operator hears of it once.
void CheckEpochs(const FdsnInvChannel& c)
{
    bool bData = c.dEnd > c.dBeg || c.dBeg != 0.0;
    if (c.arEpochs.empty() || !bData || Covered(c.dBeg, c.dEnd, c.arEpochs)) return;
    std::string strName = SeedIdText(c.id);
    {
        std::lock_guard<std::mutex> lock(mtxLogged);
        if (setLogged.size() >= kMaxLoggedChannels || !setLogged.insert(strName).second) return;
    }
    ReportLinef(
        "[fdsnws] - Warning: %s has data from %s to %s outside the epochs of its metadata; they are "
        "served all the same",
        strName.c_str(), FdsnFormatTime(c.dBeg).c_str(), FdsnFormatTime(c.dEnd).c_str());
}

// The station's coordinates and site name: its site row, else its latest epoch.
void Place(const Rows& rows, const std::string& strKey, const std::string& strSta, FdsnInvStation* pSta)
{
    auto itEpochs = rows.mapStaEpochs.find(strKey);
    if (itEpochs != rows.mapStaEpochs.end()) pSta->arEpochs = itEpochs->second;
    auto it = rows.mapSites.find(strKey);
    if (it == rows.mapSites.end()) it = rows.mapSites.find(Key("", strSta));  // a row naming no network
    const FdsnStaEpoch* p = it != rows.mapSites.end() ? &it->second : nullptr;
    if (p == nullptr && !pSta->arEpochs.empty()) p = &pSta->arEpochs.back();
    if (p == nullptr) return;
    pSta->dLat = p->dLat, pSta->dLon = p->dLon, pSta->dElev = p->dElev;
    pSta->strSiteName = p->strSiteName;
}

// Puts the rows together: channels named for the wire, codes '' given
// strNet, grouped by station in code order; a station's channels in the
// order they were stored, as the configuration reply lists them.
void Assemble(Rows& rows, const std::string& strNet, FdsnInventory* pOut)
{
    XferNameChannels(rows.arNamed);
    std::map<std::string, FdsnInvStation> mapStas;  // "NET.STA" as served -> station
    for (std::size_t k = 0; k < rows.arChans.size(); ++k) {
        FdsnInvChannel& c = rows.arChans[k];
        c.strXferSta = rows.arNamed[k].strXferSta;
        c.strXferChan = rows.arNamed[k].strXferChan;
        c.id = c.idIndex;
        if (c.id.strNet.empty()) c.id.strNet = strNet;
        auto itEpochs = rows.mapChanEpochs.find(Key(c.id));
        if (itEpochs != rows.mapChanEpochs.end()) c.arEpochs = itEpochs->second;
        CheckEpochs(c);
        FdsnInvStation& sta = mapStas[Key(c.id.strNet, c.id.strSta)];
        if (sta.arChans.empty()) {
            sta.strNet = c.id.strNet, sta.strSta = c.id.strSta;
            Place(rows, Key(sta.strNet, sta.strSta), sta.strSta, &sta);
        }
        sta.arChans.push_back(c);
    }
    for (auto& kv : mapStas) pOut->arStas.push_back(std::move(kv.second));
}

}  // namespace

bool FdsnReadInventory(void* hDBC, const std::string& strNet, FdsnInventory* pOut)
{
    int nSeed = DatabaseSeedColumns(hDBC);
    if (nSeed < 0) return false;
    Rows rows;
    if (!ReadChannels(hDBC, nSeed == 1, &rows) || !ReadSites(hDBC, nSeed == 1, &rows)) return false;
    if (nSeed == 1 && (!ReadStaEpochs(hDBC, &rows) || !ReadChanEpochs(hDBC, &rows))) return false;
    pOut->arStas.clear();
    Assemble(rows, strNet, pOut);
    return true;
}
