// The file index as rurerorov-index changes it: one connection (the
// server's settings and connect code), every value a bound parameter. Each
// archive file's change is atomic: one transaction of its own, or, within a
// batch (BeginBatch), one savepoint of the batch's transaction.
//
// Thread-safety: one object, one thread.
#ifndef RR_INDEX_INDEXDB_H
#define RR_INDEX_INDEXDB_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/SeedId.h"
#include "index/indexschema.h"
#include "index/indexsource.h"

// What the indexer read of one file it indexed in place (table
// indexedfile): a file of this size and modification time is not read
// again, and one that has grown is read from nResume on.
struct IndexFileState {
    std::string strCPath;
    int64_t nBytes = 0;   // its size when indexed
    double dMTime = 0;    // its modification time then, epoch seconds to the microsecond
    int64_t nResume = 0;  // byte just past its last run's last record (0: none)
};
using IndexFileStates = std::map<std::string, IndexFileState>;  // by cpath

// A batch is committed once it holds this many files, or once this long has
// passed since its first file: a commit costs the disk's syncs on SQLite
// and a round trip on PostgreSQL, and the watcher's rows must show within
// about a second.
const int kIndexBatchFiles = 256;
const long kIndexBatchMs = 500;

// A file whose change is held in the open batch, and the line that reports
// it once committed ("" for a state row alone: nothing to print).
struct IndexHeld {
    std::string strCPath, strLine;
};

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

    // As one step (Step: a transaction, or a savepoint of the open batch):
    // deletes the rows of arOldCPaths, inserts the
    // plan's rows, and adds the site rows (per network and station) and
    // sitechan rows (per network, station, location and channel) that are
    // missing; existing ones are left as they are, except a row without
    // codes from before the codes were kept, which goes once no run
    // without codes is left for it (its coordinates passed on to the
    // station's rows that have none). The runs take the calibration of
    // the metadata epoch they begin in (IndexCalibrateRuns). Rolled back on
    // any failure (in a batch, to the file's savepoint: the files held
    // before it stay held).
    // The state rows of arOldCPaths go too, and pState (when given) is
    // written in their place.
    bool Replace(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan, std::string* pstrWhy,
                 const IndexFileState* pState = nullptr);

    // Batches (a whole pass in place). From BeginBatch on, Replace and
    // SetFileState keep each file's change in a savepoint of one open
    // transaction, and Hold names it: a file whose statements fail is
    // rolled back alone and the files before it stay held. The batch
    // becomes durable only at CommitBatch: a run killed before it loses
    // the held files' rows and states together, so the next run reads
    // them again. Reads that end their transaction leave an open batch
    // alone.
    void BeginBatch();
    bool Batching() const { return bBatch; }
    void Hold(const std::string& strCPath, const std::string& strLine);
    // kIndexBatchFiles files held, or the first held kIndexBatchMs ago.
    bool BatchDue() const;
    // Commits the held files and hands them over in *pHeld, in order
    // (also on failure, when every one of them is rolled back; false with
    // the reason). The batch stays open for more files until EndBatch.
    bool CommitBatch(std::vector<IndexHeld>* pHeld, std::string* pstrWhy);
    // Leaves batch mode; whatever is still held must have been committed.
    void EndBatch();

    // The state of every file that has rows in filelist (one query), or of
    // the one file strCPath (*pbFound false when it has none or no rows).
    // A state whose file lost its rows some other way is not handed out,
    // so that file is read again.
    bool FileStates(IndexFileStates* pStates, std::string* pstrWhy);
    bool FileState(const std::string& strCPath, IndexFileState* pState, bool* pbFound, std::string* pstrWhy);
    // Writes one file's state alone, as one step (a file read again and
    // found unchanged).
    bool SetFileState(const IndexFileState& state, std::string* pstrWhy);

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
    bool Apply(const std::vector<std::string>& arOldCPaths, const IndexPlan& plan,
               const IndexFileState* pState, std::string* pstrWhy);
    bool ReadStates(const std::string& strCPath, IndexFileStates* pStates, std::string* pstrWhy);
    bool EndTransaction(bool bCommit);
    // Ends a read's transaction, unless a batch holds changes in it.
    void EndRead();
    // After a failed read: false, the transaction ended or marked spoiled.
    bool ReadFailed();
    // fn's statements as one file's change: committed alone, or in a
    // savepoint of the batch. Rolled back on failure (false, *pstrWhy).
    bool Step(const std::function<bool()>& fn, std::string* pstrWhy);
    bool AddChannels(const IndexPlan& plan, std::string* pstrWhy);
    bool AddSites(const IndexPlan& plan, std::string* pstrWhy);
    bool HasUncoded(std::string* pstrWhy);

    void* hEnv;
    void* hDBC;

    bool bBatch = false;
    std::vector<IndexHeld> arHeld;
    long nFirstHeldMs = 0;  // monotonic ms when arHeld got its first file
    // Within a batch: the channels ("NET.STA.LOC.CHA") and stations
    // ("NET.STA") whose sitechan and site rows this batch has seen there,
    // so that later files of them skip the checks; those of the file in
    // progress join at its savepoint's release.
    std::set<std::string> setChans, setSites, setFileChans, setFileSites;
    // Whether rows without codes may be there to retire (RetireUncoded*):
    // asked once per batch, and set by any row without codes it writes.
    bool bUncoded = true;
    bool bChanged = false;  // a file's change is held, not yet committed
    bool bSpoiled = false;  // a statement outside a savepoint failed while bChanged
};

#endif
