#include "index/indexreport.h"

#include <cstdio>
#include <set>
#include <vector>

void IndexBad(const std::string& strCPath, const std::string& strWhy, IndexTally* pTally)
{
    std::fprintf(stderr, "rurerorov-index: %s: %s; skipped\n", strCPath.c_str(), strWhy.c_str());
    ++pTally->nBad;
}

// A FIFO, a device or a socket is never opened: reading a FIFO waits for a
// writer, which would stop the indexer for good.
void IndexNotRegular(const std::string& strCPath, mode_t nMode, IndexTally* pTally)
{
    std::printf("%s: %s, not a regular file; left alone\n", strCPath.c_str(), IndexNotRegularText(nMode));
    ++pTally->nSkipped;
}

void IndexPrintDone(const std::string& strCPath, const IndexPlan& plan)
{
    std::set<std::string> chans;
    for (const IndexRow& r : plan.arRows) chans.insert(r.strSta + "." + r.strChan);
    std::string strChans;
    for (const std::string& str : chans) strChans += (strChans.empty() ? "" : ",") + str;
    std::printf("%s: %s: %s, %zu run%s, %zu samples\n", strCPath.c_str(), plan.strKind.c_str(),
                strChans.c_str(), plan.arRows.size(), plan.arRows.size() == 1 ? "" : "s", plan.nSamples);
}

void IndexPrintSummary(CIndexDb* pDb, IndexTally* pTally)
{
    std::vector<std::string> arStas;
    std::string strWhy;
    if (!pDb->Stations(&arStas, &strWhy)) {
        std::fprintf(stderr, "rurerorov-index: cannot list the stations: %s\n", strWhy.c_str());
        pTally->bDbFailed = true;
        return;
    }
    std::string strLine;
    for (const std::string& str : arStas) strLine += (strLine.empty() ? "" : ",") + str;
    std::printf("%d indexed, %d unchanged, %d refused, %d left alone\n", pTally->nIndexed, pTally->nUnchanged,
                pTally->nBad, pTally->nSkipped);
    std::printf("STATIONS=%s\n", strLine.c_str());
}
