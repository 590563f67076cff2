// rurerorov-index commits a pass's files in batches: a file the database
// refuses in the middle of a batch is rolled back alone (its rows and its
// state), the files around it are kept and not read again; a run killed
// while its batch is open leaves the rows of the run before, and the next
// run indexes every file of the lost batch once, with no second row.
#include <gtest/gtest.h>
#include <libmseed.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/index/IndexerFixture.h"
#include "tests/support/MseedPack.h"
#include "tests/support/ToolRun.h"

namespace {

const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSpS = 20.0;

std::string Records(const char* pszSta, int n, double dT0 = kT0)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = (i * 7919) % 20001 - 10000;
    return PackMseed(ar, pszSta, "HHZ", dT0, kSpS, DE_STEIM2, 512);
}

// Runs one statement on the test's own connection; false when it fails.
bool Exec(void* hDBC, const std::string& strSql)
{
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &h);
    SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)strSql.c_str(), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
}

// A trigger that refuses every filelist row of station BAD, as a constraint
// the database holds would.
std::vector<std::string> RefuseStationBad(DbEngine e)
{
    if (e == DbEngine::kSqlite)
        return {
            "CREATE TRIGGER rr_refuse BEFORE INSERT ON filelist WHEN NEW.sta = 'BAD' "
            "BEGIN SELECT RAISE(ABORT, 'station BAD refused by the test'); END"};
    return {
        "CREATE FUNCTION rr_refuse() RETURNS trigger AS $$ BEGIN IF NEW.sta = 'BAD' THEN "
        "RAISE EXCEPTION 'station BAD refused by the test'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
        "CREATE TRIGGER rr_refuse BEFORE INSERT ON filelist FOR EACH ROW EXECUTE FUNCTION rr_refuse()"};
}

std::string DropRefusal(DbEngine e)
{
    return e == DbEngine::kSqlite ? "DROP TRIGGER rr_refuse" : "DROP FUNCTION rr_refuse() CASCADE";
}

int Rows(void* hDBC, const std::string& strCPath)
{
    return Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = '" + strCPath + "'");
}

class IndexBatchTest : public CIndexerFixture {};

// BAD lies between good files of the same batch, HDR (a broken header) too.
TEST_P(IndexBatchTest, AFileTheDatabaseRefusesIsRolledBackAloneAndTheBatchKeepsTheOthers)
{
    ASSERT_EQ(Shell("mkdir -p " + strData), 0);
    ASSERT_EQ(Index("").nExit, 0);  // the tables
    for (const std::string& str : RefuseStationBad(GetParam())) ASSERT_TRUE(Exec(hDBC, str)) << str;
    WriteFile(strData + "/day/AAA.mseed", Records("AAA", 3000));
    WriteFile(strData + "/day/BAD.mseed", Records("BAD", 3000));
    std::string strBroken = Records("HDR", 3000);
    strBroken[512 + 6] = 'X';  // its second record is no record
    WriteFile(strData + "/day/HDR.mseed", strBroken);
    WriteFile(strData + "/day/ZZZ.mseed", Records("ZZZ", 3000));
    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 3) << r.strErr;
    EXPECT_NE(r.strErr.find("day/BAD.mseed: database: "), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("station BAD refused by the test"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strErr.find("day/HDR.mseed: wrong header"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strOut.find("2 indexed, 0 unchanged, 2 refused, 0 left alone"), std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("day/ZZZ.mseed: miniSEED"), std::string::npos) << r.strOut;
    EXPECT_EQ(Rows(hDBC, "day/AAA.mseed"), 1);
    EXPECT_EQ(Rows(hDBC, "day/ZZZ.mseed"), 1);
    EXPECT_EQ(Rows(hDBC, "day/BAD.mseed"), 0);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM sitechan WHERE sta = 'BAD'"), 0);
    // BAD's state went with its rows: it is read again, the others are not.
    ASSERT_TRUE(Exec(hDBC, DropRefusal(GetParam())));
    ToolRun again = Index("");
    EXPECT_EQ(again.nExit, 1) << again.strErr;  // HDR is still broken
    EXPECT_NE(again.strOut.find("1 indexed, 2 unchanged, 1 refused"), std::string::npos) << again.strOut;
    EXPECT_EQ(Rows(hDBC, "day/BAD.mseed"), 1);
}

// The name of a file the walk reports and leaves alone, long, so that a few
// hundred of its lines fill the pipe the indexer writes to.
std::string JunkName(int i)
{
    char sz[16];
    std::snprintf(sz, sizeof sz, "%04d", i);
    return sz + std::string(200, 'j');
}

// The process strDir/index.pid names is blocked writing to its pipe.
bool BlockedOnItsPipe(const std::string& strDir)
{
    for (int i = 0; i < 100; ++i) {
        std::string strPid = ReadFile(strDir + "/index.pid");
        if (!strPid.empty() &&
            ReadFile("/proc/" + std::to_string(std::stoi(strPid)) + "/wchan").find("pipe_write") !=
                std::string::npos)
            return true;
        usleep(100 * 1000);
    }
    return false;
}

// Killed while its batch holds AAA (grown) and CCC (new): the run before's
// rows stay as they were, and the next run indexes both once.
TEST_P(IndexBatchTest, ARunKilledWithItsBatchOpenLeavesTheOldRowsAndTheNextAddsNoSecondRow)
{
    WriteFile(strData + "/day/AAA.mseed", Records("AAA", 2000));
    WriteFile(strData + "/day/BBB.mseed", Records("BBB", 2000));
    ASSERT_EQ(Index("").nExit, 0);
    WriteFile(strData + "/day/AAA.mseed", Records("AAA", 2000) + Records("AAA", 2000, kT0 + 2000 / kSpS));
    WriteFile(strData + "/day/CCC.mseed", Records("CCC", 2000));
    const int kJunkFiles = 600;  // lines enough to fill a pipe and the output's buffer
    ASSERT_EQ(Shell("mkdir -p " + strData + "/junk"), 0);
    for (int i = 0; i < kJunkFiles; ++i) std::ofstream(strData + "/junk/" + JunkName(i)) << "not a record";
    // Its output is a pipe nobody reads: the indexer stops at the junk's
    // lines, after AAA and CCC are held, and is killed there.
    FILE* pPipe = popen(("cd " + dir.Path() + " && echo $$ >index.pid && exec " + RR_BINARY_DIR +
                         "/rurerorov-index 2>/dev/null")
                            .c_str(),
                        "r");
    ASSERT_NE(pPipe, nullptr);
    ASSERT_TRUE(BlockedOnItsPipe(dir.Path()));
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'day/AAA.mseed' AND tqty = 100"), 1);
    EXPECT_EQ(Rows(hDBC, "day/CCC.mseed"), 0);
    kill(std::stoi(ReadFile(dir.Path() + "/index.pid")), SIGKILL);
    pclose(pPipe);
    EXPECT_EQ(Rows(hDBC, "day/AAA.mseed"), 1);
    EXPECT_EQ(Rows(hDBC, "day/BBB.mseed"), 1);
    ToolRun r = Index("");
    EXPECT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strOut.find("2 indexed, 1 unchanged"), std::string::npos) << r.strOut.substr(0, 400);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'day/AAA.mseed' AND tqty = 200"), 1);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist"), 3);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM indexedfile"), 3);
}

RR_INSTANTIATE_ENGINES(IndexBatchTest);

}  // namespace
