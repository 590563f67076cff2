#include "index/indexfile.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "index/indexchange.h"
#include "index/indexcommit.h"
#include "index/indexwalk.h"
#include "store/DataFile.h"

namespace {

// The file's plan, its codes in upper case and checked; false with the
// reason the file is refused.
bool ReadPlan(const IndexOptions& opt, const std::string& strCPath, IndexKind eKind, IndexPlan* pPlan,
              std::string* pstrWhy)
{
    MseedScanHow how;
    how.bVerify = opt.bVerify;
    bool bOk = eKind == IndexKind::kSac
                   ? IndexReadSac(opt.strDataDir, strCPath, opt.dScale, opt.bConvert, pPlan, pstrWhy)
               : eKind == IndexKind::kMseed
                   ? IndexReadMseed(opt.strDataDir, strCPath, opt.dScale, opt.bConvert, pPlan, pstrWhy, how)
                   : IndexReadPlain(opt.strDataDir, strCPath, opt.plain, pPlan, pstrWhy);
    if (bOk) IndexFoldNames(pPlan);
    return bOk && IndexCheckPlan(*pPlan, pstrWhy);
}

// A converted source whose outputs are current is not decoded again.
bool ConvertedCurrent(const IndexOptions& opt, const std::string& strCPath,
                      const std::vector<std::string>& arOutputs, const std::vector<IndexRow>& arRows)
{
    if (arOutputs.empty()) return false;
    std::vector<IndexOutputFile> arFiles;
    for (const std::string& str : arOutputs) arFiles.push_back({str, IndexMTime(opt.strDataDir + "/" + str)});
    return IndexOutputsCurrent(strCPath, IndexMTime(opt.strDataDir + "/" + strCPath), arFiles, arRows);
}

// Keeps the rows of the --location given; false when none is left.
bool KeepLocation(const IndexOptions& opt, const std::string& strCPath, IndexPlan* pPlan)
{
    std::vector<std::string> arSkipped;
    IndexKeepLocation(pPlan, opt.strLocation, &arSkipped);
    for (const std::string& str : arSkipped)
        std::printf("%s: %s skipped (--location %s)\n", strCPath.c_str(), str.c_str(),
                    opt.strLocation.empty() ? "--" : opt.strLocation.c_str());
    return !pPlan->arRows.empty();
}

// The state a file would be kept with now: its size and modification time
// (to the microsecond, as the database keeps it); false when it cannot be
// read.
bool StatNow(const std::string& strAbs, const std::string& strCPath, IndexFileState* pNow)
{
    struct stat st;
    if (stat(strAbs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    pNow->strCPath = strCPath;
    pNow->nBytes = st.st_size;
    pNow->dMTime =
        static_cast<double>(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000) /
        1e6;
    return true;
}

bool SameState(const IndexFileState& a, const IndexFileState& b)
{
    return a.nBytes == b.nBytes && std::llround(a.dMTime * 1e6) == std::llround(b.dMTime * 1e6);
}

// The row the run read again continues: the same channel and start.
bool SameRun(const IndexRow& a, const IndexRow& b)
{
    return a.strNet == b.strNet && a.strSta == b.strSta && a.strLoc == b.strLoc && a.strChan == b.strChan &&
           std::fabs(a.dTBegin - b.dTBegin) <= kIndexSameTimeS &&
           std::fabs(a.dSpS - b.dSpS) <= kIndexSameTimeS;
}

// The row of the run that ends where the file was read up to: the one
// whose records come last; null when the rows are not all of this file in
// place.
const IndexRow* LastRun(const std::string& strCPath, const std::vector<IndexRow>& arRows)
{
    const IndexRow* pLast = nullptr;
    for (const IndexRow& r : arRows) {
        if (r.strCPath != strCPath || r.nDataType != kMseed2Records) return nullptr;
        if (pLast == nullptr || r.nFoff > pLast->nFoff) pLast = &r;
    }
    return pLast;
}

// A grown miniSEED file read on from known.nResume: its rows as they are,
// the last run's replaced by that run extended, and the runs after it.
// False when the file is not the one read before (its last run's first
// record is no longer that run's start), or the new part cannot be read:
// the whole file is then read, and that read decides.
bool ReadOn(const IndexOptions& opt, const std::string& strCPath, const IndexFileState& known,
            const std::vector<IndexRow>& arRows, IndexPlan* pPlan)
{
    const IndexRow* pLast = LastRun(strCPath, arRows);
    if (pLast == nullptr || known.nResume <= pLast->nFoff) return false;
    MseedScanHow how;
    how.nFrom = known.nResume;
    how.nRunFoff = pLast->nFoff;
    how.nRunSamples = std::llround(pLast->dTQty * pLast->dSpS);
    IndexPlan added;
    std::string strWhy;
    if (!IndexReadMseed(opt.strDataDir, strCPath, opt.dScale, false, &added, &strWhy, how)) return false;
    IndexFoldNames(&added);
    if (!IndexCheckPlan(added, &strWhy) || added.arRows.empty() || !SameRun(added.arRows[0], *pLast))
        return false;
    *pPlan = added;
    pPlan->arRows.clear();
    pPlan->nSamples = 0;
    for (const IndexRow& r : arRows) {
        pPlan->arRows.push_back(&r == pLast ? added.arRows[0] : r);
        pPlan->arSites.push_back(IndexSite{r.strNet, r.strSta, false, 0, 0, 0});
    }
    pPlan->arRows.insert(pPlan->arRows.end(), added.arRows.begin() + 1, added.arRows.end());
    for (const IndexRow& r : pPlan->arRows)
        pPlan->nSamples += static_cast<std::size_t>(std::llround(r.dTQty * r.dSpS));
    return true;
}

}  // namespace

bool IndexUsesStates(const IndexOptions& opt)
{
    return !opt.bConvert && !opt.bVerify && !opt.bLocation && !opt.bPlain;
}

void IndexFile(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, IndexKind eKind,
               const std::vector<std::string>& arOldOutputs, IndexTally* pTally, const IndexFileState* pKnown,
               const IndexFileState* pNow)
{
    std::vector<std::string> arOldCPaths = arOldOutputs;
    arOldCPaths.insert(arOldCPaths.begin(), strCPath);
    std::vector<IndexRow> arRows;
    std::string strWhy;
    if (!pDb->RowsFor(arOldCPaths, &arRows, &strWhy)) {
        pTally->bDbFailed = true;
        return IndexBad(strCPath, "database: " + strWhy, pTally);
    }
    if (opt.bConvert && eKind != IndexKind::kOther && ConvertedCurrent(opt, strCPath, arOldOutputs, arRows)) {
        ++pTally->nUnchanged;
        return;
    }
    IndexPlan plan;
    bool bGrown = pKnown && pNow && eKind == IndexKind::kMseed && arOldOutputs.empty() &&
                  pNow->nBytes > pKnown->nBytes && pKnown->nResume > 0;
    if (!(bGrown && ReadOn(opt, strCPath, *pKnown, arRows, &plan)) &&
        !ReadPlan(opt, strCPath, eKind, &plan, &strWhy))
        return IndexBad(strCPath, strWhy, pTally);
    IndexFileState state;
    if (pNow) {
        state = *pNow;
        state.nResume = plan.nResume;
    }
    const IndexFileState* pState = pNow && IndexUsesStates(opt) ? &state : nullptr;
    if (!plan.strSplits.empty())
        std::printf("%s: runs split: %s\n", strCPath.c_str(), plan.strSplits.c_str());
    if (opt.bLocation && !KeepLocation(opt, strCPath, &plan) && arRows.empty()) {
        std::printf("%s: no location to index, left alone\n", strCPath.c_str());
        ++pTally->nSkipped;
        return;
    }
    if (IndexPlanUnchanged(plan, arOldOutputs, arRows)) {
        ++pTally->nUnchanged;
        if (!pState || (pKnown && SameState(*pKnown, *pState) && pKnown->nResume == pState->nResume)) return;
        if (!pDb->SetFileState(*pState, &strWhy)) {
            pTally->bDbFailed = true;
            std::fprintf(stderr, "rurerorov-index: %s: database: %s\n", strCPath.c_str(), strWhy.c_str());
        } else if (pDb->Batching()) {
            pDb->Hold(strCPath, "");
        }
        return;
    }
    IndexCommit(opt, pDb, strCPath, plan, arOldCPaths, arOldOutputs, pTally, pState);
}

// The state the file was indexed with, from the pass's states or the
// database; false when it has none (or it cannot be read: the file is then
// read, and the database's failure shows where it is written).
bool KnownState(CIndexDb* pDb, const IndexFileStates* pStates, const std::string& strCPath,
                IndexFileState* pKnown)
{
    if (pStates != nullptr) {
        auto it = pStates->find(strCPath);
        if (it == pStates->end()) return false;
        *pKnown = it->second;
        return true;
    }
    bool bFound = false;
    std::string strWhy;
    return pDb->FileState(strCPath, pKnown, &bFound, &strWhy) && bFound;
}

void IndexPath(const IndexOptions& opt, CIndexDb* pDb, const std::string& strAbs,
               const std::vector<std::string>& arOutputs, bool bQuiet, IndexTally* pTally,
               const IndexFileStates* pStates)
{
    std::string strCPath = IndexCPathOf(opt.strDataDir, strAbs);
    if (strCPath.empty() || IndexIsOwnOutput(strCPath)) return;
    IndexFileState now, known;
    bool bNow = IndexUsesStates(opt) && StatNow(strAbs, strCPath, &now);
    bool bKnown = bNow && KnownState(pDb, pStates, strCPath, &known);
    if (bKnown && SameState(known, now)) {
        ++pTally->nUnchanged;  // not opened: nothing of it is read
        return;
    }
    IndexKind eKind = IndexSniff(strAbs);
    if (eKind == IndexKind::kNotRegular) {
        struct stat st;
        return IndexNotRegular(strCPath, stat(strAbs.c_str(), &st) == 0 ? st.st_mode : 0, pTally);
    }
    if (eKind == IndexKind::kOther) {
        if (!bQuiet)
            std::printf("%s: not SAC or miniSEED, left alone (index plain files with --plain)\n",
                        strCPath.c_str());
        ++pTally->nSkipped;
        return;
    }
    IndexFile(opt, pDb, strCPath, eKind, arOutputs, pTally, bKnown ? &known : nullptr, bNow ? &now : nullptr);
}
