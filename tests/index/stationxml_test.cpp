// rurerorov-index --stationxml on both engines: the fixture network's
// epochs, sites, channels and calibrations in the database; a changed file
// loaded again replaces what it gave; runs take the calibration of the
// epoch they begin in, whether indexed before or after the metadata; what
// is not StationXML is refused by its path.
#include "formats/stationxml.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "tests/index/IndexerFixture.h"
#include "tests/support/MseedPack.h"
#include "tests/support/SdsFixture.h"
#include "tests/support/ToolRun.h"

namespace {

const std::string kFixture = std::string(RR_SOURCE_DIR) + "/fixtures/stationxml/network.xml";
const double kTwoPi = 2 * 3.14159265358979323846;
const double kGainChange = kSdsT0 + 300;  // 2021-04-01T00:05:00, XX.KW1.00.BHZ's second epoch
const std::size_t kCellBytes = 65536;     // a Response as read back

using Row = std::vector<std::optional<std::string>>;

// Every row of strSql, each column as text (NULL as nullopt).
std::vector<Row> Rows(void* hDBC, const std::string& strSql)
{
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &h);
    std::vector<Row> ar;
    if (!SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)strSql.c_str(), SQL_NTS))) ADD_FAILURE() << strSql;
    SQLSMALLINT nCols = 0;
    SQLNumResultCols(h, &nCols);
    std::vector<char> buf(kCellBytes);
    while (SQL_SUCCEEDED(SQLFetch(h))) {
        Row r;
        for (SQLUSMALLINT i = 1; i <= nCols; ++i) {
            SQLLEN nInd = 0;
            SQLGetData(h, i, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &nInd);
            r.push_back(nInd == SQL_NULL_DATA ? std::nullopt : std::optional<std::string>(buf.data()));
        }
        ar.push_back(r);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    SQLEndTran(SQL_HANDLE_DBC, hDBC, SQL_COMMIT);
    return ar;
}

// The one number strSql gives; NaN for NULL or no row.
double Number(void* hDBC, const std::string& strSql)
{
    std::vector<Row> ar = Rows(hDBC, strSql);
    return ar.empty() || !ar[0][0] ? std::nan("") : std::strtod(ar[0][0]->c_str(), nullptr);
}

void ExpectRelative(double dGot, double dWant, const std::string& strWhat)
{
    EXPECT_NEAR(dGot / dWant, 1.0, 1e-9) << strWhat << ": " << dGot << " for " << dWant;
}

std::string Where(const std::string& strNet, const std::string& strSta, const std::string& strLoc,
                  const std::string& strCha)
{
    return " WHERE net = '" + strNet + "' AND sta = '" + strSta + "' AND loc = '" + strLoc +
           "' AND chan = '" + strCha + "'";
}

std::string ReadText(const std::string& strPath)
{
    return ReadFile(strPath);
}

void Replace(std::string* pstr, const std::string& strOld, const std::string& strNew)
{
    std::size_t n = pstr->find(strOld);
    ASSERT_NE(n, std::string::npos) << strOld;
    pstr->replace(n, strOld.size(), strNew);
}

class StationXmlLoad : public CIndexerFixture {};

// calib = 1e9 / (S * w^n), n by the input unit in any case (metadata.md).
TEST_P(StationXmlLoad, FillsEpochsSitesChannelsAndCalibrations)
{
    // Metadata alone: not with a folder of data or another mode.
    EXPECT_EQ(Index("--stationxml " + kFixture + " --watch").nExit, 2);
    EXPECT_EQ(Index("--stationxml " + kFixture + " data").nExit, 2);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch"), 0);
    ToolRun r = Index("--stationxml " + kFixture);
    ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
    EXPECT_NE(r.strOut.find(kFixture + ": 4 station(s), 6 channel(s), 7 channel epoch(s) loaded"),
              std::string::npos)
        << r.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM staepoch"), 5);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch"), 7);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM sitechan"), 6);
    EXPECT_EQ(Count(hDBC,
                    "SELECT COUNT(*) FROM sitechan WHERE net = 'XX' AND sta = 'KW1' AND loc = '10' AND "
                    "chan = 'BHZ' AND sps = 40"),
              1);
    // The station epoch in force now, not the one it moved from.
    std::vector<Row> ar =
        Rows(hDBC, "SELECT lat, lon, elev, sitename FROM site WHERE net = 'XX' AND sta = 'KW1'");
    ASSERT_EQ(ar.size(), 1u);
    EXPECT_EQ(std::strtod(ar[0][0]->c_str(), nullptr), 48.1);
    EXPECT_EQ(std::strtod(ar[0][1]->c_str(), nullptr), 11.6);
    EXPECT_EQ(std::strtod(ar[0][2]->c_str(), nullptr), 520.0);
    EXPECT_EQ(*ar[0][3], "Kaltwasser Hill");
    EXPECT_EQ(*Rows(hDBC, "SELECT sitename FROM site WHERE net = 'YY' AND sta = 'RRA'")[0][0], "Raven Rock");

    struct Cal {
        std::string strWhere;
        double dCalib, dCalper;  // NaN: none
    };
    const Cal kCals[] = {
        {Where("XX", "KW1", "00", "BHZ") + " AND tend IS NOT NULL", 1e9 / (6e8 * kTwoPi), 1.0},  // M/S
        {Where("XX", "KW1", "00", "BHZ") + " AND tend IS NULL", 1e9 / (1.2e9 * kTwoPi), 1.0},
        {Where("XX", "KW1", "00", "LHZ"), 1e9 / (5e8 * kTwoPi * 0.1), 10.0},   // m/s at 0.1 Hz
        {Where("XX", "KW1", "10", "BHZ"), 1e9 / (3e8 * kTwoPi * 2), 0.5},      // m/s at 2 Hz
        {Where("XX", "ANMO", "", "BHZ"), 1e9 / (4e5 * kTwoPi * kTwoPi), 1.0},  // M/S**2
        {Where("XX", "RRA", "", "HHZ"), 1e9 / 2.5e9, 0.2},                     // m at 5 Hz
        {Where("YY", "RRA", "", "HHZ"), std::nan(""), std::nan("")},           // V: none
    };
    for (const Cal& c : kCals) {
        const double dCalib = Number(hDBC, "SELECT calib FROM chanepoch" + c.strWhere);
        const double dCalper = Number(hDBC, "SELECT calper FROM chanepoch" + c.strWhere);
        if (std::isnan(c.dCalib)) {
            EXPECT_TRUE(std::isnan(dCalib) && std::isnan(dCalper)) << c.strWhere;
            continue;
        }
        ExpectRelative(dCalib, c.dCalib, c.strWhere);
        ExpectRelative(dCalper, c.dCalper, c.strWhere);
    }
    EXPECT_EQ(Number(hDBC, "SELECT dip FROM chanepoch" + Where("XX", "KW1", "10", "BHZ")), -90.0);
    EXPECT_EQ(Number(hDBC, "SELECT depth FROM chanepoch" + Where("XX", "KW1", "10", "BHZ")), 12.0);

    // The Response as the reader gives it: the file's element, standing alone.
    std::vector<StationXmlStation> arSta;
    std::string strWhy;
    ASSERT_EQ(StationXmlReadFile(kFixture, &arSta, &strWhy), StationXmlRead::kRead) << strWhy;
    const std::string& strWant = arSta[1].arChans[0].strResponseXml;
    ASSERT_NE(strWant.find("<Stage number=\"3\">"), std::string::npos);
    ar = Rows(hDBC, "SELECT response, sensunits FROM chanepoch" + Where("XX", "KW1", "00", "BHZ") +
                        " AND tend IS NOT NULL");
    ASSERT_EQ(ar.size(), 1u);
    EXPECT_EQ(*ar[0][0], strWant);
    EXPECT_EQ(*ar[0][1], "M/S");
}

// A station taken out of the file goes with it; a changed gain and site
// name replace the old ones. A folder's other files are refused or skipped
// on their own lines, the good one still loaded.
TEST_P(StationXmlLoad, AChangedFileLoadedAgainReplacesWhatItGave)
{
    const std::string strDir = dir.Path() + "/meta", strFile = strDir + "/network.xml";
    std::string strXml = ReadText(kFixture);
    WriteFile(strFile, strXml);
    ASSERT_EQ(Index("--stationxml " + strFile).nExit, 0);
    ASSERT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch WHERE sta = 'ANMO'"), 1);

    const std::size_t nAnmo = strXml.find("    <Station code=\"ANMO\"");
    const std::size_t nAnmoEnd = strXml.find("</Station>\n", nAnmo) + std::strlen("</Station>\n");
    strXml.erase(nAnmo, nAnmoEnd - nAnmo);
    Replace(&strXml, "<Value>1.2E9</Value>", "<Value>2.4E9</Value>");
    Replace(&strXml, "Rocky Ridge A", "Rocky Ridge B");
    WriteFile(strFile, strXml);
    WriteFile(strDir + "/notes.xml", "RRA HHZ moved\n");
    ASSERT_EQ(mkfifo((strDir + "/pipe.xml").c_str(), 0600), 0);

    ToolRun r = Index("--stationxml " + strDir);
    EXPECT_EQ(r.nExit, 1) << r.strOut << r.strErr;
    EXPECT_NE(r.strErr.find(strDir + "/notes.xml is not StationXML; refused"), std::string::npos) << r.strErr;
    EXPECT_NE(r.strOut.find(strDir + "/pipe.xml is a FIFO, not a file; skipped"), std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find(strFile + ": 3 station(s), 5 channel(s), 6 channel epoch(s) loaded"),
              std::string::npos)
        << r.strOut;
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch WHERE sta = 'ANMO'"), 0);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM staepoch WHERE sta = 'ANMO'"), 0);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch"), 6);
    ExpectRelative(
        Number(hDBC, "SELECT calib FROM chanepoch" + Where("XX", "KW1", "00", "BHZ") + " AND tend IS NULL"),
        1e9 / (2.4e9 * kTwoPi), "the new gain");
    EXPECT_EQ(*Rows(hDBC, "SELECT sitename FROM site WHERE net = 'XX' AND sta = 'RRA'")[0][0],
              "Rocky Ridge B");
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM site WHERE net = 'XX' AND sta = 'RRA'"), 1);

    r = Index("--stationxml " + strDir + "/none.xml");
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.strErr.find(strDir + "/none.xml"), std::string::npos) << r.strErr;
}

// Two runs of XX.KW1.00.BHZ, one on each side of the gain change, and one
// of YY.RRA..HHZ, whose sensitivity (volts in) gives no calibration.
void WriteRuns(const std::string& strData)
{
    const std::vector<int32_t> ar(40 * 100, 7);
    WriteFile(strData + "/kw1a.mseed",
              PackMseedOf(ar, "XX", "KW1", "00", "BHZ", kSdsT0, 40.0, DE_STEIM2, 512));
    WriteFile(strData + "/kw1b.mseed",
              PackMseedOf(ar, "XX", "KW1", "00", "BHZ", kGainChange + 100, 40.0, DE_STEIM2, 512));
    WriteFile(strData + "/rra.mseed", PackMseedOf(ar, "YY", "RRA", "", "HHZ", kSdsT0, 20.0, DE_STEIM2, 512));
}

TEST_P(StationXmlLoad, RunsTakeTheCalibrationOfTheEpochTheyBeginInWhicheverComesFirst)
{
    for (bool bMetadataFirst : {false, true}) {
        SCOPED_TRACE(bMetadataFirst ? "metadata first" : "runs first");
        db->Exec("DELETE FROM filelist");
        db->Exec("DELETE FROM chanepoch");
        std::system(("rm -rf " + strData).c_str());
        WriteRuns(strData);
        if (bMetadataFirst) {
            ASSERT_EQ(Index("--stationxml " + kFixture).nExit, 0);
        }
        ToolRun r = Index("");
        ASSERT_EQ(r.nExit, 0) << r.strOut << r.strErr;
        if (!bMetadataFirst) {
            ASSERT_EQ(Index("--stationxml " + kFixture).nExit, 0);
        }
        const std::string strRuns =
            "SELECT calib FROM filelist WHERE net = 'XX' AND sta = 'KW1' AND loc = '00' "
            "AND ch = 'BHZ' AND cpath = ";
        ExpectRelative(Number(hDBC, strRuns + "'kw1a.mseed'"), 1e9 / (6e8 * kTwoPi), "first epoch");
        ExpectRelative(Number(hDBC, strRuns + "'kw1b.mseed'"), 1e9 / (1.2e9 * kTwoPi), "second epoch");
        ExpectRelative(Number(hDBC, "SELECT calper FROM filelist WHERE cpath = 'kw1b.mseed'"), 1.0, "calper");
        EXPECT_TRUE(std::isnan(Number(hDBC, "SELECT calib FROM filelist WHERE cpath = 'rra.mseed'")));
    }
}

RR_INSTANTIATE_ENGINES(StationXmlLoad);

}  // namespace
