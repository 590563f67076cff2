#include "index/indexfile.h"

#include <sys/stat.h>

#include <cstdio>

#include "index/indexchange.h"
#include "index/indexcommit.h"
#include "index/indexwalk.h"

namespace {

// The file's plan, its codes in upper case and checked; false with the
// reason the file is refused.
bool ReadPlan(const IndexOptions& opt, const std::string& strCPath, IndexKind eKind, IndexPlan* pPlan,
              std::string* pstrWhy)
{
    bool bOk = eKind == IndexKind::kSac
                   ? IndexReadSac(opt.strDataDir, strCPath, opt.dScale, opt.bConvert, pPlan, pstrWhy)
               : eKind == IndexKind::kMseed
                   ? IndexReadMseed(opt.strDataDir, strCPath, opt.dScale, opt.bConvert, pPlan, pstrWhy)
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

}  // namespace

void IndexFile(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, IndexKind eKind,
               const std::vector<std::string>& arOldOutputs, IndexTally* pTally)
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
    if (!ReadPlan(opt, strCPath, eKind, &plan, &strWhy)) return IndexBad(strCPath, strWhy, pTally);
    if (!plan.strSplits.empty())
        std::printf("%s: runs split: %s\n", strCPath.c_str(), plan.strSplits.c_str());
    if (opt.bLocation && !KeepLocation(opt, strCPath, &plan) && arRows.empty()) {
        std::printf("%s: no location to index, left alone\n", strCPath.c_str());
        ++pTally->nSkipped;
        return;
    }
    if (IndexPlanUnchanged(plan, arOldOutputs, arRows)) {
        ++pTally->nUnchanged;
        return;
    }
    IndexCommit(opt, pDb, strCPath, plan, arOldCPaths, arOldOutputs, pTally);
}

void IndexPath(const IndexOptions& opt, CIndexDb* pDb, const std::string& strAbs,
               const std::vector<std::string>& arOutputs, bool bQuiet, IndexTally* pTally)
{
    std::string strCPath = IndexCPathOf(opt.strDataDir, strAbs);
    if (strCPath.empty() || IndexIsOwnOutput(strCPath)) return;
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
    IndexFile(opt, pDb, strCPath, eKind, arOutputs, pTally);
}
