// The pure rules of a file's plan: the rows --location keeps, the
// rate a header stands for, and the checks that refuse a file the server
// could not serve faithfully.
#include "index/indexsource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/common.h"

namespace {

// Builds a row that differs from its siblings only in station, location and converted path;
// channel HHZ, network XX and the numeric fields are fixed, so every row made here spans the same
// number of samples.
IndexRow LocRow(const std::string& strSta, const std::string& strLoc, const std::string& strCPath)
{
    return IndexRow{strSta, "HHZ", strLoc, "XX", 1704067200.0, 100.0, 10.0, 2, 0, strCPath, false, 0, 0};
}

// --location keeps its location's rows with their converted files and the
// sites that still have a row; every other channel is named once.
TEST(IndexLocationTest, KeepLocationKeepsOnlyThatLocationWithItsFilesAndSites)
{
    IndexPlan plan;
    plan.arRows = {LocRow("CCC", "", "x.run1.i32"), LocRow("CCC", "10", "x.run2.i32"),
                   LocRow("CCC", "10", "x.run3.i32"), LocRow("DDD", "20", "x.run4.i32")};
    for (const IndexRow& r : plan.arRows)
        plan.arFiles.push_back(IndexConverted{r.strCPath, {1, 2}, "", 1.0, 0});
    plan.arSites = {IndexSite{"XX", "CCC", false, 0, 0, 0}, IndexSite{"XX", "DDD", false, 0, 0, 0}};
    // Set by hand: four equal rows whose counts sum to 4000, 1000 each, so that the count after
    // filtering can be checked.
    plan.nSamples = 4000;
    std::vector<std::string> arSkipped;
    // Filters the plan's rows, files and sites in place and appends the dropped channels to
    // arSkipped.
    IndexKeepLocation(&plan, "10", &arSkipped);
    ASSERT_EQ(plan.arRows.size(), 2u);
    EXPECT_EQ(plan.arRows[0].strCPath, "x.run2.i32");
    EXPECT_EQ(plan.arRows[1].strCPath, "x.run3.i32");
    ASSERT_EQ(plan.arFiles.size(), 2u);
    EXPECT_EQ(plan.arFiles[1].strCPath, "x.run3.i32");
    // DDD loses its only row, of location 20, so its site goes too; CCC keeps a site because two
    // of its rows remain.
    ASSERT_EQ(plan.arSites.size(), 1u);
    EXPECT_EQ(plan.arSites[0].strSta, "CCC");
    // The sample count follows the rows that stay: 2 of the 4 equal rows remain, so 4000 becomes
    // 2000.
    EXPECT_EQ(plan.nSamples, 2000u);
    // Dropped channels are named NET.STA.LOC.CHAN. CCC's empty location shows as two dots in a
    // row, and each name appears once however many rows it had.
    EXPECT_EQ(arSkipped, (std::vector<std::string>{"XX.CCC..HHZ", "XX.DDD.20.HHZ"}));

    // The empty location is one like any other.
    IndexPlan empty;
    empty.arRows = {LocRow("CCC", "", "y"), LocRow("CCC", "10", "y")};
    empty.arSites = {IndexSite{"XX", "CCC", false, 0, 0, 0}};
    arSkipped.clear();
    // Keeping "" drops the location-10 row; the site stays because CCC still has the
    // empty-location row.
    IndexKeepLocation(&empty, "", &arSkipped);
    ASSERT_EQ(empty.arRows.size(), 1u);
    EXPECT_EQ(empty.arRows[0].strLoc, "");
    EXPECT_EQ(empty.arSites.size(), 1u);
    EXPECT_EQ(arSkipped, std::vector<std::string>{"XX.CCC.10.HHZ"});
}

TEST(IndexRateTest, AHeaderRateSnapsToTheWholeRateOrPeriodItStandsFor)
{
    struct Case {
        double dIn, dOut;
    } arCases[] = {
        {1.0 / 0.025f, 40.0},  // a float delta of 40 sps
        {1.0 / 0.01f, 100.0},  //
        {40.003, 40.0},        // within 1e-4 of the rate
        {40.01, 40.01},        // beyond it
        {100.05, 100.05},      // the client's wider 0.1 % does not apply here
        {2.5, 2.5},            // no whole number near
        {1.0 / 10.0001, 0.1},  // below 1 sps the period snaps: 10 s
        {0.99999, 1.0},        // just below 1 sps, by its period
        {0.3, 0.3},            // a period of 3.33 s stays
    };
    // EXPECT_DOUBLE_EQ allows only a few ULPs, so a snapped rate must be exactly the whole value.
    // 1.0/0.025f is not 40, because 0.025f is not exact in float. The cases fit a relative bound:
    // 0.003/40 = 7.5e-5 snaps, while 0.01/40 = 2.5e-4 does not. Below 1 sps the period is what
    // snaps: 1/10.0001 has period 10.0001, which becomes 10, giving 0.1.
    for (const Case& c : arCases) EXPECT_DOUBLE_EQ(IndexSnapRate(c.dIn), c.dOut) << c.dIn;
}

// Returns a plan with one row that passes every check, after fnChange edits it. The case lambdas
// capture nothing, so they convert to the plain function pointer this takes.
IndexPlan OneRow(void (*fnChange)(IndexRow*))
{
    IndexPlan plan;
    plan.arRows = {
        IndexRow{"CCC", "HHZ", "", "XX", 1704067200.0, 100.0, 10.0, 9, 0, "a/CCC.mseed", false, 0, 0}};
    fnChange(&plan.arRows[0]);
    return plan;
}

TEST(IndexPlanCheckTest, RowsTheWireCannotCarryOrSeedCannotNameRefuseTheFile)
{
    struct Case {
        const char* pszWhat;
        void (*fnChange)(IndexRow*);
        const char* pszWhy;  // the start of the reason; "" when the row passes
    } arCases[] = {
        {"a good row", [](IndexRow*) {}, ""},
        {"no network (SAC leaves knetwk undefined)", [](IndexRow* p) { p->strNet = ""; }, ""},
        {"five-letter station, two-letter location",
         [](IndexRow* p) {
             // The widest names still accepted: five letters of station and two of location; the
             // cases below refuse six and three.
             p->strSta = "ABCDE";
             p->strLoc = "00";
         },
         ""},
        {"the slowest rate",
         [](IndexRow* p) {
             // The rate bound is inclusive at 1e-6 and 1e6 sps, and 9e-7 and 1.1e6 are refused. At
             // the slowest rate the span is raised to 1e6 so the row still holds one sample, while
             // a span of 0.001 at the base rate holds none. A start of XFER_TIME_MAX - 5 is
             // refused because the row's end passes the limit.
             p->dSpS = 1e-6;
             p->dTQty = 1e6;
         },
         ""},
        {"the fastest rate", [](IndexRow* p) { p->dSpS = 1e6; }, ""},
        {"a separator in the station", [](IndexRow* p) { p->strSta = "A;B"; }, "name refused: "},
        {"a six-letter station", [](IndexRow* p) { p->strSta = "ABCDEF"; }, "name refused: "},
        {"a four-letter channel", [](IndexRow* p) { p->strChan = "HHZZ"; }, "name refused: "},
        {"a three-letter location", [](IndexRow* p) { p->strLoc = "100"; }, "name refused: "},
        {"a three-letter network", [](IndexRow* p) { p->strNet = "XYZ"; }, "name refused: "},
        {"lower case not yet folded", [](IndexRow* p) { p->strSta = "ccc"; }, "name refused: "},
        {"a backslash in the path", [](IndexRow* p) { p->strCPath = "a\\b"; },
         "name the server cannot serve"},
        {"a newline in the path", [](IndexRow* p) { p->strCPath = "a\nb"; }, "name the server cannot serve"},
        {"too slow", [](IndexRow* p) { p->dSpS = 9e-7; }, "wrong header: rate"},
        {"too fast", [](IndexRow* p) { p->dSpS = 1.1e6; }, "wrong header: rate"},
        {"a rate that is not a number", [](IndexRow* p) { p->dSpS = std::nan(""); }, "wrong header: rate"},
        {"no samples", [](IndexRow* p) { p->dTQty = 0.001; }, "wrong header: no samples"},
        {"a start that is not a number", [](IndexRow* p) { p->dTBegin = std::nan(""); },
         "wrong header: start"},
        {"an end past 2038", [](IndexRow* p) { p->dTBegin = XFER_TIME_MAX - 5; }, "wrong header: start"},
        {"an infinite start", [](IndexRow* p) { p->dTBegin = std::numeric_limits<double>::infinity(); },
         "wrong header: start"},
        {"before 1970", [](IndexRow* p) { p->dTBegin = -1.0; }, "before 1970: "},
    };
    for (const Case& c : arCases) {
        std::string strWhy;
        bool bOk = IndexCheckPlan(OneRow(c.fnChange), &strWhy);
        // A row must pass exactly when no reason is expected.
        EXPECT_EQ(bOk, *c.pszWhy == '\0') << c.pszWhat << ": " << strWhy;
        if (!bOk) {
            // find returning 0 means the reason begins with the expected prefix; the rest of the
            // text is free.
            EXPECT_EQ(strWhy.find(c.pszWhy), 0u) << c.pszWhat << ": " << strWhy;
        }
    }
}

TEST(IndexPlanCheckTest, FoldedLowerCaseCodesPassAsUpperCase)
{
    IndexPlan plan = OneRow([](IndexRow* p) {
        p->strSta = "ccc";
        p->strChan = "hhz";
        p->strNet = "xx";
    });
    plan.arSites = {IndexSite{"xx", "ccc", false, 0, 0, 0}};
    // Folding has to come before the check, since the table above refuses the same lower-case
    // station unfolded.
    IndexFoldNames(&plan);
    std::string strWhy;
    EXPECT_TRUE(IndexCheckPlan(plan, &strWhy)) << strWhy;
    EXPECT_EQ(plan.arRows[0].strSta + "." + plan.arRows[0].strChan + " " + plan.arRows[0].strNet,
              "CCC.HHZ XX");
    // Sites are folded as well as rows, so they still match their rows' codes.
    EXPECT_EQ(plan.arSites[0].strNet + "." + plan.arSites[0].strSta, "XX.CCC");
}

}  // namespace
