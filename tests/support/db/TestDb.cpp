#include "tests/support/db/TestDb.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Debian's drivers; RR_ODBC_DRIVER_DIR is the multiarch odbc folder.
const int kDiagTextSize = 512;

std::string Env(const char* pszName)
{
    const char* psz = getenv(pszName);
    return psz ? psz : "";
}

std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath);
    if (!in) throw std::runtime_error("cannot read " + sPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The schema files hold plain statements separated by ';' and '--' comments.
std::vector<std::string> SplitStatements(const std::string& sText)
{
    std::string sClean;
    std::istringstream in(sText);
    for (std::string sLine; std::getline(in, sLine);) sClean += sLine.substr(0, sLine.find("--")) + "\n";
    std::vector<std::string> ar;
    std::istringstream parts(sClean);
    for (std::string s; std::getline(parts, s, ';');)
        if (s.find_first_not_of(" \t\r\n") != std::string::npos) ar.push_back(s);
    return ar;
}

std::string Diagnostic(SQLSMALLINT nType, SQLHANDLE h)
{
    SQLCHAR szState[6] = {0};
    SQLCHAR szText[kDiagTextSize] = {0};
    SQLINTEGER nNative = 0;
    SQLSMALLINT nLen = 0;
    SQLGetDiagRec(nType, h, 1, szState, &nNative, szText, sizeof szText, &nLen);
    return std::string(reinterpret_cast<char*>(szState)) + " " + reinterpret_cast<char*>(szText);
}

void Check(SQLRETURN rc, SQLSMALLINT nType, SQLHANDLE h, const std::string& sWhat)
{
    if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(sWhat + ": " + Diagnostic(nType, h));
}

// Unique within the machine: database and data source names of one fixture.
std::string UniqueName()
{
    static std::atomic<int> nNext{0};
    return "rr_test_" + std::to_string(getpid()) + "_" + std::to_string(nNext++);
}

// Threading=2 makes the driver manager serialise the calls made on one
// connection, whichever thread and statement they come from: the server
// shares one connection among all its threads, and neither driver keeps its
// per-connection state safe for calls that run at the same time.
const char* const kOdbcInst =
    "[rr-sqlite]\nDriver=" RR_ODBC_DRIVER_DIR
    "/libsqlite3odbc.so\nThreading=2\nDontDLClose=1\n\n"
    "[rr-postgresql]\nDriver=" RR_ODBC_DRIVER_DIR "/psqlodbcw.so\nThreading=2\nDontDLClose=1\n";

std::string g_sProcessOdbcDir;

void RemoveProcessOdbcDir()
{
    std::filesystem::remove_all(g_sProcessOdbcDir);
}

// The driver manager unloads a driver when its last connection closes. Holding
// each driver open for the life of the process keeps its code mapped, so the
// leak checker of the sanitizer build can name the driver's own allocations
// (which tests/lsan.supp then waives) instead of reporting an unknown module.
void PinDrivers()
{
    for (const char* pszLib : {"libsqlite3odbc.so", "psqlodbcw.so"})
        dlopen((std::string(RR_ODBC_DRIVER_DIR "/") + pszLib).c_str(), RTLD_NOW | RTLD_NODELETE);
}

// The driver manager reads ODBCSYSINI and ODBCINI once per process, so this
// process keeps one folder of ODBC files for all its fixtures, each adding
// its own uniquely named data source. Returns that folder.
const std::string& ProcessOdbcDir()
{
    if (!g_sProcessOdbcDir.empty()) return g_sProcessOdbcDir;
    char szTemplate[] = "/tmp/rr-odbc.XXXXXX";
    if (!mkdtemp(szTemplate)) throw std::runtime_error("mkdtemp for the ODBC files");
    g_sProcessOdbcDir = szTemplate;
    atexit(RemoveProcessOdbcDir);
    PinDrivers();
    std::ofstream(g_sProcessOdbcDir + "/odbcinst.ini") << kOdbcInst;
    std::ofstream(g_sProcessOdbcDir + "/odbc.ini");
    setenv("ODBCSYSINI", g_sProcessOdbcDir.c_str(), 1);
    setenv("ODBCINI", (g_sProcessOdbcDir + "/odbc.ini").c_str(), 1);
    return g_sProcessOdbcDir;
}

// Connects hdbc on henv to a DSN and login.
void* ConnectTo(void* hEnv, const std::string& sDsn, const std::string& sUser, const std::string& sPwd)
{
    SQLHDBC hdbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_DBC, hEnv, &hdbc);
    SQLRETURN rc = SQLConnect(hdbc, (SQLCHAR*)sDsn.c_str(), SQL_NTS, (SQLCHAR*)sUser.c_str(), SQL_NTS,
                              (SQLCHAR*)sPwd.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        std::string sWhy = Diagnostic(SQL_HANDLE_DBC, hdbc);
        SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
        throw std::runtime_error("connect to " + sDsn + ": " + sWhy);
    }
    return hdbc;
}

void Disconnect(void* hdbc)
{
    SQLDisconnect(hdbc);
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
}

// Runs sSql directly on a connection.
void ExecOn(void* hdbc, const std::string& sSql)
{
    SQLHSTMT hStmt = SQL_NULL_HSTMT;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &hStmt), SQL_HANDLE_DBC, hdbc, "statement");
    SQLRETURN rc = SQLExecDirect(hStmt, (SQLCHAR*)sSql.c_str(), SQL_NTS);
    std::string sWhy = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA ? "" : Diagnostic(SQL_HANDLE_STMT, hStmt);
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    if (!sWhy.empty()) throw std::runtime_error(sSql + ": " + sWhy);
}

std::optional<std::string> Text(const std::optional<double>& d)
{
    if (!d) return std::nullopt;
    char sz[64];
    snprintf(sz, sizeof sz, "%.17g", *d);
    return std::string(sz);
}

std::optional<std::string> Text(const std::optional<int>& n)
{
    if (!n) return std::nullopt;
    return std::to_string(*n);
}

}  // namespace

const char* EngineName(DbEngine engine)
{
    return engine == DbEngine::kSqlite ? "SQLite" : "PostgreSQL";
}

bool CTestDb::Available(DbEngine engine)
{
    if (engine == DbEngine::kSqlite) return true;
    for (const char* psz : {"RR_PG_HOST", "RR_PG_PORT", "RR_PG_USER", "RR_PG_PASSWORD", "RR_PG_DB"})
        if (Env(psz).empty()) return false;
    return true;
}

CTestDb::CTestDb(DbEngine e, const std::string& sFolder)
    : engine(e), sDir(sFolder), sDsn(UniqueName()), hEnv(nullptr), hAdmin(nullptr)
{
    if (!Available(engine)) throw std::runtime_error("PostgreSQL test cluster not configured (RR_PG_*)");
    if (engine == DbEngine::kPostgres) {
        sUser = Env("RR_PG_USER");
        sPassword = Env("RR_PG_PASSWORD");
        sDbName = sDsn;
    }
    WriteOdbcFiles();
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &hEnv);
    SQLSetEnvAttr(hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
    if (engine == DbEngine::kPostgres) CreatePostgresDatabase();
    hAdmin = ConnectTo(hEnv, sDsn, sUser, sPassword);
    LoadSchema();
}

CTestDb::~CTestDb()
{
    for (void* h : arConnections) Disconnect(h);
    if (hAdmin) Disconnect(hAdmin);
    if (engine == DbEngine::kPostgres) {
        try {
            void* h = ConnectTo(hEnv, sDsn + "_admin", sUser, sPassword);
            ExecOn(h, "DROP DATABASE IF EXISTS " + sDbName + " WITH (FORCE)");
            Disconnect(h);
        } catch (const std::exception&) {
            // The cluster is thrown away with its databases anyway.
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, hEnv);
}

std::vector<std::pair<std::string, std::string>> CTestDb::Environment() const
{
    return {{"ODBCSYSINI", sDir}, {"ODBCINI", sDir + "/odbc.ini"}};
}

std::string CTestDb::IniSection() const
{
    return "[DB]\nDSN=" + sDsn + "\nUID=" + sUser + "\nPWD=" + sPassword + "\n";
}

// Writes the files into sDir for a child process, and adds the data source
// to this process's own files.
void CTestDb::WriteOdbcFiles()
{
    std::ostringstream ini;
    if (engine == DbEngine::kSqlite) {
        ini << "[" << sDsn << "]\nDriver=rr-sqlite\nDatabase=" << sDir
            << "/rurerorov.sqlite\nTimeout=100000\n\n";
    } else {
        for (const std::string& sDb : {sDbName, Env("RR_PG_DB")}) {
            ini << "[" << (sDb == sDbName ? sDsn : sDsn + "_admin") << "]\nDriver=rr-postgresql\n"
                << "Servername=" << Env("RR_PG_HOST") << "\nPort=" << Env("RR_PG_PORT")
                << "\nDatabase=" << sDb << "\n\n";
        }
    }
    std::ofstream(sDir + "/odbcinst.ini") << kOdbcInst;
    std::ofstream(sDir + "/odbc.ini") << ini.str();
    std::ofstream(ProcessOdbcDir() + "/odbc.ini", std::ios::app) << ini.str();
}

void CTestDb::CreatePostgresDatabase()
{
    void* h = ConnectTo(hEnv, sDsn + "_admin", sUser, sPassword);
    try {
        ExecOn(h, "CREATE DATABASE " + sDbName);
    } catch (...) {
        Disconnect(h);
        throw;
    }
    Disconnect(h);
}

void CTestDb::LoadSchema()
{
    std::string sFile = engine == DbEngine::kSqlite ? "schema-sqlite.sql" : "schema-postgresql.sql";
    for (const std::string& s : SplitStatements(ReadFile(std::string(RR_DEPLOY_DIR) + "/" + sFile)))
        ExecOn(hAdmin, s);
}

void* CTestDb::Connect()
{
    void* h = ConnectTo(hEnv, sDsn, sUser, sPassword);
    arConnections.push_back(h);
    return h;
}

void CTestDb::Exec(const std::string& sSql)
{
    ExecOn(hAdmin, sSql);
}

// Values go in as text parameters (NULL for an empty optional); both engines
// convert them to the column's type.
void CTestDb::ExecBound(const std::string& sSql, const std::vector<std::optional<std::string>>& params)
{
    SQLHSTMT hStmt = SQL_NULL_HSTMT;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, hAdmin, &hStmt), SQL_HANDLE_DBC, hAdmin, "statement");
    std::vector<SQLLEN> arInd(params.size());
    for (size_t i = 0; i < params.size(); i++) {
        const std::optional<std::string>& p = params[i];
        arInd[i] = p ? SQL_NTS : SQL_NULL_DATA;
        SQLULEN nSize = p && !p->empty() ? p->size() : 1;
        SQLBindParameter(hStmt, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, nSize, 0,
                         p ? (SQLPOINTER)p->c_str() : nullptr, 0, &arInd[i]);
    }
    SQLRETURN rc = SQLExecDirect(hStmt, (SQLCHAR*)sSql.c_str(), SQL_NTS);
    std::string sWhy = SQL_SUCCEEDED(rc) ? "" : Diagnostic(SQL_HANDLE_STMT, hStmt);
    SQLFreeHandle(SQL_HANDLE_STMT, hStmt);
    if (!sWhy.empty()) throw std::runtime_error(sSql + ": " + sWhy);
}

void CTestDb::AddSite(const std::string& sta, double lat, double lon, double elev)
{
    ExecBound("insert into site (sta, lat, lon, elev) values (?, ?, ?, ?)",
              {sta, Text(std::optional<double>(lat)), Text(std::optional<double>(lon)),
               Text(std::optional<double>(elev))});
}

void CTestDb::AddSiteChan(const std::string& sta, const std::optional<std::string>& chan,
                          const std::optional<double>& sps)
{
    ExecBound("insert into sitechan (sta, chan, sps) values (?, ?, ?)", {sta, chan, Text(sps)});
}

void CTestDb::AddFile(const FileRow& r)
{
    ExecBound(
        "insert into filelist (sta, ch, tbegin, sps, tqty, datatype, foff, cpath, calib, calper)"
        " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r.sta, r.ch, Text(r.tbegin), Text(r.sps), Text(r.tqty), Text(r.datatype), Text(r.foff), r.cpath,
         Text(r.calib), Text(r.calper)});
}
