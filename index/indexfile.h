// One file through the indexer: read into a plan, checked, narrowed to the
// --location given, compared with its rows, and committed when it changed.
// Each file's change is atomic (one transaction, or a savepoint of the
// pass's batch: CIndexDb::BeginBatch); a bad file is reported with its path
// and leaves nothing behind.
//
// Thread-safety: one thread (it prints and writes the index).
#ifndef RR_INDEX_INDEXFILE_H
#define RR_INDEX_INDEXFILE_H

#include <string>
#include <vector>

#include "index/indexdb.h"
#include "index/indexoptions.h"
#include "index/indexreport.h"
#include "index/indexsource.h"

// Indexes strCPath, of kind eKind (kOther: the --plain file of opt).
// arOldOutputs are its converted runs found by the walk. Every location is
// indexed, or with --location only that one (the others are named on a
// line of their own, and a file left with none is left alone, its rows
// removed when it had some). Counts the file in
// *pTally as indexed, unchanged, refused (with the line of IndexBad) or left
// alone; a database failure marks pTally->bDbFailed.
// pKnown is the state the file was indexed with (null: none), pNow its
// size and modification time now (null: not kept, as for --plain): a
// miniSEED file that has grown since pKnown is read from pKnown->nResume
// on (IndexReadOn), and the state of the file as read is written with its
// rows, or alone when its rows did not change.
void IndexFile(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, IndexKind eKind,
               const std::vector<std::string>& arOldOutputs, IndexTally* pTally,
               const IndexFileState* pKnown = nullptr, const IndexFileState* pNow = nullptr);

// Whether the states of files are kept and read (IndexUsesStates): in
// place, without --verify, --location or --plain.
bool IndexUsesStates(const IndexOptions& opt);

// One absolute path of the walk or the watcher: left out silently when it
// lies outside the data folder or is the indexer's own output
// (IndexIsOwnOutput); counted unchanged without being opened when its size
// and modification time are those of its state (from pStates, read once
// for a whole pass, or else asked of the database); reported and left
// alone when it is not a regular file or (unless bQuiet) not SAC or
// miniSEED; else IndexFile.
void IndexPath(const IndexOptions& opt, CIndexDb* pDb, const std::string& strAbs,
               const std::vector<std::string>& arOutputs, bool bQuiet, IndexTally* pTally,
               const IndexFileStates* pStates = nullptr);

#endif
