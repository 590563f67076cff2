// Options, help text and the resolution of the folders named on the
// command line.
#include "index/indexoptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Number.h"
#include "base/Settings.h"
#include "formats/namematch.h"
#include "formats/timetext.h"
#include "store/DataDir.h"
#include "store/DataFile.h"

// The text printed for -h and --help. The datatype codes it lists for --plain are the ones
// ParsePlainOption accepts, and the option forms it shows are the ones IndexParseOptions and
// ParseOption take.
const char* const kIndexHelp =
    "usage: rurerorov-index [--data DIR] [--scale F] [--convert] [--location LOC] [--verify]\n"
    "                       [FOLDER]\n"
    "       rurerorov-index [--data DIR] [--location LOC] --watch [FOLDER]\n"
    "       rurerorov-index [--data DIR] --plain FILE --sta STA --chan CHN --rate SPS\n"
    "                       --start TIME --datatype CODE [--offset BYTES]\n"
    "                       [--net NET] [--loc LOC]\n"
    "                       [--calib NM_PER_COUNT --calper SECONDS]\n"
    "       rurerorov-index --stationxml FILE|DIR\n"
    "       rurerorov-index --print-schema sqlite|postgresql\n"
    "       rurerorov-index --print-upgrade sqlite|postgresql\n"
    "\n"
    "Fills the tables site, sitechan and filelist of the database named in\n"
    "section DB of ./rurerorov.ini (the server's own settings), so that the\n"
    "server offers the files. Run it in the server's working folder.\n"
    "A database that has none of the three tables gets them (the schema is\n"
    "built into this program; --print-schema prints it); one that has only\n"
    "some of them is left as it is, and the line says which are missing.\n"
    "A database made before network and location codes gets their columns\n"
    "and the metadata tables, in one transaction, and its files are indexed\n"
    "again with their codes (--print-upgrade prints the statements).\n"
    "\n"
    "FOLDER (default: the data folder; plain folders and SDS trees alike) is\n"
    "searched for SAC and miniSEED files, which are served where they lie:\n"
    "  SAC little-endian     datatype 3, foff 632\n"
    "  SAC big-endian        datatype 7, foff 632\n"
    "  miniSEED              datatype 9, one row per run of records; runs split\n"
    "                        at gaps, overlaps and changes of rate are reported\n"
    "With --convert, SAC big-endian is converted once into SOURCE.run1.i32 and\n"
    "miniSEED decoded once into SOURCE.runN.i32 (int32 LE), one per run.\n"
    "In place, a miniSEED file is read front to back in blocks of 1 MiB and\n"
    "only its record headers are looked at (float records are decoded, to\n"
    "see that they hold whole counts): each header's sample count must fit\n"
    "its record, but Steim frames are not decoded. --verify decodes every\n"
    "record as well and refuses a file whose records do not decode to their\n"
    "counts (a corrupted frame, a count the frames cannot hold), naming each\n"
    "with the byte it begins at; the server never serves samples from such\n"
    "a record, it ends the run there.\n"
    "Each run keeps its network and location codes (miniSEED: the record\n"
    "header; SAC: knetwk and khole), so two networks or two locations are\n"
    "never one series. Every location is indexed; --location LOC (-- for\n"
    "the empty one) indexes that one only and reports the others skipped.\n"
    "Samples must be whole counts (the wire carries 32-bit integers); a file\n"
    "of physical values is refused unless --scale F is given: it is then\n"
    "converted, stored as round(sample x F) with calib 1/F.\n"
    "\n"
    "--plain indexes one plain sample file as one run: its samples from\n"
    "--offset on (default 0), datatype 0 int8, 1 int16 LE, 2 int32 LE,\n"
    "3 float32 LE, 5 uint16 LE, 6 int32 BE, 7 float32 BE, 8 int16 BE; times as\n"
    "rurerorov-client reads them; its network and location are --net and\n"
    "--loc (default: none).\n"
    "\n"
    "--stationxml loads a network's StationXML (FILE, or every *.xml of DIR)\n"
    "into the tables staepoch and chanepoch, each file in one transaction\n"
    "replacing what was loaded before for its stations (and from it):\n"
    "coordinates and site name into site, channels the archive lacks into\n"
    "sitechan, and calib/calper from the sensitivity (inputs m, m/s, m/s**2,\n"
    "in either case) into the runs that begin in each epoch; runs indexed\n"
    "later take their epoch's calibration. One line per file: what it\n"
    "loaded, or why it was refused.\n"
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
    "  --location LOC  index only this location (-- for the empty one)\n"
    "  --watch      keep indexing files as they are written\n"
    "  --verify     decode every miniSEED record, and read unchanged files too\n"
    "  --stationxml FILE|DIR  load StationXML, as described above\n"
    "  -h, --help   this text\n"
    "\n"
    "Each file's change is atomic; a pass in place commits up to 256 files\n"
    "(or half a second of them) in one transaction, each file in a savepoint,\n"
    "and prints a file's line once its batch is committed (--convert and the\n"
    "watcher's single files: one transaction each). A bad file (truncated, a\n"
    "wrong header, an unknown encoding, rows the database refuses) is reported\n"
    "with its path and skipped; the rest of its batch is kept. A run killed\n"
    "before a commit leaves the rows of before, and the next run reads those\n"
    "files again. Files already indexed and unchanged are left alone; rows\n"
    "naming a file no longer there are removed. A file indexed in place is not read again while its\n"
    "size and modification time are those it had (table indexedfile), and a\n"
    "miniSEED file that has grown is read from its first new record on, its\n"
    "last run extended or new ones added; --verify and --location read every\n"
    "file whole. A FIFO, a device or a socket is reported and left\n"
    "alone, never opened. A file is refused whole when a time is not finite,\n"
    "before 1970-01-01 or past 2038-01-19 (the wire carries no other time),\n"
    "a rate is outside 1e-6 to 1e6 samples/s, it has no samples, a miniSEED\n"
    "record counts more samples than it can hold (with --verify or --convert:\n"
    "does not decode to its count), or a code is not one SEED can hold: station 1\n"
    "to 5, channel 1 to 3, location 0 to 2, network (when given) 1 to 2\n"
    "letters A-Z or digits. Lower-case letters are taken as upper case.\n"
    "The last line is the STATIONS setting that offers every station of\n"
    "table sitechan, by the names the server gives them (NET.STA where two\n"
    "networks share a station code), or STATIONS=* when the names would not\n"
    "fit the settings line. The server reads its catalogue again every\n"
    "CATALOGUEREFRESH seconds and on SIGHUP.\n"
    "\n"
    "Exit status: 0 done, 1 some files were refused, 2 bad command line,\n"
    "3 database failure.\n";

// Prints one line to stderr and returns kIndexExitUsage, so each parser can refuse an argument
// with a single "return IndexUsage(...)". The non-zero result then goes straight back out through
// ParseOption and IndexParseOptions.
int IndexUsage(const std::string& strWhy)
{
    std::fprintf(stderr, "rurerorov-index: %s (see --help)\n", strWhy.c_str());
    return kIndexExitUsage;
}

// Resolves strPath with realpath, which follows links and removes "." and "..". It fails when the
// path does not exist, and errno is left for the caller: ResolveFolders reports it with strerror.
// *pOut is only written on success.
bool IndexAbsolute(const std::string& strPath, std::string* pOut)
{
    char sz[PATH_MAX];
    if (realpath(strPath.c_str(), sz) == nullptr) return false;
    *pOut = sz;
    return true;
}

// The path of strAbs relative to strDir, or "" when strAbs is not strictly below it. Both paths
// are taken as absolute and resolved. For example, with strDir "/data", "/data/a/b.mseed" gives
// "a/b.mseed". "/database/x" gives "" because the character after "/data" is not '/'. "/data"
// itself gives "" because it is not longer than "/data/".
std::string IndexCPathOf(const std::string& strDir, const std::string& strAbs)
{
    // A root data folder has no trailing part to match against. Dropping the leading '/' makes
    // every absolute path relative to it.
    if (strDir == "/") return strAbs.substr(1);
    if (strAbs.size() <= strDir.size() + 1 || strAbs.compare(0, strDir.size(), strDir) != 0 ||
        strAbs[strDir.size()] != '/')
        return "";
    return strAbs.substr(strDir.size() + 1);
}

namespace {

// Handles the options that describe the single run of --plain. pszValue is already known to be
// non-null here, because ParseOption checks it first. An option that matches none of the cases is
// refused as unknown.
int ParsePlainOption(const std::string& str, const char* pszValue, IndexOptions* pOpt)
{
    IndexPlainRun& p = pOpt->plain;
    double d = 0;
    std::string strWhy;
    if (str == "--sta") {
        p.strSta = pszValue;
    } else if (str == "--net" || str == "--loc") {
        // "--" is the empty code, as SDS names the empty location.
        (str == "--net" ? p.strNet : p.strLoc) = std::string(pszValue) == "--" ? "" : pszValue;
    } else if (str == "--chan") {
        p.strChan = pszValue;
    } else if (str == "--rate") {
        // Written as !(p.dSpS > 0) so that a value read as NaN is refused along with zero and
        // negative rates.
        if (!util_ReadDecimal(pszValue, &p.dSpS) || !(p.dSpS > 0))
            return IndexUsage("--rate must be above 0");
    } else if (str == "--start") {
        if (!ParseTimeText(pszValue, &p.dTBegin, &strWhy))
            return IndexUsage(std::string("--start \"") + pszValue + "\" is not a time: " + strWhy);
    } else if (str == "--datatype") {
        // The value must be a whole number from 0 to kInt16BE that IsFixedWidthDataType accepts.
        // So 2 passes, while 2.5, 4 and 9 are refused with the listed codes.
        if (!util_ReadDecimal(pszValue, &d) || d != std::trunc(d) || d < 0 || d > kInt16BE ||
            !IsFixedWidthDataType(static_cast<int>(d)))
            return IndexUsage("--datatype must be 0, 1, 2, 3, 5, 6, 7 or 8");
        p.nDataType = static_cast<int>(d);
    } else if (str == "--offset") {
        // The value must be a whole, non-negative number before it is cast to long. So 632 passes,
        // while -1 and 10.5 are refused.
        if (!util_ReadDecimal(pszValue, &d) || d < 0 || d != std::trunc(d))
            return IndexUsage("--offset must be bytes, 0 or more");
        p.nFoff = static_cast<long>(d);
    } else if (str == "--calib" || str == "--calper") {
        if (!util_ReadDecimal(pszValue, &d)) return IndexUsage(str + " must be a number");
        (str == "--calib" ? p.dCalib : p.dCalper) = d;
        // The flag is set by either --calib or --calper. Each one sets only its own value, leaving
        // the other as it was.
        p.bCalib = true;
    } else {
        return IndexUsage("unknown option " + str);
    }
    return kIndexExitOk;
}

// Handles every option that takes a value; the caller consumes the next argument as that value. A
// missing value is refused first, so an unknown option given last is reported as needing a value
// rather than as unknown.
int ParseOption(const std::string& str, const char* pszValue, IndexOptions* pOpt)
{
    if (pszValue == nullptr) return IndexUsage("option " + str + " needs a value");
    if (str == "--data") {
        pOpt->strDataDir = pszValue;
    } else if (str == "--scale") {
        // A negative factor passes; only a value that cannot be read, or exactly 0, is refused.
        if (!util_ReadDecimal(pszValue, &pOpt->dScale) || pOpt->dScale == 0.0)
            return IndexUsage("--scale must be a number other than 0");
    } else if (str == "--location") {
        pOpt->bLocation = true;
        pOpt->strLocation = pszValue;
        // The empty code is cleared before folding and the length check. So "--" is kept as the
        // empty location and never counts as two characters.
        if (pOpt->strLocation == "--") pOpt->strLocation.clear();  // the empty location, as SDS names it
        // The code is folded to upper case so it can be compared with the rows' folded codes. The
        // length limit is checked after folding.
        pOpt->strLocation = NameSeedUpper(pOpt->strLocation);      // as the rows' codes are folded
        if (pOpt->strLocation.size() > 2)
            return IndexUsage("--location must be at most 2 characters (-- for none)");
    } else if (str == "--plain") {
        pOpt->bPlain = true;
        pOpt->strPlainFile = pszValue;
    } else if (str == "--stationxml") {
        pOpt->strStationXml = pszValue;
    } else {
        // Anything not handled above falls to the --plain options, which also refuse unknown
        // names.
        return ParsePlainOption(str, pszValue, pOpt);
    }
    return kIndexExitOk;
}

// Runs after every argument is parsed. It fills in the data folder, makes it and the target
// absolute, and checks that the target lies inside the data folder. With --plain, strFolder ends
// up holding the resolved plain file, not a folder.
int ResolveFolders(IndexOptions* pOpt)
{
    if (pOpt->strDataDir.empty()) {
        char szDir[kDataDirSize];
        if (ReadDataDir(kDataIni, szDir) < 0)
            return IndexUsage("no data folder: give --data DIR or write kvx.ini");
        // An empty folder read from the ini file stands for the root.
        pOpt->strDataDir = szDir[0] == '\0' ? "/" : szDir;
    }
    std::string strAbs;
    if (!IndexAbsolute(pOpt->strDataDir, &strAbs))
        return IndexUsage("data folder " + pOpt->strDataDir + ": " + std::strerror(errno));
    pOpt->strDataDir = strAbs;
    // The target is the --plain file, else the FOLDER argument, else the data folder itself.
    std::string strTarget = pOpt->bPlain              ? pOpt->strPlainFile
                            : pOpt->strFolder.empty() ? strAbs
                                                      : pOpt->strFolder;
    if (!IndexAbsolute(strTarget, &pOpt->strFolder))
        return IndexUsage(strTarget + ": " + std::strerror(errno));
    // The data folder itself is allowed as the target. IndexCPathOf returns "" for it, so it must
    // be exempted before the emptiness test.
    if (pOpt->strFolder != strAbs && IndexCPathOf(pOpt->strDataDir, pOpt->strFolder).empty())
        return IndexUsage(strTarget + " is not inside the data folder " + strAbs);
    const IndexPlainRun& p = pOpt->plain;
    // Checks the fields --plain cannot do without: station, channel, a positive rate and a
    // datatype of 0 or more.
    if (pOpt->bPlain && (p.strSta.empty() || p.strChan.empty() || p.dSpS <= 0 || p.nDataType < 0))
        return IndexUsage("--plain needs --sta, --chan, --rate, --start and --datatype");
    return kIndexExitOk;
}

}  // namespace

// Reads argv in one pass. Help wins as soon as it is seen; a refusal seen earlier in argv is
// returned first. The plain flags are set without a value. An argument beginning with "--" (longer
// than two characters) takes the next argument as its value. Any other argument is the single
// FOLDER. Conflicts between modes are checked after the loop.
int IndexParseOptions(int argc, char** argv, IndexOptions* pOpt)
{
    for (int i = 1; i < argc; ++i) {
        std::string str = argv[i];
        // Returning at once means nothing after -h is parsed and no folder is resolved.
        if (str == "-h" || str == "--help") return kIndexAskedHelp;
        if (str == "--convert" || str == "--watch" || str == "--verify") {
            (str == "--convert" ? pOpt->bConvert : str == "--watch" ? pOpt->bWatch : pOpt->bVerify) = true;
            continue;
        }
        // A bare "--", or any argument not longer than two characters, does not pass this test and
        // is taken as FOLDER.
        if (str.size() > 2 && str.compare(0, 2, "--") == 0) {
            int n = ParseOption(str, i + 1 < argc ? argv[i + 1] : nullptr, pOpt);
            if (n != kIndexExitOk) return n;
            // Skips the value that ParseOption just used.
            ++i;
        } else if (pOpt->strFolder.empty()) {
            pOpt->strFolder = str;
        } else {
            return IndexUsage("more than one FOLDER");
        }
    }
    if (pOpt->bPlain && !pOpt->strFolder.empty()) return IndexUsage("--plain takes no FOLDER");
    // --stationxml returns before ResolveFolders. So neither the data folder nor the ini file is
    // looked at in this mode.
    if (!pOpt->strStationXml.empty())  // metadata only: no data folder is needed
        return pOpt->strFolder.empty() && !pOpt->bPlain && !pOpt->bWatch && !pOpt->bConvert
                   ? kIndexExitOk
                   : IndexUsage(
                         "--stationxml loads metadata alone: no FOLDER, --plain, --watch or --convert");
    // Checked after the loop, so the order of the options on the command line does not matter.
    if (pOpt->bWatch && (pOpt->bConvert || pOpt->bPlain))
        return IndexUsage("--watch indexes in place: not with --convert or --plain");
    // Only normal indexing and --plain reach folder resolution and its checks.
    return ResolveFolders(pOpt);
}
