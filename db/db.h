// Opening and closing the process's database connection: with the login of
// the server's settings or one given, plain or shared (db/Sql.h), and the
// check that the database holds the server's tables.
#ifndef RR_DB_DB_H
#define RR_DB_DB_H

// Opens the ODBC 3 connection named by the settings kSetDbDsn, kSetDbUid and
// kSetDbPwd (section "DB" of "./rurerorov.ini", base/Settings.h) into hEnv and
// hDBC (a plain SQLHDBC). Returns 1 on success; 0 on failure, with hDBC null,
// the environment handle left allocated and the reason in
// DatabaseOpenFailure. Logs nothing; the password is never printed, nor kept
// once connected. The caller owns both handles (see FreeSQLEnvironment).
int ConnectDatabase(void*& hEnv, void*& hDBC);

// The server's connection: ConnectDatabase, made the process's shared
// connection (db/Sql.h), whose lines go to the log. hDBC receives its
// key; a lost connection is later re-opened with the same login, which is
// kept in memory for that. Main thread, once.
int ConnectSharedDatabase(void*& hEnv, void*& hDBC);

// As ConnectSharedDatabase, with the login given rather than read from the
// server's settings (for a program with a settings file of its own).
int ConnectSharedDatabaseAs(const char* pszDsn, const char* pszUid, const char* pszPwd, void*& hEnv,
                            void*& hDBC);

// Why the calling thread's last attempt to open a connection failed: the
// driver's first diagnostic ("SQLSTATE 08001: ..."), with every copy of the
// password replaced by "***"; empty before any failure. Valid until the
// thread's next attempt.
const char* DatabaseOpenFailure();

// Disconnects and frees the connection (plain or shared), then frees the
// environment. Returns 1.
int FreeSQLEnvironment(void*& hEnv, void*& hDBC);

// Tables the server reads; a database without them is not its database.
extern const char* const kRequiredTables[3];  // "site", "sitechan", "filelist"

// Checks that every table of kRequiredTables can be read on hDBC. Returns 1;
// 0 after printing and logging the first table missing and how to make the
// tables (rurerorov-index, or its --print-schema), since an SQLite data
// source pointed at a missing file gets an empty database from the driver,
// which would otherwise serve stations at 0,0 without channels.
int CheckDatabaseTables(void* hDBC);

// Whether the tables carry network and location codes: the columns net of
// site, and net and loc of sitechan and filelist, which rurerorov-index adds
// to an older database. 1 when they are there, 0 when the tables are there
// without them (every name then has empty codes), -1 when the database
// cannot say (a failure, counted and logged as any other). Thread-safe.
int DatabaseSeedColumns(void* hDBC);
// The last answer of DatabaseSeedColumns other than -1, in this process:
// which texts the queries of a channel use. False before the first.
// Thread-safe.
bool DatabaseHasSeedColumns();

#endif
