#include "catalogue/StaInfo.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/Log.h"
#include "base/Settings.h"
#include "catalogue/SpanCache.h"
#include "catalogue/XferNames.h"
#include "db/Sql.h"
#include "db/db.h"

CStaInfo Stations;

namespace {

// A channel name holds at most 14 characters; a longer one arrives cut.
const int kChanNameSize = 15;
// The STATIONS value as read: the settings reader takes at most 255
// characters of a line, so the value always fits.
const int kStationsListSize = 512;

bool IsListSeparator(char c)
{
    return c == ';' || c == ',' || c == ' ';
}

}  // namespace

std::vector<std::string> StationListNames(const std::string& strList)
{
    std::vector<std::string> arNames;
    std::size_t nStart = 0;
    for (std::size_t k = 0; k <= strList.size(); ++k) {
        if (k < strList.size() && !IsListSeparator(strList[k])) continue;
        if (k > nStart) arNames.push_back(strList.substr(nStart, k - nStart));
        nStart = k + 1;
    }
    return arNames;
}

bool ReadStationsSetting(std::string* pstrList, const char* pszPath)
{
    char szList[kStationsListSize] = {0};
    const bool bRead = ReadSetting(kSetStations, szList, sizeof szList, pszPath) >= 0;
    *pstrList = bRead ? szList : "";
    return bRead;
}

CStaInfo::CStaInfo() : hDBC(nullptr) {}

CStaInfo::~CStaInfo()
{
    Clear();
}

void CStaInfo::Clear()
{
    while (arStas.GetSize() > 0) {
        CSta* p = arStas[0];
        arStas.RemoveAt(0, 1);
        delete p;
    }
}

CSta* CStaInfo::FindSta(const char* pszName) const
{
    for (int i = 0; i < arStas.GetSize(); i++)
        if (arStas[i]->strSta.CompareNoCase(pszName) == 0) return arStas[i];
    return nullptr;
}

int CStaInfo::AddSta(CString strName)
{
    for (int i = 0; i < arStas.GetSize(); i++)
        if (arStas[i]->strSta.CompareNoCase(strName) == 0) return i;
    return arStas.Add(new CSta(strName));
}

int CStaInfo::AddChan(int nSta, CString strName, double dRate)
{
    CSta* pSta = arStas[nSta];
    pSta->AddChan(strName, dRate);
    return pSta->FindChan(strName);
}

int CStaInfo::FindStaChan(const char* pszSta, const char* pszChan, int& nSta, int& nChan) const
{
    for (int i = 0; i < arStas.GetSize(); i++) {
        if (arStas[i]->strSta.CompareNoCase(pszSta) != 0) continue;
        int j = arStas[i]->FindChan(pszChan);
        if (j < 0) return 0;  // station names are unique: no later match
        nSta = i;
        nChan = j;
        return 1;
    }
    return 0;
}

int CStaInfo::FindSeedChannel(const SeedId& id, int& nSta, int& nChan) const
{
    for (int i = 0; i < arStas.GetSize(); i++) {
        const CSta* pSta = arStas[i];
        if (strcasecmp(pSta->strCode.c_str(), id.strSta.c_str()) != 0 ||
            strcasecmp(pSta->strNet.c_str(), id.strNet.c_str()) != 0)
            continue;
        for (int j = 0; j < pSta->arChans.GetSize(); j++) {
            const CChanInfo* pChan = pSta->arChans[j];
            if (strcasecmp(pChan->strCode.c_str(), id.strCha.c_str()) != 0 ||
                strcasecmp(pChan->strLoc.c_str(), id.strLoc.c_str()) != 0)
                continue;
            nSta = i;
            nChan = j;
            return 1;
        }
    }
    return 0;
}

CStaInfo& CStaInfo::operator=(CStaInfo const& src)
{
    if (this == &src) return *this;
    strDataDir = src.strDataDir;
    for (int i = 0; i < src.arStas.GetSize(); i++) {
        const CSta* pSrc = src.arStas[i];
        int nSta = AddSta(pSrc->strSta);
        CSta* pSta = arStas[nSta];
        pSta->strNet = pSrc->strNet;
        pSta->strCode = pSrc->strCode;
        pSta->dLat = pSrc->dLat;
        pSta->dLon = pSrc->dLon;
        pSta->dElev = pSrc->dElev;
        for (int j = 0; j < pSrc->arChans.GetSize(); j++) {
            const CChanInfo& chan = *pSrc->arChans[j];
            pSta->AddChan(chan.strChan, chan.dSpS, chan.strLoc, chan.strCode);
        }
    }
    return *this;
}

namespace {

// Every channel of a station code, in every network and at every location,
// in sitechan row order. Network and location codes as long as a channel
// name; longer ones arrive cut, as channel names do.
const int kSitechanCodeSize = 64;
const char* const kSeedChannelsQuery = "select net, sta, loc, chan, sps from sitechan where sta=?";

struct SitechanChannel {
    XferNamedChannel named;  // a name that cannot be offered is empty
    double dSpS;             // samples per second
    bool bQualifiedSta;      // named NET.STA
};

std::vector<SitechanChannel> FetchSeedChannels(void* hDBC, const std::string& strCode)
{
    std::vector<SitechanChannel> ar;
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(strCode.c_str()) || !stmt.Execute(kSeedChannelsQuery)) return ar;
    char szNet[kChanNameSize], szSta[kSitechanCodeSize], szLoc[kChanNameSize], szChan[kChanNameSize];
    double dRate = 0.0;
    SQLLEN nNetInd = 0, nStaInd = 0, nLocInd = 0, nChanInd = 0, nRateInd = 0;
    stmt.BindChar(1, szNet, sizeof szNet, &nNetInd);
    stmt.BindChar(2, szSta, sizeof szSta, &nStaInd);
    stmt.BindChar(3, szLoc, sizeof szLoc, &nLocInd);
    stmt.BindChar(4, szChan, sizeof szChan, &nChanInd);
    stmt.BindDouble(5, &dRate, &nRateInd);
    while (stmt.FetchOk()) {
        if (nChanInd == SQL_NULL_DATA || nRateInd == SQL_NULL_DATA) continue;
        SitechanChannel c = {};
        // A code too long to fetch whole is known by the list's spelling.
        const bool bSta = nStaInd != SQL_NULL_DATA && nStaInd < SQLLEN(sizeof szSta);
        c.named.id = {nNetInd == SQL_NULL_DATA ? "" : szNet, bSta ? szSta : strCode,
                      nLocInd == SQL_NULL_DATA ? "" : szLoc, szChan};
        c.dSpS = dRate;
        ar.push_back(c);
    }
    return ar;
}

// Networks in code order (letter case ignored), then sitechan row order
// within each: the order the stations of a shared code are offered in.
bool NetworkBefore(const SitechanChannel& a, const SitechanChannel& b)
{
    return strcasecmp(a.named.id.strNet.c_str(), b.named.id.strNet.c_str()) < 0;
}

// The channels of the code with their wire names, judged over every network
// of the code whether or not the list asks for all of them, so that a
// channel keeps its name when the list changes.
std::vector<SitechanChannel> NamedSeedChannels(void* hDBC, const std::string& strCode)
{
    std::vector<SitechanChannel> ar = FetchSeedChannels(hDBC, strCode);
    std::vector<XferNamedChannel> arNamed;
    for (const SitechanChannel& c : ar) arNamed.push_back(c.named);
    XferNameChannels(arNamed);
    for (std::size_t k = 0; k < ar.size(); k++) {
        XferNamedChannel& n = arNamed[k];
        ar[k].bQualifiedSta = XferStationQualified(arNamed, k);
        // A plain code past 8 characters is offered as in an older database.
        if (n.strXferSta.empty() && !ar[k].bQualifiedSta) n.strXferSta = n.id.strSta;
        if (n.strXferChan.empty() && !XferChannelQualified(arNamed, k)) n.strXferChan = n.id.strCha;
        ar[k].named = n;
    }
    std::stable_sort(ar.begin(), ar.end(), NetworkBefore);
    return ar;
}

// A station offered under its plain code keeps the letter case the list
// gives it, as in an older database; one shared by networks is NET.STA.
int LoadSeedChannels(CStaInfo& cat, CString strName, std::vector<std::string>* pUnnamed)
{
    std::string strNet, strCode;
    XferSplitStationName(strName.pszBuffer ? strName.pszBuffer : "", &strNet, &strCode);
    std::vector<SitechanChannel> ar = NamedSeedChannels(cat.GetDatabaseHDBC(), strCode);
    std::vector<int> arTouched;  // stations that took a channel, each once
    int nUnnamed = 0;
    for (const SitechanChannel& c : ar) {
        const XferNamedChannel& n = c.named;
        if (!strNet.empty() && strcasecmp(n.id.strNet.c_str(), strNet.c_str()) != 0) continue;
        if (n.strXferSta.empty() || n.strXferChan.empty()) {
            if (pUnnamed) pUnnamed->push_back(SeedIdText(n.id));
            nUnnamed++;
            continue;
        }
        const int nSta = cat.AddSta(c.bQualifiedSta ? n.strXferSta.c_str() : strCode.c_str());
        CSta* pSta = cat.arStas[nSta];
        if (pSta->arChans.GetSize() == 0) {
            pSta->strNet = n.id.strNet;
            pSta->strCode = n.id.strSta;
        }
        pSta->AddChan(n.strXferChan.c_str(), c.dSpS, n.id.strLoc, n.id.strCha);
        if (std::find(arTouched.begin(), arTouched.end(), nSta) == arTouched.end()) arTouched.push_back(nSta);
    }
    if (arTouched.empty() && nUnnamed == 0) {  // offered with no channel, as in an older database
        const int nSta = cat.AddSta(strName);
        cat.arStas[nSta]->strNet = strNet;
        cat.arStas[nSta]->strCode = strCode;
        arTouched.push_back(nSta);
    }
    for (int nSta : arTouched) cat.arStas[nSta]->LoadStaParamFromDB(cat.GetDatabaseHDBC());
    return 0;
}

}  // namespace

int CStaInfo::LoadChannelsFromDB(CString strName, std::vector<std::string>* pUnnamed)
{
    if (DatabaseHasSeedColumns()) return LoadSeedChannels(*this, strName, pUnnamed);
    int nSta = AddSta(strName);
    arStas[nSta]->LoadStaParamFromDB(hDBC);
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(strName) || !stmt.Execute("select chan, sps from sitechan where  sta=?")) return 0;
    char szChan[kChanNameSize];
    double dRate = 0.0;
    SQLLEN nChanInd = 0, nRateInd = 0;
    stmt.BindChar(1, szChan, sizeof szChan, &nChanInd);
    stmt.BindDouble(2, &dRate, &nRateInd);
    while (stmt.FetchOk()) {
        if (nChanInd == SQL_NULL_DATA || nRateInd == SQL_NULL_DATA) continue;
        AddChan(nSta, szChan, dRate);
    }
    return 0;
}

namespace {

// The span queries. Each is answered from one end of an index on filelist:
// (sta, ch, tbegin) for the first run's begin, (sta, ch, tbegin+tqty) for the
// last run's end, so that neither reads the channel's runs one by one. In a
// database with network and location codes the channel is named by all four
// (the index still narrows it to the station and channel codes).
#define RR_FIRST_BEGIN_SELECT "select " RR_SQL_MICROS("min(tbegin)") " from filelist where "
#define RR_LAST_END_SELECT "select " RR_SQL_MICROS("max(tbegin+tqty)") " from filelist where "
#define RR_CHANNEL_WHERE "sta=? and ch=?"
#define RR_SEED_CHANNEL_WHERE "net=? and sta=? and loc=? and ch=?"
const char* const kFirstBeginQuery = RR_FIRST_BEGIN_SELECT RR_CHANNEL_WHERE;
const char* const kLastEndQuery = RR_LAST_END_SELECT RR_CHANNEL_WHERE;
const char* const kFirstBeginSeedQuery = RR_FIRST_BEGIN_SELECT RR_SEED_CHANNEL_WHERE;
const char* const kLastEndSeedQuery = RR_LAST_END_SELECT RR_SEED_CHANNEL_WHERE;
// Both ends for every channel that sitechan lists for the stations on
// offer, and the calibration of its earliest run, in one statement: one round
// trip for the whole catalogue instead of two per channel. The station codes
// come as one bound text ",A,B,C," (the statement binds few parameters); a
// code that the pattern happens to miss or catch wrongly is settled by the
// lookup of each row and by the per-channel form. NULL begins sort first on
// one engine and last on the other, hence "is not null". RUNS_OF names the
// runs of sitechan row c; NET_LOC_OF the row's network and location codes.
#define RR_CATALOGUE_SPANS_SQL(RUNS_OF, NET_LOC_OF) \
    "select c.sta, c.chan, " NET_LOC_OF ","                                                                 \
    " " RR_SQL_MICROS("select min(f.tbegin) from filelist f where " RUNS_OF) ","                            \
    " " RR_SQL_MICROS("select max(f.tbegin+f.tqty) from filelist f where " RUNS_OF) ","                     \
    " (select f.calib from filelist f where " RUNS_OF " and f.tbegin is not null order by f.tbegin limit 1)," \
    " (select f.calper from filelist f where " RUNS_OF " and f.tbegin is not null order by f.tbegin limit 1)" \
    " from sitechan c where lower(?) like lower('%,' || c.sta || ',%')"
const char* const kCatalogueSpansQuery = RR_CATALOGUE_SPANS_SQL("f.sta=c.sta and f.ch=c.chan", "'', ''");
const char* const kCatalogueSpansSeedQuery =
    RR_CATALOGUE_SPANS_SQL("f.net=c.net and f.sta=c.sta and f.loc=c.loc and f.ch=c.chan", "c.net, c.loc");

// A station name as the span statement fetches it. The list allows longer
// names (up to 246 characters); their rows are left to the per-channel form.
const int kStaNameSize = 64;

// The calibration lookup over a span dBeg..dEnd (store/LoadCalibCalper.h) takes the
// earliest run exactly when the span's begin is bound unchanged and its end
// is not bound before it: that run then begins inside the window, and no run
// begins earlier.
bool EarliestRunIsTheCalibrationRun(double dBeg, double dEnd)
{
    return SqlBoundTime(dBeg) == dBeg && SqlBoundTime(dEnd) >= dBeg;
}

// One fetched row of kCatalogueSpansQuery or kCatalogueSpansSeedQuery.
struct SpanRow {
    char szSta[kStaNameSize];
    char szChan[kChanNameSize];
    char szNet[kChanNameSize];
    char szLoc[kChanNameSize];
    double dB, dE, dCalib, dCalper;
    SQLLEN nStaInd, nChanInd, nNetInd, nLocInd, nBInd, nEInd, nCalibInd, nCalperInd;
};

void BindSpanRow(CSqlStatement& stmt, SpanRow& r)
{
    stmt.BindChar(1, r.szSta, sizeof r.szSta, &r.nStaInd);
    stmt.BindChar(2, r.szChan, sizeof r.szChan, &r.nChanInd);
    stmt.BindChar(3, r.szNet, sizeof r.szNet, &r.nNetInd);
    stmt.BindChar(4, r.szLoc, sizeof r.szLoc, &r.nLocInd);
    stmt.BindTimeColumn(5, &r.dB, &r.nBInd);
    stmt.BindTimeColumn(6, &r.dE, &r.nEInd);
    stmt.BindDouble(7, &r.dCalib, &r.nCalibInd);
    stmt.BindDouble(8, &r.dCalper, &r.nCalperInd);
}

// A code that did not fit was cut in the catalogue too: the per-channel
// query, under the catalogue's codes, decides.
bool Fits(SQLLEN nInd, std::size_t nSize)
{
    return nInd != SQL_NULL_DATA && nInd < SQLLEN(nSize);
}

bool SpanRowFits(const SpanRow& r)
{
    return Fits(r.nStaInd, sizeof r.szSta) && Fits(r.nChanInd, sizeof r.szChan) &&
           Fits(r.nNetInd, sizeof r.szNet) && Fits(r.nLocInd, sizeof r.szLoc);
}

void TakeSpanRow(const SpanRow& r, CChanInfo* pChan)
{
    bool bBoth = r.nBInd != SQL_NULL_DATA && r.nEInd != SQL_NULL_DATA;
    pChan->dTBeg = bBoth ? r.dB : 0.0;
    pChan->dTEnd = bBoth ? r.dE : 0.0;
    pChan->bCalib = bBoth && EarliestRunIsTheCalibrationRun(r.dB, r.dE);
    bool bCal = r.nCalibInd != SQL_NULL_DATA && r.nCalperInd != SQL_NULL_DATA;
    pChan->dCalib = bCal ? r.dCalib : 1.0;
    pChan->dCalper = bCal ? r.dCalper : 1.0;
}

// One value of a one-row aggregate over the runs of id, asked with pszPlain
// or, where the database has network and location codes, pszSeed; false
// when the query fails or gives NULL.
bool QueryChannelTime(void* hDBC, const char* pszPlain, const char* pszSeed, const SeedId& id, double& dOut)
{
    CSqlStatement stmt(hDBC);
    const bool bSeed = DatabaseHasSeedColumns();
    const bool bBound = bSeed ? stmt.BindText(id.strNet.c_str()) && stmt.BindText(id.strSta.c_str()) &&
                                    stmt.BindText(id.strLoc.c_str()) && stmt.BindText(id.strCha.c_str())
                              : stmt.BindText(id.strSta.c_str()) && stmt.BindText(id.strCha.c_str());
    if (!bBound || !stmt.Execute(bSeed ? pszSeed : pszPlain)) return false;
    SQLLEN nInd = 0;
    stmt.BindTimeColumn(1, &dOut, &nInd);
    return stmt.FetchOk() && nInd != SQL_NULL_DATA;
}

}  // namespace

int CStaInfo::LoadTimeFromDB(const SeedId& id, double& dBeg, double& dEnd)
{
    dBeg = dEnd = 0.0;
    if (!CSqlStatement(hDBC).IsAllocated()) return 0;
    double dB = 0.0, dE = 0.0;
    if (!QueryChannelTime(hDBC, kFirstBeginQuery, kFirstBeginSeedQuery, id, dB) ||
        !QueryChannelTime(hDBC, kLastEndQuery, kLastEndSeedQuery, id, dE))
        return 1;
    dBeg = dB;
    dEnd = dE;
    return 1;
}

// Flags of the channels filled from the one statement, per station.
typedef std::vector<std::vector<char>> FilledFlags;

// The list binds station codes; a row is found by all four codes, so a
// station code of two networks or a channel code at two locations fills
// each channel with its own runs only.
int CStaInfo::LoadCatalogueTimesFromDB(FilledFlags& done)
{
    const int nStations = FirstStations(static_cast<int>(done.size()));
    CString strList = ",";
    for (int i = 0; i < nStations; i++) strList = strList + arStas[i]->strCode.c_str() + ",";
    const bool bSeed = DatabaseHasSeedColumns();
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(strList) || !stmt.Execute(bSeed ? kCatalogueSpansSeedQuery : kCatalogueSpansQuery))
        return 0;
    SpanRow r;
    BindSpanRow(stmt, r);
    int nDone = 0;
    while (stmt.FetchOk()) {
        if (!SpanRowFits(r)) continue;
        int i = 0, j = 0;
        if (!FindSeedChannel(SeedId{r.szNet, r.szSta, r.szLoc, r.szChan}, i, j) || i >= nStations ||
            done[i][j])
            continue;
        TakeSpanRow(r, arStas[i]->arChans[j]);
        done[i][j] = 1;
        nDone++;
    }
    return nDone;
}

void CStaInfo::LoadTimeFromDB(int nStations)
{
    nStations = FirstStations(nStations);
    std::string strStamp;
    const bool bStamp = ReadChangeStamp(hDBC, &strStamp);
    if (bStamp && SpanCacheFill(hDBC, strStamp, *this, nStations)) return;
    const unsigned nFailures = SqlFailureCount();
    ReadTimesFromDB(nStations);
    // Kept only when every statement of the read succeeded.
    if (bStamp && SqlFailureCount() == nFailures) SpanCacheStore(hDBC, strStamp, *this, nStations);
}

void CStaInfo::ReadTimesFromDB(int nStations)
{
    nStations = FirstStations(nStations);
    FilledFlags done(nStations);
    for (int i = 0; i < nStations; i++) done[i].assign(arStas[i]->arChans.GetSize(), 0);
    LoadCatalogueTimesFromDB(done);
    for (int i = 0; i < nStations; i++) {
        CSta* pSta = arStas[i];
        for (int j = 0; j < pSta->arChans.GetSize(); j++) {
            if (done[i][j]) continue;
            CChanInfo* pChan = pSta->arChans[j];
            pChan->bCalib = false;
            double dBeg = 0.0, dEnd = 0.0;
            if (LoadTimeFromDB(pSta->SeedIdOf(*pChan), dBeg, dEnd) == 0) continue;
            pChan->dTBeg = dBeg;
            pChan->dTEnd = dEnd;
        }
    }
}

double CStaInfo::GetSpS(const char* pszSta, const char* pszChan)
{
    CSqlStatement stmt(hDBC);
    if (!stmt.BindText(pszSta) || !stmt.BindText(pszChan) ||
        !stmt.Execute("select sps from sitechan where  sta=? and chan=?"))
        return 0.0;
    double dRate = 0.0;
    SQLLEN nInd = 0;
    stmt.BindDouble(1, &dRate, &nInd);
    if (stmt.Fetch() != SQL_SUCCESS || nInd == SQL_NULL_DATA) return 0.0;
    return dRate;
}

bool StationNameMatches(const char* pszPattern, const char* pszName)
{
    // Backtracking to the last '*' only: each '*' restarts the match of the
    // rest, so a name costs at most its length times the pattern's.
    const char *pStar = nullptr, *pAfterStar = nullptr;
    while (*pszName) {
        if (*pszPattern == '*') {
            pStar = pszPattern++;
            pAfterStar = pszName;
        } else if (*pszPattern == '?' ||
                   (*pszPattern && std::tolower(static_cast<unsigned char>(*pszPattern)) ==
                                       std::tolower(static_cast<unsigned char>(*pszName)))) {
            ++pszPattern;
            ++pszName;
        } else if (pStar) {
            pszPattern = pStar + 1;
            pszName = ++pAfterStar;
        } else {
            return false;
        }
    }
    while (*pszPattern == '*') ++pszPattern;
    return *pszPattern == '\0';
}

namespace {

bool IsPattern(const std::string& strEntry)
{
    return strEntry.find_first_of("*?") != std::string::npos;
}

// Name order: letter case ignored, then bytes, so that the order is the same
// whatever order or collation the engine returns the rows in.
bool NameBefore(const std::string& a, const std::string& b)
{
    int n = strcasecmp(a.c_str(), b.c_str());
    return n != 0 ? n < 0 : a < b;
}

bool Listed(const std::vector<std::string>& arNames, const std::string& strName)
{
    for (const std::string& s : arNames)
        if (strcasecmp(s.c_str(), strName.c_str()) == 0) return true;
    return false;
}

}  // namespace

StationListExpansion ExpandStationList(const std::vector<std::string>& arEntries,
                                       const std::vector<std::string>& arStations)
{
    std::vector<std::string> arPlain, arSorted(arStations);
    for (const std::string& s : arEntries)
        if (!IsPattern(s)) arPlain.push_back(s);
    std::sort(arSorted.begin(), arSorted.end(), NameBefore);
    StationListExpansion x;
    for (const std::string& strEntry : arEntries) {
        if (!IsPattern(strEntry)) {
            if (!Listed(x.arNames, strEntry)) x.arNames.push_back(strEntry);
            continue;
        }
        bool bMatched = false;
        for (const std::string& strSta : arSorted) {
            if (!StationNameMatches(strEntry.c_str(), strSta.c_str())) continue;
            bMatched = true;
            if (!Listed(arPlain, strSta) && !Listed(x.arNames, strSta)) x.arNames.push_back(strSta);
        }
        if (!bMatched) x.arEmptyPatterns.push_back(strEntry);
    }
    return x;
}

namespace {

// A station name of sitechan as the station queries fetch it.
const int kSitechanStaSize = 64;
const char* const kStationsQuery =
    "select distinct sta from sitechan where chan is not null and sps is not null";

std::vector<std::string> FetchNames(void* hDBC, const char* pszSql)
{
    std::vector<std::string> ar;
    CSqlStatement stmt(hDBC);
    if (!stmt.Execute(pszSql)) return ar;
    char szSta[kSitechanStaSize];
    SQLLEN nInd = 0;
    stmt.BindChar(1, szSta, sizeof szSta, &nInd);
    while (stmt.FetchOk())
        if (nInd != SQL_NULL_DATA && nInd < SQLLEN(sizeof szSta)) ar.push_back(szSta);
    return ar;
}

}  // namespace

std::vector<std::string> SitechanStations(void* hDBC)
{
    return FetchNames(hDBC, kStationsQuery);
}

namespace {

std::string UnnamedLine(const std::string& strName, const std::vector<std::string>& arUnnamed)
{
    std::string strLine = std::string("Warning: STATIONS of ") + kSettings[kSetStations].pszFile + " names " +
                          strName + ", whose channel";
    strLine += arUnnamed.size() == 1 ? " " : "s ";
    for (std::size_t k = 0; k < arUnnamed.size(); k++) strLine += (k ? ", " : "") + arUnnamed[k];
    return strLine + " cannot be named in " + std::to_string(kXferNameMax) +
           " characters on the xfer wire (docs/protocol.md, \"Networks and locations\") and "
           "are not offered.";
}

}  // namespace

std::vector<std::string> LoadStationsFromList(CStaInfo& cat, const char* pszList)
{
    DatabaseSeedColumns(cat.GetDatabaseHDBC());
    std::vector<std::string> arEntries = StationListNames(pszList), arStations;
    for (const std::string& s : arEntries)
        if (IsPattern(s)) {
            arStations = SitechanStations(cat.GetDatabaseHDBC());
            break;
        }
    StationListExpansion x = ExpandStationList(arEntries, arStations);
    std::vector<std::string> arLines;
    for (const std::string& strName : x.arNames) {
        std::vector<std::string> arUnnamed;
        cat.LoadChannelsFromDB(strName.c_str(), &arUnnamed);
        if (!arUnnamed.empty()) arLines.push_back(UnnamedLine(strName, arUnnamed));
    }
    for (const std::string& strPattern : x.arEmptyPatterns)
        arLines.push_back(std::string("Warning: STATIONS of ") + kSettings[kSetStations].pszFile +
                          " holds the pattern " + strPattern +
                          ", which matches no station of table sitechan.");
    return arLines;
}

namespace {

// The stations a list cannot name: the separators of IsListSeparator.
const char* const kSeparatedNamesQuery =
    "select distinct sta from sitechan where sta like '%,%' or sta like '%;%' or sta like '% %'";

std::vector<std::string> SeparatedNames(void* hDBC)
{
    return FetchNames(hDBC, kSeparatedNamesQuery);
}

// True when the list syntax splits strName into pieces one of which is strPiece.
bool HasPiece(const std::string& strName, const char* pszPiece)
{
    for (const std::string& strOne : StationListNames(strName))
        if (CString(strOne.c_str()).CompareNoCase(pszPiece) == 0) return true;
    return false;
}

}  // namespace

std::vector<std::string> UnmatchedStationLines(const CStaInfo& cat)
{
    std::vector<std::string> arLines, arSeparated;
    bool bRead = false;
    for (int i = 0; i < cat.arStas.GetSize(); i++) {
        const CSta* pSta = cat.arStas[i];
        if (pSta->arChans.GetSize() > 0) continue;
        if (!bRead) arSeparated = SeparatedNames(cat.GetDatabaseHDBC());
        bRead = true;
        std::string strLine = std::string("Warning: STATIONS of ") + kSettings[kSetStations].pszFile +
                              " names " + pSta->strSta.pszBuffer +
                              ", which has no channel in table sitechan; it is offered with none";
        for (const std::string& strName : arSeparated)
            if (HasPiece(strName, pSta->strSta))
                strLine += " (station \"" + strName +
                           "\" of sitechan cannot be listed: ',', ';' and blanks separate the names)";
        arLines.push_back(strLine + ".");
    }
    return arLines;
}

namespace {

std::mutex mtxSaid;
std::set<std::string> setSaid;  // under mtxSaid: the warnings of the last load

}  // namespace

std::vector<std::string> ReportChangedStationLines(const std::vector<std::string>& arLines)
{
    std::vector<std::string> arNew;
    {
        std::lock_guard<std::mutex> lock(mtxSaid);
        for (const std::string& s : arLines)
            if (setSaid.count(s) == 0) arNew.push_back(s);
        setSaid = std::set<std::string>(arLines.begin(), arLines.end());
    }
    for (const std::string& s : arNew) ReportLine(s.c_str());
    return arNew;
}

void LoadStationsList()
{
    std::string strList;
    ReadStationsSetting(&strList);
    std::vector<std::string> arLines = LoadStationsFromList(Stations, strList.c_str());
    for (const std::string& s : UnmatchedStationLines(Stations)) arLines.push_back(s);
    ReportChangedStationLines(arLines);
}
