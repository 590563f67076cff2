// The runs of the file index as they are, without their samples: for
// those who report what exists (the FDSN gateway's availability services),
// which read the index and never the data files.
//
// Thread-safety: as CSqlStatement; each call uses a statement of its own.
#ifndef RR_STORE_FILERUNS_H
#define RR_STORE_FILERUNS_H

#include <vector>

#include "base/SeedId.h"

// One filelist row.
struct FileRun {
    double dBegin;    // epoch seconds UTC of the first sample
    double dSeconds;  // tqty: duration
    double dSpS;      // samples per second
};

// Appends the runs of the channel that touch [t1, t2], earliest first,
// read through the bounded window statement of the store (an index on
// (sta, ch, tbegin) reads only those runs). Rows with a NULL begin, length
// or rate are skipped. Returns false when the statement failed (the failure
// counted and logged by the database layer); *pOut then holds the rows read
// before it.
// Its network and location codes count where the database has them
// (DatabaseHasSeedColumns).
bool ListFileRuns(void* hDBC, const SeedId& id, double t1, double t2, std::vector<FileRun>* pOut);

#endif
