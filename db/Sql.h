// The one statement life cycle of every query the server makes, and the
// shared connection it runs on.
//
// Names from outside (stations, channels) only ever reach the database as
// bound parameters, never as SQL text. Times are bound rounded to three
// decimals, the precision the file index is queried with.
//
// A failed statement is never an empty result: Execute() returns false and a
// fetch that fails is told from the end of the rows, and every such failure
// is counted for the thread that met it (SqlFailureCount), so that a reply
// can tell "no rows" from "the database could not say".
//
// The connection handle passed around as `void* hDBC` is either a plain
// SQLHDBC or the key of the shared connection (SqlShareConnection). On the
// shared one a lost connection (SQLSTATE class 08, or the driver reporting
// the connection dead) is re-established, at most one attempt at a time and
// with back-off while it keeps failing, and the statement is run once more.
// One line is logged when the connection is lost and one when it is back;
// other failures are logged once until a statement succeeds again. The
// connection is also re-opened, with its own back-off, when
// kSqlReopenAfterFailures statements have failed in a row for any other
// reason, and, for a database kept in one file (SQLite), when another file
// has taken that file's name (replaced by a rename): "Database connection
// re-opened: %s" says why.
#ifndef RR_DB_SQL_H
#define RR_DB_SQL_H

#include <sql.h>
#include <sqltypes.h>

#include <functional>

#include "base/String.h"

// Where this layer's lines go (the server's log and console); null, the
// default, drops them. Main thread, before other threads use the database.
void SqlSetReporter(void (*pfn)(const char* pszLine));

// Opens a fresh SQLHDBC, or returns null (logging nothing) when it cannot.
using SqlConnector = std::function<void*()>;

// Makes hFirst (an open SQLHDBC, owned from now on) the process's shared
// connection, re-opened with fnReconnect after it is lost. Returns the key
// to pass wherever an hDBC is expected. Main thread, before any other
// thread uses the database; one shared connection per process.
void* SqlShareConnection(void* hFirst, SqlConnector fnReconnect);
// Disconnects and frees the shared connection; statements must be done.
void SqlUnshareConnection();
// True when hDBC is the shared connection's key.
bool SqlIsSharedConnection(void* hDBC);

// The first diagnostic record of handle h (of ODBC handle type nType) as
// "SQLSTATE xxxxx: message" on one line, cut to fit nSize bytes; the state
// is "?????" and the message empty when the handle has none. Thread-safe.
void SqlDiagText(SQLSMALLINT nType, void* h, char* pszOut, int nSize);

// dTime (epoch seconds) as CSqlStatement::BindTime binds it: rounded to three
// decimals, the nearest double to the decimal text. Code that compares a
// time with what the database saw compares with this. Thread-safe.
double SqlBoundTime(double dTime);

// A time column read exact to the microsecond on every engine. One driver
// (SQLite's) hands a double over as text of 15 significant digits, and an
// epoch time with microseconds needs 16: 1301529600.180037 would come back as
// ...0.18004. As an integer count of microseconds it comes back whole. Wrap
// the column, or the aggregate over it, in the select list and bind it with
// CSqlStatement::BindTimeColumn:
//     "select " RR_SQL_MICROS("min(tbegin)") " from filelist ..."
// Wrap the aggregate rather than the column, so that an index on the
// column's expression still answers it. A time that is whole microseconds
// (the indexer writes no other) comes back as the very double written, on
// either engine; any other comes back rounded to the microsecond. A
// duration (tqty) is short enough to keep its microseconds in 15 digits and
// is read as a plain double.
#define RR_SQL_MICROS(expr) "cast(round((" expr ")*1000000) as bigint)"
const double kSqlMicrosPerSecond = 1e6;

// Statements of the calling thread that have failed so far (execution,
// fetch, or no connection to run on). Compare two readings to learn whether
// anything in between failed.
unsigned SqlFailureCount();

// Back-off between attempts to re-open a lost shared connection.
const long kSqlRetryFirstMs = 500;
const long kSqlRetryMaxMs = 4000;
// Failures in a row, of any kind, after which the shared connection is re-opened.
const int kSqlReopenAfterFailures = 3;
// Back-off of those re-opens while the failures go on: a broken schema must
// not make the server reconnect for every request.
const long kSqlReopenMaxMs = 60000;
// How often the name of a database file is checked for another file.
const long kSqlFileCheckMs = 1000;
// Longest database file path kept for that check.
const int kSqlFilePathSize = 1024;

struct SqlLink;  // one opened connection of the shared one (Sql.cpp)

// One statement on a connection that may be shared with other threads (each
// thread has statements of its own; the driver manager serialises the calls,
// see deploy/odbcinst.ini). An instance is used by one thread only.
class CSqlStatement {
   public:
    // Allocates the statement on hDBC (not owned; a plain SQLHDBC or the
    // shared connection's key). IsAllocated() tells whether that worked;
    // every other call fails when it did not (Execute counting a failure).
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
    // Binds the next '?' to the number as it is (no rounding), or to NULL
    // when bNull; or to a 32-bit integer. Same limits as BindText.
    bool BindReal(double d, bool bNull = false);
    bool BindInt(long n);

    // Runs the SQL text with the parameters bound so far. True on success
    // (a DELETE or UPDATE that meets no row included); false (a failure
    // counted and, once, logged; ErrorText says why) otherwise. On the shared
    // connection a lost connection is re-opened and the text run once more.
    bool Execute(const char* pszSql);
    // Runs the SQL text once, as a question about the schema ("has this
    // table that column?"): a failure is neither counted nor logged, and a
    // lost connection is not re-opened. ErrorText says why it failed.
    bool Probe(const char* pszSql);

    // Binds result column nCol (1-based); pInd receives the length or
    // SQL_NULL_DATA (may be null when the column is never NULL). The
    // targets must outlive the fetches.
    bool BindDouble(int nCol, double* pTarget, SQLLEN* pInd);
    bool BindLong(int nCol, SQLINTEGER* pTarget, SQLLEN* pInd);
    bool BindChar(int nCol, char* pTarget, SQLLEN nSize, SQLLEN* pInd);
    // Binds result column nCol, an RR_SQL_MICROS select item, so that each
    // successful fetch leaves its epoch seconds in *pTarget (untouched when
    // *pInd is SQL_NULL_DATA). False when more than kMaxTimeCols are bound
    // or the driver refuses.
    bool BindTimeColumn(int nCol, double* pTarget, SQLLEN* pInd);

    // SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA or an error code;
    // an error (not the end of the rows) is counted as a failure.
    SQLRETURN Fetch();
    // Fetch() succeeded: false at the end of the rows and on a failure.
    bool FetchOk();
    // Fetches every row, calling fnRow after each is in the bound columns.
    // True at the end of the rows; false when a fetch failed (ErrorText
    // says why), which is never read as the end of the rows.
    bool FetchEach(const std::function<void()>& fnRow);

    // The driver's message about this statement's last failure
    // ("SQLSTATE xxxxx: message"), or "" while none has failed.
    const char* ErrorText() const { return szError; }

    // The database product of the connection as its driver names it
    // (SQL_DBMS_NAME: "PostgreSQL", "SQLite"...) into psz (room for nSize);
    // false, psz empty, when not allocated or the driver cannot say. Runs no
    // statement and counts no failure: for choosing engine-specific SQL.
    bool DbmsName(char* psz, SQLSMALLINT nSize) const;

    static const int kMaxParams = 24;  // a chanepoch row has 20 columns
    static const int kMaxTimeCols = 4;
    static const int kErrorTextSize = 320;

   private:
    void Open();
    void Close();
    bool BindParam(int i);
    bool RunOnce(const char* pszSql);
    void Reopen(const char* pszWhy, bool bLost);
    bool Fail(bool bLog);
    void TakeTimeColumns();

    void* hConn;     // as given: a plain SQLHDBC or the shared key
    SqlLink* pLink;  // the shared connection's link this statement runs on, or null
    SQLHSTMT hStmt;
    bool AddParam(char cKind, bool bNull);

    int nParams;                   // parameters bound so far
    char arKind[kMaxParams];       // 't' text (arText), 'd' number (arNum), 'i' integer (arInt)
    CString arText[kMaxParams];    // bound text copies; must outlive Execute
    double arNum[kMaxParams];      // bound times and numbers
    SQLINTEGER arInt[kMaxParams];  // bound integers
    SQLLEN arInd[kMaxParams];      // their length indicators (SQL_NULL_DATA for NULL)
    char szError[kErrorTextSize];  // ErrorText()

    // Time columns bound by BindTimeColumn: what the driver fetches, and
    // where the seconds go after each fetch.
    int nTimeCols;
    SQLBIGINT arMicros[kMaxTimeCols];  // microseconds since the epoch, UTC
    double* arTimeTarget[kMaxTimeCols];
    SQLLEN* arTimeInd[kMaxTimeCols];  // the caller's, may be null
};

// The driver's first message about a plain connection handle (an SQLHDBC),
// "SQLSTATE xxxxx: message": for failures of the connection itself, such as
// a commit.
CString SqlConnectionMessage(void* hDBC);

// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO.
inline bool SqlSucceeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

#endif
