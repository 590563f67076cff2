/*
 * Collects the files an index pass reads and recognises the files the indexer wrote itself. The
 * walk goes down the folder tree recursively and resolves every entry to an absolute real path. It
 * drops names starting with '.', targets outside the data folder, and anything already reached by
 * device and inode, then sorts what is left. IndexIsOwnOutput and IndexOutputsBySource then work
 * on such a list, picking out converted runs by their suffix and infix and grouping them under the
 * cpath of their source.
 */
#include "index/indexwalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "base/PartOutput.h"

namespace {

// A file or folder met twice (by device and inode) is walked once, so a
// link loop such as "loop -> ." or two links to one file add no rows.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// The name must be strictly longer than the ending, so a bare ".part" does not count as ending in
// ".part", while "x.part" does.
bool EndsWith(const std::string& str, const char* pszEnd)
{
    std::size_t n = std::strlen(pszEnd);
    return str.size() > n && str.compare(str.size() - n, n, pszEnd) == 0;
}

bool IsRunOutput(const std::string& strName)
{
    // rfind takes the last infix, so a source name that itself contains the infix still splits at
    // the run number just before the suffix.
    std::size_t nSuffix = std::strlen(kIndexRunSuffix), nRun = strName.rfind(kIndexRunInfix);
    if (nRun == std::string::npos || !EndsWith(strName, kIndexRunSuffix)) return false;
    std::size_t nDigits = nRun + std::strlen(kIndexRunInfix);
    // At least one character must lie between the infix and the suffix, and every one of them must
    // be a digit: "X.mseed.run12.i32" passes; "X.mseed.run.i32" and "X.mseed.runA.i32" do not.
    return nDigits < strName.size() - nSuffix &&
           std::all_of(strName.begin() + nDigits, strName.end() - nSuffix,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Links are resolved to the absolute path they name, and only those inside
// the data folder kept: the rows name files the server finds below its
// data folder, nothing else.
void ListFolder(const IndexOptions& opt, const std::string& strDir, Visited* pVisited,
                std::vector<std::string>* pOut, IndexTally* pTally)
{
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) return;
    while (dirent* p = readdir(pDir)) {
        // This also skips "." and "..", so the walk never climbs back up through them.
        if (p->d_name[0] == '.') continue;
        std::string strPath = strDir + "/" + p->d_name, strReal;
        struct stat st;
        // stat follows links, so st describes the target; an entry that cannot be resolved or
        // whose target is missing is dropped without a line.
        if (!IndexAbsolute(strPath, &strReal) || stat(strReal.c_str(), &st) != 0) continue;
        // An empty cpath is taken to mean the real path lies outside the data folder; the data
        // folder itself has an empty cpath, so it is let through by the first test.
        if (strReal != opt.strDataDir && IndexCPathOf(opt.strDataDir, strReal).empty()) {
            std::printf("%s: links outside the data folder (%s), left alone\n", strPath.c_str(),
                        strReal.c_str());
            continue;
        }
        // The entry is marked before recursing, so a loop back into a folder already being walked
        // stops here.
        if (!pVisited->insert({st.st_dev, st.st_ino}).second) continue;
        if (S_ISDIR(st.st_mode))
            ListFolder(opt, strReal, pVisited, pOut, pTally);
        else if (S_ISREG(st.st_mode))
            pOut->push_back(strReal);
        else
            IndexNotRegular(IndexCPathOf(opt.strDataDir, strReal), st.st_mode, pTally);
    }
    closedir(pDir);
}

}  // namespace

std::vector<std::string> IndexListFiles(const IndexOptions& opt, IndexTally* pTally)
{
    std::vector<std::string> arFiles;
    Visited visited;
    struct stat st;
    // The root is marked first, so a link inside it that points back at it is not walked a second
    // time.
    if (stat(opt.strFolder.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
    ListFolder(opt, opt.strFolder, &visited, &arFiles, pTally);
    // Sorting makes the order independent of the order readdir returns entries in.
    std::sort(arFiles.begin(), arFiles.end());
    return arFiles;
}

bool IndexIsOwnOutput(const std::string& strCPath)
{
    return EndsWith(strCPath, kPartSuffix) || IsRunOutput(strCPath);
}

std::map<std::string, std::vector<std::string>> IndexOutputsBySource(const IndexOptions& opt,
                                                                     const std::vector<std::string>& arFiles)
{
    std::map<std::string, std::vector<std::string>> outputs;
    for (const std::string& str : arFiles) {
        std::string strCPath = IndexCPathOf(opt.strDataDir, str);
        if (IsRunOutput(strCPath))
            outputs[strCPath.substr(0, strCPath.rfind(kIndexRunInfix))].push_back(strCPath);
    }
    return outputs;
}
