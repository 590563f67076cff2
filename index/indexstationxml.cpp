/*
 * Loads StationXML files into the database. Each file's station and channel epochs go into
 * staepoch and chanepoch, tagged with the file's absolute path as source; the site and sitechan
 * rows and the calibration of filelist runs are then brought in line with them. IndexStationXml
 * turns a folder into its files and hands each to LoadFile, which reads the file, runs WriteFile
 * and ends the transaction with a commit, or with a rollback on any failure. WriteFile deletes
 * earlier epochs first, then inserts, then derives site, sitechan and calib from what it inserted,
 * so the derived rows see the new epochs. IndexCalibrateRuns applies the same epoch lookup to the
 * rows a newly indexed file produced.
 */
#include "index/indexstationxml.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

#include "db/Sql.h"
#include "formats/calibration.h"
#include "formats/namematch.h"
#include "formats/stationxml.h"
#include "index/indexoptions.h"

namespace {

// Text parameters bind no NULL: an absent unit, Response or site name is
// bound empty and stored NULL through NULLIF.

// The calibration of the epoch a run begins in, for every run the WHERE
// clause that follows picks (a channel's runs, or a file's). One text for
// both engines: correlated subqueries and LIMIT are common to them.
#define RR_EPOCH_OF_RUN(col)                                                            \
    "(SELECT e." col                                                                    \
    " FROM chanepoch e WHERE e.net = filelist.net AND e.sta = filelist.sta"             \
    " AND e.loc = filelist.loc AND e.chan = filelist.ch AND e.calib IS NOT NULL"        \
    " AND e.tbegin <= filelist.tbegin AND (e.tend IS NULL OR filelist.tbegin < e.tend)" \
    " ORDER BY e.tbegin DESC LIMIT 1)"
// Sets each matching run's calib and calper from the epoch that holds its start: an epoch with a
// calib, begun at or before the run's tbegin and not yet ended then, the latest begun winning.
// Example: epochs from 100 to 200 and from 200 open; a run at 250 takes the second, one at 150 the
// first, and one at 50 none, where the closing IS NOT NULL test leaves its calib as it was. Binds
// net, sta, loc, ch in that order.
const char* const kCalibrateSql =
    "UPDATE filelist SET calib = " RR_EPOCH_OF_RUN("calib") ", calper = " RR_EPOCH_OF_RUN(
        "calper") " WHERE net = ? AND sta = ? AND loc = ? AND ch = ? AND " RR_EPOCH_OF_RUN("calib") " IS NOT NULL";
// The same update narrowed to one file's rows of a channel; the fifth parameter is that file's
// cpath.
const char* const kCalibrateFileSql =
    "UPDATE filelist SET calib = " RR_EPOCH_OF_RUN("calib") ", calper = " RR_EPOCH_OF_RUN(
        "calper") " WHERE net = ? AND sta = ? AND loc = ? AND ch = ? AND cpath = ? AND " RR_EPOCH_OF_RUN("calib") " IS NOT NULL";
#undef RR_EPOCH_OF_RUN

// Twenty parameters, bound positionally by InsertChannelEpoch in exactly this column order;
// BindCalibration supplies calib through sensfreq.
const char* const kInsertChanEpochSql =
    "INSERT INTO chanepoch (net, sta, loc, chan, tbegin, tend, sps, lat, lon, elev, depth, azimuth, dip, "
    "calib, calper, sensvalue, sensfreq, sensunits, response, source) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), NULLIF(?, ''), ?)";
// Nine parameters in this order, bound positionally by InsertStationEpoch.
const char* const kInsertStaEpochSql =
    "INSERT INTO staepoch (net, sta, tbegin, tend, lat, lon, elev, sitename, source) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), ?)";

// nEpochs counts channel epochs only; station epochs are not added in.
struct Loaded {
    int nStations = 0, nChannels = 0, nEpochs = 0;
};

// On failure the statement's error text becomes the reason that LoadFile reports.
bool Run(CSqlStatement& stmt, const char* pszSql, std::string* pstrWhy)
{
    if (stmt.Execute(pszSql)) return true;
    *pstrWhy = stmt.ErrorText();
    return false;
}

// Keys are bound as text in order, so arKeys must match the statement's placeholders one for one.
bool RunBound(void* hDBC, const char* pszSql, const std::vector<std::string>& arKeys, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    for (const std::string& str : arKeys) stmt.BindText(str.c_str());
    return Run(stmt, pszSql, pstrWhy);
}

// The flag is true when o is empty, marking the value absent; the 0.0 then only fills the slot.
void BindOptional(CSqlStatement& stmt, const std::optional<double>& o)
{
    stmt.BindReal(o.value_or(0.0), !o.has_value());
}

// An end equal to kStationXmlOpenEnd is bound as absent, which the calibration subquery's tend IS
// NULL test reads as still in force.
void BindEnd(CSqlStatement& stmt, double dEnd)
{
    stmt.BindReal(dEnd, dEnd == kStationXmlOpenEnd);
}

// Codes as the indexer writes every code: in upper case.
SeedId Upper(const SeedId& id)
{
    return {NameSeedUpper(id.strNet), NameSeedUpper(id.strSta), NameSeedUpper(id.strLoc),
            NameSeedUpper(id.strCha)};
}

bool InsertStationEpoch(void* hDBC, const StationXmlStation& s, const std::string& strSource,
                        std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    const std::string strNet = NameSeedUpper(s.strNet), strSta = NameSeedUpper(s.strSta);
    stmt.BindText(strNet.c_str());
    stmt.BindText(strSta.c_str());
    stmt.BindReal(s.dBegin);
    BindEnd(stmt, s.dEnd);
    BindOptional(stmt, s.oLat);
    BindOptional(stmt, s.oLon);
    BindOptional(stmt, s.oElev);
    stmt.BindText(s.strSiteName.c_str());
    stmt.BindText(strSource.c_str());
    return Run(stmt, kInsertStaEpochSql, pstrWhy);
}

// Binds four values in chanepoch order: calib and calper, present only when the channel has a
// sensitivity and CalibFromSensitivity accepts it, then the raw sensitivity value and frequency,
// present whenever a sensitivity is given.
void BindCalibration(CSqlStatement& stmt, const StationXmlChannel& c)
{
    double dCalib = 0, dCalper = 0;
    const bool bCalib = c.bSensitivity && CalibFromSensitivity(c.dSensValue, c.dSensFrequencyHz,
                                                               c.strSensUnits, &dCalib, &dCalper);
    stmt.BindReal(dCalib, !bCalib);
    stmt.BindReal(dCalper, !bCalib);
    stmt.BindReal(c.dSensValue, !c.bSensitivity);
    stmt.BindReal(c.dSensFrequencyHz, !c.bSensitivity);
}

bool InsertChannelEpoch(void* hDBC, const StationXmlChannel& c, const std::string& strSource,
                        std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    const SeedId id = Upper(c.id);
    // Codes are folded to upper case so these rows match the filelist rows the indexer writes and
    // the keys DeleteEpochs and the calibration update use.
    for (const std::string* p : {&id.strNet, &id.strSta, &id.strLoc, &id.strCha}) stmt.BindText(p->c_str());
    stmt.BindReal(c.dBegin);
    BindEnd(stmt, c.dEnd);
    for (const std::optional<double>* p :
         {&c.oSpS, &c.oLat, &c.oLon, &c.oElev, &c.oDepth, &c.oAzimuth, &c.oDip})
        BindOptional(stmt, *p);
    BindCalibration(stmt, c);
    // Without a sensitivity the units are bound empty, and NULLIF stores them NULL.
    stmt.BindText(c.bSensitivity ? c.strSensUnits.c_str() : "");
    stmt.BindText(c.strResponseXml.c_str());
    stmt.BindText(strSource.c_str());
    return Run(stmt, kInsertChanEpochSql, pstrWhy);
}

// The pairs a file holds, and its channels, each once (codes in upper case).
struct FileKeys {
    std::set<std::pair<std::string, std::string>> setStations;
    std::set<std::vector<std::string>> setChannels;  // net, sta, loc, chan
};

// Sets drop duplicates, so a station listed in several epochs, or a channel in several, is
// deleted, sited and calibrated once.
FileKeys KeysOf(const std::vector<StationXmlStation>& arStations)
{
    FileKeys k;
    for (const StationXmlStation& s : arStations) {
        k.setStations.insert({NameSeedUpper(s.strNet), NameSeedUpper(s.strSta)});
        for (const StationXmlChannel& c : s.arChans) {
            const SeedId id = Upper(c.id);
            k.setChannels.insert({id.strNet, id.strSta, id.strLoc, id.strCha});
        }
    }
    return k;
}

// For each table, first drops every row this file loaded before, including stations it no longer
// lists, then every row of each station it now lists, whatever file gave them; the file's epochs
// thus replace all earlier ones for its stations.
bool DeleteEpochs(void* hDBC, const FileKeys& k, const std::string& strSource, std::string* pstrWhy)
{
    for (const char* pszTable : {"staepoch", "chanepoch"}) {
        const std::string strBySource = std::string("DELETE FROM ") + pszTable + " WHERE source = ?";
        const std::string strByStation =
            std::string("DELETE FROM ") + pszTable + " WHERE net = ? AND sta = ?";
        if (!RunBound(hDBC, strBySource.c_str(), {strSource}, pstrWhy)) return false;
        for (const auto& p : k.setStations)
            if (!RunBound(hDBC, strByStation.c_str(), {p.first, p.second}, pstrWhy)) return false;
    }
    return true;
}

// A fetched row means one exists, SQL_NO_DATA means none, and any other fetch result is an error.
bool RowExists(void* hDBC, const char* pszSql, const std::vector<std::string>& arKeys, bool* pb,
               std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    for (const std::string& str : arKeys) stmt.BindText(str.c_str());
    if (!Run(stmt, pszSql, pstrWhy)) return false;
    SQLRETURN rc = stmt.Fetch();
    *pb = SqlSucceeded(rc);
    if (*pb || rc == SQL_NO_DATA) return true;
    *pstrWhy = stmt.ErrorText();
    return false;
}

// The station epoch in force at dNow, else the one that began last.
const StationXmlStation* CurrentEpoch(const std::vector<StationXmlStation>& ar, const std::string& strNet,
                                      const std::string& strSta, double dNow)
{
    const StationXmlStation* pBest = nullptr;
    for (const StationXmlStation& s : ar) {
        if (NameSeedUpper(s.strNet) != strNet || NameSeedUpper(s.strSta) != strSta) continue;
        const bool bNow = s.dBegin <= dNow && dNow < s.dEnd;
        const bool bBestNow = pBest && pBest->dBegin <= dNow && dNow < pBest->dEnd;
        // An epoch in force at dNow beats one that is not; between two of the same kind the later
        // begin wins. Example: epochs [0, 100) and [100, 200) at dNow 150 give the second; at dNow
        // 300, with both ended, the one begun at 100 still wins.
        if (!pBest || (bNow && !bBestNow) || (bNow == bBestNow && s.dBegin > pBest->dBegin)) pBest = &s;
    }
    return pBest;
}

bool WriteSite(void* hDBC, const std::string& strNet, const std::string& strSta, const StationXmlStation& s,
               std::string* pstrWhy)
{
    bool bThere = false;
    // Updates the existing row or inserts one; the six values are bound once, in an order both
    // statements share.
    if (!RowExists(hDBC, "SELECT sta FROM site WHERE net = ? AND sta = ?", {strNet, strSta}, &bThere,
                   pstrWhy))
        return false;
    CSqlStatement stmt(hDBC);
    BindOptional(stmt, s.oLat);
    BindOptional(stmt, s.oLon);
    BindOptional(stmt, s.oElev);
    stmt.BindText(s.strSiteName.c_str());
    stmt.BindText(strNet.c_str());
    stmt.BindText(strSta.c_str());
    return Run(
        stmt,
        bThere
            ? "UPDATE site SET lat = ?, lon = ?, elev = ?, sitename = NULLIF(?, '') "
              "WHERE net = ? AND sta = ?"
            : "INSERT INTO site (lat, lon, elev, sitename, net, sta) VALUES (?, ?, ?, NULLIF(?, ''), ?, ?)",
        pstrWhy);
}

// The rate of the channel's latest epoch that gives one; false when none does.
bool LatestRate(const std::vector<StationXmlStation>& ar, const std::vector<std::string>& k, double* pdSpS)
{
    double dBegin = 0;
    bool bFound = false;
    for (const StationXmlStation& s : ar)
        for (const StationXmlChannel& c : s.arChans) {
            const SeedId id = Upper(c.id);
            // Skips other channels, missing or non-positive rates (NaN included, through the
            // negated test) and epochs begun before the best so far; an epoch with the same begin
            // later in the file replaces the earlier one.
            if (std::vector<std::string>{id.strNet, id.strSta, id.strLoc, id.strCha} != k || !c.oSpS ||
                !(*c.oSpS > 0) || (bFound && c.dBegin < dBegin))
                continue;
            *pdSpS = *c.oSpS;
            dBegin = c.dBegin;
            bFound = true;
        }
    return bFound;
}

bool AddSiteChan(void* hDBC, const std::vector<std::string>& k, double dSpS, std::string* pstrWhy)
{
    bool bThere = false;
    if (!RowExists(hDBC, "SELECT sta FROM sitechan WHERE net = ? AND sta = ? AND loc = ? AND chan = ?", k,
                   &bThere, pstrWhy))
        return false;
    // An existing sitechan row is kept as it is; its sps is not updated.
    if (bThere) return true;
    CSqlStatement stmt(hDBC);
    for (const std::string& str : k) stmt.BindText(str.c_str());
    stmt.BindReal(dSpS);
    return Run(stmt, "INSERT INTO sitechan (net, sta, loc, chan, sps) VALUES (?, ?, ?, ?, ?)", pstrWhy);
}

bool WriteFile(void* hDBC, const std::vector<StationXmlStation>& ar, const std::string& strSource,
               Loaded* pLoaded, std::string* pstrWhy)
{
    const FileKeys k = KeysOf(ar);
    // Deleting before inserting keeps a reloaded file from doubling its epochs.
    if (!DeleteEpochs(hDBC, k, strSource, pstrWhy)) return false;
    for (const StationXmlStation& s : ar) {
        if (!InsertStationEpoch(hDBC, s, strSource, pstrWhy)) return false;
        for (const StationXmlChannel& c : s.arChans)
            if (!InsertChannelEpoch(hDBC, c, strSource, pstrWhy)) return false;
        pLoaded->nEpochs += static_cast<int>(s.arChans.size());
    }
    // Read once, so every station's current epoch is judged at the same instant.
    const double dNow = static_cast<double>(std::time(nullptr));
    for (const auto& p : k.setStations)
        if (!WriteSite(hDBC, p.first, p.second, *CurrentEpoch(ar, p.first, p.second, dNow), pstrWhy))
            return false;
    for (const std::vector<std::string>& c : k.setChannels) {
        double dSpS = 0;
        // A channel with no positive rate in any epoch gets no sitechan row but is still
        // calibrated.
        if (LatestRate(ar, c, &dSpS) && !AddSiteChan(hDBC, c, dSpS, pstrWhy)) return false;
        // Runs after the inserts, so the new chanepoch rows are the ones looked up.
        if (!RunBound(hDBC, kCalibrateSql, c, pstrWhy)) return false;
    }
    pLoaded->nStations = static_cast<int>(k.setStations.size());
    pLoaded->nChannels = static_cast<int>(k.setChannels.size());
    return true;
}

// Ends the connection's current transaction; this groups a file's statements only when the
// connection does not auto-commit.
bool EndTransaction(void* hDBC, bool bCommit)
{
    return SqlSucceeded(
        SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC), bCommit ? SQL_COMMIT : SQL_ROLLBACK));
}

// One file in one transaction; the exit status it alone would give.
int LoadFile(const std::string& strPath, void* hDBC)
{
    std::vector<StationXmlStation> ar;
    std::string strWhy;
    const StationXmlRead e = StationXmlReadFile(strPath, &ar, &strWhy);
    // A skipped file prints its reason on stdout and counts as success.
    if (e == StationXmlRead::kSkipped) {
        std::printf("%s\n", strWhy.c_str());
        return kIndexExitOk;
    }
    if (e != StationXmlRead::kRead) {
        std::fprintf(stderr, "rurerorov-index: %s; refused\n", strWhy.c_str());
        return kIndexExitBadFiles;
    }
    Loaded n;
    if (WriteFile(hDBC, ar, strPath, &n, &strWhy) && EndTransaction(hDBC, true)) {
        std::printf("%s: %d station(s), %d channel(s), %d channel epoch(s) loaded\n", strPath.c_str(),
                    n.nStations, n.nChannels, n.nEpochs);
        return kIndexExitOk;
    }
    // An empty reason means WriteFile succeeded and the commit failed, so the connection's message
    // is reported instead.
    if (strWhy.empty()) strWhy = std::string("commit failed: ") + SqlConnectionMessage(hDBC).pszBuffer;
    // Rolls back whatever part of WriteFile ran; its result is ignored since the file is refused
    // either way.
    EndTransaction(hDBC, false);
    std::fprintf(stderr, "rurerorov-index: %s: the database refused its metadata: %s\n", strPath.c_str(),
                 strWhy.c_str());
    return kIndexExitDatabase;
}

}  // namespace

// The rows name their file by its absolute path, so that loading it again
// from another folder replaces them.
int IndexStationXml(const std::string& strGiven, void* hDBC)
{
    struct stat st;
    std::vector<std::string> arFiles;
    std::string strWhy, strPath = strGiven;
    if (!IndexAbsolute(strGiven, &strPath)) strPath = strGiven;  // reported as unreadable below
    // Anything that is not a folder, including a path stat cannot see, is loaded as a single file.
    if (stat(strPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        arFiles.push_back(strPath);
    else if (!StationXmlFilesIn(strPath, &arFiles, &strWhy)) {
        std::fprintf(stderr, "rurerorov-index: %s\n", strWhy.c_str());
        return kIndexExitBadFiles;
    }
    int nExit = kIndexExitOk;
    for (const std::string& strFile : arFiles) {
        const int n = LoadFile(strFile, hDBC);
        // A database failure stops the whole run; other failures are remembered, the last one
        // giving the exit status, and the next file is tried.
        if (n == kIndexExitDatabase) return n;
        if (n != kIndexExitOk) nExit = n;
    }
    return nExit;
}

bool IndexCalibrateRuns(void* hDBC, const IndexPlan& plan, std::string* pstrWhy)
{
    std::set<std::vector<std::string>> setDone;
    for (const IndexRow& r : plan.arRows) {
        std::vector<std::string> k = {r.strNet, r.strSta, r.strLoc, r.strChan, r.strCPath};
        // Several rows of one channel in one file, such as miniSEED runs, share one update, since
        // the statement covers every row of that file and channel; the key order matches the
        // statement's placeholders.
        if (setDone.insert(k).second && !RunBound(hDBC, kCalibrateFileSql, k, pstrWhy)) return false;
    }
    return true;
}
