#include "db/Sql.h"

#include <sqlext.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/Clock.h"
#include "base/Metrics.h"

namespace {

// A time as text with three decimals: room for any double so written.
const int kTimeTextSize = 64;
// One diagnostic as logged: SQLSTATE and the driver's message, cut.
const int kDiagTextSize = CSqlStatement::kErrorTextSize;
const int kDiagMessageSize = 256;

thread_local unsigned nThreadFailures = 0;

// Where the few lines of this layer go; set before other threads exist.
void (*pfnReport)(const char* pszLine) = nullptr;

void Reportf(const char* pszFormat, const char* pszArg)
{
    if (!pfnReport) return;
    char szLine[kDiagTextSize + 128];
    snprintf(szLine, sizeof szLine, pszFormat, pszArg);
    pfnReport(szLine);
}

// A failure other than a lost connection is logged when it is the first
// since a statement last succeeded; a broken database must not flood the log.
std::atomic<bool> bStatementsFailing(false);

// The first diagnostic record of a handle.
struct Diag {
    char szState[6];
    char szText[kDiagTextSize];  // "SQLSTATE xxxxx: message" on one line
};

Diag ReadDiag(SQLSMALLINT nType, SQLHANDLE h)
{
    Diag d;
    strcpy(d.szState, "?????");
    SQLCHAR szState[6] = "", szMessage[kDiagMessageSize] = "";
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLen = 0;
    if (h &&
        SqlSucceeded(SQLGetDiagRec(nType, h, 1, szState, &nNative, szMessage, sizeof szMessage, &nLen))) {
        memcpy(d.szState, szState, sizeof d.szState);
        d.szState[5] = '\0';
    }
    for (SQLCHAR* p = szMessage; *p; p++)
        if (*p == '\n' || *p == '\r' || *p == '\t') *p = ' ';
    snprintf(d.szText, sizeof d.szText, "SQLSTATE %s: %s", d.szState, reinterpret_cast<char*>(szMessage));
    return d;
}

}  // namespace

// Times go to the database with three decimals, the precision the file
// index has always been queried with. Printed and read back, so that the
// value is the one the decimal text names, as a driver given that text
// would take it.
double SqlBoundTime(double dTime)
{
    char sz[kTimeTextSize];
    snprintf(sz, sizeof sz, "%.3f", dTime);
    return strtod(sz, nullptr);
}

// One opened connection of the shared one. It is retired when found lost and
// freed when the last statement on it is done.
struct SqlLink {
    SQLHDBC hDBC;
    int nUsers;     // statements allocated on it
    bool bRetired;  // no longer handed out
    // The database file it holds open, for an engine that keeps the database
    // in one file (SQLite): re-opened when another file takes that name.
    bool bHasFile;
    char szFile[kSqlFilePathSize];
    dev_t nDev;
    ino_t nIno;
};

namespace {

// The file of the main database as SQLite names it, when hDBC is an SQLite
// connection; other engines keep no one file. Raw calls, so that nothing
// here counts as a failed statement of the calling thread.
bool ReadSqliteFile(SQLHDBC hDBC, char* pszOut, SQLLEN nSize)
{
    char szDbms[64] = "";
    SQLSMALLINT nLen = 0;
    if (!SqlSucceeded(SQLGetInfo(hDBC, SQL_DBMS_NAME, szDbms, sizeof szDbms, &nLen)) ||
        strncmp(szDbms, "SQLite", 6) != 0)
        return false;
    SQLHSTMT hStmt = SQL_NULL_HSTMT;
    if (!SqlSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &hStmt))) return false;
    char szName[64] = "";
    SQLLEN nNameInd = 0, nFileInd = 0;
    bool bFound = false;
    SQLBindCol(hStmt, 2, SQL_C_CHAR, szName, sizeof szName, &nNameInd);
    SQLBindCol(hStmt, 3, SQL_C_CHAR, pszOut, nSize, &nFileInd);
    if (SqlSucceeded(SQLExecDirect(
            hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("pragma database_list")), SQL_NTS)))
        while (!bFound && SqlSucceeded(SQLFetch(hStmt)))
            bFound = strcmp(szName, "main") == 0 && nFileInd > 0 && pszOut[0] != '\0';
    SQLFreeStmt(hStmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    return bFound;
}

SqlLink* NewLink(SQLHDBC hDBC)
{
    SqlLink* p = new SqlLink{hDBC, 0, false, false, "", 0, 0};
    struct stat st;
    if (ReadSqliteFile(hDBC, p->szFile, sizeof p->szFile) && stat(p->szFile, &st) == 0) {
        p->bHasFile = true;
        p->nDev = st.st_dev;
        p->nIno = st.st_ino;
    }
    return p;
}

// False when another file now has the name of the one pLink holds; a name
// that has gone counts as unchanged (a new connection would make an empty
// database there).
bool HoldsTheFileOnDisk(const SqlLink* pLink)
{
    struct stat st;
    if (!pLink->bHasFile || stat(pLink->szFile, &st) != 0) return true;
    return st.st_dev == pLink->nDev && st.st_ino == pLink->nIno;
}

const char* const kLostLine = "Database connection lost (%s); replies are cut until it is back";
const char* const kReopenLine = "Database connection re-opened: %s";

// The shared connection: the link in use, and how to get a new one.
class CSharedDb {
   public:
    CSharedDb(void* hFirst, SqlConnector fn) : fnConnect(fn), pCurrent(NewLink(static_cast<SQLHDBC>(hFirst)))
    {
    }

    // The link in use with one more user, or null while there is none.
    SqlLink* Acquire()
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (pCurrent) pCurrent->nUsers++;
        return pCurrent;
    }

    void Release(SqlLink* pLink)
    {
        bool bFree = false;
        {
            std::lock_guard<std::mutex> lock(mtx);
            bFree = --pLink->nUsers == 0 && pLink->bRetired;
        }
        if (bFree) Free(pLink);
    }

    // Called after a statement on pHeld (a link this thread has acquired,
    // or null: there was none to run on) failed for want of a connection.
    // Retires pHeld and gives up this thread's hold on it, then makes at most
    // one attempt at a new connection, unless another thread is making one
    // or the back-off has not run out; the caller then acquires whatever is
    // in use. pszLine (one %s, filled with pszWhy) is logged when this
    // begins an outage.
    void Recover(SqlLink* pHeld, const char* pszWhy, const char* pszLine = kLostLine);
    // Opens a new link after a claimed attempt (ClaimAttempt); on failure
    // the next attempt waits out the back-off.
    void Connect();

    // A statement on the link in use succeeded: failures in a row start anew.
    void Succeeded() { nFailedInARow.store(0, std::memory_order_relaxed); }
    // A statement on pHeld failed, not for want of a connection. True when
    // pHeld should be re-opened all the same: kSqlReopenAfterFailures have
    // failed in a row (some errors, a database file truncated and restored
    // under the connection, say, stay until it is re-opened), and the
    // back-off of such re-opens has run out.
    bool FailedAgain(SqlLink* pHeld);

    // Every kSqlFileCheckMs: when another file has taken the name of the
    // one the link in use holds (replaced by a rename), re-opens it.
    void CheckFile();

    // Frees the link in use; for the end of the process.
    void Close()
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (pCurrent && pCurrent->nUsers == 0) Free(pCurrent);
        pCurrent = nullptr;
    }

   private:
    static void Free(SqlLink* pLink)
    {
        SQLDisconnect(pLink->hDBC);
        SQLFreeHandle(SQL_HANDLE_DBC, pLink->hDBC);
        delete pLink;
    }

    // Under mtx: takes pHeld out of use and drops this thread's hold; true
    // in *pbFree when the caller must free it. True when an outage begins.
    bool Retire(SqlLink* pHeld, bool* pbFree);
    // Under mtx: true when this thread should try to connect now.
    bool ClaimAttempt();

    SqlConnector fnConnect;  // set before other threads exist

    std::mutex mtx;
    SqlLink* pCurrent;  // null during an outage
    bool bConnecting = false;
    bool bOutage = false;  // the loss has been logged, the return not yet
    long nOutageStartMs = 0;
    long nNextTryMs = 0;  // monotonic ms before which no attempt is made
    long nBackoffMs = kSqlRetryFirstMs;
    std::atomic<int> nFailedInARow{0};
    long nNextReopenMs = 0;  // no re-open for failures before this
    long nReopenBackoffMs = kSqlRetryFirstMs;
    long nNextFileCheckMs = 0;
};

bool CSharedDb::FailedAgain(SqlLink* pHeld)
{
    if (nFailedInARow.fetch_add(1) + 1 < kSqlReopenAfterFailures) return false;
    std::lock_guard<std::mutex> lock(mtx);
    const long nNow = util_MonotonicMs();
    if (pHeld != pCurrent || bConnecting || nNow < nNextReopenMs) return false;
    nFailedInARow.store(0);
    nNextReopenMs = nNow + nReopenBackoffMs;
    nReopenBackoffMs = nReopenBackoffMs * 2 > kSqlReopenMaxMs ? kSqlReopenMaxMs : nReopenBackoffMs * 2;
    return true;
}

void CSharedDb::CheckFile()
{
    SqlLink* pHeld = nullptr;
    {
        std::lock_guard<std::mutex> lock(mtx);
        const long nNow = util_MonotonicMs();
        if (!pCurrent || bConnecting || nNow < nNextFileCheckMs) return;
        nNextFileCheckMs = nNow + kSqlFileCheckMs;
        if (HoldsTheFileOnDisk(pCurrent)) return;
        pHeld = pCurrent;
        pHeld->nUsers++;
    }
    char szWhy[kSqlFilePathSize + 64];
    snprintf(szWhy, sizeof szWhy, "another file has taken the name %s", pHeld->szFile);
    Recover(pHeld, szWhy, kReopenLine);
}

bool CSharedDb::Retire(SqlLink* pHeld, bool* pbFree)
{
    *pbFree = false;
    if (pHeld) {
        if (pHeld == pCurrent) {
            pCurrent = nullptr;
            pHeld->bRetired = true;
        }
        *pbFree = --pHeld->nUsers == 0 && pHeld->bRetired;
    }
    if (pCurrent || bOutage) return false;
    bOutage = true;
    nOutageStartMs = util_MonotonicMs();
    nNextTryMs = 0;  // the first attempt is made at once
    nBackoffMs = kSqlRetryFirstMs;
    return true;
}

bool CSharedDb::ClaimAttempt()
{
    if (pCurrent || bConnecting || util_MonotonicMs() < nNextTryMs) return false;
    bConnecting = true;
    return true;
}

void CSharedDb::Recover(SqlLink* pHeld, const char* pszWhy, const char* pszLine)
{
    bool bFree = false, bNewOutage = false, bTry = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bNewOutage = Retire(pHeld, &bFree);
        bTry = ClaimAttempt();
    }
    if (bNewOutage) Reportf(pszLine, pszWhy);
    if (bTry) Connect();
    // The retired link goes only now: freeing the process's last connection
    // unloads the driver, and with it the ODBC library's cache of the ini
    // files, which would be lost (and leak) on every re-open.
    if (bFree) Free(pHeld);
}

void CSharedDb::Connect()
{
    SQLHDBC hNew = static_cast<SQLHDBC>(fnConnect());  // slow: outside the lock
    SqlLink* pNew = hNew ? NewLink(hNew) : nullptr;
    long nOutageMs = 0;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bConnecting = false;
        if (hNew) {
            pCurrent = pNew;
            bOutage = false;
            nOutageMs = util_MonotonicMs() - nOutageStartMs;
        } else {
            nNextTryMs = util_MonotonicMs() + nBackoffMs;
            nBackoffMs = nBackoffMs * 2 > kSqlRetryMaxMs ? kSqlRetryMaxMs : nBackoffMs * 2;
        }
    }
    if (hNew) {
        util_CountDatabaseReconnect();
        char szSeconds[32];
        snprintf(szSeconds, sizeof szSeconds, "%.1f", nOutageMs / 1000.0);
        Reportf("Database connection back after %s s", szSeconds);
    }
}

CSharedDb* pShared = nullptr;  // set by the main thread before other threads exist

// A lost connection: SQLSTATE class 08, or the driver has marked it dead
// (some report a dropped server as a general error first).
bool IsConnectionLost(const Diag& d, SQLHDBC hDBC)
{
    if (strncmp(d.szState, "08", 2) == 0) return true;
    SQLUINTEGER nDead = SQL_CD_FALSE;
    return SqlSucceeded(SQLGetConnectAttr(hDBC, SQL_ATTR_CONNECTION_DEAD, &nDead, 0, nullptr)) &&
           nDead == SQL_CD_TRUE;
}

// A failure for want of a connection is not logged here: the outage has its
// own line.
void NoteFailure(const Diag* pDiag)
{
    nThreadFailures++;
    util_CountDatabaseError();
    if (pDiag && !bStatementsFailing.exchange(true)) Reportf("Database statement failed (%s)", pDiag->szText);
}

void NoteSuccess()
{
    if (bStatementsFailing.load(std::memory_order_relaxed) && bStatementsFailing.exchange(false))
        Reportf("%s", "Database statements succeed again");
}

}  // namespace

void SqlDiagText(SQLSMALLINT nType, void* h, char* pszOut, int nSize)
{
    snprintf(pszOut, nSize, "%s", ReadDiag(nType, static_cast<SQLHANDLE>(h)).szText);
}

void SqlSetReporter(void (*pfn)(const char* pszLine))
{
    pfnReport = pfn;
}

void* SqlShareConnection(void* hFirst, SqlConnector fnReconnect)
{
    pShared = new CSharedDb(hFirst, fnReconnect);
    return pShared;
}

void SqlUnshareConnection()
{
    if (!pShared) return;
    pShared->Close();
    delete pShared;
    pShared = nullptr;
}

bool SqlIsSharedConnection(void* hDBC)
{
    return pShared && hDBC == pShared;
}

unsigned SqlFailureCount()
{
    return nThreadFailures;
}

CSqlStatement::CSqlStatement(void* hDBC)
    : hConn(hDBC), pLink(nullptr), hStmt(SQL_NULL_HSTMT), nParams(0), nTimeCols(0)
{
    szError[0] = '\0';
    Open();
}

CSqlStatement::~CSqlStatement()
{
    Close();
}

// On the shared connection, a statement that finds no connection in use asks
// for one (subject to the back-off) before it gives up.
void CSqlStatement::Open()
{
    SQLHDBC h = static_cast<SQLHDBC>(hConn);
    if (pShared && hConn == pShared) {
        pShared->CheckFile();
        pLink = pShared->Acquire();
        if (!pLink) {
            pShared->Recover(nullptr, "no connection");
            pLink = pShared->Acquire();
        }
        h = pLink ? pLink->hDBC : SQL_NULL_HDBC;
    }
    SQLHSTMT hNew = SQL_NULL_HSTMT;
    if (h && SqlSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, h, &hNew))) hStmt = hNew;
    if (!IsAllocated()) NoteFailure(nullptr);  // whatever was to be read cannot be
}

bool CSqlStatement::DbmsName(char* psz, SQLSMALLINT nSize) const
{
    if (nSize > 0) psz[0] = '\0';
    if (!IsAllocated() || nSize <= 0) return false;
    SQLHDBC h = pLink ? pLink->hDBC : static_cast<SQLHDBC>(hConn);
    SQLSMALLINT nLen = 0;
    if (SqlSucceeded(SQLGetInfo(h, SQL_DBMS_NAME, psz, nSize, &nLen))) return true;
    psz[0] = '\0';
    return false;
}

void CSqlStatement::Close()
{
    if (IsAllocated()) {
        SQLFreeStmt(hStmt, SQL_CLOSE);
        SQLFreeStmt(hStmt, SQL_UNBIND);
        SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    }
    hStmt = SQL_NULL_HSTMT;
    if (pLink) pShared->Release(pLink);
    pLink = nullptr;
}

bool CSqlStatement::BindParam(int i)
{
    SQLRETURN rc;
    if (arKind[i] == 't') {
        const char* pszCopy = arText[i].pszBuffer ? arText[i].pszBuffer : "";
        SQLULEN nLen = strlen(pszCopy);
        arInd[i] = SQL_NTS;
        // A column size of 0 is refused by some drivers, even for an empty text.
        rc = SQLBindParameter(hStmt, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, nLen ? nLen : 1, 0,
                              const_cast<char*>(pszCopy), 0, &arInd[i]);
    } else if (arKind[i] == 'i') {
        rc = SQLBindParameter(hStmt, i + 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &arInt[i], 0,
                              &arInd[i]);
    } else {
        rc = SQLBindParameter(hStmt, i + 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &arNum[i], 0,
                              &arInd[i]);
    }
    return SqlSucceeded(rc);
}

// Takes the next parameter slot; the caller fills its value.
bool CSqlStatement::AddParam(char cKind, bool bNull)
{
    if (!IsAllocated() || nParams >= kMaxParams) return false;
    arKind[nParams] = cKind;
    arInd[nParams] = bNull ? SQL_NULL_DATA : 0;
    nParams++;
    return true;
}

bool CSqlStatement::BindText(const char* psz)
{
    if (!AddParam('t', false)) return false;
    arText[nParams - 1] = psz ? psz : "";
    return BindParam(nParams - 1);
}

bool CSqlStatement::BindTime(double dTime)
{
    if (!AddParam('d', false)) return false;
    arNum[nParams - 1] = SqlBoundTime(dTime);
    return BindParam(nParams - 1);
}

bool CSqlStatement::BindReal(double d, bool bNull)
{
    if (!AddParam('d', bNull)) return false;
    arNum[nParams - 1] = d;
    return BindParam(nParams - 1);
}

bool CSqlStatement::BindInt(long n)
{
    if (!AddParam('i', false)) return false;
    arInt[nParams - 1] = static_cast<SQLINTEGER>(n);
    return BindParam(nParams - 1);
}

bool CSqlStatement::Fail(bool bLog)
{
    Diag d = ReadDiag(SQL_HANDLE_STMT, hStmt);
    snprintf(szError, sizeof szError, "%s", IsAllocated() ? d.szText : "no statement handle");
    NoteFailure(bLog ? &d : nullptr);
    return false;
}

bool CSqlStatement::RunOnce(const char* pszSql)
{
    if (!IsAllocated()) return false;
    // A DELETE or UPDATE that meets no row answers SQL_NO_DATA.
    SQLRETURN rc = SQLExecDirect(hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(pszSql)), SQL_NTS);
    if (!SqlSucceeded(rc) && rc != SQL_NO_DATA) return false;
    NoteSuccess();
    if (pLink) pShared->Succeeded();
    return true;
}

// A new statement on a new connection, with the same parameters.
void CSqlStatement::Reopen(const char* pszWhy, bool bLost)
{
    SqlLink* pLost = pLink;
    pLink = nullptr;
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    hStmt = SQL_NULL_HSTMT;
    pShared->Recover(pLost, pszWhy, bLost ? kLostLine : kReopenLine);  // gives up the hold on pLost
    Open();
    for (int i = 0; i < nParams && IsAllocated(); i++) BindParam(i);
}

bool CSqlStatement::Execute(const char* pszSql)
{
    if (RunOnce(pszSql)) return true;
    if (!pLink) return Fail(IsAllocated());  // a plain connection, or no shared one to run on
    Diag d = ReadDiag(SQL_HANDLE_STMT, hStmt);
    if (IsConnectionLost(d, pLink->hDBC)) {
        Reopen(d.szText, true);
    } else if (pShared->FailedAgain(pLink)) {
        Fail(true);
        char szWhy[kDiagTextSize + 64];
        snprintf(szWhy, sizeof szWhy, "%d statements failed in a row, the last with %s",
                 kSqlReopenAfterFailures, d.szText);
        Reopen(szWhy, false);
    } else {
        return Fail(true);
    }
    return RunOnce(pszSql) || Fail(false);
}

bool CSqlStatement::Probe(const char* pszSql)
{
    if (RunOnce(pszSql)) return true;
    Diag d = ReadDiag(SQL_HANDLE_STMT, hStmt);
    snprintf(szError, sizeof szError, "%s", IsAllocated() ? d.szText : "no statement handle");
    return false;
}

bool CSqlStatement::BindDouble(int nCol, double* pTarget, SQLLEN* pInd)
{
    return IsAllocated() && SqlSucceeded(SQLBindCol(hStmt, nCol, SQL_C_DOUBLE, pTarget, 0, pInd));
}

bool CSqlStatement::BindLong(int nCol, SQLINTEGER* pTarget, SQLLEN* pInd)
{
    return IsAllocated() && SqlSucceeded(SQLBindCol(hStmt, nCol, SQL_C_LONG, pTarget, 0, pInd));
}

bool CSqlStatement::BindChar(int nCol, char* pTarget, SQLLEN nSize, SQLLEN* pInd)
{
    return IsAllocated() && SqlSucceeded(SQLBindCol(hStmt, nCol, SQL_C_CHAR, pTarget, nSize, pInd));
}

bool CSqlStatement::BindTimeColumn(int nCol, double* pTarget, SQLLEN* pInd)
{
    if (!IsAllocated() || nTimeCols >= kMaxTimeCols) return false;
    const int i = nTimeCols;
    if (!SqlSucceeded(SQLBindCol(hStmt, nCol, SQL_C_SBIGINT, &arMicros[i], 0, pInd))) return false;
    arTimeTarget[i] = pTarget;
    arTimeInd[i] = pInd;
    nTimeCols++;
    return true;
}

// The division of two exact integers is rounded once: a time written as
// whole microseconds comes back as the double written.
void CSqlStatement::TakeTimeColumns()
{
    for (int i = 0; i < nTimeCols; i++)
        if (!arTimeInd[i] || *arTimeInd[i] != SQL_NULL_DATA)
            *arTimeTarget[i] = static_cast<double>(arMicros[i]) / kSqlMicrosPerSecond;
}

SQLRETURN CSqlStatement::Fetch()
{
    if (!IsAllocated()) {  // Execute has counted this statement's failure
        snprintf(szError, sizeof szError, "no statement handle");
        return SQL_ERROR;
    }
    SQLRETURN rc = SQLFetch(hStmt);
    if (SqlSucceeded(rc))
        TakeTimeColumns();
    else if (rc != SQL_NO_DATA)
        Fail(true);
    return rc;
}

bool CSqlStatement::FetchOk()
{
    return SqlSucceeded(Fetch());
}

bool CSqlStatement::FetchEach(const std::function<void()>& fnRow)
{
    SQLRETURN rc;
    while (SqlSucceeded(rc = Fetch())) fnRow();
    return rc == SQL_NO_DATA;
}

CString SqlConnectionMessage(void* hDBC)
{
    return CString(ReadDiag(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC)).szText);
}
