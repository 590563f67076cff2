/*
 * Opens the process's ODBC connection from a login kept at file scope, either plain (password
 * wiped once connected) or shared with db/Sql.h, whose reconnector calls OpenConnection again on
 * the same environment with the kept login. A failed open leaves the driver's diagnostic, password
 * masked, in a thread-local buffer that DatabaseOpenFailure returns. The file also checks that the
 * required tables are readable and probes for the network and location columns, caching the last
 * definite answer in an atomic.
 */
#include "db/db.h"

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/Log.h"
#include "base/Settings.h"
#include "db/Sql.h"

const char* const kRequiredTables[3] = {"site", "sitechan", "filelist"};

namespace {

const int kDbSettingSize = 256;

struct DbLogin {
    char szDsn[kDbSettingSize];
    char szUid[kDbSettingSize];
    char szPwd[kDbSettingSize];
};

void ReadLogin(DbLogin& login)
{
    ReadSetting(kSetDbDsn, login.szDsn, kDbSettingSize);
    ReadSetting(kSetDbUid, login.szUid, kDbSettingSize);
    ReadSetting(kSetDbPwd, login.szPwd, kDbSettingSize);
}

// The login, read once and kept for re-opening a lost connection.
DbLogin loginKept;

const int kOpenFailureSize = 512;  // the diagnostic as logged, cut
// Thread-local, so each thread reads back the reason for its own last failed open.
thread_local char szOpenFailure[kOpenFailureSize] = "";

// A driver may echo what it was given; the password must never reach a line.
void ScrubPassword(char* pszText, const char* pszPwd)
{
    const size_t nPwd = strlen(pszPwd);
    const char kMask[] = "***";
    // An empty needle would make strstr match at every position and the loop would never end.
    if (nPwd == 0) return;
    // Each match becomes "***" and the search resumes after the mask, e.g. "pwd=secret;" becomes
    // "pwd=***;", the tail shifted left by memmove with its terminator (the +1).
    for (char* p = strstr(pszText, pszPwd); p != nullptr; p = strstr(p + sizeof kMask - 1, pszPwd)) {
        memmove(p + sizeof kMask - 1, p + nPwd, strlen(p + nPwd) + 1);
        memcpy(p, kMask, sizeof kMask - 1);
    }
}

// A new connection on henv with the kept login, or null with the driver's
// reason in szOpenFailure.
void* OpenConnection(SQLHENV henv)
{
    SQLHDBC hdbc = SQL_NULL_HDBC;
    if (!SqlSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, henv, &hdbc))) {
        // The connection handle was never allocated, so the reason lies on the environment.
        SqlDiagText(SQL_HANDLE_ENV, henv, szOpenFailure, sizeof szOpenFailure);
        return nullptr;
    }
    SQLRETURN rc = SQLConnect(hdbc, reinterpret_cast<SQLCHAR*>(loginKept.szDsn), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(loginKept.szUid), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(loginKept.szPwd), SQL_NTS);
    if (SqlSucceeded(rc)) return hdbc;
    // The diagnostic belongs to hdbc, so it is read before the handle is freed.
    SqlDiagText(SQL_HANDLE_DBC, hdbc, szOpenFailure, sizeof szOpenFailure);
    ScrubPassword(szOpenFailure, loginKept.szPwd);
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    return nullptr;
}

}  // namespace

namespace {

// An ODBC 3 environment into hEnv.
SQLHENV OpenEnvironment(void*& hEnv)
{
    SQLHENV henv = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv);
    // The ODBC version must be set on the environment before a connection can be allocated on it.
    SQLSetEnvAttr(henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
    hEnv = henv;
    return henv;
}

}  // namespace

int ConnectDatabase(void*& hEnv, void*& hDBC)
{
    ReadLogin(loginKept);
    hDBC = OpenConnection(OpenEnvironment(hEnv));
    // Wiped on success and on failure alike: a plain connection is never re-opened.
    memset(loginKept.szPwd, 0, sizeof loginKept.szPwd);  // no reconnecting: not kept
    return hDBC ? 1 : 0;
}

namespace {

// The shared connection on henv with the kept login.
int ConnectShared(SQLHENV henv, void*& hDBC)
{
    SqlSetReporter(ReportLine);
    void* hFirst = OpenConnection(henv);
    // The lambda reads loginKept only when it runs, so a re-open uses whatever login is kept then;
    // hDBC stays null when the first open failed.
    hDBC = hFirst ? SqlShareConnection(hFirst, [henv]() { return OpenConnection(henv); }) : nullptr;
    return hFirst ? 1 : 0;
}

}  // namespace

int ConnectSharedDatabase(void*& hEnv, void*& hDBC)
{
    ReadLogin(loginKept);
    SQLHENV henv = OpenEnvironment(hEnv);
    return ConnectShared(henv, hDBC);
}

int ConnectSharedDatabaseAs(const char* pszDsn, const char* pszUid, const char* pszPwd, void*& hEnv,
                            void*& hDBC)
{
    SQLHENV henv = OpenEnvironment(hEnv);
    // Values longer than 255 bytes are cut; the password stays kept for re-opening.
    snprintf(loginKept.szDsn, sizeof loginKept.szDsn, "%s", pszDsn);
    snprintf(loginKept.szUid, sizeof loginKept.szUid, "%s", pszUid);
    snprintf(loginKept.szPwd, sizeof loginKept.szPwd, "%s", pszPwd);
    return ConnectShared(henv, hDBC);
}

const char* DatabaseOpenFailure()
{
    return szOpenFailure;
}

int FreeSQLEnvironment(void*& hEnv, void*& hDBC)
{
    // The shared key is not a plain SQLHDBC, so it is told apart before any direct disconnect.
    if (SqlIsSharedConnection(hDBC)) {
        SqlUnshareConnection();
    } else if (hDBC) {
        SQLDisconnect(static_cast<SQLHDBC>(hDBC));
        SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC));
    }
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(hEnv));
    hDBC = nullptr;
    hEnv = nullptr;
    return 1;
}

int CheckDatabaseTables(void* hDBC)
{
    for (const char* pszTable : kRequiredTables) {
        char szSql[64];
        // "where 1=0" returns no row: only whether the table can be read is tested.
        snprintf(szSql, sizeof szSql, "select count(*) from %s where 1=0", pszTable);  // a fixed name
        CSqlStatement stmt(hDBC);
        if (stmt.Execute(szSql)) continue;
        ReportLinef(
            "Error: the database has no table %s. Create the tables with rurerorov-index, which makes "
            "them in an empty database, or from rurerorov-index --print-schema sqlite (or postgresql).",
            pszTable);
        return 0;
    }
    return 1;
}

namespace {

std::atomic<bool> bSeedColumns{false};  // DatabaseHasSeedColumns

int ProbeSeedColumns(void* hDBC)
{
    {
        // In its own scope so this statement is freed before the second is allocated.
        CSqlStatement stmt(hDBC);
        if (stmt.Probe("select count(*) from site s, sitechan c, filelist f"
                       " where s.net='' and c.net='' and c.loc='' and f.net='' and f.loc='' and 1=0"))
            return 1;
    }
    CSqlStatement stmt(hDBC);
    // The probe failed; if the tables without the new columns answer, the columns are missing (0),
    // otherwise the database could not say (-1, counted by Execute).
    return stmt.Execute("select count(*) from site s, sitechan c, filelist f where 1=0") ? 0 : -1;
}

}  // namespace

int DatabaseSeedColumns(void* hDBC)
{
    const int n = ProbeSeedColumns(hDBC);
    // A -1 leaves the cached answer as it was.
    if (n >= 0) bSeedColumns.store(n == 1);
    return n;
}

bool DatabaseHasSeedColumns()
{
    return bSeedColumns.load();
}
