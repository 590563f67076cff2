// The one statement life cycle of every query the server makes.
//
// Names from outside (stations, channels) only ever reach the database as
// bound parameters, never as SQL text. Times are bound rounded to three
// decimals, the precision the file index is queried with.
#ifndef RR_CATALOGUE_SQL_H
#define RR_CATALOGUE_SQL_H

#include <sql.h>
#include <sqltypes.h>

#include "base/String.h"

// One statement on a connection that may be shared with other threads (each
// thread has statements of its own; the driver manager serialises the calls,
// see deploy/odbcinst.ini). An instance is used by one thread only.
class CSqlStatement {
   public:
    // Allocates the statement on hDBC (not owned). IsAllocated() tells
    // whether that worked; every other call fails quietly when it did not.
    explicit CSqlStatement(void* hDBC);
    // Closes, unbinds and frees the statement, on every path.
    ~CSqlStatement();
    CSqlStatement(CSqlStatement const&) = delete;
    CSqlStatement& operator=(CSqlStatement const&) = delete;

    bool IsAllocated() const { return hStmt != SQL_NULL_HSTMT; }

    // Binds the next '?' (in order) to a copy of the text or to the time
    // rounded to three decimals. False when more than kMaxParams are bound
    // or the driver refuses.
    bool BindText(const char* psz);
    bool BindTime(double dTime);  // epoch seconds

    // Runs the SQL text with the parameters bound so far. True on success.
    bool Execute(const char* pszSql);

    // Binds result column nCol (1-based); pInd receives the length or
    // SQL_NULL_DATA (may be null when the column is never NULL). The
    // targets must outlive the fetches.
    bool BindDouble(int nCol, double* pTarget, SQLLEN* pInd);
    bool BindLong(int nCol, SQLINTEGER* pTarget, SQLLEN* pInd);
    bool BindChar(int nCol, char* pTarget, SQLLEN nSize, SQLLEN* pInd);

    // SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA or an error code.
    SQLRETURN Fetch();
    // Fetch() succeeded.
    bool FetchOk();

    static const int kMaxParams = 8;

   private:
    SQLHSTMT hStmt;
    int nParams;                 // parameters bound so far
    CString arText[kMaxParams];  // bound text copies; must outlive Execute
    double arTime[kMaxParams];   // bound times
    SQLLEN arInd[kMaxParams];    // their length indicators
};

// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline bool SqlSucceeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

#endif
