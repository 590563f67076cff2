#include "index/indexdb.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <deque>

#include "db/db.h"

namespace {

const int kTextColBytes = 1024;  // sta, ch, cpath as read back

bool Ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The driver's first message about the handle.
std::string DriverMessage(SQLSMALLINT nType, SQLHANDLE h)
{
    SQLCHAR szState[6], szMsg[512];
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLen = 0;
    if (!Ok(SQLGetDiagRec(nType, h, 1, szState, &nNative, szMsg, sizeof(szMsg), &nLen))) return "no message";
    return reinterpret_cast<char*>(szMsg);
}

// One statement with its parameters; values are copied and kept until the
// statement is freed, as the driver reads them at execution.
class CBoundStatement {
   public:
    explicit CBoundStatement(void* hDBC) : h(SQL_NULL_HSTMT), nParam(0)
    {
        SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(hDBC), &h);
    }
    // Closed and unbound before it is freed: the SQLite driver frees a
    // result's column descriptions only on SQL_CLOSE.
    ~CBoundStatement()
    {
        if (h == SQL_NULL_HSTMT) return;
        SQLFreeStmt(h, SQL_CLOSE);
        SQLFreeStmt(h, SQL_UNBIND);
        SQLFreeStmt(h, SQL_RESET_PARAMS);
        SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    CBoundStatement(const CBoundStatement&) = delete;
    CBoundStatement& operator=(const CBoundStatement&) = delete;

    void Text(const std::string& str)
    {
        arText.push_back(str);
        arInd.push_back(SQL_NTS);
        SQLULEN nLen = str.empty() ? 1 : str.size();
        SQLBindParameter(h, ++nParam, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, nLen, 0,
                         const_cast<char*>(arText.back().c_str()), 0, &arInd.back());
    }
    void Double(double d, bool bNull = false)
    {
        arDouble.push_back(d);
        arInd.push_back(bNull ? SQL_NULL_DATA : 0);
        SQLBindParameter(h, ++nParam, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &arDouble.back(), 0,
                         &arInd.back());
    }
    void Int(long n)
    {
        arInt.push_back(static_cast<SQLINTEGER>(n));
        arInd.push_back(0);
        SQLBindParameter(h, ++nParam, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &arInt.back(), 0,
                         &arInd.back());
    }
    bool Run(const char* pszSql, std::string* pstrWhy)
    {
        if (h == SQL_NULL_HSTMT) return Fail("no statement handle", pstrWhy);
        // A DELETE that finds no row answers SQL_NO_DATA: not a failure.
        SQLRETURN rc = SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(pszSql)), SQL_NTS);
        if (Ok(rc) || rc == SQL_NO_DATA) return true;
        return Fail(DriverMessage(SQL_HANDLE_STMT, h), pstrWhy);
    }
    SQLHSTMT Handle() const { return h; }

   private:
    bool Fail(const std::string& strWhy, std::string* pstrWhy)
    {
        *pstrWhy = strWhy;
        return false;
    }

    SQLHSTMT h;
    SQLUSMALLINT nParam;
    std::deque<std::string> arText;  // deques: bound addresses stay put
    std::deque<double> arDouble;
    std::deque<SQLINTEGER> arInt;
    std::deque<SQLLEN> arInd;
};

bool Exists(void* hDBC, const char* pszSql, const std::vector<std::string>& arKeys, bool* pbExists,
            std::string* pstrWhy)
{
    CBoundStatement stmt(hDBC);
    for (const std::string& str : arKeys) stmt.Text(str);
    if (!stmt.Run(pszSql, pstrWhy)) return false;
    *pbExists = Ok(SQLFetch(stmt.Handle()));
    return true;
}

bool InsertRow(void* hDBC, const IndexRow& r, std::string* pstrWhy)
{
    CBoundStatement stmt(hDBC);
    stmt.Text(r.strSta);
    stmt.Text(r.strChan);
    stmt.Double(r.dTBegin);
    stmt.Double(r.dTQty);
    stmt.Double(r.dSpS);
    stmt.Int(r.nDataType);
    stmt.Int(r.nFoff);
    stmt.Text(r.strCPath);
    stmt.Double(r.dCalib, !r.bCalib);
    stmt.Double(r.dCalper, !r.bCalib);
    return stmt.Run(
        "INSERT INTO filelist (sta, ch, tbegin, tqty, sps, datatype, foff, cpath, calib, calper) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        pstrWhy);
}

bool AddSite(void* hDBC, const IndexSite& site, std::string* pstrWhy)
{
    bool bThere = false;
    if (!Exists(hDBC, "SELECT sta FROM site WHERE sta = ?", {site.strSta}, &bThere, pstrWhy)) return false;
    if (bThere) return true;
    CBoundStatement stmt(hDBC);
    stmt.Text(site.strSta);
    stmt.Double(site.dLat, !site.bCoords);
    stmt.Double(site.dLon, !site.bCoords);
    stmt.Double(site.dElev, !site.bCoords);
    return stmt.Run("INSERT INTO site (sta, lat, lon, elev) VALUES (?, ?, ?, ?)", pstrWhy);
}

bool AddSiteChan(void* hDBC, const IndexRow& r, std::string* pstrWhy)
{
    bool bThere = false;
    if (!Exists(hDBC, "SELECT sta FROM sitechan WHERE sta = ? AND chan = ?", {r.strSta, r.strChan}, &bThere,
                pstrWhy))
        return false;
    if (bThere) return true;
    CBoundStatement stmt(hDBC);
    stmt.Text(r.strSta);
    stmt.Text(r.strChan);
    stmt.Double(r.dSpS);
    return stmt.Run("INSERT INTO sitechan (sta, chan, sps) VALUES (?, ?, ?)", pstrWhy);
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
    if (!Ok(rc)) *pstrWhy = "cannot turn auto-commit off: " + DriverMessage(SQL_HANDLE_DBC, hDBC);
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
        CBoundStatement stmt(hDBC);
        stmt.Text(strCPath);
        if (!stmt.Run("SELECT sta, ch, tbegin, tqty, sps, datatype, foff FROM filelist WHERE cpath = ?",
                      pstrWhy))
            return false;
        IndexRow r{};
        char szSta[kTextColBytes], szCh[kTextColBytes];
        SQLINTEGER nType = 0, nFoff = 0;
        SQLLEN arInd[7];
        SQLHSTMT h = stmt.Handle();
        SQLBindCol(h, 1, SQL_C_CHAR, szSta, sizeof(szSta), &arInd[0]);
        SQLBindCol(h, 2, SQL_C_CHAR, szCh, sizeof(szCh), &arInd[1]);
        SQLBindCol(h, 3, SQL_C_DOUBLE, &r.dTBegin, 0, &arInd[2]);
        SQLBindCol(h, 4, SQL_C_DOUBLE, &r.dTQty, 0, &arInd[3]);
        SQLBindCol(h, 5, SQL_C_DOUBLE, &r.dSpS, 0, &arInd[4]);
        SQLBindCol(h, 6, SQL_C_LONG, &nType, 0, &arInd[5]);
        SQLBindCol(h, 7, SQL_C_LONG, &nFoff, 0, &arInd[6]);
        while (Ok(SQLFetch(h))) {
            r.strSta = szSta;
            r.strChan = szCh;
            r.nDataType = nType;
            r.nFoff = arInd[6] == SQL_NULL_DATA ? -1 : nFoff;
            r.strCPath = strCPath;
            pRows->push_back(r);
        }
    }
    return true;
}

bool CIndexDb::Apply(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy)
{
    for (const std::string& strCPath : arOldCPaths) {
        CBoundStatement stmt(hDBC);
        stmt.Text(strCPath);
        if (!stmt.Run("DELETE FROM filelist WHERE cpath = ?", pstrWhy)) return false;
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
    if (pstrWhy->empty()) *pstrWhy = "commit failed: " + DriverMessage(SQL_HANDLE_DBC, hDBC);
    EndTransaction(false);
    return false;
}

bool CIndexDb::Stations(std::vector<std::string>* pStas, std::string* pstrWhy)
{
    CBoundStatement stmt(hDBC);
    if (!stmt.Run("SELECT DISTINCT sta FROM site", pstrWhy)) return false;
    char sz[kTextColBytes];
    SQLLEN nInd = 0;
    SQLBindCol(stmt.Handle(), 1, SQL_C_CHAR, sz, sizeof(sz), &nInd);
    while (Ok(SQLFetch(stmt.Handle())))
        if (nInd != SQL_NULL_DATA) pStas->push_back(sz);
    std::sort(pStas->begin(), pStas->end());
    pStas->erase(std::unique(pStas->begin(), pStas->end()), pStas->end());
    EndTransaction(true);
    return true;
}
