// rurerorov-index: fills site, sitechan and filelist from a folder of SAC
// and miniSEED files inside the data folder, or from one plain sample file
// described on the command line. Re-running it changes only what changed.
// The work is in rr_index; this file wires the start-up steps.
#include <cstdio>
#include <cstring>
#include <string>

#include "index/indexdb.h"
#include "index/indexfile.h"
#include "index/indexfolder.h"
#include "index/indexoptions.h"
#include "index/indexreport.h"
#include "index/indexschema.h"
#include "index/indexstationxml.h"

namespace {

// --print-schema ENGINE: the schema built in, for a database made by hand;
// --print-upgrade ENGINE: the columns an older database lacks, then the
// schema again (IF NOT EXISTS throughout) for the tables it lacks.
int PrintSchema(int argc, char** argv)
{
    const bool bUpgrade = std::strcmp(argv[1], "--print-upgrade") == 0;
    const char* pszSql = argc == 3 ? IndexSchemaText(argv[2]) : nullptr;
    if (pszSql == nullptr) return IndexUsage(std::string(argv[1]) + " takes sqlite or postgresql, alone");
    if (bUpgrade && std::fputs(IndexUpgradeText(argv[2]), stdout) < 0) return kIndexExitUsage;
    return std::fputs(pszSql, stdout) < 0 ? kIndexExitUsage : kIndexExitOk;
}

// Connects, makes the tables of an empty database and adds the columns and
// tables an older one lacks.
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
    if (argc >= 2 &&
        (std::strcmp(argv[1], "--print-schema") == 0 || std::strcmp(argv[1], "--print-upgrade") == 0))
        return PrintSchema(argc, argv);
    IndexOptions opt;
    int nExit = IndexParseOptions(argc, argv, &opt);
    if (nExit == kIndexAskedHelp) return std::fputs(kIndexHelp, stdout) < 0 ? kIndexExitUsage : kIndexExitOk;
    if (nExit != kIndexExitOk) return nExit;
    CIndexDb db;
    if (!OpenDatabase(&db)) return kIndexExitDatabase;
    if (!opt.strStationXml.empty()) return IndexStationXml(opt.strStationXml, db.Connection());
    if (opt.bWatch) return IndexWatchFolder(opt, &db);
    IndexTally tally;
    if (opt.bPlain)
        IndexFile(opt, &db, IndexCPathOf(opt.strDataDir, opt.strFolder), IndexKind::kOther, {}, &tally);
    else
        IndexFolder(opt, &db, &tally);
    IndexPrintSummary(&db, &tally);
    if (tally.bDbFailed) return kIndexExitDatabase;
    return tally.nBad > 0 ? kIndexExitBadFiles : kIndexExitOk;
}
