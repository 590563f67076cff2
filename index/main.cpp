// rurerorov-index: fills site, sitechan and filelist from a folder of SAC
// and miniSEED files inside the data folder, or from one plain sample file
// described on the command line. Re-running it changes only what changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/Settings.h"
#include "formats/namematch.h"
#include "formats/timetext.h"
#include "index/indexdb.h"
#include "index/indexschema.h"
#include "index/indexsource.h"
#include "index/indexwatch.h"
#include "store/DataDir.h"
#include "store/DataFile.h"

namespace {

enum IndexExit {
    kExitOk = 0,
    kExitBadFiles = 1,  // some files were refused; the others are indexed
    kExitUsage = 2,
    kExitDatabase = 3,  // no connection, or a transaction failed
};

const double kSameTimeS = 1e-6;  // rows that agree this closely are unchanged
const char kPartSuffix[] = ".part";

const char* const kHelp =
    "usage: rurerorov-index [--data DIR] [--scale F] [--convert] [--location LOC] [FOLDER]\n"
    "       rurerorov-index [--data DIR] [--location LOC] --watch [FOLDER]\n"
    "       rurerorov-index [--data DIR] --plain FILE --sta STA --chan CHN --rate SPS\n"
    "                       --start TIME --datatype CODE [--offset BYTES]\n"
    "                       [--calib NM_PER_COUNT --calper SECONDS]\n"
    "       rurerorov-index --print-schema sqlite|postgresql\n"
    "\n"
    "Fills the tables site, sitechan and filelist of the database named in\n"
    "section DB of ./rurerorov.ini (the server's own settings), so that the\n"
    "server offers the files. Run it in the server's working folder.\n"
    "A database that has none of the three tables gets them (the schema is\n"
    "built into this program; --print-schema prints it); one that has only\n"
    "some of them is left as it is, and the line says which are missing.\n"
    "\n"
    "FOLDER (default: the data folder; plain folders and SDS trees alike) is\n"
    "searched for SAC and miniSEED files, which are served where they lie:\n"
    "  SAC little-endian     datatype 3, foff 632\n"
    "  SAC big-endian        datatype 7, foff 632\n"
    "  miniSEED              datatype 9, one row per run of records; runs split\n"
    "                        at gaps, overlaps and changes of rate are reported\n"
    "With --convert, SAC big-endian is converted once into SOURCE.run1.i32 and\n"
    "miniSEED decoded once into SOURCE.runN.i32 (int32 LE), one per run.\n"
    "One location per channel is indexed: the empty one, or the only one\n"
    "found; others are reported and skipped. --location LOC picks one (-- for\n"
    "the empty one).\n"
    "Samples must be whole counts (the wire carries 32-bit integers); a file\n"
    "of physical values is refused unless --scale F is given: it is then\n"
    "converted, stored as round(sample x F) with calib 1/F.\n"
    "\n"
    "--plain indexes one plain sample file as one run: its samples from\n"
    "--offset on (default 0), datatype 0 int8, 1 int16 LE, 2 int32 LE,\n"
    "3 float32 LE, 5 uint16 LE, 6 int32 BE, 7 float32 BE, 8 int16 BE; times as\n"
    "rurerorov-client reads them.\n"
    "\n"
    "--watch indexes FOLDER, then keeps indexing each file within a second or\n"
    "two of its being written (inotify; the whole folder again every 300 s),\n"
    "until SIGTERM. A file still being written is indexed up to its last whole\n"
    "record.\n"
    "\n"
    "Options:\n"
    "  --data DIR   the data folder (default: DIR of section DATA of kvx.ini);\n"
    "               every file must lie inside it, cpath is relative to it;\n"
    "               links are followed to files and folders inside it only,\n"
    "               and a file reached twice (links, hard links) is indexed once\n"
    "  --scale F    factor for files whose samples are not whole counts\n"
    "  --convert    convert SAC big-endian and miniSEED as described above\n"
    "  --location LOC  the location to index where a channel has several\n"
    "  --watch      keep indexing files as they are written\n"
    "  -h, --help   this text\n"
    "\n"
    "Each file is one transaction; a bad file (truncated, a wrong header, an\n"
    "unknown encoding) is reported with its path and skipped. Files already\n"
    "indexed and unchanged are left alone; rows naming a file no longer\n"
    "there are removed. A FIFO, a device or a socket is reported and left\n"
    "alone, never opened. A file is refused whole when a time is not finite,\n"
    "before 1970-01-01 or past 2038-01-19 (the wire carries no other time),\n"
    "a rate is outside 1e-6 to 1e6 samples/s, it has no samples, a miniSEED\n"
    "record does not decode, or a code is not one SEED can hold: station 1\n"
    "to 5, channel 1 to 3, location 0 to 2, network (when given) 1 to 2\n"
    "letters A-Z or digits. Lower-case letters are taken as upper case.\n"
    "The last line is the STATIONS setting that offers every station of\n"
    "table site. The server reads its catalogue again every\n"
    "CATALOGUEREFRESH seconds and on SIGHUP.\n"
    "\n"
    "Exit status: 0 done, 1 some files were refused, 2 bad command line,\n"
    "3 database failure.\n";

struct IndexOptions {
    std::string strDataDir;  // absolute, without a trailing '/'
    std::string strFolder;   // absolute
    double dScale = 0.0;     // 0: refuse samples that are not whole counts
    bool bConvert = false;   // convert SAC and miniSEED as before (not in place)
    bool bWatch = false;     // keep indexing files as they change
    bool bLocation = false;  // --location given
    std::string strLocation;
    bool bPlain = false;
    std::string strPlainFile;
    IndexPlainRun plain;
};

struct Tally {
    int nIndexed = 0, nUnchanged = 0, nBad = 0, nSkipped = 0;
    bool bDbFailed = false;
};

int Usage(const std::string& strWhy)
{
    std::fprintf(stderr, "rurerorov-index: %s (see --help)\n", strWhy.c_str());
    return kExitUsage;
}

bool Absolute(const std::string& strPath, std::string* pOut)
{
    char sz[PATH_MAX];
    if (realpath(strPath.c_str(), sz) == nullptr) return false;
    *pOut = sz;
    return true;
}

// The path below the data folder, or "" when the file lies outside it.
std::string CPathOf(const IndexOptions& opt, const std::string& strAbs)
{
    const std::string& strDir = opt.strDataDir;
    if (strDir == "/") return strAbs.substr(1);
    if (strAbs.size() <= strDir.size() + 1 || strAbs.compare(0, strDir.size(), strDir) != 0 ||
        strAbs[strDir.size()] != '/')
        return "";
    return strAbs.substr(strDir.size() + 1);
}

bool ParseDouble(const char* psz, double* pd)
{
    char* pEnd = nullptr;
    *pd = std::strtod(psz, &pEnd);
    return *psz != '\0' && *pEnd == '\0' && std::isfinite(*pd);
}

int ParsePlainOption(const std::string& str, const char* pszValue, IndexOptions* pOpt)
{
    IndexPlainRun& p = pOpt->plain;
    double d = 0;
    std::string strWhy;
    if (str == "--sta") {
        p.strSta = pszValue;
    } else if (str == "--chan") {
        p.strChan = pszValue;
    } else if (str == "--rate") {
        if (!ParseDouble(pszValue, &p.dSpS) || !(p.dSpS > 0)) return Usage("--rate must be above 0");
    } else if (str == "--start") {
        if (!ParseTimeText(pszValue, &p.dTBegin, &strWhy))
            return Usage(std::string("--start \"") + pszValue + "\" is not a time: " + strWhy);
    } else if (str == "--datatype") {
        if (!ParseDouble(pszValue, &d) || d != std::trunc(d) || d < 0 || d > kInt16BE ||
            !IsFixedWidthDataType(static_cast<int>(d)))
            return Usage("--datatype must be 0, 1, 2, 3, 5, 6, 7 or 8");
        p.nDataType = static_cast<int>(d);
    } else if (str == "--offset") {
        if (!ParseDouble(pszValue, &d) || d < 0 || d != std::trunc(d))
            return Usage("--offset must be bytes, 0 or more");
        p.nFoff = static_cast<long>(d);
    } else if (str == "--calib" || str == "--calper") {
        if (!ParseDouble(pszValue, &d)) return Usage(str + " must be a number");
        (str == "--calib" ? p.dCalib : p.dCalper) = d;
        p.bCalib = true;
    } else {
        return Usage("unknown option " + str);
    }
    return kExitOk;
}

int ParseOption(const std::string& str, const char* pszValue, IndexOptions* pOpt)
{
    if (pszValue == nullptr) return Usage("option " + str + " needs a value");
    if (str == "--data") {
        pOpt->strDataDir = pszValue;
    } else if (str == "--scale") {
        if (!ParseDouble(pszValue, &pOpt->dScale) || pOpt->dScale == 0.0)
            return Usage("--scale must be a number other than 0");
    } else if (str == "--location") {
        pOpt->bLocation = true;
        pOpt->strLocation = pszValue;
        if (pOpt->strLocation == "--") pOpt->strLocation.clear();  // the empty location, as SDS names it
        pOpt->strLocation = NameSeedUpper(pOpt->strLocation);      // as the rows' codes are folded
        if (pOpt->strLocation.size() > 2)
            return Usage("--location must be at most 2 characters (-- for none)");
    } else if (str == "--plain") {
        pOpt->bPlain = true;
        pOpt->strPlainFile = pszValue;
    } else {
        return ParsePlainOption(str, pszValue, pOpt);
    }
    return kExitOk;
}

int ResolveFolders(IndexOptions* pOpt)
{
    if (pOpt->strDataDir.empty()) {
        char szDir[kDataDirSize];
        if (ReadDataDir(kDataIni, szDir) < 0)
            return Usage("no data folder: give --data DIR or write kvx.ini");
        pOpt->strDataDir = szDir[0] == '\0' ? "/" : szDir;
    }
    std::string strAbs;
    if (!Absolute(pOpt->strDataDir, &strAbs))
        return Usage("data folder " + pOpt->strDataDir + ": " + std::strerror(errno));
    pOpt->strDataDir = strAbs;
    std::string strTarget = pOpt->bPlain              ? pOpt->strPlainFile
                            : pOpt->strFolder.empty() ? strAbs
                                                      : pOpt->strFolder;
    if (!Absolute(strTarget, &pOpt->strFolder)) return Usage(strTarget + ": " + std::strerror(errno));
    if (pOpt->strFolder != strAbs && CPathOf(*pOpt, pOpt->strFolder).empty())
        return Usage(strTarget + " is not inside the data folder " + strAbs);
    const IndexPlainRun& p = pOpt->plain;
    if (pOpt->bPlain && (p.strSta.empty() || p.strChan.empty() || p.dSpS <= 0 || p.nDataType < 0))
        return Usage("--plain needs --sta, --chan, --rate, --start and --datatype");
    return kExitOk;
}

int Parse(int argc, char** argv, IndexOptions* pOpt)
{
    for (int i = 1; i < argc; ++i) {
        std::string str = argv[i];
        if (str == "-h" || str == "--help") return -1;
        if (str == "--convert" || str == "--watch") {
            (str == "--convert" ? pOpt->bConvert : pOpt->bWatch) = true;
            continue;
        }
        if (str.size() > 2 && str.compare(0, 2, "--") == 0) {
            int n = ParseOption(str, i + 1 < argc ? argv[i + 1] : nullptr, pOpt);
            if (n != kExitOk) return n;
            ++i;
        } else if (pOpt->strFolder.empty()) {
            pOpt->strFolder = str;
        } else {
            return Usage("more than one FOLDER");
        }
    }
    if (pOpt->bPlain && !pOpt->strFolder.empty()) return Usage("--plain takes no FOLDER");
    if (pOpt->bWatch && (pOpt->bConvert || pOpt->bPlain))
        return Usage("--watch indexes in place: not with --convert or --plain");
    return ResolveFolders(pOpt);
}

bool IsRunOutput(const std::string& strName)
{
    std::size_t nSuffix = std::strlen(kIndexRunSuffix), nRun = strName.rfind(kIndexRunInfix);
    if (strName.size() <= nSuffix || nRun == std::string::npos ||
        strName.compare(strName.size() - nSuffix, nSuffix, kIndexRunSuffix) != 0)
        return false;
    std::size_t nDigits = nRun + std::strlen(kIndexRunInfix);
    return nDigits < strName.size() - nSuffix &&
           std::all_of(strName.begin() + nDigits, strName.end() - nSuffix,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// A file or folder met twice (by device and inode) is walked once, so a
// link loop such as "loop -> ." or two links to one file add no rows.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// A FIFO, a device or a socket is never opened: reading a FIFO waits for a
// writer, which would stop the indexer for good.
void NotRegular(const std::string& strCPath, mode_t nMode, Tally* pTally)
{
    std::printf("%s: %s, not a regular file; left alone\n", strCPath.c_str(), IndexNotRegularText(nMode));
    ++pTally->nSkipped;
}

// Every regular file below strDir, sorted: links resolved to the absolute
// path they name, and only those inside the data folder kept (the rows name
// files the server finds below its data folder, nothing else). Files that
// are not regular are reported and left out.
void ListFiles(const IndexOptions& opt, const std::string& strDir, Visited* pVisited,
               std::vector<std::string>* pOut, Tally* pTally)
{
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr) return;
    while (dirent* p = readdir(pDir)) {
        if (p->d_name[0] == '.') continue;
        std::string strPath = strDir + "/" + p->d_name, strReal;
        struct stat st;
        if (!Absolute(strPath, &strReal) || stat(strReal.c_str(), &st) != 0) continue;
        if (strReal != opt.strDataDir && CPathOf(opt, strReal).empty()) {
            std::printf("%s: links outside the data folder (%s), left alone\n", strPath.c_str(),
                        strReal.c_str());
            continue;
        }
        if (!pVisited->insert({st.st_dev, st.st_ino}).second) continue;
        if (S_ISDIR(st.st_mode))
            ListFiles(opt, strReal, pVisited, pOut, pTally);
        else if (S_ISREG(st.st_mode))
            pOut->push_back(strReal);
        else
            NotRegular(CPathOf(opt, strReal), st.st_mode, pTally);
    }
    closedir(pDir);
    std::sort(pOut->begin(), pOut->end());
}

double MTime(const std::string& strPath)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0) return -1.0;
    return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
}

bool SameRows(const std::vector<IndexRow>& arOld, const std::vector<IndexRow>& arNew)
{
    if (arOld.size() != arNew.size()) return false;
    for (std::size_t i = 0; i < arOld.size(); ++i) {
        const IndexRow &a = arOld[i], &b = arNew[i];
        if (a.strSta != b.strSta || a.strChan != b.strChan || a.nDataType != b.nDataType ||
            a.nFoff != b.nFoff || a.strCPath != b.strCPath || std::fabs(a.dTBegin - b.dTBegin) > kSameTimeS ||
            std::fabs(a.dTQty - b.dTQty) > kSameTimeS || std::fabs(a.dSpS - b.dSpS) > kSameTimeS)
            return false;
    }
    return true;
}

// A converted source is unchanged when every earlier output is newer than
// it and still indexed, so it need not be decoded again.
bool OutputsCurrent(const IndexOptions& opt, const std::string& strCPath,
                    const std::vector<std::string>& arOutputs, const std::vector<IndexRow>& arRows)
{
    if (arOutputs.empty()) return false;
    double dSource = MTime(opt.strDataDir + "/" + strCPath);
    std::set<std::string> indexed;
    for (const IndexRow& r : arRows) indexed.insert(r.strCPath);
    if (indexed.count(strCPath) != 0) return false;
    for (const std::string& str : arOutputs)
        if (MTime(opt.strDataDir + "/" + str) < dSource || indexed.count(str) == 0) return false;
    return true;
}

bool WriteParts(const IndexOptions& opt, const IndexPlan& plan, std::string* pstrWhy)
{
    for (const IndexConverted& f : plan.arFiles) {
        std::string strPart = opt.strDataDir + "/" + f.strCPath + kPartSuffix, strWhy;
        std::FILE* p = std::fopen(strPart.c_str(), "wb");
        bool bOk = p != nullptr && IndexWriteConverted(f, p, &strWhy);
        if (p != nullptr && std::fclose(p) != 0 && bOk) {
            bOk = false;
            strWhy = std::strerror(errno);
        }
        if (!bOk) {
            *pstrWhy = "cannot write " + strPart + ": " + (p == nullptr ? std::strerror(errno) : strWhy);
            return false;
        }
    }
    return true;
}

void RemoveParts(const IndexOptions& opt, const IndexPlan& plan)
{
    for (const IndexConverted& f : plan.arFiles)
        std::remove((opt.strDataDir + "/" + f.strCPath + kPartSuffix).c_str());
}

// The new outputs replace the old ones by rename, before the rows naming
// them are committed: a run killed after the commit finds every file its
// rows name. False with the first failed rename in *pstrWhy; the parts not
// yet placed are removed.
bool PlaceParts(const IndexOptions& opt, const IndexPlan& plan, std::string* pstrWhy)
{
    for (const IndexConverted& f : plan.arFiles) {
        std::string strPath = opt.strDataDir + "/" + f.strCPath;
        if (std::rename((strPath + kPartSuffix).c_str(), strPath.c_str()) != 0) {
            *pstrWhy =
                "cannot rename " + strPath + kPartSuffix + " to " + f.strCPath + ": " + std::strerror(errno);
            RemoveParts(opt, plan);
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

void PrintDone(const std::string& strCPath, const IndexPlan& plan)
{
    std::set<std::string> chans;
    for (const IndexRow& r : plan.arRows) chans.insert(r.strSta + "." + r.strChan);
    std::string strChans;
    for (const std::string& str : chans) strChans += (strChans.empty() ? "" : ",") + str;
    std::printf("%s: %s: %s, %zu run%s, %zu samples\n", strCPath.c_str(), plan.strKind.c_str(),
                strChans.c_str(), plan.arRows.size(), plan.arRows.size() == 1 ? "" : "s", plan.nSamples);
}

void Bad(const std::string& strCPath, const std::string& strWhy, Tally* pTally)
{
    std::fprintf(stderr, "rurerorov-index: %s: %s; skipped\n", strCPath.c_str(), strWhy.c_str());
    ++pTally->nBad;
}

// Writes the plan's files and rows; the database decides, the files follow.
void Commit(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, const IndexPlan& plan,
            const std::vector<std::string>& arOldCPaths, const std::vector<std::string>& arOldOutputs,
            Tally* pTally)
{
    std::string strWhy;
    if (!WriteParts(opt, plan, &strWhy)) {
        RemoveParts(opt, plan);
        return Bad(strCPath, strWhy, pTally);
    }
    if (!PlaceParts(opt, plan, &strWhy)) return Bad(strCPath, strWhy, pTally);
    // The rows of every output the plan writes go too: rows a run killed
    // before its renames left behind would otherwise stay as duplicates.
    std::vector<std::string> arReplaced = arOldCPaths;
    for (const IndexConverted& f : plan.arFiles) arReplaced.push_back(f.strCPath);
    if (!pDb->Replace(arReplaced, plan, &strWhy)) {
        RemoveOutputs(opt, plan, {}, false);
        pTally->bDbFailed = true;
        return Bad(strCPath, "database: " + strWhy, pTally);
    }
    RemoveOutputs(opt, plan, arOldOutputs, true);
    PrintDone(strCPath, plan);
    ++pTally->nIndexed;
}

// Keeps the rows of the locations chosen; false when none is left.
bool KeepLocations(const IndexOptions& opt, const std::string& strCPath, IndexPlan* pPlan,
                   IndexLocations* pChosen)
{
    std::vector<std::string> arSkipped;
    IndexKeepLocations(pPlan, opt.bLocation, opt.strLocation, pChosen, &arSkipped);
    for (const std::string& str : arSkipped)
        std::printf("%s: %s skipped (one location per channel; --location picks it)\n", strCPath.c_str(),
                    str.c_str());
    return !pPlan->arRows.empty();
}

void IndexOne(const IndexOptions& opt, CIndexDb* pDb, const std::string& strCPath, IndexKind eKind,
              const std::vector<std::string>& arOldOutputs, IndexLocations* pChosen, Tally* pTally)
{
    std::vector<std::string> arOldCPaths = arOldOutputs;
    arOldCPaths.insert(arOldCPaths.begin(), strCPath);
    std::vector<IndexRow> arRows;
    std::string strWhy;
    if (!pDb->RowsFor(arOldCPaths, &arRows, &strWhy)) {
        pTally->bDbFailed = true;
        return Bad(strCPath, "database: " + strWhy, pTally);
    }
    if (opt.bConvert && eKind != IndexKind::kOther && OutputsCurrent(opt, strCPath, arOldOutputs, arRows)) {
        ++pTally->nUnchanged;
        return;
    }
    IndexPlan plan;
    bool bOk = eKind == IndexKind::kSac
                   ? IndexReadSac(opt.strDataDir, strCPath, opt.dScale, opt.bConvert, &plan, &strWhy)
               : eKind == IndexKind::kMseed
                   ? IndexReadMseed(opt.strDataDir, strCPath, opt.dScale, opt.bConvert, &plan, &strWhy)
                   : IndexReadPlain(opt.strDataDir, strCPath, opt.plain, &plan, &strWhy);
    if (bOk) IndexFoldNames(&plan);
    if (!bOk || !IndexCheckPlan(plan, &strWhy)) return Bad(strCPath, strWhy, pTally);
    if (!plan.strSplits.empty())
        std::printf("%s: runs split: %s\n", strCPath.c_str(), plan.strSplits.c_str());
    if (pChosen != nullptr && !KeepLocations(opt, strCPath, &plan, pChosen) && arRows.empty()) {
        std::printf("%s: no location to index, left alone\n", strCPath.c_str());
        ++pTally->nSkipped;
        return;
    }
    if (plan.arFiles.empty() && arOldOutputs.empty() && SameRows(arRows, plan.arRows)) {
        ++pTally->nUnchanged;
        return;
    }
    Commit(opt, pDb, strCPath, plan, arOldCPaths, arOldOutputs, pTally);
}

// The location of each channel, from the first record or header of every
// archive file (an SDS tree has one channel and location per file); a
// channel met only later in a file chooses when it is met.
IndexLocations ChooseLocations(const IndexOptions& opt, const std::vector<std::string>& arFiles)
{
    std::map<std::string, std::vector<std::string>> seen;
    for (const std::string& str : arFiles) {
        IndexKind eKind = IndexSniff(str);
        if (eKind != IndexKind::kSac && eKind != IndexKind::kMseed) continue;
        std::string strKey, strLoc;
        if (!IndexFirstChannel(str, eKind, &strKey, &strLoc)) continue;
        std::vector<std::string>& ar = seen[strKey];
        if (std::find(ar.begin(), ar.end(), strLoc) == ar.end()) ar.push_back(strLoc);
    }
    IndexLocations chosen;
    for (const auto& kv : seen) {
        IndexLocationChoice& c = chosen[kv.first];
        c.bAny = IndexChooseLocation(kv.second, opt.bLocation, opt.strLocation, &c.strLoc);
    }
    return chosen;
}

// One file of the walk; bQuiet leaves out the line for a file that is not
// SAC or miniSEED.
void IndexPath(const IndexOptions& opt, CIndexDb* pDb, const std::string& strAbs,
               const std::vector<std::string>& arOutputs, IndexLocations* pChosen, bool bQuiet, Tally* pTally)
{
    std::string strCPath = CPathOf(opt, strAbs);
    std::size_t nPart = std::strlen(kPartSuffix);
    bool bPart =
        strCPath.size() > nPart && strCPath.compare(strCPath.size() - nPart, nPart, kPartSuffix) == 0;
    if (strCPath.empty() || bPart || IsRunOutput(strCPath)) return;
    IndexKind eKind = IndexSniff(strAbs);
    if (eKind == IndexKind::kNotRegular) {
        struct stat st;
        return NotRegular(strCPath, stat(strAbs.c_str(), &st) == 0 ? st.st_mode : 0, pTally);
    }
    if (eKind == IndexKind::kOther) {
        if (!bQuiet)
            std::printf("%s: not SAC or miniSEED, left alone (index plain files with --plain)\n",
                        strCPath.c_str());
        ++pTally->nSkipped;
        return;
    }
    IndexOne(opt, pDb, strCPath, eKind, arOutputs, pChosen, pTally);
}

// Rows below the folder that name a file no longer there go: the server
// could not serve them, and a converted source indexed again would
// otherwise sit beside them.
void RemoveMissing(const IndexOptions& opt, CIndexDb* pDb, Tally* pTally)
{
    std::vector<std::string> arCPaths;
    std::string strWhy, strPrefix = opt.strFolder == opt.strDataDir ? "" : CPathOf(opt, opt.strFolder) + "/";
    if (!pDb->CPaths(&arCPaths, &strWhy)) {
        pTally->bDbFailed = true;
        return Bad(opt.strFolder, "database: " + strWhy, pTally);
    }
    for (const std::string& str : arCPaths) {
        struct stat st;
        if (str.compare(0, strPrefix.size(), strPrefix) != 0 ||
            stat((opt.strDataDir + "/" + str).c_str(), &st) == 0 || errno != ENOENT)
            continue;
        if (!pDb->Replace({str}, IndexPlan{}, &strWhy)) {
            pTally->bDbFailed = true;
            return Bad(str, "database: " + strWhy, pTally);
        }
        std::printf("%s: file missing, its rows removed\n", str.c_str());
    }
}

void IndexFolder(const IndexOptions& opt, CIndexDb* pDb, IndexLocations* pChosen, Tally* pTally)
{
    RemoveMissing(opt, pDb, pTally);
    std::vector<std::string> arFiles;
    Visited visited;
    struct stat st;
    if (stat(opt.strFolder.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
    ListFiles(opt, opt.strFolder, &visited, &arFiles, pTally);
    std::map<std::string, std::vector<std::string>> outputs;  // source cpath -> its run files
    *pChosen = ChooseLocations(opt, arFiles);
    for (const std::string& str : arFiles) {
        std::string strCPath = CPathOf(opt, str);
        if (IsRunOutput(strCPath))
            outputs[strCPath.substr(0, strCPath.rfind(kIndexRunInfix))].push_back(strCPath);
    }
    for (const std::string& str : arFiles)
        IndexPath(opt, pDb, str, outputs[CPathOf(opt, str)], pChosen, false, pTally);
}

void PrintStations(CIndexDb* pDb, Tally* pTally)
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

// Indexes the folder, then each file as it changes, until a stop signal.
// Files are indexed in place, so a changed file is one transaction of its
// own rows; a watcher killed and started again finds its rows and leaves
// unchanged files alone.
int Watch(const IndexOptions& opt, CIndexDb* pDb)
{
    IndexLocations chosen;
    auto fnAll = [&]() {
        Tally tally;
        IndexFolder(opt, pDb, &chosen, &tally);
        PrintStations(pDb, &tally);
    };
    auto fnFile = [&](const std::string& strPath) {
        struct stat st;
        std::string strAbs;
        if (!Absolute(strPath, &strAbs) || stat(strAbs.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        Tally tally;
        IndexPath(opt, pDb, strAbs, {}, &chosen, true, &tally);
    };
    IndexWatch(opt.strFolder, kWatchRescanS, fnFile, fnAll);
    return kExitOk;
}

// --print-schema ENGINE: the schema built in, for a database made by hand.
int PrintSchema(int argc, char** argv)
{
    const char* pszSql = argc == 3 ? IndexSchemaText(argv[2]) : nullptr;
    if (pszSql == nullptr) return Usage("--print-schema takes sqlite or postgresql, alone");
    return std::fputs(pszSql, stdout) < 0 ? kExitUsage : kExitOk;
}

// Connects, and makes the tables of an empty database.
bool OpenDatabase(CIndexDb* pDb)
{
    std::string strWhy, strDone;
    if (!pDb->Open(&strWhy) || !pDb->EnsureTables(&strDone, &strWhy)) {
        std::fprintf(stderr, "rurerorov-index: %s\n", strWhy.c_str());
        return false;
    }
    if (!strDone.empty()) std::printf("%s\n", strDone.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--print-schema") == 0) return PrintSchema(argc, argv);
    IndexOptions opt;
    int nExit = Parse(argc, argv, &opt);
    if (nExit == -1) return std::fputs(kHelp, stdout) < 0 ? kExitUsage : kExitOk;
    if (nExit != kExitOk) return nExit;
    CIndexDb db;
    if (!OpenDatabase(&db)) return kExitDatabase;
    if (opt.bWatch) return Watch(opt, &db);
    Tally tally;
    IndexLocations chosen;
    if (opt.bPlain)
        IndexOne(opt, &db, CPathOf(opt, opt.strFolder), IndexKind::kOther, {}, nullptr, &tally);
    else
        IndexFolder(opt, &db, &chosen, &tally);
    PrintStations(&db, &tally);
    if (tally.bDbFailed) return kExitDatabase;
    return tally.nBad > 0 ? kExitBadFiles : kExitOk;
}
