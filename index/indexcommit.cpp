#include "index/indexcommit.h"

#include <cstdio>
#include <memory>
#include <set>

#include "base/PartOutput.h"

namespace {

using Parts = std::vector<std::unique_ptr<CPartOutput>>;

// Parts a killed run left behind for outputs this plan did not reach go
// with the ones it wrote.
void RemoveParts(const IndexOptions& opt, const IndexPlan& plan)
{
    for (const IndexConverted& f : plan.arFiles)
        std::remove((opt.strDataDir + "/" + f.strCPath + kPartSuffix).c_str());
}

// Every output as a closed part, one open at a time (a source may have
// thousands of runs). False with the first failure in *pstrWhy.
bool WriteParts(const IndexOptions& opt, const IndexPlan& plan, Parts* pParts, std::string* pstrWhy)
{
    for (const IndexConverted& f : plan.arFiles) {
        pParts->push_back(std::unique_ptr<CPartOutput>(new CPartOutput));
        CPartOutput& part = *pParts->back();
        std::string strWhy;
        if (!part.Open(opt.strDataDir + "/" + f.strCPath, &strWhy) ||
            !IndexWriteConverted(f, part.File(), &strWhy) || !part.Close(&strWhy)) {
            *pstrWhy = "cannot write " + part.PartPath() + ": " + strWhy;
            return false;
        }
    }
    return true;
}

// The new outputs replace the old ones by rename, before the rows naming
// them are committed: a run killed after the commit finds every file its
// rows name. False with the first failed rename in *pstrWhy; the parts not
// yet placed go with *pParts.
bool PlaceParts(const IndexPlan& plan, Parts* pParts, std::string* pstrWhy)
{
    for (std::size_t i = 0; i < pParts->size(); ++i) {
        std::string strWhy;
        CPartOutput& part = *(*pParts)[i];
        if (!part.Place(&strWhy)) {
            *pstrWhy = "cannot rename " + part.PartPath() + " to " + plan.arFiles[i].strCPath + ": " + strWhy;
            return false;
        }
    }
    return true;
}

// Outputs no longer named by the plan go (bKeepNew false: the plan's own
// outputs go too, as their rows were not committed).
void RemoveOutputs(const IndexOptions& opt, const IndexPlan& plan, const std::vector<std::string>& arOld,
                   bool bKeepNew)
{
    std::set<std::string> keep;
    for (const IndexConverted& f : plan.arFiles) keep.insert(f.strCPath);
    for (const std::string& str : arOld)
        if (keep.count(str) == 0) std::remove((opt.strDataDir + "/" + str).c_str());
    if (!bKeepNew)
        for (const std::string& str : keep) std::remove((opt.strDataDir + "/" + str).c_str());
}

}  // namespace

void IndexCommit(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, const IndexPlan& plan,
                 const std::vector<std::string>& arOldCPaths, const std::vector<std::string>& arOldOutputs,
                 IndexTally* pTally, const IndexFileState* pState)
{
    std::string strWhy;
    Parts parts;
    if (!WriteParts(opt, plan, &parts, &strWhy)) {
        parts.clear();
        RemoveParts(opt, plan);
        return IndexBad(strCPath, strWhy, pTally);
    }
    if (!PlaceParts(plan, &parts, &strWhy)) return IndexBad(strCPath, strWhy, pTally);
    // The rows of every output the plan writes go too: rows a run killed
    // before its renames left behind would otherwise stay as duplicates.
    std::vector<std::string> arReplaced = arOldCPaths;
    for (const IndexConverted& f : plan.arFiles) arReplaced.push_back(f.strCPath);
    if (!pDb->Replace(arReplaced, plan, &strWhy, pState)) {
        RemoveOutputs(opt, plan, {}, false);
        pTally->bDbFailed = true;
        return IndexBad(strCPath, "database: " + strWhy, pTally);
    }
    if (pDb->Batching()) {
        pDb->Hold(strCPath, IndexDoneLine(strCPath, plan));
        // The old outputs stay until no committed row names them.
        if (arOldOutputs.empty() || !IndexCommitHeld(pDb, pTally)) return;
        return RemoveOutputs(opt, plan, arOldOutputs, true);
    }
    RemoveOutputs(opt, plan, arOldOutputs, true);
    IndexPrintDone(strCPath, plan);
    ++pTally->nIndexed;
}

bool IndexCommitHeld(CIndexDb* pDb, IndexTally* pTally)
{
    std::vector<IndexHeld> arHeld;
    std::string strWhy;
    const bool bOk = pDb->CommitBatch(&arHeld, &strWhy);
    if (!bOk) pTally->bDbFailed = true;
    for (const IndexHeld& h : arHeld) {
        if (h.strLine.empty()) continue;  // a state row alone: its file was counted unchanged
        if (!bOk) {
            IndexBad(h.strCPath, "database: " + strWhy, pTally);
            continue;
        }
        std::printf("%s\n", h.strLine.c_str());
        ++pTally->nIndexed;
    }
    return bOk;
}
