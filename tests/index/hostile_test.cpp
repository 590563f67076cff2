// rurerorov-index on hostile archive files: a record whose header claims
// more samples than it holds refuses its file with what lies, in place and
// converting, and every other file is indexed; a watcher that meets one
// keeps running and indexes the files written after it.
#include <gtest/gtest.h>
#include <libmseed.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/index/IndexerFixture.h"
#include "tests/support/MseedPack.h"
#include "tests/support/ToolRun.h"

namespace {

const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z
const int kRecLen = 512;

std::vector<int32_t> Signal(int n)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = (i * 7919) % 60001 - 30000;
    return ar;
}

// Records of station pszSta, channel HHZ, in nEncoding; with nLieCount > 0
// the third record claims that many samples.
std::string Records(const char* pszSta, int nEncoding, uint16_t nLieCount = 0)
{
    std::string str = PackMseed(Signal(2000), pszSta, "HHZ", kT0, 20.0, nEncoding, kRecLen);
    if (nLieCount > 0) SetMseedCount(&str, 2, kRecLen, nLieCount);
    return str;
}

class IndexHostileTest : public CIndexerFixture {
   protected:
    void TearDown() override
    {
        std::string strPid = ReadFile(dir.Path() + "/watch.pid");
        if (!strPid.empty()) kill(std::stoi(strPid), SIGTERM);
        EngineTest::TearDown();
    }
    // Polls the database until the count query gives nWant; false after 10 s.
    bool WaitForCount(const std::string& strSql, int nWant)
    {
        for (int i = 0; i < 100 && Count(hDBC, strSql) != nWant; ++i) usleep(100 * 1000);
        return Count(hDBC, strSql) == nWant;
    }
    int Rows(const char* pszSta)
    {
        return Count(hDBC, std::string("SELECT COUNT(*) FROM filelist WHERE sta = '") + pszSta + "'");
    }
};

// The lies that crashed or fooled the readers: past the file, into the
// next records, in the header of float64 records; and a Steim-2 record
// whose count fits its frames but not its data.
TEST_P(IndexHostileTest, ALyingRecordRefusesItsFileWithTheLieAndTheOthersAreIndexed)
{
    WriteFile(strData + "/good.mseed", Records("GUD", DE_STEIM2));
    WriteFile(strData + "/past.mseed", Records("LIA", DE_INT32, 65535));
    WriteFile(strData + "/next.mseed", Records("LIB", DE_INT32, 114 + 300));
    WriteFile(strData + "/f64.mseed", Records("LIC", DE_FLOAT64, 57 + 300));
    WriteFile(strData + "/steim.mseed", Records("LID", DE_STEIM2, 700));
    struct Why {
        const char* pszInPlace;
        const char* pszConverting;  // nullptr: the same
    } arWhy[] = {
        {"past.mseed: bad record: the header counts 65535 samples of int32, its data area holds 114 (456 "
         "bytes from byte 56) at byte 1024",
         nullptr},
        {"next.mseed: bad record: the header counts 414 samples of int32", nullptr},
        {"f64.mseed: bad record: the header counts 357 samples of float64", nullptr},
        {"steim.mseed: bad record: cannot decode the record at byte 1024",
         "steim.mseed: bad record: a record does not decode at byte 1024"},
    };
    // The Steim-2 lie fits its frames: only a reading that decodes finds it.
    for (bool bConvert : {false, true}) {
        ToolRun r = Index(bConvert ? "--convert" : "--verify");
        EXPECT_EQ(r.nExit, 1) << bConvert << r.strErr;
        for (const Why& w : arWhy) {
            const char* psz = bConvert && w.pszConverting ? w.pszConverting : w.pszInPlace;
            EXPECT_NE(r.strErr.find(psz), std::string::npos) << bConvert << ": " << psz << "\n" << r.strErr;
        }
        EXPECT_EQ(Rows("GUD"), 1) << bConvert << r.strOut;
        EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM filelist WHERE sta LIKE 'LI%'"), 0) << bConvert;
        EXPECT_NE(r.strOut.find("STATIONS=GUD\n"), std::string::npos) << bConvert << r.strOut;
        db->Exec("delete from filelist");
    }
}

// The watcher refuses the lying file once, stays up, and takes the files
// written after it.
TEST_P(IndexHostileTest, AWatcherThatMeetsALyingRecordGoesOnIndexing)
{
    WriteFile(strData + "/day/GUD.mseed", Records("GUD", DE_STEIM2));
    WriteFile(strData + "/day/LIA.mseed", Records("LIA", DE_INT32, 65535));
    ASSERT_EQ(Shell("cd " + dir.Path() + " && (" + RR_BINARY_DIR +
                    "/rurerorov-index --watch >>watch.out 2>&1 & echo $! >watch.pid)"),
              0);
    EXPECT_TRUE(WaitForCount("SELECT COUNT(*) FROM filelist WHERE sta = 'GUD'", 1))
        << ReadFile(dir.Path() + "/watch.out");
    WriteFile(strData + "/day/LAT.mseed", Records("LAT", DE_STEIM1));
    EXPECT_TRUE(WaitForCount("SELECT COUNT(*) FROM filelist WHERE sta = 'LAT'", 1))
        << ReadFile(dir.Path() + "/watch.out");
    const std::string strOut = ReadFile(dir.Path() + "/watch.out");
    EXPECT_NE(strOut.find("LIA.mseed: bad record: the header counts 65535 samples of int32"),
              std::string::npos)
        << strOut;
    EXPECT_EQ(Rows("LIA"), 0);
    EXPECT_EQ(kill(std::stoi(ReadFile(dir.Path() + "/watch.pid")), 0), 0) << "the watcher has died\n"
                                                                          << strOut;
}

RR_INSTANTIATE_ENGINES(IndexHostileTest);

}  // namespace
