#include "catalogue/StaInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/SpanCache.h"
#include "fixtures/db/EngineTest.h"
#include "fixtures/db/TempDir.h"

namespace {

std::vector<std::string> StationNames(const CStaInfo& cat)
{
    std::vector<std::string> v;
    for (int i = 0; i < cat.arStas.GetSize(); i++) v.push_back(cat.arStas[i]->strSta.pszBuffer);
    return v;
}

std::vector<std::string> ChannelNames(const CSta& sta)
{
    std::vector<std::string> v;
    for (int i = 0; i < sta.arChans.GetSize(); i++) v.push_back(sta.arChans[i]->strChan.pszBuffer);
    return v;
}

// A catalogue on the test's database; nothing is read from a settings file.
class CatalogueTest : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        cat.SetHDBC(hDBC);
    }

    CStaInfo cat;
};

TEST_P(CatalogueTest, StationListIsSplitOnCommasSemicolonsAndSpaces)
{
    struct Case {
        std::string sList;
        std::vector<std::string> names;
    } cases[] = {{"", {}},
                 {",,AAA;;BBB  CCC,", {"AAA", "BBB", "CCC"}},
                 {"ABC, DEF;;ghi", {"ABC", "DEF", "ghi"}},
                 {"abc,ABC", {"abc"}},
                 {"T\tAB", {"T\tAB"}}};
    for (const Case& c : cases) {
        cat.Clear();
        LoadStationsFromList(cat, c.sList.c_str());
        EXPECT_EQ(StationNames(cat), c.names) << c.sList;
    }
}

// The list as start-up and every reload read it: the longest value the
// settings reader keeps comes whole, an absent key is no station, and only a
// file that cannot be opened is a failure.
TEST(StationsSetting, ReadsTheWholeValueAndTellsAnUnreadableFile)
{
    const std::string sLongest(246, 'A');  // 255 characters with "STATIONS="
    struct Case {
        std::string sFile;  // empty: no file at all
        bool bRead;
        std::string sList;
    } cases[] = {{"[RUREROROV]\nSTATIONS=AAA,BBB;C D\n", true, "AAA,BBB;C D"},
                 {"[RUREROROV]\nSTATIONS=" + sLongest + "\n", true, sLongest},
                 {"[RUREROROV]\nPORT=1\n", true, ""},
                 {"", false, ""}};
    for (const Case& c : cases) {
        CTempDir dir;
        std::string sPath = dir.Path() + "/rurerorov.ini";
        if (!c.sFile.empty())
            dir.WriteFile("rurerorov.ini", std::vector<unsigned char>(c.sFile.begin(), c.sFile.end()));
        std::string sList = "left over";
        EXPECT_EQ(ReadStationsSetting(&sList, sPath.c_str()), c.bRead) << c.sFile;
        EXPECT_EQ(sList, c.sList) << c.sFile;
    }
}

TEST_P(CatalogueTest, StationsReadCoordinatesAndChannelsInAnyLetterCase)
{
    db->AddSite("ABC", 45.5, -120.25, 300);
    db->AddSiteChan("ABC", std::string("BHZ"), 40.0);
    db->AddSiteChan("abc", std::string("bhz"), 20.0);  // repeated in another case: first rate wins
    db->AddSiteChan("ABC", std::string("LONGCHANNELNAME12345"), 1.0);
    db->AddSiteChan("ABC", std::nullopt, 1.0);
    db->AddSiteChan("ABC", std::string("NOSPS"), std::nullopt);
    db->AddSiteChan("T\tAB", std::string("HHZ"), 100.0);
    LoadStationsFromList(cat, "abc,ABC T\tAB MISSING");
    ASSERT_EQ(StationNames(cat), (std::vector<std::string>{"abc", "T\tAB", "MISSING"}));
    CSta* p = cat.FindSta("ABC");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dLat, 45.5);
    EXPECT_EQ(p->dLon, -120.25);
    EXPECT_EQ(p->dElev, 300.0);
    EXPECT_EQ(ChannelNames(*p), (std::vector<std::string>{"BHZ", "LONGCHANNELNAM"}));
    EXPECT_EQ(p->arChans[0]->dSpS, 40.0);
    EXPECT_EQ(ChannelNames(*cat.FindSta("t\tab")), (std::vector<std::string>{"HHZ"}));
    CSta* pMissing = cat.FindSta("missing");
    EXPECT_EQ(pMissing->arChans.GetSize(), 0);
    EXPECT_EQ(pMissing->dLat, 0.0);
    EXPECT_EQ(cat.GetSpS("abc", "bhz"), 40.0);
    EXPECT_EQ(cat.GetSpS("abc", "XYZ"), 0.0);
}

// The channel order, and with it every channel index of the replies, is the
// order the rows were stored in, on every engine.
TEST_P(CatalogueTest, ChannelsKeepTheOrderTheyWereStoredIn)
{
    const std::vector<std::string> stored = {"HHZ", "HHN", "HHE", "BHZ", "LHZ", "EHE"};
    for (const std::string& sChan : stored) db->AddSiteChan("ABC", sChan, 100.0);
    db->AddSiteChan("XYZ", std::string("AAA"), 1.0);
    cat.LoadChannelsFromDB("ABC");
    EXPECT_EQ(ChannelNames(*cat.arStas[0]), stored);
}

TEST_P(CatalogueTest, NamesWithSqlCharactersFindOnlyTheirOwnRows)
{
    db->AddSite("ABC", 1, 2, 3);
    db->AddSiteChan("ABC", std::string("BHZ"), 40.0);
    db->AddSite("O'K", 4, 5, 6);
    db->AddSiteChan("O'K", std::string("B'Z"), 10.0);
    cat.LoadChannelsFromDB("x' or '1'='1");
    cat.LoadChannelsFromDB("o'k");
    EXPECT_EQ(cat.arStas[0]->arChans.GetSize(), 0);
    EXPECT_EQ(cat.arStas[0]->dLat, 0.0);
    EXPECT_EQ(ChannelNames(*cat.arStas[1]), (std::vector<std::string>{"B'Z"}));
    EXPECT_EQ(cat.arStas[1]->dLat, 4.0);
    EXPECT_EQ(cat.GetSpS("ABC' --", "BHZ"), 0.0);
}

// A name holding a list separator cannot be listed; its pieces, which match
// nothing, are offered empty, and the warning says which name split.
TEST_P(CatalogueTest, EntriesMatchingNoChannelAreWarnedOfWithTheNameThatSplit)
{
    db->AddSiteChan("AB;C", std::string("HHZ"), 100.0);
    db->AddSiteChan("X Y", std::string("HHZ"), 100.0);
    db->AddSiteChan("OK", std::string("HHZ"), 100.0);
    LoadStationsFromList(cat, "ok");
    EXPECT_TRUE(UnmatchedStationLines(cat).empty());

    LoadStationsFromList(cat, "AB;C,OK,c NONE");
    ASSERT_EQ(StationNames(cat), (std::vector<std::string>{"ok", "AB", "C", "NONE"}));
    std::vector<std::string> arLines = UnmatchedStationLines(cat);
    ASSERT_EQ(arLines.size(), 3u);
    struct Case {
        const char* pszEntry;
        bool bSplitName;  // the line names "AB;C"
    } cases[] = {{"AB", true}, {"C", true}, {"NONE", false}};
    for (std::size_t k = 0; k < arLines.size(); ++k) {
        EXPECT_NE(arLines[k].find(std::string(" names ") + cases[k].pszEntry + ", which has no channel"),
                  std::string::npos)
            << arLines[k];
        EXPECT_EQ(arLines[k].find("station \"AB;C\" of sitechan cannot be listed") != std::string::npos,
                  cases[k].bSplitName)
            << arLines[k];
        EXPECT_EQ(arLines[k].find("X Y"), std::string::npos) << arLines[k];
    }
}

// Patterns match whole names, '*' any run and '?' one character, letter
// case ignored; a pattern adds the stations no plain entry names, in name
// order, and a plain entry keeps its place and case.
TEST(StationList, PatternsAddMatchingStationsInNameOrderAndPlainNamesKeepTheirPlace)
{
    const std::vector<std::string> arStations = {"RRC", "XYZ", "rra", "RXA", "RRB", "R2A", "RRBB"};
    struct Case {
        std::string sList;
        std::vector<std::string> arNames, arEmpty;
    } cases[] = {
        {"*", {"R2A", "rra", "RRB", "RRBB", "RRC", "RXA", "XYZ"}, {}},
        {"RR*", {"rra", "RRB", "RRBB", "RRC"}, {}},
        {"R?A", {"R2A", "rra", "RXA"}, {}},
        {"rR?", {"rra", "RRB", "RRC"}, {}},
        {"RRB,RR*", {"RRB", "rra", "RRBB", "RRC"}, {}},
        {"RR*,Rrb", {"rra", "RRBB", "RRC", "Rrb"}, {}},
        {"RR*,R?A,XYZ", {"rra", "RRB", "RRBB", "RRC", "R2A", "RXA", "XYZ"}, {}},
        {"NONE,ZZ*,Q?", {"NONE"}, {"ZZ*", "Q?"}},
        {"ABC,abc", {"ABC"}, {}},
    };
    for (const Case& c : cases) {
        StationListExpansion x = ExpandStationList(StationListNames(c.sList), arStations);
        EXPECT_EQ(x.arNames, c.arNames) << c.sList;
        EXPECT_EQ(x.arEmptyPatterns, c.arEmpty) << c.sList;
    }
}

TEST(StationList, StarsMatchAnyRunAndQuestionMarksOneCharacter)
{
    struct Case {
        const char* pszPattern;
        const char* pszName;
        bool bMatch;
    } cases[] = {{"*", "", true},        {"?", "", false},     {"A*B*C", "AxBxxBC", true},
                 {"A*B", "AxBx", false}, {"a?c", "ABC", true}, {"??", "ABC", false},
                 {"*A", "BAA", true},    {"AB", "ABC", false}, {"**C", "C", true}};
    for (const Case& c : cases)
        EXPECT_EQ(StationNameMatches(c.pszPattern, c.pszName), c.bMatch) << c.pszPattern << " " << c.pszName;
}

// Patterns read the stations of sitechan that have a channel with a rate;
// what matches nothing comes back as a warning line.
TEST_P(CatalogueTest, PatternsLoadTheStationsOfSitechanAndWarnOfThoseMatchingNothing)
{
    for (const char* pszSta : {"RRC", "rra", "RRB", "XYZ"})
        db->AddSiteChan(pszSta, std::string("HHZ"), 100.0);
    db->AddSiteChan("RRN", std::string("HHZ"), std::nullopt);
    std::vector<std::string> arLines = LoadStationsFromList(cat, "XYZ,RR*,ZZ*");
    EXPECT_EQ(StationNames(cat), (std::vector<std::string>{"XYZ", "rra", "RRB", "RRC"}));
    EXPECT_EQ(ChannelNames(*cat.FindSta("RRB")), (std::vector<std::string>{"HHZ"}));
    ASSERT_EQ(arLines.size(), 1u);
    EXPECT_NE(arLines[0].find("holds the pattern ZZ*, which matches no station of table sitechan"),
              std::string::npos)
        << arLines[0];
}

// Each warning is said when it first appears and again only after a load
// without it.
TEST(StationList, WarningsAreSaidOnlyWhenTheyChange)
{
    ReportChangedStationLines({});
    struct Step {
        std::vector<std::string> arGiven, arSaid;
    } steps[] = {{{"A", "B"}, {"A", "B"}}, {{"A", "B"}, {}}, {{"B"}, {}},
                 {{"A", "B"}, {"A"}},      {{}, {}},         {{"B"}, {"B"}}};
    for (std::size_t k = 0; k < sizeof steps / sizeof steps[0]; ++k)
        EXPECT_EQ(ReportChangedStationLines(steps[k].arGiven), steps[k].arSaid) << "step " << k;
    ReportChangedStationLines({});
}

TEST_P(CatalogueTest, SpansComeFromTheFileIndex)
{
    db->AddSiteChan("ABC", std::string("BHZ"), 20.0);
    db->AddSiteChan("ABC", std::string("LHZ"), 1.0);
    db->AddFile({"ABC", "BHZ", 100.0, 20.0, 60.0, 1, 0, "a", 1.0, 1.0});
    db->AddFile({"abc", "bhz", 500.0, 20.0, 30.0, 1, 0, "b", 1.0, 1.0});
    db->AddFile({"ABC", "BHZ", 300.0, 20.0, 400.0, 1, 0, "c", 1.0, 1.0});
    cat.LoadChannelsFromDB("ABC");
    CStaInfo copy;
    copy = cat;
    copy.SetHDBC(hDBC);
    copy.LoadTimeFromDB();
    const CSta& sta = *copy.arStas[0];
    EXPECT_EQ(sta.arChans[0]->dTBeg, 100.0);
    EXPECT_EQ(sta.arChans[0]->dTEnd, 700.0);  // the run that ends last, not the one that begins last
    EXPECT_EQ(sta.arChans[1]->dTBeg, 0.0);    // no files
    EXPECT_EQ(sta.arChans[1]->dTEnd, 0.0);
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dTBeg, 0.0);  // the master is untouched
    CStaInfo noConnection;
    double dBeg = 5, dEnd = 5;
    EXPECT_EQ(noConnection.LoadTimeFromDB(SeedId{"", "ABC", "", "BHZ"}, dBeg, dEnd), 0);
    EXPECT_EQ(dBeg, 0.0);
}

// The span fields of every channel, as one comparable list.
std::vector<std::vector<double>> SpanFieldsOf(const CStaInfo& c)
{
    std::vector<std::vector<double>> v;
    for (int i = 0; i < c.arStas.GetSize(); i++)
        for (int j = 0; j < c.arStas[i]->arChans.GetSize(); j++) {
            const CChanInfo& ch = *c.arStas[i]->arChans[j];
            v.push_back({ch.dTBeg, ch.dTEnd, ch.bCalib ? 1.0 : 0.0, ch.bCalib ? ch.dCalib : 0.0,
                         ch.bCalib ? ch.dCalper : 0.0});
        }
    return v;
}

TEST_P(CatalogueTest, KeptSpansAreWhatAFreshReadGivesAfterTheIndexChanges)
{
    db->AddSiteChan("ABC", std::string("BHZ"), 20.0);
    db->AddSiteChan("ABC", std::string("LHZ"), 1.0);
    db->AddSiteChan("XYZ", std::string("HHZ"), 100.0);
    db->AddFile({"ABC", "BHZ", 100.0, 20.0, 60.0, 1, 0, "a", 2.0, 3.0});
    db->AddFile({"ABC", "BHZ", 300.0, 20.0, 400.0, 1, 0, "c", 1.0, 1.0});
    db->AddFile({"XYZ", "HHZ", 50.0, 100.0, 10.0, 1, 0, "x", 1.0, 1.0});
    cat.LoadChannelsFromDB("ABC");
    cat.LoadChannelsFromDB("XYZ");
    CStaInfo fresh;
    fresh = cat;
    fresh.SetHDBC(hDBC);
    // Each configuration, then what a fresh read gives at that moment.
    auto ExpectLikeFresh = [&](const char* pszWhen) {
        cat.LoadTimeFromDB();
        fresh.ReadTimesFromDB();
        EXPECT_EQ(SpanFieldsOf(cat), SpanFieldsOf(fresh)) << pszWhen;
    };
    ExpectLikeFresh("first");
    ExpectLikeFresh("unchanged");
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dCalib, 2.0);

    db->AddFile({"ABC", "BHZ", 40.0, 20.0, 10.0, 1, 0, "e", 5.0, 6.0});  // a new earliest run
    ExpectLikeFresh("after an earlier run");
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dTBeg, 40.0);
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dCalib, 5.0);

    db->Exec("DELETE FROM filelist WHERE cpath = 'c'");  // the latest run goes
    ExpectLikeFresh("after a deletion");
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dTEnd, 160.0);

    db->Exec("UPDATE filelist SET calib = 7.0 WHERE cpath = 'e'");
    db->AddFile({"ABC", "LHZ", 10.0, 1.0, 5.0, 1, 0, "l", 1.0, 1.0});  // a channel gets its first run
    ExpectLikeFresh("after an update and a first run");
    EXPECT_EQ(cat.arStas[0]->arChans[0]->dCalib, 7.0);
    EXPECT_EQ(cat.arStas[0]->arChans[1]->dTEnd, 15.0);
}

// Where the engine gives a change stamp (PostgreSQL), it stays while nothing
// changes and moves with any change of the index; SQLite has none. The stamp
// is the cluster's write position, which other databases of a shared cluster
// (the other tests') move too: two reads in a row alike at least once in a
// few seconds is what shows it stays put. The tries are spread out, since
// the other tests write in bursts that may last longer than a few reads.
TEST_P(CatalogueTest, ChangeStampMovesWithTheIndexOnly)
{
    const int kTries = 200;
    std::string s1, s2, s3;
    const bool bStamp = ReadChangeStamp(hDBC, &s1);
    EXPECT_EQ(bStamp, GetParam() == DbEngine::kPostgres);
    if (!bStamp) return;
    bool bStayed = false;
    for (int k = 0; k < kTries && !bStayed; ++k) {
        ASSERT_TRUE(ReadChangeStamp(hDBC, &s1));
        ASSERT_TRUE(ReadChangeStamp(hDBC, &s2));
        bStayed = s1 == s2;
        if (!bStayed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(bStayed) << s1 << " then " << s2;
    db->AddFile({"ABC", "BHZ", 100.0, 20.0, 60.0, 1, 0, "a", 1.0, 1.0});
    ASSERT_TRUE(ReadChangeStamp(hDBC, &s3));
    EXPECT_NE(s2, s3);
}

RR_INSTANTIATE_ENGINES(CatalogueTest);

TEST(CStaInfo, CopyMergesByNameAndLookupsLeaveOutputsAloneOnMiss)
{
    CStaInfo src, dst;
    src.SetDataDir("/data");
    int s = src.AddSta("ABC");
    src.arStas[s]->dLat = 12.5;
    src.AddChan(s, "BHZ", 40.0);
    src.AddChan(s, "bhz", 20.0);
    src.arStas[s]->arChans[0]->dTBeg = 99.0;
    int d = dst.AddSta("abc");
    dst.AddChan(d, "BHZ", 1.0);
    dst.AddChan(d, "LHZ", 1.0);
    dst = src;
    dst = dst;
    ASSERT_EQ(dst.arStas.GetSize(), 1);
    EXPECT_STREQ(dst.arStas[0]->strSta, "abc");
    EXPECT_EQ(dst.arStas[0]->dLat, 12.5);
    EXPECT_EQ(ChannelNames(*dst.arStas[0]), (std::vector<std::string>{"BHZ", "LHZ"}));
    EXPECT_EQ(dst.arStas[0]->arChans[0]->dSpS, 1.0);  // an existing channel keeps its rate
    EXPECT_STREQ(dst.strDataDir, "/data");
    int nSta = -7, nChan = -7;
    EXPECT_EQ(dst.FindStaChan("ABC", "HHZ", nSta, nChan), 0);
    EXPECT_EQ(nSta, -7);
    EXPECT_EQ(nChan, -7);
    EXPECT_EQ(dst.FindStaChan("Abc", "lhz", nSta, nChan), 1);
    EXPECT_EQ(nSta, 0);
    EXPECT_EQ(nChan, 1);
    EXPECT_EQ(dst.FindSta("XYZ"), nullptr);
}

}  // namespace
