// A folder through the indexer, once or kept current: rows of files gone
// removed, every file of the walk indexed, and with --watch each file again
// as it is written.
//
// Thread-safety: one thread (it prints and writes the index).
#ifndef RR_INDEX_INDEXFOLDER_H
#define RR_INDEX_INDEXFOLDER_H

#include "index/indexdb.h"
#include "index/indexoptions.h"
#include "index/indexreport.h"
#include "index/indexsource.h"

// One pass over opt.strFolder: IndexRemoveMissing, then IndexPath for every
// file of IndexListFiles.
void IndexFolder(const IndexOptions& opt, CIndexDb* pDb, IndexTally* pTally);

// Indexes the folder, then each file as it changes and the whole folder
// every kWatchRescanS seconds (IndexWatch), until a stop signal. Every
// whole pass ends with IndexPrintSummary. Returns kIndexExitOk.
int IndexWatchFolder(const IndexOptions& opt, CIndexDb* pDb);

#endif
