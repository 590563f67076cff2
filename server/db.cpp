/*
 * Opens and frees the process's one ODBC connection. ConnectDatabase reads the login from the
 * settings, allocates an environment set to ODBC 3 and a connection handle, then connects.
 * FreeSQLEnvironment undoes these steps in reverse order.
 */
#include "server/db.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "base/Settings.h"
#include "catalogue/Sql.h"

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

}  // namespace

int ConnectDatabase(void*& hEnv, void*& hDBC)
{
    DbLogin login;
    ReadLogin(login);
    SQLHENV henv = SQL_NULL_HENV;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv);
    SQLSetEnvAttr(henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
    SQLAllocHandle(SQL_HANDLE_DBC, henv, &hdbc);
    // hEnv is stored before the connect attempt, so the caller holds the environment handle even
    // when the connect fails.
    hEnv = henv;
    SQLRETURN rc = SQLConnect(hdbc, reinterpret_cast<SQLCHAR*>(login.szDsn), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(login.szUid), SQL_NTS,
                              reinterpret_cast<SQLCHAR*>(login.szPwd), SQL_NTS);
    // The password buffer is zeroed as soon as the connect call returns, on either outcome, before
    // any return path.
    memset(login.szPwd, 0, sizeof login.szPwd);
    if (SqlSucceeded(rc)) {
        hDBC = hdbc;
        return 1;
    }
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    hDBC = nullptr;
    return 0;
}

int FreeSQLEnvironment(void*& hEnv, void*& hDBC)
{
    SQLDisconnect(static_cast<SQLHDBC>(hDBC));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(hDBC));
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(hEnv));
    hDBC = nullptr;
    hEnv = nullptr;
    return 1;
}
