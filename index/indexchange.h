// Change detection: whether a file must be read and its rows written again.
// Running the indexer twice over an unchanged archive changes nothing, and a
// watcher started again finds its rows and adds no second copy.
//
// Thread-safety: pure functions, apart from IndexMTime (one stat call).
#ifndef RR_INDEX_INDEXCHANGE_H
#define RR_INDEX_INDEXCHANGE_H

#include <string>
#include <vector>

#include "index/indexsource.h"

// Rows that agree this closely (seconds of start and length, samples per
// second of rate) are the same rows: a value read back from the database
// may differ from the one written in its last digits.
const double kIndexSameTimeS = 1e-6;

// True when both lists hold the same rows in the same order: the four codes
// (network and location too, so the rows of a database indexed before they
// were kept, which have empty ones, are written again once), datatype, foff
// and cpath equal, times and rate within kIndexSameTimeS.
bool IndexSameRows(const std::vector<IndexRow>& arOld, const std::vector<IndexRow>& arNew);

// True when a plan made in place would change nothing: it writes no file,
// no converted output of an earlier run is left to remove, and its rows
// are the rows already there (IndexSameRows).
bool IndexPlanUnchanged(const IndexPlan& plan, const std::vector<std::string>& arOldOutputs,
                        const std::vector<IndexRow>& arOldRows);

// A converted output of a source: its cpath and modification time
// (IndexMTime).
struct IndexOutputFile {
    std::string strCPath;
    double dMTime;  // epoch seconds; -1 when the file cannot be read
};

// True when a converted source need not be decoded again: it has outputs,
// every one at least as new as the source (dSourceMTime) and named by a row
// of arRows, and the source itself has no row (it is not indexed in place).
bool IndexOutputsCurrent(const std::string& strCPath, double dSourceMTime,
                         const std::vector<IndexOutputFile>& arOutputs, const std::vector<IndexRow>& arRows);

// The modification time of strPath in epoch seconds; -1 when it cannot be
// read (a file no longer there).
double IndexMTime(const std::string& strPath);

#endif
