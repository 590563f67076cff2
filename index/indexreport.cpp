#include "index/indexreport.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/SeedId.h"
#include "catalogue/XferNames.h"

namespace {

// The settings reader takes lines of at most this many characters; a
// STATIONS line longer than that loses its last names, so the pattern that
// offers every station is printed instead.
const std::size_t kSettingsLineChars = 255;
const char kStationsKey[] = "STATIONS=";

struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// The names the server offers the stations of arChannels by (XferNames.h),
// each once, sorted; a station that cannot be named in 8 characters is left
// out. The rule is applied per station code, over every network holding it.
std::vector<std::string> XferStationNames(const std::vector<SeedId>& arChannels)
{
    std::map<std::string, std::vector<XferNamedChannel>, NoCase> byCode;
    for (const SeedId& id : arChannels) byCode[id.strSta].push_back(XferNamedChannel{id, "", ""});
    std::set<std::string, NoCase> names;
    for (auto& kv : byCode) {
        XferNameChannels(kv.second);
        for (const XferNamedChannel& c : kv.second)
            if (!c.strXferSta.empty()) names.insert(c.strXferSta);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace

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

std::string IndexDoneLine(const std::string& strCPath, const IndexPlan& plan)
{
    std::set<std::string> chans;
    for (const IndexRow& r : plan.arRows)
        chans.insert(SeedIdText(SeedId{r.strNet, r.strSta, r.strLoc, r.strChan}));
    std::string strChans;
    for (const std::string& str : chans) strChans += (strChans.empty() ? "" : ",") + str;
    return strCPath + ": " + plan.strKind + ": " + strChans + ", " + std::to_string(plan.arRows.size()) +
           (plan.arRows.size() == 1 ? " run, " : " runs, ") + std::to_string(plan.nSamples) + " samples";
}

void IndexPrintDone(const std::string& strCPath, const IndexPlan& plan)
{
    std::printf("%s\n", IndexDoneLine(strCPath, plan).c_str());
}

void IndexPrintSummary(CIndexDb* pDb, IndexTally* pTally)
{
    std::vector<SeedId> arChannels;
    std::string strWhy;
    if (!pDb->Channels(&arChannels, &strWhy)) {
        std::fprintf(stderr, "rurerorov-index: cannot list the stations: %s\n", strWhy.c_str());
        pTally->bDbFailed = true;
        return;
    }
    std::printf("%d indexed, %d unchanged, %d refused, %d left alone\n", pTally->nIndexed, pTally->nUnchanged,
                pTally->nBad, pTally->nSkipped);
    std::printf("%s\n", IndexStationsLine(arChannels).c_str());
}

std::string IndexStationsLine(const std::vector<SeedId>& arChannels)
{
    std::string strLine;
    for (const std::string& str : XferStationNames(arChannels)) strLine += (strLine.empty() ? "" : ",") + str;
    if (std::strlen(kStationsKey) + strLine.size() > kSettingsLineChars) strLine = "*";
    return kStationsKey + strLine;
}
