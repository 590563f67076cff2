// A fresh, real test database with the project's schema, reachable through
// unixODBC, for in-process tests and for a server process started by a test.
//
//   CTestDb db(DbEngine::kSqlite, tempDir);   // or kPostgres (needs RR_PG_*)
//   db.AddSite("ABC", 1, 2, 3);
//   db.AddFile({"ABC", "BHZ", 100.0, 20.0, 60.0, 1, 512, "abc/bhz.dat", 1.0, 1.0});
//   void* hDBC = db.Connect();                // in-process queries
//   // for a child process: set db.Environment() and write db.IniSection()
//   // into its ./rurerorov.ini
//
// The fixture writes odbcinst.ini and odbc.ini into the given folder (the
// Debian driver of the engine, one data source). Each PostgreSQL fixture makes
// its own database (unique name), so test programs may run in parallel.
// Failures throw std::runtime_error with the reason. Use from one thread
// (the handle from Connect() may then be shared by many).
#ifndef RR_TESTS_SUPPORT_DB_TESTDB_H
#define RR_TESTS_SUPPORT_DB_TESTDB_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class DbEngine { kSqlite, kPostgres };

// "SQLite" or "PostgreSQL", for test names.
const char* EngineName(DbEngine engine);

// One row of filelist; an empty optional is stored as NULL.
struct FileRow {
    std::string sta;
    std::string ch;
    std::optional<double> tbegin;  // epoch seconds
    std::optional<double> sps;     // samples per second
    std::optional<double> tqty;    // seconds
    std::optional<int> datatype;
    std::optional<int> foff;  // bytes
    std::optional<std::string> cpath;
    std::optional<double> calib;
    std::optional<double> calper;  // seconds
};

class CTestDb {
   public:
    // Whether the engine can be used here: SQLite always; PostgreSQL when
    // RR_PG_HOST, RR_PG_PORT, RR_PG_USER, RR_PG_PASSWORD and RR_PG_DB are set
    // (tests/db/pg-cluster.sh prints them). Tests GTEST_SKIP() otherwise.
    static bool Available(DbEngine engine);

    // Makes the database and the ODBC files in sDir (an existing folder that
    // outlives the fixture) and points this process's ODBCSYSINI/ODBCINI at
    // them. Throws std::runtime_error when anything fails.
    CTestDb(DbEngine engine, const std::string& sDir);
    // Frees connections made by Connect(); drops a PostgreSQL database.
    ~CTestDb();
    CTestDb(CTestDb const&) = delete;
    CTestDb& operator=(CTestDb const&) = delete;

    DbEngine Engine() const { return engine; }
    // The variables a process needs to find the ODBC files: ODBCSYSINI, ODBCINI.
    std::vector<std::pair<std::string, std::string>> Environment() const;
    // "[DB]\nDSN=...\nUID=...\nPWD=...\n", for a process's ./rurerorov.ini.
    std::string IniSection() const;
    const std::string& Dsn() const { return sDsn; }
    const std::string& User() const { return sUser; }
    const std::string& Password() const { return sPassword; }

    // Opens a new connection (SQLConnect with the DSN and login) and returns
    // its SQLHDBC; the fixture owns it and frees it on destruction.
    void* Connect();

    void AddSite(const std::string& sta, double lat, double lon, double elev);
    void AddSiteChan(const std::string& sta, const std::optional<std::string>& chan,
                     const std::optional<double>& sps);
    void AddFile(const FileRow& row);
    // Runs one statement without parameters (e.g. to delete rows).
    void Exec(const std::string& sSql);

   private:
    void WriteOdbcFiles();
    void CreatePostgresDatabase();
    void LoadSchema();
    void ExecBound(const std::string& sSql, const std::vector<std::optional<std::string>>& params);

    DbEngine engine;
    std::string sDir;                  // folder of the ODBC files (and the SQLite file)
    std::string sDsn;                  // data source name in odbc.ini
    std::string sUser;                 // login
    std::string sPassword;             // login
    std::string sDbName;               // PostgreSQL database of this fixture
    void* hEnv;                        // SQLHENV of the fixture's connections
    void* hAdmin;                      // SQLHDBC used for schema and inserts
    std::vector<void*> arConnections;  // SQLHDBCs handed out by Connect()
};

#endif
