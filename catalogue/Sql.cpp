/*
 * Wraps one ODBC statement handle. The constructor allocates it on the caller's connection,
 * parameters are bound in call order into arrays the object owns, Execute runs the SQL text
 * directly, result columns go to the caller's buffers and Fetch steps through the rows. When
 * allocation failed, every later call returns false or SQL_ERROR without reaching the driver.
 */
#include "catalogue/Sql.h"

#include <sqlext.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Times go to the database with three decimals, the precision the file
// index has always been queried with.
const int kTimeTextSize = 64;

// Prints with three decimals and parses the text back, so 1.23456 becomes 1.235 (the nearest
// double to it).
double RoundToMillis(double dTime)
{
    char sz[kTimeTextSize];
    snprintf(sz, sizeof sz, "%.3f", dTime);
    return strtod(sz, nullptr);
}

}  // namespace

CSqlStatement::CSqlStatement(void* hDBC) : hStmt(SQL_NULL_HSTMT), nParams(0)
{
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (hDBC && SqlSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(hDBC), &h))) hStmt = h;
}

CSqlStatement::~CSqlStatement()
{
    if (!IsAllocated()) return;
    // Closes any open cursor, then drops the column bindings, before the handle is freed.
    SQLFreeStmt(hStmt, SQL_CLOSE);
    SQLFreeStmt(hStmt, SQL_UNBIND);
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
}

bool CSqlStatement::BindText(const char* psz)
{
    if (!IsAllocated() || nParams >= kMaxParams) return false;
    // Texts and times share one counter, so parameter i+1 uses slot i of arText or arTime, and
    // always arInd[i].
    int i = nParams++;
    arText[i] = psz ? psz : "";
    // The copy stays in arText until the destructor, since the driver reads it only at Execute.
    const char* pszCopy = arText[i].pszBuffer ? arText[i].pszBuffer : "";
    SQLULEN nLen = strlen(pszCopy);
    arInd[i] = SQL_NTS;
    // A column size of 0 is refused by some drivers, even for an empty text.
    SQLRETURN rc = SQLBindParameter(hStmt, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, nLen ? nLen : 1,
                                    0, const_cast<char*>(pszCopy), 0, &arInd[i]);
    return SqlSucceeded(rc);
}

bool CSqlStatement::BindTime(double dTime)
{
    if (!IsAllocated() || nParams >= kMaxParams) return false;
    int i = nParams++;
    arTime[i] = RoundToMillis(dTime);
    // Any value but SQL_NULL_DATA marks the time as not NULL.
    arInd[i] = 0;
    SQLRETURN rc = SQLBindParameter(hStmt, i + 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &arTime[i],
                                    0, &arInd[i]);
    return SqlSucceeded(rc);
}

bool CSqlStatement::Execute(const char* pszSql)
{
    if (!IsAllocated()) return false;
    return SqlSucceeded(SQLExecDirect(hStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(pszSql)), SQL_NTS));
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

SQLRETURN CSqlStatement::Fetch()
{
    return IsAllocated() ? SQLFetch(hStmt) : SQL_ERROR;
}

bool CSqlStatement::FetchOk()
{
    return SqlSucceeded(Fetch());
}
