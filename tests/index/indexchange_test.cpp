// Change detection: which files the indexer reads and writes again. A
// fault here either rewrites an unchanged archive on every run or, worse,
// leaves a changed file's old rows in place.
#include "index/indexchange.h"

#include <gtest/gtest.h>

namespace {

// Baseline row that every case copies, so each case differs from it in exactly one field or list.
IndexRow Row()
{
    return IndexRow{"CCC", "HHZ", "", "", 1704067200.0, 100.0, 60.0, 9, 512, "a/CCC.mseed", false, 0.0, 0.0};
}

TEST(IndexChangeTest, RowsAreTheSameWhenEveryFieldAgreesAndTimesWithinAMicrosecond)
{
    struct Case {
        const char* pszWhat;
        void (*fnChange)(IndexRow*);
        bool bSame;
    } arCases[] = {
        {"nothing", [](IndexRow*) {}, true},
        {"start within a microsecond", [](IndexRow* p) { p->dTBegin += 5e-7; }, true},
        {"rate within the tolerance", [](IndexRow* p) { p->dSpS += 5e-7; }, true},
        {"location", [](IndexRow* p) { p->strLoc = "10"; }, false},
        {"network", [](IndexRow* p) { p->strNet = "XX"; }, false},
        {"station", [](IndexRow* p) { p->strSta = "DDD"; }, false},
        {"channel", [](IndexRow* p) { p->strChan = "HHN"; }, false},
        {"datatype", [](IndexRow* p) { p->nDataType = 2; }, false},
        {"foff", [](IndexRow* p) { p->nFoff = 1024; }, false},
        {"cpath", [](IndexRow* p) { p->strCPath = "a/CCC.mseed.run1.i32"; }, false},
        {"start by two microseconds", [](IndexRow* p) { p->dTBegin += 2e-6; }, false},
        {"length (a file that grew)", [](IndexRow* p) { p->dTQty += 0.01; }, false},
        {"rate", [](IndexRow* p) { p->dSpS = 40.0; }, false},
    };
    // The cases show the time tolerance: a start moved by 5e-7 s still matches, while one moved by
    // 2e-6 s does not.
    for (const Case& c : arCases) {
        IndexRow row = Row();
        // Only the copy changes; the left side of the comparison is always a fresh baseline.
        c.fnChange(&row);
        EXPECT_EQ(IndexSameRows({Row()}, {row}), c.bSame) << c.pszWhat;
    }
    IndexRow later = Row();
    later.dTBegin += 60.0;
    // Lists of different lengths never match, even when one holds the other as its first row.
    EXPECT_FALSE(IndexSameRows({Row()}, {Row(), later})) << "a run more";
    // Rows are compared by position, so a reordered list counts as a change.
    EXPECT_FALSE(IndexSameRows({Row(), later}, {later, Row()})) << "the same runs in another order";
}

TEST(IndexChangeTest, APlanIsUnchangedOnlyWhenItWritesNothingAndLeavesNoOldOutput)
{
    IndexPlan plan;
    plan.arRows = {Row()};
    // Nothing to write, no old converted output listed, and the stored rows equal the plan's rows:
    // the only unchanged case here.
    EXPECT_TRUE(IndexPlanUnchanged(plan, {}, {Row()}));
    // With no stored rows, the file was never indexed.
    EXPECT_FALSE(IndexPlanUnchanged(plan, {}, {})) << "a new file";
    // Indexed in place now, converted before: the old outputs and their rows must go.
    EXPECT_FALSE(IndexPlanUnchanged(plan, {"a/CCC.mseed.run1.i32"}, {Row()}));
    IndexPlan converting = plan;
    // One default file entry is enough to make the plan write, even though its rows still match.
    converting.arFiles.resize(1);
    EXPECT_FALSE(IndexPlanUnchanged(converting, {}, {Row()})) << "a plan that writes a file always commits";
}

TEST(IndexChangeTest, ConvertedOutputsAreCurrentWhenAllAreIndexedAndNoOlderThanTheSource)
{
    const std::string strSrc = "a/X.mseed", strRun1 = strSrc + ".run1.i32", strRun2 = strSrc + ".run2.i32";
    IndexRow run1 = Row(), run2 = Row(), inPlace = Row();
    run1.strCPath = strRun1;
    run2.strCPath = strRun2;
    inPlace.strCPath = strSrc;
    // Outputs count as current only when their times are at least this value; the case with
    // exactly 1000.0 passes, 999.0 fails.
    const double dSource = 1000.0;
    struct Case {
        const char* pszWhat;
        std::vector<IndexOutputFile> arOutputs;
        std::vector<IndexRow> arRows;
        bool bCurrent;
    } arCases[] = {
        {"outputs newer, all indexed", {{strRun1, 1001.0}, {strRun2, 1002.0}}, {run1, run2}, true},
        {"an output as old as the source", {{strRun1, dSource}}, {run1}, true},
        {"no outputs", {}, {}, false},
        {"an output older than the source", {{strRun1, 1001.0}, {strRun2, 999.0}}, {run1, run2}, false},
        {"an output gone", {{strRun1, 1001.0}, {strRun2, -1.0}}, {run1, run2}, false},
        {"an output without rows", {{strRun1, 1001.0}, {strRun2, 1002.0}}, {run1}, false},
        {"the source indexed in place as well", {{strRun1, 1001.0}}, {run1, inPlace}, false},
    };
    // Each case lists outputs with their times, where -1.0 stands for an output that is gone,
    // along with the stored rows.
    for (const Case& c : arCases)
        EXPECT_EQ(IndexOutputsCurrent(strSrc, dSource, c.arOutputs, c.arRows), c.bCurrent) << c.pszWhat;
}

}  // namespace
