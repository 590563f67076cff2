#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "store/KVXDataBlockArray.h"
#include "tests/store/Blocks.h"

namespace {

// A time within two microseconds of a sample boundary counts as on it, at
// every rate; half a millisecond short of it does not, even at 1 sps.
TEST(SamplesIn, CountsATimeWithinTwoMicrosecondsAsOnTheBoundary)
{
    struct Case {
        double dSeconds, dSpS;
        int n;
    } cases[] = {
        {7506.675, 40.0, 300267},      // the whole OXF run
        {7506.6749999, 40.0, 300267},  // rounding noise below a microsecond
        {9360.01, 100.0, 936001},      // the whole KW1 run
        {2.9995, 1.0, 2},              // 0.5 ms short of the third sample
        {2.999999, 1.0, 3},            // 1 us short
        {0.0299985, 1000.0, 30},       // 1.5 us short at 1,000 sps
        {0.029997, 1000.0, 29},        // 3 us short
        {-0.5, 1.0, 0},
        {0.0, 100.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamplesIn(c.dSeconds, c.dSpS), c.n) << c.dSeconds << " at " << c.dSpS;
    EXPECT_EQ(SamplesIn(1e300, 1.0), INT32_MAX);
    EXPECT_EQ(SamplesIn(0.0 / 0.0, 1.0), 0);
}

TEST(KVXDataBlock, CopiesAreDeepAndDeleteDataKeepsCalibration)
{
    KVXDataBlock a = MakeBlock(5.0, 2.0, {1, 2, 3}, 7.0);
    KVXDataBlock b(a);
    b.pData[0] = 9;
    EXPECT_EQ(a.pData[0], 1);
    KVXDataBlock c;
    c = a;
    c = c;
    EXPECT_EQ(Samples(c), Samples(a));
    EXPECT_EQ(c.dCalib, 7.0);
    c.DeleteData();
    EXPECT_EQ(c.pData, nullptr);
    EXPECT_EQ(c.nCounts, 0);
    EXPECT_EQ(c.dSpS, 1.0);
    EXPECT_EQ(c.dTBegin, 0.0);
    EXPECT_EQ(c.dCalib, 7.0);
}

TEST(KVXDataBlock, TimeIntersectOfClosedIntervals)
{
    struct Case {
        double a1, a2, b1, b2;
        int nResult;
        double dBegin, dEnd;
    } cases[] = {{0, 10, 10, 20, 1, 10, 10},
                 {0, 10, 11, 20, 0, -1, -1},
                 {5, 30, 0, 20, 1, 5, 20},
                 {0, 30, 5, 20, 1, 5, 20},
                 {0, 10, 0, 10, 1, 0, 10}};
    for (const Case& c : cases) {
        double dBegin = -1, dEnd = -1;
        EXPECT_EQ(KVXDataBlock::TimeIntersect(c.a1, c.a2, c.b1, c.b2, &dBegin, &dEnd), c.nResult);
        EXPECT_EQ(dBegin, c.dBegin);
        EXPECT_EQ(dEnd, c.dEnd);
    }
}

TEST(KVXDataBlockArray, FindMinMaxAndTotalsOfEmptyArrays)
{
    KVXDataBlockArray ar;
    float fMin = 0, fMax = 0;
    ar.FindMinMax(&fMin, &fMax);
    EXPECT_EQ(fMin, -1.0f);
    EXPECT_EQ(fMax, 1.0f);
    EXPECT_EQ(ar.GetTotalCounts(), 0);
    ar.AddDataBlock(KVXDataBlock());
    ar.FindMinMax(&fMin, &fMax);
    EXPECT_EQ(fMin, FLT_MAX);
    EXPECT_EQ(fMax, -FLT_MAX);
    ar.AddDataBlock(MakeBlock(0, 1, {3, -2, 0.0f / 0.0f, 8}));
    ar.AddDataBlock(MakeBlock(9, 1, {4}));
    ar.FindMinMax(&fMin, &fMax);
    EXPECT_EQ(fMin, -2.0f);
    EXPECT_EQ(fMax, 8.0f);
    EXPECT_EQ(ar.GetTotalCounts(), 5);
}

TEST(KVXDataBlockArray, ScalarModeAndCopiesLeaveNamesEmpty)
{
    KVXDataBlockArray ar;
    ar.strSta = "ABC";
    ar.AddDataBlock(Ramp(0, 1, 3));
    EXPECT_EQ(ar == 0.0, 0);
    KVXDataBlockArray copy(ar);
    EXPECT_EQ(copy.GetSize(), 1);
    EXPECT_EQ(copy.strSta.pszBuffer, nullptr);
    EXPECT_NE(copy[0]->pData, ar[0]->pData);
    ar = 2.5;
    EXPECT_EQ(ar.GetSize(), 0);
    EXPECT_EQ(ar == 2.5, 1);
    EXPECT_EQ(ar == 2.0, 0);
    copy = ar;
    EXPECT_EQ(copy == 2.5, 1);
    EXPECT_STREQ(ar.strSta, "ABC");
}

TEST(KVXDataBlockArray, AdoptTakesOverSamplesAndEmptiesTheSource)
{
    KVXDataBlockArray ar;
    KVXDataBlock b = MakeBlock(10, 4, {1, 2}, 3.0);
    float* p = b.pData;
    ar.AdoptDataBlock(b);
    EXPECT_EQ(ar[0]->pData, p);
    EXPECT_EQ(ar[0]->dCalib, 3.0);
    EXPECT_EQ(ar[0]->dTBegin, 10.0);
    EXPECT_EQ(b.pData, nullptr);
    EXPECT_EQ(b.nCounts, 0);
}

// A block of 100 samples at 1 sps from time 1000, cut by several windows.
TEST(KVXDataBlockArray, CutsKeepTheSampleAtOrBeforeT1AndTheBlocksLastSample)
{
    struct Case {
        double t1, t2;
        int nCount;  // 0: nothing appended
        double dBegin;
        float fFirst;
    } cases[] = {
        {0, 5000, 100, 1000, 0},         // wholly inside: every sample, the last one too
        {1010.5, 1020, 10, 1010, 10},    // from the sample before t1 to the one before t2
        {1009.9995, 1020, 11, 1009, 9},  // 0.5 ms before a sample: that sample is not the first
        {1050, 1100, 50, 1050, 50},      // reaching the end of the block
        {1099.5, 2000, 1, 1099, 99},     // only the last sample
        {900, 1000, 0, 0, 0},            // starts exactly at t2: no samples
        {1100, 1200, 0, 0, 0},           // ends exactly at t1
        {2000, 3000, 0, 0, 0},           // after the block
    };
    KVXDataBlockArray src;
    src.AddDataBlock(MakeBlock(0, 0, {}));  // no rate: left out, never divides by zero
    KVXDataBlock b = Ramp(1000, 1, 100);
    b.dCalib = b.dCalper = 5.0;
    src.AddDataBlock(b);
    for (const Case& c : cases) {
        KVXDataBlockArray out;
        src.GetDataFromTimeInterval(out, c.t1, c.t2);
        ASSERT_EQ(out.GetSize(), c.nCount ? 1 : 0) << c.t1;
        if (!c.nCount) continue;
        EXPECT_EQ(out[0]->nCounts, c.nCount) << c.t1;
        EXPECT_EQ(out[0]->dTBegin, c.dBegin) << c.t1;
        EXPECT_EQ(out[0]->pData[0], c.fFirst) << c.t1;
        EXPECT_EQ(out[0]->pData[c.nCount - 1], c.fFirst + c.nCount - 1) << c.t1;
        EXPECT_EQ(out[0]->dCalib, 1.0);
        EXPECT_EQ(out[0]->dCalper, 1.0);
    }
}

TEST(KVXDataBlockArray, CutAppendsToWhatTheOutputHolds)
{
    KVXDataBlockArray src, out;
    src.AddDataBlock(Ramp(0, 10, 50));
    src.AddDataBlock(Ramp(100, 10, 50));
    out.AddDataBlock(Ramp(-5, 10, 1));
    src.GetDataFromTimeInterval(out, 2, 102);
    ASSERT_EQ(out.GetSize(), 3);
    EXPECT_EQ(out[1]->nCounts, 30);  // 2.0 .. 4.9
    EXPECT_EQ(out[2]->nCounts, 20);  // 100.0 .. 101.9
}

}  // namespace
