#include "index/indexfolder.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "index/indexcommit.h"
#include "index/indexfile.h"
#include "index/indexmissing.h"
#include "index/indexwalk.h"
#include "index/indexwatch.h"

void IndexFolder(const IndexOptions& opt, CIndexDb* pDb, IndexTally* pTally)
{
    IndexRemoveMissing(opt, pDb, pTally);
    std::vector<std::string> arFiles = IndexListFiles(opt, pTally);
    std::map<std::string, std::vector<std::string>> outputs = IndexOutputsBySource(opt, arFiles);
    // One query for the states of the whole pass, not one per file.
    IndexFileStates states;
    std::string strWhy;
    bool bStates = IndexUsesStates(opt) && pDb->FileStates(&states, &strWhy);
    if (IndexUsesStates(opt) && !bStates) {
        pTally->bDbFailed = true;
        IndexBad(opt.strFolder, "database: " + strWhy, pTally);
    }
    // In place, the files' changes are committed in batches: a commit per
    // file cost more than reading it. Converted outputs are placed before
    // their rows commit, so with --convert each file stays a transaction.
    if (!opt.bConvert) pDb->BeginBatch();
    for (const std::string& str : arFiles) {
        IndexPath(opt, pDb, str, outputs[IndexCPathOf(opt.strDataDir, str)], false, pTally,
                  bStates ? &states : nullptr);
        if (pDb->BatchDue()) IndexCommitHeld(pDb, pTally);
    }
    if (!pDb->Batching()) return;
    IndexCommitHeld(pDb, pTally);
    pDb->EndBatch();
}

// Files are indexed in place, so a changed file is one transaction of its
// own rows (in a whole pass, a savepoint of the pass's batch, committed
// within kIndexBatchMs of its first file); a watcher killed and started again finds its rows and leaves
// unchanged files alone. A single file's tally is not printed: the line of
// what was done to it says enough, and the next whole pass counts it.
int IndexWatchFolder(const IndexOptions& opt, CIndexDb* pDb)
{
    auto fnAll = [&]() {
        IndexTally tally;
        IndexFolder(opt, pDb, &tally);
        IndexPrintSummary(pDb, &tally);
    };
    auto fnFile = [&](const std::string& strPath) {
        struct stat st;
        std::string strAbs;
        if (!IndexAbsolute(strPath, &strAbs) || stat(strAbs.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        IndexTally tally;
        IndexPath(opt, pDb, strAbs, {}, true, &tally);
    };
    IndexWatch(opt.strFolder, kWatchRescanS, fnFile, fnAll);
    return kIndexExitOk;
}
