// Loading the samples of one channel over a time window from the file index
// (table filelist) and the data files it names.
//
// Every function is safe to call from several threads at once: each query
// has a statement of its own on the shared connection, each row its own file
// descriptor, and nothing is kept between calls.
#ifndef RR_STORE_LOADKVXDATABLOCKS_H
#define RR_STORE_LOADKVXDATABLOCKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/SeedId.h"
#include "base/String.h"
#include "store/DataFile.h"
#include "store/KVXDataBlockArray.h"

// One note for each filelist row that could not be read (or was read only in
// part), in the order met. The loader knows no client: the reply that asked
// reports these lines, and knows which files it has reported already.
struct LoadNote {
    std::string strFile;  // the data file's path (or "(no path)"); also the end of strLine
    std::string strLine;  // what happened, naming the file
};
typedef std::vector<LoadNote> LoadReport;

// One filelist row as a window takes it, before any sample is read: what
// a block would hold, so that a reply can read it slice by slice. Plain
// record; a copy is independent of its source.
struct KVXRunPlan {
    CString strFile;     // data file path (data directory and cpath)
    CString strDataDir;  // the data directory, which the file must lie in
    int64_t nPos;        // bytes: position in the file of the first sample taken
                         // (of the run's first record for miniSEED records)
    int64_t nRecHint;    // miniSEED records: the record (counted from nPos)
                         // holding the first sample taken, as planning found
                         // it, where reading starts without searching; else 0
    int nRunSkip;        // samples of the run before the first taken
    double dRunBegin;    // epoch seconds UTC of the run's first sample
    int nWanted;         // samples the window takes from the run
    int nCounts;         // of those, samples the file holds (nWanted or fewer)
    int nDataType;       // sample encoding code (store/DataFile.h)
    double dTBegin;      // epoch seconds UTC of the first sample taken
    double dSpS;         // samples per second
    double dCalib;       // filelist calib; -1 when it or calper is NULL
    double dCalper;      // filelist calper, seconds; -1 when it or calib is NULL
};
typedef std::vector<KVXRunPlan> KVXRunPlans;

// The runs that LoadKVXDataBlocks would load, in the same order, with the
// same counts and the same lines in *pReport, without reading a sample:
// each data file is only opened to learn its size. hDBC is the shared
// connection (not owned). When the query fails out stays empty. The
// statement is finished before this returns.
void PlanKVXDataBlocks(void* hDBC, const SeedId& id, double t1, double t2, const char* pszDataDir,
                       KVXRunPlans& out, LoadReport* pReport = nullptr);

// Decodes samples nFirst .. nFirst + nCount - 1 of a planned run into pOut
// (room for nCount). Returns the samples decoded: fewer when the file ends
// or a read fails, -1 when the file cannot be opened or is refused (as
// OpenDataFile). Reports nothing; any thread. The file is opened for this
// call only.
int ReadRunSlice(const KVXRunPlan& plan, int nFirst, int nCount, float* pOut);

// Kept as part of the library; no caller in the programs.
// Reads a whole planned run into *pBlock (rate, start, samples; calibration
// untouched). Returns 0, or -1 when the file cannot be opened; a line goes
// to *pReport for that and for a read that ends early.
int ReadPlannedBlock(const KVXRunPlan& plan, KVXDataBlock* pBlock, LoadReport* pReport = nullptr);

// Plans the part of one run [tbegin, tbegin + tqty) at sps that meets
// [t1, t2] in file pszDataDir/strPath into plan (calibration untouched).
// Returns 0, or -1 when the row yields no block; why, or that the file holds
// fewer samples than the window asks, is appended to *pReport.
int PlanRun(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
            int datatype, double t1, double t2, KVXRunPlan& plan, LoadReport* pReport = nullptr);

// Kept as part of the library; no caller in the programs.
// Empties out, names it by the station and channel codes of id and appends
// one block per filelist row of the channel id that contains t1 or begins
// inside [t1, t2], in tbegin order (overlapping runs are all kept). The
// network and location codes of id count where the database has them
// (DatabaseHasSeedColumns): two networks' runs of one station code, or two
// locations' runs of one channel code, are never taken together. hDBC is the
// shared connection (not owned); pszDataDir the data directory.
// Rows that cannot be read are left out, each with a line in *pReport (when
// not null): NULL tbegin, cpath, sps, tqty or datatype, a rate of 0 or less,
// a negative count or byte position, an encoding that is not decoded (code 4
// "not decoded", others "Unknown datatype"), a file that cannot be opened,
// that lies outside the data folder or is not a regular file (the lines of
// OpenDataFile). A file shorter than the window, or a failed read,
// yields a block of only the samples read, and a line. When the query fails
// out stays empty. Logs nothing.
void LoadKVXDataBlocks(void* hDBC, const SeedId& id, double t1, double t2, KVXDataBlockArray& out,
                       const char* pszDataDir, LoadReport* pReport = nullptr);

// Reads the part of one run [tbegin, tbegin + tqty) at sps that meets
// [t1, t2] from the file pszDataDir/strPath into *pBlock (rate, start,
// samples; calibration untouched). Returns 0 when the block is filled
// (possibly with 0 samples), -1 when the row yields no block. Why a row
// yields no block, or fewer samples than the window asks, is appended to
// *pReport (when not null) with the file path. Kept as part of the
// library; no caller in the programs (the loader plans, then reads).
int ReadDataBlock(const char* pszDataDir, CString strPath, int foff, double tbegin, double tqty, double sps,
                  int datatype, double t1, double t2, KVXDataBlock* pBlock, LoadReport* pReport = nullptr);

#endif
