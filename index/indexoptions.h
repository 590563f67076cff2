// The command line of rurerorov-index: what to index, how, and where the
// data folder is. Parsing resolves every path to an absolute one, so the
// other units compare paths as text.
//
// Thread-safety: plain functions on the caller's values; usage faults are
// printed to standard error where they are found.
#ifndef RR_INDEX_INDEXOPTIONS_H
#define RR_INDEX_INDEXOPTIONS_H

#include <string>

#include "index/indexsource.h"

// The program's exit statuses.
enum IndexExit {
    kIndexExitOk = 0,
    kIndexExitBadFiles = 1,  // some files were refused; the others are indexed
    kIndexExitUsage = 2,
    kIndexExitDatabase = 3,  // no connection, or a transaction failed
};

// IndexParseOptions' result for -h and --help.
const int kIndexAskedHelp = -1;

// The --help text.
extern const char* const kIndexHelp;

struct IndexOptions {
    std::string strDataDir;   // absolute, without a trailing '/'
    std::string strFolder;    // absolute: the folder walked, or the --plain file
    double dScale = 0.0;      // 0: refuse samples that are not whole counts
    bool bConvert = false;    // convert SAC and miniSEED as before (not in place)
    bool bWatch = false;      // keep indexing files as they change
    bool bVerify = false;     // decode every miniSEED record, read every file again
    bool bLocation = false;   // --location given
    std::string strLocation;  // in upper case; "" for the empty location
    bool bPlain = false;
    std::string strPlainFile;
    IndexPlainRun plain;
    std::string strStationXml;  // --stationxml FILE|DIR as given; "" otherwise
};

// Fills *pOpt from argv and resolves the folders (the data folder from
// kvx.ini when --data is not given). kIndexExitOk; kIndexAskedHelp for -h
// or --help; kIndexExitUsage after one line on standard error ("... (see
// --help)") for a bad option, a missing value, or a folder that does not
// exist or lies outside the data folder.
int IndexParseOptions(int argc, char** argv, IndexOptions* pOpt);

// The path of strAbs below strDataDir (both absolute, strDataDir without a
// trailing '/'), or "" when strAbs is strDataDir itself or lies outside it.
std::string IndexCPathOf(const std::string& strDataDir, const std::string& strAbs);

// realpath(3) of strPath into *pOut; false (errno set) when it cannot be
// resolved.
bool IndexAbsolute(const std::string& strPath, std::string* pOut);

// One usage line on standard error; returns kIndexExitUsage.
int IndexUsage(const std::string& strWhy);

#endif
