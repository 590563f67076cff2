#include "index/indexdb.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/Clock.h"
#include "db/Sql.h"
#include "db/db.h"
#include "index/indexschema.h"
#include "index/indexstationxml.h"

namespace {

const int kTextColBytes = 1024;  // codes and cpath as read back

// A file's rows as the change check compares them with the rows it would
// write: the begin must come back as written, or every file whose runs start
// on a microsecond would count as changed on every run.
const int kRowCodes = 4;  // net, sta, loc, ch: the first columns of kRowsQuery
const char* const kRowsQuery = "SELECT net, sta, loc, ch, " RR_SQL_MICROS(
    "tbegin") ", tqty, sps, datatype, foff FROM filelist WHERE cpath = ?";

bool Ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The statement's failure as the caller's reason.
bool Fail(const CSqlStatement& stmt, std::string* pstrWhy)
{
    *pstrWhy = stmt.ErrorText();
    return false;
}

bool Run(CSqlStatement& stmt, const char* pszSql, std::string* pstrWhy)
{
    return stmt.Execute(pszSql) || Fail(stmt, pstrWhy);
}

bool Exists(void* hDBC, const char* pszSql, const std::vector<std::string>& arKeys, bool* pbExists,
            std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    for (const std::string& str : arKeys) stmt.BindText(str.c_str());
    if (!Run(stmt, pszSql, pstrWhy)) return false;
    SQLRETURN rc = stmt.Fetch();
    *pbExists = Ok(rc);
    return Ok(rc) || rc == SQL_NO_DATA || Fail(stmt, pstrWhy);
}

bool InsertRow(void* hDBC, const IndexRow& r, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    stmt.BindText(r.strNet.c_str());
    stmt.BindText(r.strSta.c_str());
    stmt.BindText(r.strLoc.c_str());
    stmt.BindText(r.strChan.c_str());
    stmt.BindReal(r.dTBegin);
    stmt.BindReal(r.dTQty);
    stmt.BindReal(r.dSpS);
    stmt.BindInt(r.nDataType);
    stmt.BindInt(r.nFoff);
    stmt.BindText(r.strCPath.c_str());
    stmt.BindReal(r.dCalib, !r.bCalib);
    stmt.BindReal(r.dCalper, !r.bCalib);
    return Run(
        stmt,
        "INSERT INTO filelist (net, sta, loc, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        pstrWhy);
}

// Only whole-file states of files that still have rows: a file whose rows
// went by hand is read again.
const char* const kStatesQuery = "SELECT i.cpath, i.bytes, " RR_SQL_MICROS(
    "i.mtime") ", i.resume FROM indexedfile i WHERE EXISTS (SELECT 1 FROM filelist f WHERE f.cpath = "
               "i.cpath)";

bool InsertState(void* hDBC, const IndexFileState& st, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    stmt.BindText(st.strCPath.c_str());
    stmt.BindReal(static_cast<double>(st.nBytes));
    stmt.BindReal(st.dMTime);
    stmt.BindReal(static_cast<double>(st.nResume));
    return Run(stmt, "INSERT INTO indexedfile (cpath, bytes, mtime, resume) VALUES (?, ?, ?, ?)", pstrWhy);
}

bool DeleteState(void* hDBC, const std::string& strCPath, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    stmt.BindText(strCPath.c_str());
    return Run(stmt, "DELETE FROM indexedfile WHERE cpath = ?", pstrWhy);
}

bool AddSite(void* hDBC, const IndexSite& site, std::string* pstrWhy)
{
    bool bThere = false;
    if (!Exists(hDBC, "SELECT sta FROM site WHERE net = ? AND sta = ?", {site.strNet, site.strSta}, &bThere,
                pstrWhy))
        return false;
    if (bThere) return true;
    CSqlStatement stmt(hDBC);
    stmt.BindText(site.strNet.c_str());
    stmt.BindText(site.strSta.c_str());
    stmt.BindReal(site.dLat, !site.bCoords);
    stmt.BindReal(site.dLon, !site.bCoords);
    stmt.BindReal(site.dElev, !site.bCoords);
    return Run(stmt, "INSERT INTO site (net, sta, lat, lon, elev) VALUES (?, ?, ?, ?, ?)", pstrWhy);
}

bool AddSiteChan(void* hDBC, const IndexRow& r, std::string* pstrWhy)
{
    bool bThere = false;
    if (!Exists(hDBC, "SELECT sta FROM sitechan WHERE net = ? AND sta = ? AND loc = ? AND chan = ?",
                {r.strNet, r.strSta, r.strLoc, r.strChan}, &bThere, pstrWhy))
        return false;
    if (bThere) return true;
    CSqlStatement stmt(hDBC);
    stmt.BindText(r.strNet.c_str());
    stmt.BindText(r.strSta.c_str());
    stmt.BindText(r.strLoc.c_str());
    stmt.BindText(r.strChan.c_str());
    stmt.BindReal(r.dSpS);
    return Run(stmt, "INSERT INTO sitechan (net, sta, loc, chan, sps) VALUES (?, ?, ?, ?, ?)", pstrWhy);
}

bool RunBound(void* hDBC, const char* pszSql, const std::vector<std::string>& arKeys, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    for (const std::string& str : arKeys) stmt.BindText(str.c_str());
    return Run(stmt, pszSql, pstrWhy);
}

// A database indexed before it had codes holds its channels with empty
// ones. Once no run of a channel is left without codes (every file of it
// indexed again), its row without codes goes: left in, it would stand for
// a second network or location of the station. A channel whose runs really
// have no codes (a SAC file without knetwk and khole) keeps its row.
bool RetireUncodedChannel(void* hDBC, const IndexRow& r, std::string* pstrWhy)
{
    if (r.strNet.empty() && r.strLoc.empty()) return true;
    return RunBound(
        hDBC,
        "DELETE FROM sitechan WHERE net = '' AND loc = '' AND sta = ? AND chan = ? AND NOT EXISTS "
        "(SELECT 1 FROM filelist WHERE net = '' AND loc = '' AND sta = ? AND ch = ?)",
        {r.strSta, r.strChan, r.strSta, r.strChan}, pstrWhy);
}

// The same for a station: its row without a network goes once no channel
// or run without a network is left, and hands its coordinates to the rows
// of the station that have none, which the files of an SDS tree never give.
bool RetireUncodedSite(void* hDBC, const IndexSite& site, std::string* pstrWhy)
{
    if (site.strNet.empty()) return true;
    bool bUsed = false;
    if (!Exists(hDBC,
                "SELECT sta FROM sitechan WHERE net = '' AND sta = ? UNION ALL "
                "SELECT sta FROM filelist WHERE net = '' AND sta = ?",
                {site.strSta, site.strSta}, &bUsed, pstrWhy))
        return false;
    if (bUsed) return true;
    return RunBound(hDBC,
                    "UPDATE site SET lat = (SELECT MAX(o.lat) FROM site o WHERE o.net = '' AND o.sta = ?), "
                    "lon = (SELECT MAX(o.lon) FROM site o WHERE o.net = '' AND o.sta = ?), "
                    "elev = (SELECT MAX(o.elev) FROM site o WHERE o.net = '' AND o.sta = ?) "
                    "WHERE sta = ? AND net <> '' AND lat IS NULL",
                    {site.strSta, site.strSta, site.strSta, site.strSta}, pstrWhy) &&
           RunBound(hDBC, "DELETE FROM site WHERE net = '' AND sta = ?", {site.strSta}, pstrWhy);
}

// SQLSTATEs and the SQLite driver's words for a table or a column that is
// not there.
const char* const kNotThereMarks[] = {"42P01", "42S02", "no such table", "42703", "42S22", "no such column"};
const int kInfoBytes = 256;  // a name the driver gives: engine, database, file

enum class TableState { kThere, kMissing, kFailed };

// Whether strColumn (or every column, "*") of strTable can be read; both
// are fixed names of the program (kRequiredTables, the schema and upgrade
// texts built in), never input. The transaction is rolled back after: on
// PostgreSQL a failed statement spoils it for every later one.
TableState Probe(void* hDBC, const std::string& strTable, const std::string& strColumn, std::string* pstrWhy)
{
    std::string strSql = "SELECT " + strColumn + " FROM " + strTable + " WHERE 1 = 0";
    TableState e = TableState::kThere;
    {
        CSqlStatement stmt(hDBC);
        if (!stmt.Probe(strSql.c_str())) {
            *pstrWhy = stmt.ErrorText();
            e = TableState::kFailed;
            for (const char* psz : kNotThereMarks)
                if (pstrWhy->find(psz) != std::string::npos) e = TableState::kMissing;
        }
    }
    SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC), SQL_ROLLBACK);
    return e;
}

// "sqlite", "postgresql" (the --print-schema names), or "" for another engine.
std::string Engine(void* hDBC)
{
    char sz[kInfoBytes] = "";
    CSqlStatement stmt(hDBC);
    stmt.DbmsName(sz, sizeof sz);
    std::string str = sz;
    return str.compare(0, 6, "SQLite") == 0 ? "sqlite" : str == "PostgreSQL" ? "postgresql" : "";
}

// One word for a shell: as it is when plain, else in single quotes.
std::string ShellWord(const std::string& str)
{
    if (!str.empty() &&
        str.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/:-") ==
            std::string::npos)
        return str;
    std::string strOut = "'";
    for (char c : str) strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strOut + "'";
}

// The text columns of the first row of pszSql, or none when it fails.
std::vector<std::string> FirstRow(void* hDBC, const char* pszSql, int nCols)
{
    CSqlStatement stmt(hDBC);
    std::vector<std::vector<char>> arBufs(nCols, std::vector<char>(kInfoBytes, '\0'));
    std::vector<SQLLEN> arInd(nCols, 0);
    std::vector<std::string> ar;
    for (int i = 0; i < nCols; ++i) stmt.BindChar(i + 1, arBufs[i].data(), kInfoBytes, &arInd[i]);
    if (stmt.Execute(pszSql) && stmt.FetchOk())
        for (int i = 0; i < nCols; ++i) ar.push_back(arInd[i] == SQL_NULL_DATA ? "" : arBufs[i].data());
    return ar;
}

// The file of an SQLite database, "" when the engine cannot say.
std::string SqliteFile(void* hDBC)
{
    std::vector<std::string> ar =
        FirstRow(hDBC, "SELECT file FROM pragma_database_list WHERE name = 'main'", 1);
    return ar.empty() ? "" : ar[0];
}

// The command that makes the tables (pszPrint "--print-schema") or adds
// their new columns ("--print-upgrade"), for whoever may: on PostgreSQL the
// database's owner, found with the server's address from the connection.
std::string CreateCommand(void* hDBC, const std::string& strEngine, const char* pszPrint = "--print-schema")
{
    SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC), SQL_ROLLBACK);
    std::string strPrint =
        std::string("rurerorov-index ") + pszPrint + " " + (strEngine.empty() ? "postgresql" : strEngine);
    if (strEngine == "sqlite") {
        std::string strFile = SqliteFile(hDBC);
        return strPrint + " | sqlite3 " + (strFile.empty() ? "DATABASE-FILE" : ShellWord(strFile));
    }
    std::vector<std::string> ar =
        FirstRow(hDBC,
                 "SELECT current_database(), pg_catalog.pg_get_userbyid(d.datdba), "
                 "COALESCE(pg_catalog.host(pg_catalog.inet_server_addr()), ''), "
                 "COALESCE(CAST(pg_catalog.inet_server_port() AS text), '') "
                 "FROM pg_catalog.pg_database d WHERE d.datname = current_database()",
                 4);
    SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC), SQL_ROLLBACK);
    if (ar.empty()) ar = {"DATABASE", "OWNER", "", ""};
    return strPrint + " | psql" + (ar[2].empty() ? "" : " -h " + ShellWord(ar[2])) +
           (ar[3].empty() ? "" : " -p " + ShellWord(ar[3])) + " -U " + ShellWord(ar[1]) + " -d " +
           ShellWord(ar[0]) + " -v ON_ERROR_STOP=1 -1";
}

std::string JoinNames(const std::vector<std::string>& ar)
{
    std::string str;
    for (const std::string& s : ar) str += (str.empty() ? "" : ", ") + s;
    return str;
}

}  // namespace

CIndexDb::CIndexDb() : hEnv(nullptr), hDBC(nullptr) {}

// The connection itself stays open until the process ends, as the server's
// does: closing it makes the driver manager unload the SQLite driver, and
// the driver's own bookkeeping then shows as lost memory to the leak checker
// of the sanitizer build.
CIndexDb::~CIndexDb()
{
    if (hDBC != nullptr) EndTransaction(false);
}

bool CIndexDb::Open(std::string* pstrWhy)
{
    if (!ConnectDatabase(hEnv, hDBC)) {
        *pstrWhy = std::string("cannot connect to the database named in section DB of ./rurerorov.ini: ") +
                   DatabaseOpenFailure();
        if (hEnv != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(hEnv));
        hEnv = nullptr;
        return false;
    }
    SQLRETURN rc = SQLSetConnectAttr(static_cast<SQLHDBC>(hDBC), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    if (!Ok(rc))
        *pstrWhy = std::string("cannot turn auto-commit off: ") + SqlConnectionMessage(hDBC).pszBuffer;
    return Ok(rc);
}

bool CIndexDb::EndTransaction(bool bCommit)
{
    return Ok(SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC), bCommit ? SQL_COMMIT : SQL_ROLLBACK));
}

bool CIndexDb::RowsFor(const std::vector<std::string>& arCPaths, std::vector<IndexRow>* pRows,
                       std::string* pstrWhy)
{
    for (const std::string& strCPath : arCPaths) {
        CSqlStatement stmt(hDBC);
        stmt.BindText(strCPath.c_str());
        if (!Run(stmt, kRowsQuery, pstrWhy)) return ReadFailed();
        IndexRow r{};
        char aszCodes[kRowCodes][kTextColBytes];
        SQLINTEGER nType = 0, nFoff = 0;
        SQLLEN arInd[kRowCodes + 5];
        for (int i = 0; i < kRowCodes; ++i) stmt.BindChar(i + 1, aszCodes[i], kTextColBytes, &arInd[i]);
        stmt.BindTimeColumn(5, &r.dTBegin, &arInd[4]);
        stmt.BindDouble(6, &r.dTQty, &arInd[5]);
        stmt.BindDouble(7, &r.dSpS, &arInd[6]);
        stmt.BindLong(8, &nType, &arInd[7]);
        stmt.BindLong(9, &nFoff, &arInd[8]);
        bool bAll = stmt.FetchEach([&]() {
            std::string* arCodes[kRowCodes] = {&r.strNet, &r.strSta, &r.strLoc, &r.strChan};
            for (int i = 0; i < kRowCodes; ++i) *arCodes[i] = arInd[i] == SQL_NULL_DATA ? "" : aszCodes[i];
            r.nDataType = nType;
            r.nFoff = arInd[8] == SQL_NULL_DATA ? -1 : nFoff;
            r.strCPath = strCPath;
            pRows->push_back(r);
        });
        if (!bAll) return Fail(stmt, pstrWhy) || ReadFailed();
    }
    return true;
}

// A channel or station seen once in a batch is there for its later files;
// rows without codes are left out of that (a coded file may retire them).
bool CIndexDb::AddChannels(const IndexPlan& plan, std::string* pstrWhy)
{
    std::set<std::string> channels;  // a file of many runs names each channel once
    for (const IndexRow& r : plan.arRows) {
        std::string strKey = SeedIdText({r.strNet, r.strSta, r.strLoc, r.strChan});
        if (!channels.insert(strKey).second) continue;
        const bool bCoded = !r.strNet.empty() || !r.strLoc.empty();
        if (!bCoded) bUncoded = true;
        if ((setChans.count(strKey) == 0 && !AddSiteChan(hDBC, r, pstrWhy)) ||
            (bUncoded && !RetireUncodedChannel(hDBC, r, pstrWhy)))
            return false;
        if (bBatch && bCoded) setFileChans.insert(strKey);
    }
    return true;
}

bool CIndexDb::AddSites(const IndexPlan& plan, std::string* pstrWhy)
{
    std::set<std::string> sites;
    for (const IndexSite& site : plan.arSites) {
        std::string strKey = site.strNet + "." + site.strSta;
        if (!sites.insert(strKey).second) continue;
        if (site.strNet.empty()) bUncoded = true;
        if ((setSites.count(strKey) == 0 && !AddSite(hDBC, site, pstrWhy)) ||
            (bUncoded && !RetireUncodedSite(hDBC, site, pstrWhy)))
            return false;
        if (bBatch && !site.strNet.empty()) setFileSites.insert(strKey);
    }
    return true;
}

bool CIndexDb::Apply(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan,
                     const IndexFileState* pState, std::string* pstrWhy)
{
    for (const std::string& strCPath : arOldCPaths) {
        CSqlStatement stmt(hDBC);
        stmt.BindText(strCPath.c_str());
        if (!Run(stmt, "DELETE FROM filelist WHERE cpath = ?", pstrWhy) ||
            !DeleteState(hDBC, strCPath, pstrWhy))
            return false;
    }
    if (pState && !InsertState(hDBC, *pState, pstrWhy)) return false;
    for (const IndexRow& r : plan.arRows)
        if (!InsertRow(hDBC, r, pstrWhy)) return false;
    return AddChannels(plan, pstrWhy) && IndexCalibrateRuns(hDBC, plan, pstrWhy) && AddSites(plan, pstrWhy);
}

bool CIndexDb::Step(const std::function<bool()>& fn, std::string* pstrWhy)
{
    if (!bBatch) {
        if (fn() && EndTransaction(true)) return true;
        if (pstrWhy->empty())
            *pstrWhy = std::string("commit failed: ") + SqlConnectionMessage(hDBC).pszBuffer;
        EndTransaction(false);
        return false;
    }
    setFileChans.clear();
    setFileSites.clear();
    std::string strIgnored;
    if (!RunBound(hDBC, "SAVEPOINT rr_file", {}, pstrWhy)) return false;
    if (fn() && RunBound(hDBC, "RELEASE SAVEPOINT rr_file", {}, pstrWhy)) {
        setChans.insert(setFileChans.begin(), setFileChans.end());
        setSites.insert(setFileSites.begin(), setFileSites.end());
        bChanged = true;
        return true;
    }
    // On PostgreSQL the failed statement spoiled the transaction up to the
    // savepoint; rolled back to it, the files held before go on.
    if (!RunBound(hDBC, "ROLLBACK TO SAVEPOINT rr_file", {}, &strIgnored)) bSpoiled = bChanged;
    RunBound(hDBC, "RELEASE SAVEPOINT rr_file", {}, &strIgnored);
    return false;
}

bool CIndexDb::Replace(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan,
                       std::string* pstrWhy, const IndexFileState* pState)
{
    return Step([&]() { return Apply(arOldCPaths, plan, pState, pstrWhy); }, pstrWhy);
}

// A database with no row without codes has none to retire, and gets one
// only from a file without codes, which sets bUncoded again.
bool CIndexDb::HasUncoded(std::string* pstrWhy)
{
    bool bThere = true;
    if (!Exists(hDBC,
                "SELECT sta FROM sitechan WHERE net = '' AND loc = '' UNION ALL "
                "SELECT sta FROM site WHERE net = ''",
                {}, &bThere, pstrWhy))
        bThere = true;
    EndTransaction(true);
    return bThere;
}

void CIndexDb::BeginBatch()
{
    std::string strWhy;
    EndBatch();
    bUncoded = HasUncoded(&strWhy);
    bBatch = true;
}

void CIndexDb::Hold(const std::string& strCPath, const std::string& strLine)
{
    if (arHeld.empty()) nFirstHeldMs = util_MonotonicMs();
    arHeld.push_back(IndexHeld{strCPath, strLine});
}

bool CIndexDb::BatchDue() const
{
    return bBatch && !arHeld.empty() &&
           (arHeld.size() >= static_cast<std::size_t>(kIndexBatchFiles) ||
            util_MonotonicMs() - nFirstHeldMs >= kIndexBatchMs);
}

bool CIndexDb::CommitBatch(std::vector<IndexHeld>* pHeld, std::string* pstrWhy)
{
    pHeld->swap(arHeld);
    arHeld.clear();
    const bool bSpoilt = bSpoiled;
    bChanged = bSpoiled = false;
    if (!bSpoilt && EndTransaction(true)) return true;
    *pstrWhy = bSpoilt ? "a statement outside a file's savepoint failed, so the batch was rolled back"
                       : std::string("commit failed: ") + SqlConnectionMessage(hDBC).pszBuffer;
    EndTransaction(false);
    setChans.clear();
    setSites.clear();
    bUncoded = true;
    return false;
}

void CIndexDb::EndBatch()
{
    bBatch = bChanged = bSpoiled = false;
    arHeld.clear();
    setChans.clear();
    setSites.clear();
    bUncoded = true;
}

// On PostgreSQL a failed statement spoils its transaction for every later
// one: one that holds no change is ended here, one that does is rolled back
// at its commit.
bool CIndexDb::ReadFailed()
{
    if (bChanged)
        bSpoiled = true;
    else
        EndTransaction(false);
    return false;
}

void CIndexDb::EndRead()
{
    if (!(bBatch && bChanged)) EndTransaction(true);
}

bool CIndexDb::ReadStates(const std::string& strCPath, IndexFileStates* pStates, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    std::string strSql = std::string(kStatesQuery) + (strCPath.empty() ? "" : " AND i.cpath = ?");
    if (!strCPath.empty()) stmt.BindText(strCPath.c_str());
    if (!Run(stmt, strSql.c_str(), pstrWhy)) return false;
    char sz[kTextColBytes];
    IndexFileState st;
    double dBytes = 0, dResume = 0;
    SQLLEN arInd[4];
    stmt.BindChar(1, sz, sizeof sz, &arInd[0]);
    stmt.BindDouble(2, &dBytes, &arInd[1]);
    stmt.BindTimeColumn(3, &st.dMTime, &arInd[2]);
    stmt.BindDouble(4, &dResume, &arInd[3]);
    bool bAll = stmt.FetchEach([&]() {
        if (arInd[0] == SQL_NULL_DATA || arInd[1] == SQL_NULL_DATA || arInd[2] == SQL_NULL_DATA) return;
        st.strCPath = sz;
        st.nBytes = static_cast<int64_t>(dBytes);
        st.nResume = arInd[3] == SQL_NULL_DATA ? 0 : static_cast<int64_t>(dResume);
        (*pStates)[st.strCPath] = st;
    });
    EndRead();
    return bAll || Fail(stmt, pstrWhy);
}

bool CIndexDb::FileStates(IndexFileStates* pStates, std::string* pstrWhy)
{
    return ReadStates("", pStates, pstrWhy);
}

bool CIndexDb::FileState(const std::string& strCPath, IndexFileState* pState, bool* pbFound,
                         std::string* pstrWhy)
{
    IndexFileStates states;
    if (!ReadStates(strCPath, &states, pstrWhy)) return false;
    *pbFound = states.count(strCPath) != 0;
    if (*pbFound) *pState = states[strCPath];
    return true;
}

bool CIndexDb::SetFileState(const IndexFileState& state, std::string* pstrWhy)
{
    return Step(
        [&]() { return DeleteState(hDBC, state.strCPath, pstrWhy) && InsertState(hDBC, state, pstrWhy); },
        pstrWhy);
}

bool CIndexDb::CPaths(std::vector<std::string>* pCPaths, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    if (!Run(stmt, "SELECT DISTINCT cpath FROM filelist", pstrWhy)) return false;
    char sz[kTextColBytes];
    SQLLEN nInd = 0;
    stmt.BindChar(1, sz, sizeof(sz), &nInd);
    bool bAll = stmt.FetchEach([&]() {
        if (nInd != SQL_NULL_DATA) pCPaths->push_back(sz);
    });
    EndRead();
    return bAll || Fail(stmt, pstrWhy);
}

bool CIndexDb::Channels(std::vector<SeedId>* pChannels, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    if (!Run(stmt, "SELECT DISTINCT net, sta, loc, chan FROM sitechan WHERE sta IS NOT NULL", pstrWhy))
        return false;
    char asz[kRowCodes][kTextColBytes];
    SQLLEN arInd[kRowCodes];
    for (int i = 0; i < kRowCodes; ++i) stmt.BindChar(i + 1, asz[i], kTextColBytes, &arInd[i]);
    bool bAll = stmt.FetchEach([&]() {
        SeedId id;
        std::string* arCodes[kRowCodes] = {&id.strNet, &id.strSta, &id.strLoc, &id.strCha};
        for (int i = 0; i < kRowCodes; ++i) *arCodes[i] = arInd[i] == SQL_NULL_DATA ? "" : asz[i];
        pChannels->push_back(id);
    });
    EndRead();
    return bAll || Fail(stmt, pstrWhy);
}

bool CIndexDb::CreateTables(const std::string& strEngine, std::string* pstrWhy)
{
    return ApplyUpgrade(strEngine, {}, pstrWhy);
}

bool CIndexDb::EnsureTables(std::string* pstrDone, std::string* pstrWhy)
{
    std::vector<std::string> arThere, arMissing;
    for (const char* pszTable : kRequiredTables) {
        TableState e = Probe(hDBC, pszTable, "COUNT(*)", pstrWhy);
        if (e == TableState::kFailed) {
            *pstrWhy = std::string("cannot read table ") + pszTable + ": " + *pstrWhy;
            return false;
        }
        (e == TableState::kThere ? arThere : arMissing).push_back(pszTable);
    }
    pstrDone->clear();
    if (arMissing.empty()) return Upgrade(pstrDone, pstrWhy);
    std::string strEngine = Engine(hDBC), strCreateWhy;
    if (!arThere.empty()) {
        *pstrWhy = "the database has the table(s) " + JoinNames(arThere) + " but not " +
                   JoinNames(arMissing) +
                   ", so it may not be the server's database and is left as it is; if it is, the missing "
                   "tables are made by: " +
                   CreateCommand(hDBC, strEngine);
        return false;
    }
    if (!CreateTables(strEngine, &strCreateWhy)) {
        *pstrWhy = "the database has none of the tables " + JoinNames(arMissing) +
                   " and they cannot be made (" + strCreateWhy +
                   "); they are made by: " + CreateCommand(hDBC, strEngine);
        return false;
    }
    *pstrDone = "the database had none of the tables " + JoinNames(arMissing) + ": made them" +
                (strEngine == "sqlite" ? " in " + SqliteFile(hDBC) : "");
    return true;
}

bool CIndexDb::FindMissing(const std::string& strEngine, std::vector<IndexAddedColumn>* pColumns,
                           std::vector<std::string>* pTables, std::string* pstrWhy)
{
    // Another engine is probed for the same names; it cannot be upgraded.
    const char* pszUpgrade = IndexUpgradeText(strEngine.empty() ? "postgresql" : strEngine);
    const char* pszSchema = IndexSchemaText(strEngine.empty() ? "postgresql" : strEngine);
    std::vector<IndexAddedColumn> arColumns;
    if (!IndexUpgradeColumns(pszUpgrade, &arColumns, pstrWhy)) return false;
    for (const IndexAddedColumn& c : arColumns) {
        TableState e = Probe(hDBC, c.strTable, c.strColumn, pstrWhy);
        if (e == TableState::kFailed) {
            *pstrWhy = "cannot read column " + c.strTable + "." + c.strColumn + ": " + *pstrWhy;
            return false;
        }
        if (e == TableState::kMissing) pColumns->push_back(c);
    }
    for (const std::string& strTable : IndexSchemaTables(pszSchema)) {
        TableState e = Probe(hDBC, strTable, "COUNT(*)", pstrWhy);
        if (e == TableState::kFailed) {
            *pstrWhy = "cannot read table " + strTable + ": " + *pstrWhy;
            return false;
        }
        if (e == TableState::kMissing) pTables->push_back(strTable);
    }
    return true;
}

// The missing columns first, then every statement of the schema: each is
// IF NOT EXISTS, so it makes only the tables and indexes not there yet.
bool CIndexDb::ApplyUpgrade(const std::string& strEngine, const std::vector<IndexAddedColumn>& arColumns,
                            std::string* pstrWhy)
{
    const char* pszSchema = IndexSchemaText(strEngine);
    if (pszSchema == nullptr) {
        *pstrWhy = "the engine is neither SQLite nor PostgreSQL";
        return false;
    }
    // The added columns first: the schema's indexes may name them.
    std::vector<std::string> arSql;
    for (const IndexAddedColumn& c : arColumns) arSql.push_back(c.strSql);
    for (const std::string& str : IndexSchemaStatements(pszSchema)) arSql.push_back(str);
    // Rows made before the new columns must be written again: every file is
    // read once more, whatever its state said.
    if (!arColumns.empty()) arSql.push_back("DELETE FROM indexedfile");
    for (const std::string& str : arSql) {
        CSqlStatement stmt(hDBC);
        if (!Run(stmt, str.c_str(), pstrWhy)) {
            EndTransaction(false);
            return false;
        }
    }
    if (EndTransaction(true)) return true;
    *pstrWhy = std::string("commit failed: ") + SqlConnectionMessage(hDBC).pszBuffer;
    EndTransaction(false);
    return false;
}

bool CIndexDb::Upgrade(std::string* pstrDone, std::string* pstrWhy)
{
    std::string strEngine = Engine(hDBC), strWhy;
    std::vector<IndexAddedColumn> arColumns;
    std::vector<std::string> arTables, arNames;
    if (!FindMissing(strEngine, &arColumns, &arTables, pstrWhy)) return false;
    if (arColumns.empty() && arTables.empty()) return true;
    for (const IndexAddedColumn& c : arColumns) arNames.push_back(c.strTable + "." + c.strColumn);
    std::string strLacks = (arNames.empty() ? "" : "the column(s) " + JoinNames(arNames)) +
                           (arNames.empty() || arTables.empty() ? "" : " and ") +
                           (arTables.empty() ? "" : "the table(s) " + JoinNames(arTables));
    if (!ApplyUpgrade(strEngine, arColumns, &strWhy)) {
        *pstrWhy = "the database lacks " + strLacks + " and they cannot be added (" + strWhy +
                   "); they are added by: " + CreateCommand(hDBC, strEngine, "--print-upgrade");
        return false;
    }
    *pstrDone = "the database lacked " + strLacks + ": added them" +
                (strEngine == "sqlite" ? " in " + SqliteFile(hDBC) : "");
    return true;
}
