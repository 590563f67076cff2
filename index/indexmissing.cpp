#include "index/indexmissing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Only ENOENT means gone: a file on a mount that is briefly away, or one
// the indexer may not look at, keeps its rows.
bool Missing(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void IndexRemoveMissing(const IndexOptions& opt, CIndexDb* pDb, IndexTally* pTally)
{
    std::vector<std::string> arCPaths;
    std::string strWhy,
        strPrefix = opt.strFolder == opt.strDataDir ? "" : IndexCPathOf(opt.strDataDir, opt.strFolder) + "/";
    if (!pDb->CPaths(&arCPaths, &strWhy)) {
        pTally->bDbFailed = true;
        return IndexBad(opt.strFolder, "database: " + strWhy, pTally);
    }
    for (const std::string& str : arCPaths) {
        if (str.compare(0, strPrefix.size(), strPrefix) != 0 || !Missing(opt.strDataDir + "/" + str))
            continue;
        if (!pDb->Replace({str}, IndexPlan{}, &strWhy)) {
            pTally->bDbFailed = true;
            return IndexBad(str, "database: " + strWhy, pTally);
        }
        std::printf("%s: file missing, its rows removed\n", str.c_str());
    }
}
