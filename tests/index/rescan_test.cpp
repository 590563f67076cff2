// rurerorov-index over an archive it has indexed before: a file of the size
// and modification time it was indexed with is not read at all (shown by
// garbage of the same size and time going unnoticed), a grown miniSEED file
// is read from its first new record on (shown by a broken header in its old
// part going unnoticed) and its rows are those a whole read gives, a file
// replaced with one of the same size is read again; and the rows read from
// the headers alone are those the decoding reading (--verify) gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libmseed.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/Sql.h"
#include "tests/index/IndexerFixture.h"
#include "tests/support/MseedPack.h"
#include "tests/support/SdsFixture.h"
#include "tests/support/ToolRun.h"

namespace {

const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSpS = 20.0;
const int kRecLen = 512;

std::vector<int32_t> Signal(int n, int nSeed)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = (i * 7919 + nSeed) % 60001 - 30000;
    return ar;
}

// Steim-2 records of station pszSta from dT0 on.
std::string Records(const char* pszSta, double dT0, int n, int nSeed = 0)
{
    return PackMseed(Signal(n, nSeed), pszSta, "HHZ", dT0, kSpS, DE_STEIM2, kRecLen);
}

// Every filelist row as text, in one order on both engines.
std::vector<std::string> Rows(void* hDBC, const std::string& strWhere = "")
{
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &h);
    std::string strSql = "SELECT net, sta, loc, ch, " RR_SQL_MICROS("tbegin") ", " RR_SQL_MICROS(
                             "tqty") ", sps, datatype, foff, cpath FROM filelist " +
                         strWhere + " ORDER BY cpath, tbegin";
    SQLExecDirect(h, (SQLCHAR*)strSql.c_str(), SQL_NTS);
    std::vector<std::string> ar;
    while (SQL_SUCCEEDED(SQLFetch(h))) {
        std::string str;
        for (SQLUSMALLINT c = 1; c <= 10; ++c) {
            char sz[512];
            SQLLEN n = 0;
            SQLGetData(h, c, SQL_C_CHAR, sz, sizeof sz, &n);
            str += (c > 1 ? " " : "") + std::string(n == SQL_NULL_DATA ? "NULL" : sz);
        }
        ar.push_back(str);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return ar;
}

// The file's modification time, to the nanosecond; and setting it.
struct timespec MTime(const std::string& strPath)
{
    struct stat st = {};
    stat(strPath.c_str(), &st);
    return st.st_mtim;
}

void SetMTime(const std::string& strPath, struct timespec t)
{
    struct timespec ar[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, strPath.c_str(), ar, 0), 0) << strPath;
}

struct timespec Later(struct timespec t, time_t nSeconds)
{
    t.tv_sec += nSeconds;
    return t;
}

// Bytes of garbage: no record header, no SAC header.
std::string Garbage(std::size_t n)
{
    return std::string(n, '\x5a');
}

class IndexRescanTest : public CIndexerFixture {};

TEST_P(IndexRescanTest, AnUnchangedFileIsNotReadAgainAndAFileOfAnotherTimeIs)
{
    mkdir(strData.c_str(), 0755);
    WriteSdsFixture(strData);
    ToolRun first = Index("");
    ASSERT_EQ(first.nExit, 0) << first.strErr;
    const std::vector<std::string> arRows = Rows(hDBC);
    ASSERT_EQ(arRows.size(), SdsFixtureChannels().size());
    // Every file turned to garbage of its size, its time kept: a reading
    // would refuse each one.
    for (const SdsChannel& c : SdsFixtureChannels()) {
        std::string strPath = strData + "/" + SdsFixturePath(c);
        struct timespec nTime = MTime(strPath);
        WriteFile(strPath, Garbage(ReadFile(strPath).size()));
        SetMTime(strPath, nTime);
    }
    ToolRun again = Index("");
    EXPECT_EQ(again.nExit, 0) << again.strErr;
    EXPECT_NE(again.strOut.find("0 indexed, 6 unchanged, 0 refused, 0 left alone\n"), std::string::npos)
        << again.strOut;
    EXPECT_EQ(Rows(hDBC), arRows);
    // The same garbage with another time is read, and found to be no archive file.
    std::string strMoved = strData + "/" + SdsFixturePath(SdsFixtureChannels()[0]);
    SetMTime(strMoved, Later(MTime(strMoved), 60));
    ToolRun moved = Index("");
    EXPECT_NE(moved.strOut.find(SdsFixturePath(SdsFixtureChannels()[0]) + ": not SAC or miniSEED"),
              std::string::npos)
        << moved.strOut;
    EXPECT_NE(moved.strOut.find("0 indexed, 5 unchanged, 0 refused, 1 left alone"), std::string::npos)
        << moved.strOut;
}

// A file rewritten with other records of the same length, as an archiver
// that rewrites a day does, comes back with another time and is read again.
TEST_P(IndexRescanTest, AFileReplacedWithOneOfTheSameSizeIsReadAgain)
{
    const std::string strPath = strData + "/day/AAA.mseed";
    WriteFile(strPath, Records("AAA", kT0, 2000));
    ASSERT_EQ(Index("").nExit, 0);
    std::string strOther = Records("AAA", kT0 + 3600, 2000, 1);
    ASSERT_EQ(strOther.size(), ReadFile(strPath).size());
    struct timespec nTime = MTime(strPath);
    WriteFile(strPath, strOther);
    SetMTime(strPath, Later(nTime, 1));
    ToolRun r = Index("");
    EXPECT_NE(r.strOut.find("1 indexed, 0 unchanged"), std::string::npos) << r.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE tbegin > " + std::to_string(kT0 + 3000)), 1);
}

// Records appended to a day file: the run they continue grows, a gap starts
// a new one, and the old part is not read (a broken header in it goes
// unnoticed); the rows are those a whole read of a clean copy gives.
TEST_P(IndexRescanTest, AGrownFileIsReadFromItsFirstNewRecordAndItsRowsAreAWholeReadings)
{
    const std::string strPath = strData + "/day/GRW.mseed";
    std::string strOld = Records("GRW", kT0, 3000);
    WriteFile(strPath, strOld);
    ASSERT_EQ(Index("").nExit, 0);
    std::string strNew = Records("GRW", kT0 + 3000 / kSpS, 2000, 3) + Records("GRW", kT0 + 600, 1000, 5);
    WriteFile(strData + "/copy/GRW.mseed", strOld + strNew);  // read whole: its rows are the reference
    std::string strBroken = strOld;
    strBroken[kRecLen + 6] = 'X';  // record 1 is no record any more
    WriteFile(strPath, strBroken + strNew);
    ToolRun r = Index("");
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_NE(r.strOut.find("day/GRW.mseed: miniSEED, served in place, read on from byte " +
                            std::to_string(strOld.size())),
              std::string::npos)
        << r.strOut;
    std::vector<std::string> arGrown = Rows(hDBC, "WHERE cpath = 'day/GRW.mseed'");
    std::vector<std::string> arWhole = Rows(hDBC, "WHERE cpath = 'copy/GRW.mseed'");
    ASSERT_EQ(arGrown.size(), 2u);
    for (std::string& str : arWhole) str.replace(str.find("copy/"), 5, "day/");
    EXPECT_EQ(arGrown, arWhole);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE cpath = 'day/GRW.mseed' AND tqty = 250"), 1);
    // A whole reading (--verify reads every file whole) finds the broken header.
    ToolRun whole = Index("--verify");
    EXPECT_NE(whole.strErr.find("day/GRW.mseed: wrong header: no miniSEED record at byte 512"),
              std::string::npos)
        << whole.strErr;
}

// The rows read from the headers alone are the rows of the reading that
// decodes every record: --verify after a plain run changes nothing.
TEST_P(IndexRescanTest, HeadersAloneGiveTheRowsOfTheDecodingReading)
{
    mkdir(strData.c_str(), 0755);
    WriteSdsFixture(strData);
    WriteFile(strData + "/day/GAP.mseed", Records("GAP", kT0, 3000) + Records("GAP", kT0 + 600, 1000, 1));
    ToolRun headers = Index("");
    ASSERT_EQ(headers.nExit, 0) << headers.strErr;
    std::vector<std::string> arRows = Rows(hDBC);
    ASSERT_EQ(arRows.size(), SdsFixtureChannels().size() + 2);
    ToolRun decoded = Index("--verify");
    EXPECT_EQ(decoded.nExit, 0) << decoded.strErr;
    EXPECT_NE(decoded.strOut.find("0 indexed, 7 unchanged"), std::string::npos) << decoded.strOut;
    EXPECT_EQ(Rows(hDBC), arRows);
}

RR_INSTANTIATE_ENGINES(IndexRescanTest);

}  // namespace
