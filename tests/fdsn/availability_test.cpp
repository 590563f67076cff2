// The arithmetic under the science replies: how runs of the file index
// become spans, where a dataselect window ends, and what calib means.
#include <gtest/gtest.h>

#include "fdsn/FdsnAvailability.h"
#include "fdsn/FdsnEndSample.h"
#include "fdsn/FdsnSensitivity.h"

namespace {

struct JoinCase {
    const char* pszWhat;
    std::vector<FileRun> arRuns;  // begin, seconds, rate
    const char* pszMerge;         // merge= value, or ""
    double dMergeGapsS;
    std::vector<std::pair<double, double>> arSpans;
};

TEST(FdsnAvailabilitySpans, RunsJoinWithinHalfASamplePeriodOrTheMergeGap)
{
    const JoinCase cases[] = {
        {"back to back", {{0, 10, 100}, {10, 5, 100}}, "", 0, {{0, 15}}},
        {"a sample's jitter", {{0, 10, 100}, {10.004, 5, 100}}, "", 0, {{0, 15.004}}},
        {"past half a period", {{0, 10, 100}, {10.006, 5, 100}}, "", 0, {{0, 10}, {10.006, 15.006}}},
        {"gap under mergegaps", {{0, 10, 100}, {40, 5, 100}}, "", 30, {{0, 45}}},
        {"gap over mergegaps", {{0, 10, 100}, {40, 5, 100}}, "", 29, {{0, 10}, {40, 45}}},
        {"rate change", {{0, 10, 100}, {10, 5, 50}}, "", 0, {{0, 10}, {10, 15}}},
        {"rate merged", {{0, 10, 100}, {10, 5, 50}}, "samplerate", 0, {{0, 15}}},
        {"overlap kept apart", {{0, 10, 100}, {5, 10, 100}}, "", 0, {{0, 10}, {5, 15}}},
        {"overlap merged", {{0, 10, 100}, {5, 10, 100}}, "overlap", 0, {{0, 15}}},
        {"inside merged", {{0, 10, 100}, {2, 3, 100}}, "overlap", 0, {{0, 10}}},
        {"empty run skipped", {{0, 10, 100}, {10, 0, 100}, {20, 5, 100}}, "", 0, {{0, 10}, {20, 25}}},
    };
    for (const JoinCase& c : cases) {
        CFdsnQuery q;
        FdsnArgs args = {{"mergegaps", std::to_string(c.dMergeGapsS)}};
        if (*c.pszMerge) args.push_back({"merge", c.pszMerge});
        ASSERT_EQ(FdsnParseArgs(FdsnService::kAvailability, args, &q), "") << c.pszWhat;
        std::vector<FdsnSpan> ar = FdsnJoinRuns(c.arRuns, q);
        ASSERT_EQ(ar.size(), c.arSpans.size()) << c.pszWhat;
        for (std::size_t k = 0; k < ar.size(); ++k) {
            EXPECT_DOUBLE_EQ(ar[k].dBeg, c.arSpans[k].first) << c.pszWhat << " span " << k;
            EXPECT_DOUBLE_EQ(ar[k].dEnd, c.arSpans[k].second) << c.pszWhat << " span " << k;
        }
    }
}

TEST(FdsnEndSample, KeepsTheSamplesUpToAndOnTheEnd)
{
    const double t0 = 1704067200.0, dSpS = 100.0;
    struct Case {
        double dPacketStart;  // seconds after t0
        int nSamp;
        double dEnd;  // seconds after t0
        int nKept;    // 0: the packet goes
    } cases[] = {
        {0.0, 100, 0.99, 100},      // ends on its last sample
        {0.0, 100, 0.5, 51},        // 0.00 .. 0.50
        {0.0, 100, 0.505, 51},      // between two samples
        {0.0, 100, 0.4999995, 51},  // a microsecond short still counts as on it
        {0.0, 100, 2.0, 100},       // the window goes past the packet
        {1.0, 100, 0.995, 0},       // the packet begins past the end
        {1.0, 100, 1.0, 1},         // only its first sample
    };
    for (const Case& c : cases)
        EXPECT_EQ(FdsnSamplesToEnd(t0 + c.dPacketStart, c.nSamp, dSpS, FdsnAskEnd(t0 + c.dEnd, dSpS)),
                  c.nKept)
            << c.dEnd;
    EXPECT_DOUBLE_EQ(FdsnAskEnd(t0, 40.0), t0 + 0.025);
}

TEST(FdsnSensitivity, IsTheReciprocalOfCalibInCountsPerMetre)
{
    XferChannel chn{};
    chn.dCalib = 0.5;  // nm per count
    chn.dCalper = 2.0;
    FdsnSensitivity sens{};
    ASSERT_TRUE(FdsnSensitivityOf(chn, &sens));
    EXPECT_DOUBLE_EQ(sens.dValue, 2e9);
    EXPECT_DOUBLE_EQ(sens.dFrequencyHz, 0.5);
    chn.dCalper = 0.0;  // no period: said at 1 Hz
    ASSERT_TRUE(FdsnSensitivityOf(chn, &sens));
    EXPECT_DOUBLE_EQ(sens.dFrequencyHz, 1.0);
    chn.dCalib = 0.0;
    EXPECT_FALSE(FdsnSensitivityOf(chn, &sens));
}

}  // namespace
