// rurerorov-index keeps network and location codes, on both engines: two
// networks sharing a station code and one channel code at two locations are
// separate series in filelist and sitechan, an older database is brought up
// to date by any run and its files indexed again with their codes, and
// --location filters to one location; the last line names stations as the
// server offers them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "formats/sacheader.h"
#include "index/indexreport.h"
#include "tests/index/IndexerFixture.h"
#include "tests/support/SacPack.h"
#include "tests/support/SdsFixture.h"

namespace {

using Names = std::multiset<std::string>;

// The rows of a query of text columns, each as its columns joined by '.'.
Names Rows(void* hDBC, const std::string& strSql)
{
    SQLHSTMT h;
    SQLAllocHandle(SQL_HANDLE_STMT, hDBC, &h);
    Names rows;
    if (!SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)strSql.c_str(), SQL_NTS))) rows.insert("query failed");
    SQLSMALLINT nCols = 0;
    SQLNumResultCols(h, &nCols);
    while (SQL_SUCCEEDED(SQLFetch(h))) {
        std::string strRow;
        for (SQLUSMALLINT c = 1; c <= nCols; ++c) {
            char sz[256] = "";
            SQLLEN nInd = 0;
            SQLGetData(h, c, SQL_C_CHAR, sz, sizeof sz, &nInd);
            strRow += (c > 1 ? "." : "") + std::string(nInd == SQL_NULL_DATA ? "NULL" : sz);
        }
        rows.insert(strRow);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return rows;
}

// Every channel of the SDS fixture as "NET.STA.LOC.CHA".
Names FixtureChannels()
{
    Names names;
    for (const SdsChannel& c : SdsFixtureChannels()) names.insert(SeedIdText(c.id));
    return names;
}

const char* const kFileCodes = "SELECT DISTINCT net, sta, loc, ch FROM filelist";
const char* const kChanCodes = "SELECT net, sta, loc, chan FROM sitechan";
const char* const kSiteCodes = "SELECT net, sta FROM site";

class IndexCodesTest : public CIndexerFixture {
   protected:
    void SetUp() override
    {
        CIndexerFixture::SetUp();
        if (IsSkipped()) return;
        WriteFile(strData + "/.keep", "");
        WriteSdsFixture(strData);
    }
};

TEST_P(IndexCodesTest, TwoNetworksAndTwoLocationsAreSeparateSeriesAndASecondRunChangesNothing)
{
    ToolRun r = Index("");
    ASSERT_EQ(r.nExit, 0) << r.strErr << r.strOut;
    EXPECT_NE(r.strOut.find("6 indexed, 0 unchanged, 0 refused, 0 left alone\n"), std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find(": miniSEED, served in place: XX.KW1.10.BHZ, 1 run, 24000 samples"),
              std::string::npos)
        << r.strOut;
    // The names the server offers: RRA is held by two networks.
    EXPECT_NE(r.strOut.find("\nSTATIONS=ANMO,KW1,XX.RRA,YY.RRA\n"), std::string::npos) << r.strOut;
    EXPECT_EQ(Rows(hDBC, kFileCodes), FixtureChannels());
    EXPECT_EQ(Rows(hDBC, kChanCodes), FixtureChannels()) << "one row per series";
    EXPECT_EQ(Rows(hDBC, kSiteCodes), (Names{"XX.ANMO", "XX.KW1", "XX.RRA", "YY.RRA"}));
    EXPECT_EQ(Rows(hDBC, "SELECT cpath FROM filelist WHERE net = 'YY'"),
              Names{SdsFixturePath(SdsFixtureChannels()[1])});

    ToolRun again = Index("");
    ASSERT_EQ(again.nExit, 0) << again.strErr;
    EXPECT_NE(again.strOut.find("0 indexed, 6 unchanged, 0 refused, 0 left alone\n"), std::string::npos)
        << again.strOut;
    EXPECT_EQ(again.strOut.find("the database lacked"), std::string::npos) << again.strOut;
    EXPECT_EQ(Rows(hDBC, kChanCodes), FixtureChannels());
}

// A database of before the codes, with what an older indexer left in it:
// rows without codes, one sitechan row per station and channel, one site
// row per station (some with coordinates typed in by hand), and a station
// without files.
TEST_P(IndexCodesTest, AnOlderDatabaseIsUpgradedByARunAndItsFilesIndexedAgainWithTheirCodes)
{
    ASSERT_EQ(Index("").nExit, 0);
    db->MakeLegacy();
    db->Exec("DELETE FROM sitechan");
    db->Exec("DELETE FROM site");
    db->AddSite("RRA", 46.5, 7.25, 560.0);
    db->AddSite("KW1", 1.0, 2.0, 3.0);
    db->AddSite("ANMO", 34.9, -106.5, 1850.0);
    db->AddSite("OLD", 5.0, 6.0, 7.0);
    for (const char* psz : {"RRA.HHZ", "KW1.BHZ", "KW1.LHZ", "ANMO.BHZ", "OLD.SHZ"}) {
        std::string str = psz;
        db->AddSiteChan(str.substr(0, str.find('.')), str.substr(str.find('.') + 1), 20.0);
    }
    ASSERT_EQ(DatabaseSeedColumns(hDBC), 0) << "the fixture is a database of before";

    ToolRun r = Index("");
    ASSERT_EQ(r.nExit, 0) << r.strErr << r.strOut;
    EXPECT_NE(r.strOut.find("the database lacked the column(s) site.net, site.sitename, sitechan.net, "
                            "sitechan.loc, filelist.net, filelist.loc and the table(s) staepoch, chanepoch"),
              std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("6 indexed, 0 unchanged"), std::string::npos) << r.strOut;
    EXPECT_EQ(DatabaseSeedColumns(hDBC), 1);
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM chanepoch"), 0) << "the epoch tables are there";
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM staepoch"), 0);
    EXPECT_EQ(Rows(hDBC, kFileCodes), FixtureChannels()) << "no run is left without its codes";
    Names chans = FixtureChannels();
    chans.insert(".OLD..SHZ");
    EXPECT_EQ(Rows(hDBC, kChanCodes), chans) << "the rows without codes are gone, but the file-less one";
    EXPECT_EQ(Rows(hDBC, kSiteCodes), (Names{"XX.ANMO", "XX.KW1", "XX.RRA", "YY.RRA", ".OLD"}));
    EXPECT_EQ(Rows(hDBC, "SELECT sta FROM site WHERE lat = 1 AND lon = 2 AND elev = 3 AND net = 'XX'"),
              Names{"KW1"})
        << "coordinates typed in by hand pass to the station's rows";
    EXPECT_EQ(Count(hDBC, "SELECT COUNT(*) FROM site WHERE sta = 'RRA' AND lat = 46.5"), 2);

    ToolRun again = Index("");
    ASSERT_EQ(again.nExit, 0) << again.strErr;
    EXPECT_NE(again.strOut.find("0 indexed, 6 unchanged"), std::string::npos) << again.strOut;
    EXPECT_EQ(again.strOut.find("lacked"), std::string::npos) << again.strOut;
}

TEST_P(IndexCodesTest, LocationIndexesThatLocationOnlyAndReportsTheOthers)
{
    ToolRun r = Index("--location 10");
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(Rows(hDBC, kFileCodes), Names{"XX.KW1.10.BHZ"});
    EXPECT_NE(
        r.strOut.find(SdsFixturePath(SdsFixtureChannels()[2]) + ": XX.KW1.00.BHZ skipped (--location 10)"),
        std::string::npos)
        << r.strOut;
    EXPECT_NE(r.strOut.find("1 indexed, 0 unchanged, 0 refused, 5 left alone\n"), std::string::npos)
        << r.strOut;

    ToolRun all = Index("");
    ASSERT_EQ(all.nExit, 0) << all.strErr;
    EXPECT_NE(all.strOut.find("5 indexed, 1 unchanged"), std::string::npos) << all.strOut;
    EXPECT_EQ(Rows(hDBC, kFileCodes), FixtureChannels()) << "no choice is kept from an earlier run";

    ToolRun none = Index("--location --");
    ASSERT_EQ(none.nExit, 0) << none.strErr;
    EXPECT_EQ(Rows(hDBC, kFileCodes), (Names{"XX.RRA..HHZ", "YY.RRA..HHZ", "XX.ANMO..BHZ"}))
        << "the rows of the other locations go";
}

// The codes of a plain file come from --net and --loc, those of a SAC file
// from knetwk and khole; lower case is taken as upper case.
TEST_P(IndexCodesTest, PlainAndSacFilesCarryTheCodesTheyAreGiven)
{
    WriteFile(strData + "/plain/p.i32", std::string(400, '\0'));
    ToolRun r = Index(
        "--plain data/plain/p.i32 --sta PPP --chan HHZ --rate 10 --start 2024-01-01T00:00:00 "
        "--datatype 2 --net zz --loc 20");
    ASSERT_EQ(r.nExit, 0) << r.strErr;
    EXPECT_EQ(Rows(hDBC, "SELECT net, sta, loc, ch FROM filelist WHERE cpath = 'plain/p.i32'"),
              Names{"ZZ.PPP.20.HHZ"});
    EXPECT_EQ(Rows(hDBC, "SELECT net, sta, loc, chan FROM sitechan WHERE sta = 'PPP'"),
              Names{"ZZ.PPP.20.HHZ"});
    EXPECT_EQ(Rows(hDBC, "SELECT net, sta FROM site WHERE sta = 'PPP'"), Names{"ZZ.PPP"});

    SacHeader hdr = SacNewHeader();
    SacSetStart(&hdr, kSdsT0);
    hdr.arF[kSacFDelta] = 0.1f;
    hdr.arI[kSacINpts] = 50;
    SacSetString(&hdr, kSacKStnm, "SSS");
    SacSetString(&hdr, kSacKCmpnm, "BHN");
    SacSetString(&hdr, kSacKNetwk, "YY");
    SacSetString(&hdr, kSacKHole, "01");
    WriteFile(strData + "/sac/s.sac", PackSac(hdr, std::vector<float>(50, 3.0f), false));
    ToolRun sac = Index("data/sac");
    ASSERT_EQ(sac.nExit, 0) << sac.strErr;
    EXPECT_EQ(Rows(hDBC, "SELECT net, sta, loc, ch FROM filelist WHERE cpath = 'sac/s.sac'"),
              Names{"YY.SSS.01.BHN"});
    EXPECT_EQ(Rows(hDBC, "SELECT net, sta FROM site WHERE sta = 'SSS'"), Names{"YY.SSS"});
}

RR_INSTANTIATE_ENGINES(IndexCodesTest);

// The last line names stations as the server offers them, and falls back
// to the pattern of every station where the names would not fit the line
// the settings reader takes.
TEST(IndexStationsLineTest, NamesAreTheServersAndATooLongLineIsThePatternOfAll)
{
    struct Case {
        const char* pszWhat;
        std::vector<SeedId> arChannels;
        const char* pszLine;
    } arCases[] = {
        {"one network, empty codes as an older database has them",
         {{"", "RRB", "", "HHZ"}, {"", "RRA", "", "HHZ"}, {"", "RRA", "", "HHN"}},
         "STATIONS=RRA,RRB"},
        {"a code in two networks, locations and case aside",
         {{"YY", "RRA", "", "HHZ"},
          {"XX", "rra", "00", "HHZ"},
          {"XX", "KW1", "00", "BHZ"},
          {"XX", "KW1", "10", "BHZ"},
          {"XX", "anmo", "", "BHZ"}},
         "STATIONS=anmo,KW1,XX.rra,YY.RRA"},
        {"a name past 8 characters is left out",
         {{"XX", "LONG5", "", "HHZ"}, {"ABCD", "LONG5", "", "HHZ"}},
         "STATIONS=XX.LONG5"},
        {"nothing indexed", {}, "STATIONS="},
    };
    for (const Case& c : arCases) EXPECT_EQ(IndexStationsLine(c.arChannels), c.pszLine) << c.pszWhat;

    std::vector<SeedId> arMany;
    std::string strFits = "STATIONS=";
    for (int i = 0; i < 41; ++i) {  // 41 names of 5 and their commas: 9 + 41 * 6 - 1 = 254 characters
        char sz[8];
        std::snprintf(sz, sizeof sz, "S%04d", i);
        arMany.push_back(SeedId{"XX", sz, "", "HHZ"});
        strFits += (i == 0 ? "" : ",") + std::string(sz);
    }
    EXPECT_EQ(IndexStationsLine(arMany), strFits);
    arMany.push_back(SeedId{"XX", "S", "", "HHZ"});  // 256 characters
    EXPECT_EQ(IndexStationsLine(arMany), "STATIONS=*");
}

}  // namespace
