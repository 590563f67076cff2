// The file index as rurerorov-index changes it: one connection (the
// server's settings and connect code), one transaction per archive file,
// every value a bound parameter.
//
// Thread-safety: one object, one thread.
#ifndef RR_INDEX_INDEXDB_H
#define RR_INDEX_INDEXDB_H

#include <string>
#include <vector>

#include "index/indexsource.h"

class CIndexDb {
   public:
    CIndexDb();
    // Rolls back an open transaction; the connection is left to the
    // process's end (one object per process).
    ~CIndexDb();
    CIndexDb(const CIndexDb&) = delete;
    CIndexDb& operator=(const CIndexDb&) = delete;

    // Connects with section "DB" of "./rurerorov.ini", auto-commit off.
    // False with the driver's message in *pstrWhy (never the password).
    bool Open(std::string* pstrWhy);

    // Makes the server's tables when the database has none of site,
    // sitechan and filelist (a new database), from the schema built into
    // the program (indexschema.h), in one transaction; *pstrDone then says
    // so in one line ("" when nothing was made). A database that has only
    // some of them is left as it is. True when all three are there now;
    // false with one line in *pstrWhy: the tables missing or why they could
    // not be made, and the one command that makes them.
    bool EnsureTables(std::string* pstrDone, std::string* pstrWhy);

    // The filelist rows whose cpath is one of arCPaths, in that order.
    bool RowsFor(const std::vector<std::string>& arCPaths, std::vector<IndexRow>* pRows,
                 std::string* pstrWhy);

    // In one transaction: deletes the rows of arOldCPaths, inserts the
    // plan's rows, and adds the site and sitechan rows that are missing
    // (existing ones are left as they are). Rolled back on any failure.
    bool Replace(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy);

    // Every cpath of table filelist, without repeats.
    bool CPaths(std::vector<std::string>* pCPaths, std::string* pstrWhy);

    // Every station of table site, sorted, without repeats.
    bool Stations(std::vector<std::string>* pStas, std::string* pstrWhy);

   private:
    bool CreateTables(const std::string& strEngine, std::string* pstrWhy);
    bool Apply(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy);
    bool EndTransaction(bool bCommit);

    void* hEnv;
    void* hDBC;
};

#endif
