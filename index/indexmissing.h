// Rows of files no longer there: the server could not serve them, and a
// converted source indexed again would otherwise sit beside them.
//
// Thread-safety: one thread (it prints and writes the index).
#ifndef RR_INDEX_INDEXMISSING_H
#define RR_INDEX_INDEXMISSING_H

#include "index/indexdb.h"
#include "index/indexoptions.h"
#include "index/indexreport.h"

// Removes the rows below opt.strFolder whose file does not exist (a file
// that cannot be looked at for another reason keeps its rows), one
// transaction per file, each with the line "CPATH: file missing, its rows
// removed". A database failure refuses the pass (IndexBad), marks
// pTally->bDbFailed and stops.
void IndexRemoveMissing(const IndexOptions& opt, CIndexDb* pDb, IndexTally* pTally);

#endif
