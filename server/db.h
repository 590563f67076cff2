// The one database connection of the process.
#ifndef RR_SERVER_DB_H
#define RR_SERVER_DB_H

// Opens the ODBC 3 connection named by the settings kSetDbDsn, kSetDbUid and
// kSetDbPwd (section "DB" of "./rurerorov.ini", base/Settings.h) into hEnv and
// hDBC. Returns 1 on success; 0 on failure, with the connection handle freed
// and the environment handle left allocated. Logs nothing; the password is
// never printed. The caller owns both handles (see FreeSQLEnvironment).
int ConnectDatabase(void*& hEnv, void*& hDBC);

// Disconnects and frees the connection, then frees the environment. Returns 1.
int FreeSQLEnvironment(void*& hEnv, void*& hDBC);

#endif
