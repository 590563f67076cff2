// The file index as rurerorov-index changes it: one connection (the
// server's settings and connect code), one transaction per archive file,
// every value a bound parameter.
//
// Thread-safety: one object, one thread.
#ifndef RR_INDEX_INDEXDB_H
#define RR_INDEX_INDEXDB_H

#include <string>
#include <vector>

#include "base/SeedId.h"
#include "index/indexschema.h"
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
    // some of them is left as it is. A database that has all three but
    // lacks a column of the upgrade text or a table of the schema (one made
    // before network and location codes) gets them, in one transaction,
    // and *pstrDone names what was added. True when every table and column
    // is there now; false with one line in *pstrWhy: what is missing or why
    // it could not be made, and the one command that makes it.
    bool EnsureTables(std::string* pstrDone, std::string* pstrWhy);

    // The filelist rows whose cpath is one of arCPaths, in that order.
    bool RowsFor(const std::vector<std::string>& arCPaths, std::vector<IndexRow>* pRows,
                 std::string* pstrWhy);

    // In one transaction: deletes the rows of arOldCPaths, inserts the
    // plan's rows, and adds the site rows (per network and station) and
    // sitechan rows (per network, station, location and channel) that are
    // missing; existing ones are left as they are, except a row without
    // codes from before the codes were kept, which goes once no run
    // without codes is left for it (its coordinates passed on to the
    // station's rows that have none). The runs take the calibration of
    // the metadata epoch they begin in (IndexCalibrateRuns). Rolled back on
    // any failure.
    bool Replace(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy);

    // Every cpath of table filelist, without repeats.
    bool CPaths(std::vector<std::string>* pCPaths, std::string* pstrWhy);

    // Every channel of table sitechan, once, in no particular order.
    bool Channels(std::vector<SeedId>* pChannels, std::string* pstrWhy);

    // The connection, for the units that run their own statements and
    // transactions on it (indexstationxml.h); owned by this object.
    void* Connection() const { return hDBC; }

   private:
    bool CreateTables(const std::string& strEngine, std::string* pstrWhy);
    bool Upgrade(std::string* pstrDone, std::string* pstrWhy);
    bool FindMissing(const std::string& strEngine, std::vector<IndexAddedColumn>* pColumns,
                     std::vector<std::string>* pTables, std::string* pstrWhy);
    // In one transaction: adds arColumns, then runs every statement of the
    // engine's schema (each "if not exists"); with no columns, this makes a
    // new database's tables.
    bool ApplyUpgrade(const std::string& strEngine, const std::vector<IndexAddedColumn>& arColumns,
                      std::string* pstrWhy);
    bool Apply(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy);
    bool EndTransaction(bool bCommit);

    void* hEnv;
    void* hDBC;
};

#endif
