// The catalogue of an archive with network and location codes: which
// stations and channels a list offers, under which wire names and codes,
// with which coordinates and spans; and an older database read as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/StaInfo.h"
#include "db/db.h"
#include "fixtures/db/EngineTest.h"

namespace {

// "WIRESTA: WIRECHA=NET.STA.LOC.CHA ..." for every station, in order.
std::vector<std::string> Offered(const CStaInfo& cat)
{
    std::vector<std::string> ar;
    for (int i = 0; i < cat.arStas.GetSize(); i++) {
        const CSta& sta = *cat.arStas[i];
        std::string str = std::string(sta.strSta.pszBuffer) + ":";
        for (int j = 0; j < sta.arChans.GetSize(); j++)
            str += " " + std::string(sta.arChans[j]->strChan.pszBuffer) + "=" +
                   SeedIdText(sta.SeedIdOf(*sta.arChans[j]));
        ar.push_back(str);
    }
    return ar;
}

class SeedCatalogueTest : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        cat.SetHDBC(hDBC);
        // The channels of tests/support/SdsFixture.h.
        db->AddSiteChanOf("XX", "RRA", "", "HHZ", 20.0);
        db->AddSiteChanOf("YY", "RRA", "", "HHZ", 20.0);
        db->AddSiteChanOf("XX", "KW1", "00", "BHZ", 40.0);
        db->AddSiteChanOf("XX", "KW1", "10", "BHZ", 40.0);
        db->AddSiteChanOf("XX", "KW1", "00", "LHZ", 1.0);
        db->AddSiteChanOf("XX", "ANMO", "", "BHZ", 20.0);
    }
    std::vector<std::string> Load(const char* pszList)
    {
        cat.Clear();
        return LoadStationsFromList(cat, pszList);
    }

    CStaInfo cat;
};

const char* const kRraX = "XX.RRA: HHZ=XX.RRA..HHZ";
const char* const kRraY = "YY.RRA: HHZ=YY.RRA..HHZ";
const char* const kKw1 = "KW1: 00.BHZ=XX.KW1.00.BHZ 10.BHZ=XX.KW1.10.BHZ LHZ=XX.KW1.00.LHZ";
const char* const kAnmo = "ANMO: BHZ=XX.ANMO..BHZ";

TEST_P(SeedCatalogueTest, ListsOfferEachNetworkAndLocationUnderItsWireName)
{
    struct Case {
        const char* pszList;
        std::vector<std::string> offered;
    } cases[] = {
        {"RRA", {kRraX, kRraY}},
        {"YY.RRA", {kRraY}},
        {"yy.rra", {kRraY}},  // codes compare without letter case; names are the database's
        {"KW1,XX.ANMO", {kKw1, kAnmo}},
        {"anmo", {"anmo: BHZ=XX.ANMO..BHZ"}},  // a plain code keeps the list's letter case
        {"*", {kAnmo, kKw1, kRraX, kRraY}},
        {"RR?,XX.RRA", {kRraX, kRraY}},  // a pattern matches codes; a station is offered once
        {"ZZ.RRA", {"ZZ.RRA:"}},         // no such network: offered with none, as a missing name
    };
    for (const Case& c : cases) {
        Load(c.pszList);
        EXPECT_EQ(Offered(cat), c.offered) << c.pszList;
    }
    EXPECT_TRUE(DatabaseHasSeedColumns());
}

TEST_P(SeedCatalogueTest, CoordinatesComeFromTheStationsOwnNetworkElseARowWithoutOne)
{
    db->AddSiteOf("", "RRA", 9, 9, 9);
    db->AddSiteOf("YY", "RRA", 4, 5, 6);
    db->AddSiteOf("XX", "RRA", 1, 2, 3);
    db->AddSiteOf("", "ANMO", 7, 8, 9);
    Load("RRA ANMO");
    ASSERT_EQ(cat.arStas.GetSize(), 3);
    const double arWant[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    for (int i = 0; i < 3; i++) {
        const CSta& sta = *cat.arStas[i];
        EXPECT_EQ(sta.dLat, arWant[i][0]) << sta.strSta.pszBuffer;
        EXPECT_EQ(sta.dLon, arWant[i][1]) << sta.strSta.pszBuffer;
        EXPECT_EQ(sta.dElev, arWant[i][2]) << sta.strSta.pszBuffer;
    }
}

TEST_P(SeedCatalogueTest, AStationThatCannotBeNamedInEightCharactersIsWarnedOfAndLeftOut)
{
    db->AddSiteChanOf("LONGNET", "RRA", "", "HHZ", 20.0);
    std::vector<std::string> arLines = Load("RRA,ANMO");
    EXPECT_EQ(Offered(cat), (std::vector<std::string>{kRraX, kRraY, kAnmo}));
    ASSERT_EQ(arLines.size(), 1u);
    EXPECT_NE(arLines[0].find("names RRA, whose channel LONGNET.RRA..HHZ cannot be named in 8 characters"),
              std::string::npos)
        << arLines[0];
    // A plain code is never cut away: an older database offered it too.
    db->AddSiteChanOf("XX", "LONGSTATION", "", "BHZ", 1.0);
    EXPECT_TRUE(Load("LONGSTATION").empty());
    EXPECT_EQ(Offered(cat), (std::vector<std::string>{"LONGSTATION: BHZ=XX.LONGSTATION..BHZ"}));
}

// Each channel's span is its own: the same station code in two networks and
// the same channel code at two locations never share runs.
TEST_P(SeedCatalogueTest, SpansAndCalibrationsAreEachChannelsOwn)
{
    struct Run {
        const char *pszNet, *pszSta, *pszLoc, *pszCha;
        double dBegin, dSeconds, dCalib;
    } runs[] = {
        {"XX", "RRA", "", "HHZ", 1000, 10, 2.0},    {"YY", "RRA", "", "HHZ", 500, 900, 3.0},
        {"XX", "KW1", "00", "BHZ", 2000, 50, 4.0},  {"XX", "KW1", "10", "BHZ", 1990, 5, 5.0},
        {"XX", "KW1", "10", "BHZ", 2100, 100, 6.0}, {"XX", "KW1", "00", "LHZ", 3000, 60, 7.0},
        {"XX", "ANMO", "", "BHZ", 4000, 1, 8.0},
    };
    for (const Run& r : runs) {
        FileRow row{r.pszSta, r.pszCha, r.dBegin, 20.0, r.dSeconds, 2, 0, "f", r.dCalib, 1.0};
        row.net = r.pszNet;
        row.loc = r.pszLoc;
        db->AddFile(row);
    }
    Load("*");
    struct Want {
        const char *pszSta, *pszChan;
        double dBeg, dEnd, dCalib;
    } wants[] = {
        {"XX.RRA", "HHZ", 1000, 1010, 2.0}, {"YY.RRA", "HHZ", 500, 1400, 3.0},
        {"KW1", "00.BHZ", 2000, 2050, 4.0}, {"KW1", "10.BHZ", 1990, 2200, 5.0},
        {"KW1", "LHZ", 3000, 3060, 7.0},    {"ANMO", "BHZ", 4000, 4001, 8.0},
    };
    // Only the stations asked for are read: the reply holds the first 64.
    cat.ReadTimesFromDB(1);
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dTBeg, 4000.0);  // ANMO, first in name order
    EXPECT_EQ(cat.arStas[1]->arChans[0]->dTBeg, 0.0);
    cat.ReadTimesFromDB();
    for (const Want& w : wants) {
        int i = 0, j = 0;
        ASSERT_TRUE(cat.FindStaChan(w.pszSta, w.pszChan, i, j)) << w.pszSta << " " << w.pszChan;
        const CChanInfo& chan = *cat.arStas[i]->arChans[j];
        EXPECT_EQ(chan.dTBeg, w.dBeg) << w.pszSta << " " << w.pszChan;
        EXPECT_EQ(chan.dTEnd, w.dEnd) << w.pszSta << " " << w.pszChan;
        EXPECT_TRUE(chan.bCalib);
        EXPECT_EQ(chan.dCalib, w.dCalib) << w.pszSta << " " << w.pszChan;
        double dBeg = 0, dEnd = 0;  // the per-channel form agrees
        cat.LoadTimeFromDB(cat.arStas[i]->SeedIdOf(chan), dBeg, dEnd);
        EXPECT_EQ(dBeg, w.dBeg) << w.pszSta << " " << w.pszChan;
        EXPECT_EQ(dEnd, w.dEnd) << w.pszSta << " " << w.pszChan;
    }
}

// Without the columns every name is what it has always been: a NET.STA
// entry is a station name that sitechan does not hold, and the rows of both
// networks are one station.
TEST_P(SeedCatalogueTest, AnOlderDatabaseIsReadWithTodaysNames)
{
    db->MakeLegacy();
    EXPECT_TRUE(Load("RRA,KW1").empty());
    EXPECT_FALSE(DatabaseHasSeedColumns());
    EXPECT_EQ(Offered(cat),
              (std::vector<std::string>{"RRA: HHZ=.RRA..HHZ", "KW1: BHZ=.KW1..BHZ LHZ=.KW1..LHZ"}));
    Load("YY.RRA");
    EXPECT_EQ(Offered(cat), (std::vector<std::string>{"YY.RRA:"}));
    EXPECT_EQ(UnmatchedStationLines(cat).size(), 1u);
}

RR_INSTANTIATE_ENGINES(SeedCatalogueTest);

}  // namespace
