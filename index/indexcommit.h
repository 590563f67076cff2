// Committing one file's plan: its converted outputs written and put in
// place, then its rows swapped for the old ones in one transaction, then
// the outputs no longer named removed. The database decides; the files
// follow it.
//
// Thread-safety: one thread (it prints and writes the index).
#ifndef RR_INDEX_INDEXCOMMIT_H
#define RR_INDEX_INDEXCOMMIT_H

#include <string>
#include <vector>

#include "index/indexdb.h"
#include "index/indexoptions.h"
#include "index/indexreport.h"
#include "index/indexsource.h"

// Commits plan, made from the file strCPath, in place of the rows of
// arOldCPaths (the file and its earlier outputs) and of every output the
// plan writes. arOldOutputs are the converted files of an earlier run; those
// the plan no longer names are removed once the rows are in.
//
// Every output is written as a part file and all are closed before the
// first is renamed, and all are renamed before the rows are committed: a
// run killed at any point leaves the old rows with their files, or the new
// rows with theirs. Success prints IndexPrintDone and counts the file
// indexed. A failed write or rename refuses the file (IndexBad, no part
// left); a failed transaction refuses it too, removes the outputs just
// placed and marks pTally->bDbFailed.
// pState (when given) is the file's state, written with its rows.
// Within a batch (CIndexDb::BeginBatch) the rows are held, not committed,
// and the line and count wait for IndexCommitHeld; a file with outputs of
// an earlier run commits the batch at once, as those go only after.
void IndexCommit(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, const IndexPlan& plan,
                 const std::vector<std::string>& arOldCPaths, const std::vector<std::string>& arOldOutputs,
                 IndexTally* pTally, const IndexFileState* pState = nullptr);

// Commits the files the batch holds: each is then printed (IndexPrintDone's
// line) and counted indexed. When the commit fails every one of them is
// refused with the reason (IndexBad, "database: ...") and pTally->bDbFailed
// set; they are read again by the next run. Returns whether it committed.
bool IndexCommitHeld(CIndexDb* pDb, IndexTally* pTally);

#endif
