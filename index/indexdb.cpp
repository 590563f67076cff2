#include "index/indexdb.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

#include "db/Sql.h"
#include "db/db.h"

namespace {

const int kTextColBytes = 1024;  // sta, ch, cpath as read back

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
    stmt.BindText(r.strSta.c_str());
    stmt.BindText(r.strChan.c_str());
    stmt.BindReal(r.dTBegin);
    stmt.BindReal(r.dTQty);
    stmt.BindReal(r.dSpS);
    stmt.BindInt(r.nDataType);
    stmt.BindInt(r.nFoff);
    stmt.BindText(r.strCPath.c_str());
    stmt.BindReal(r.dCalib, !r.bCalib);
    stmt.BindReal(r.dCalper, !r.bCalib);
    return Run(stmt,
               "INSERT INTO filelist (sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               pstrWhy);
}

bool AddSite(void* hDBC, const IndexSite& site, std::string* pstrWhy)
{
    bool bThere = false;
    if (!Exists(hDBC, "SELECT sta FROM site WHERE sta = ?", {site.strSta}, &bThere, pstrWhy)) return false;
    if (bThere) return true;
    CSqlStatement stmt(hDBC);
    stmt.BindText(site.strSta.c_str());
    stmt.BindReal(site.dLat, !site.bCoords);
    stmt.BindReal(site.dLon, !site.bCoords);
    stmt.BindReal(site.dElev, !site.bCoords);
    return Run(stmt, "INSERT INTO site (sta, lat, lon, elev) VALUES (?, ?, ?, ?)", pstrWhy);
}

bool AddSiteChan(void* hDBC, const IndexRow& r, std::string* pstrWhy)
{
    bool bThere = false;
    if (!Exists(hDBC, "SELECT sta FROM sitechan WHERE sta = ? AND chan = ?", {r.strSta, r.strChan}, &bThere,
                pstrWhy))
        return false;
    if (bThere) return true;
    CSqlStatement stmt(hDBC);
    stmt.BindText(r.strSta.c_str());
    stmt.BindText(r.strChan.c_str());
    stmt.BindReal(r.dSpS);
    return Run(stmt, "INSERT INTO sitechan (sta, chan, sps) VALUES (?, ?, ?)", pstrWhy);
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
        *pstrWhy = "cannot connect to the database named in section DB of ./rurerorov.ini";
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
        if (!Run(stmt, "SELECT sta, ch, tbegin, tqty, sps, datatype, foff FROM filelist WHERE cpath = ?",
                 pstrWhy))
            return false;
        IndexRow r{};
        char szSta[kTextColBytes], szCh[kTextColBytes];
        SQLINTEGER nType = 0, nFoff = 0;
        SQLLEN arInd[7];
        stmt.BindChar(1, szSta, sizeof(szSta), &arInd[0]);
        stmt.BindChar(2, szCh, sizeof(szCh), &arInd[1]);
        stmt.BindDouble(3, &r.dTBegin, &arInd[2]);
        stmt.BindDouble(4, &r.dTQty, &arInd[3]);
        stmt.BindDouble(5, &r.dSpS, &arInd[4]);
        stmt.BindLong(6, &nType, &arInd[5]);
        stmt.BindLong(7, &nFoff, &arInd[6]);
        bool bAll = stmt.FetchEach([&]() {
            r.strSta = szSta;
            r.strChan = szCh;
            r.nDataType = nType;
            r.nFoff = arInd[6] == SQL_NULL_DATA ? -1 : nFoff;
            r.strCPath = strCPath;
            pRows->push_back(r);
        });
        if (!bAll) return Fail(stmt, pstrWhy);
    }
    return true;
}

bool CIndexDb::Apply(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy)
{
    for (const std::string& strCPath : arOldCPaths) {
        CSqlStatement stmt(hDBC);
        stmt.BindText(strCPath.c_str());
        if (!Run(stmt, "DELETE FROM filelist WHERE cpath = ?", pstrWhy)) return false;
    }
    for (const IndexRow& r : plan.arRows)
        if (!InsertRow(hDBC, r, pstrWhy) || !AddSiteChan(hDBC, r, pstrWhy)) return false;
    for (const IndexSite& site : plan.arSites)
        if (!AddSite(hDBC, site, pstrWhy)) return false;
    return true;
}

bool CIndexDb::Replace(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan,
                       std::string* pstrWhy)
{
    if (Apply(arOldCPaths, plan, pstrWhy) && EndTransaction(true)) return true;
    if (pstrWhy->empty()) *pstrWhy = std::string("commit failed: ") + SqlConnectionMessage(hDBC).pszBuffer;
    EndTransaction(false);
    return false;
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
    EndTransaction(true);
    return bAll || Fail(stmt, pstrWhy);
}

bool CIndexDb::Stations(std::vector<std::string>* pStas, std::string* pstrWhy)
{
    CSqlStatement stmt(hDBC);
    if (!Run(stmt, "SELECT DISTINCT sta FROM site", pstrWhy)) return false;
    char sz[kTextColBytes];
    SQLLEN nInd = 0;
    stmt.BindChar(1, sz, sizeof(sz), &nInd);
    bool bAll = stmt.FetchEach([&]() {
        if (nInd != SQL_NULL_DATA) pStas->push_back(sz);
    });
    EndTransaction(true);
    if (!bAll) return Fail(stmt, pstrWhy);
    std::sort(pStas->begin(), pStas->end());
    pStas->erase(std::unique(pStas->begin(), pStas->end()), pStas->end());
    return true;
}
