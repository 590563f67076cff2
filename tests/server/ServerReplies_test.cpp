// The two replies of the real server, seen by a client, on each database.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/server/SampleWorld.h"

namespace {

// The server starts once per test and only when the base SetUp did not skip, since a skipped
// engine has no database to serve; a failed start ends the test before its body runs.
class ServerReplies : public SampleWorldTest {
   protected:
    void SetUp() override
    {
        SampleWorldTest::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(pWorld->Start(kSampleStations)) << pWorld->srv.Stdout();
        }
    }
};

const SampleRun& Run(int i)
{
    // Built on the first call and then shared by every test; at() throws on an index outside the
    // sample runs instead of reading past the end.
    static const std::vector<SampleRun> runs = SampleRuns();
    return runs.at(i);
}

TEST_P(ServerReplies, ConfigurationListsCatalogueFieldByField)
{
    XferConfig cfg = pWorld->Config();
    ASSERT_EQ(cfg.arStas.size(), 4u);
    // Stations come in the order of the settings list, so index 0 is KVA.
    const XferStation& kva = cfg.arStas[0];
    EXPECT_EQ(kva.strName, "KVA");
    EXPECT_EQ(kva.arRawSite[0], 45500000);
    EXPECT_EQ(kva.arRawSite[1], -120250000);
    EXPECT_EQ(kva.arRawSite[2], 1234500000);
    EXPECT_EQ(kva.arRawSite[3], 0);
    ASSERT_EQ(kva.arChans.size(), 5u);

    struct Want {
        const char* pszName;
        int32_t nSmpInt;  // µs of the single-precision interval
        int32_t nCalibM, nCalib, nCalper;
        double dBeg, dEnd;
    } wants[] = {
        {"BHZ", 50000, 1000000, 500000, 100000, 1000.0, 1130.0},  // earliest run's calibration
        {"BHN", 25000, 100000, 123450000, 2000000, 2000.0, 2025.0},
        {"LHZ", 1000000, 1000000, 1000000, 100000, 3000.0, 3300.0},  // NULL calib: 1 and 1
        {"HHZ", 9999, 1000000, 2000000, 100000, 4000.0, 4010.0},
        {"EHZ", 19999, 1000000, 3000000, 100000, 5000.0, 5010.0},
    };
    // Each expected row is looked up by name rather than by position.
    for (int j = 0; j < 5; j++) {
        SCOPED_TRACE(wants[j].pszName);
        // Channels come in the database's row order, which no query fixes.
        auto it = std::find_if(kva.arChans.begin(), kva.arChans.end(),
                               [&](const XferChannel& c) { return c.strName == wants[j].pszName; });
        ASSERT_NE(it, kva.arChans.end());
        const XferChannel& c = *it;
        EXPECT_EQ(c.strLabel, "");
        EXPECT_EQ(c.nSmpSize, 4);
        // Every channel carries the byte order that the configuration declares.
        EXPECT_EQ(c.uOrder, cfg.uOrder);
        EXPECT_EQ(c.raw.nSmpInt, wants[j].nSmpInt);
        EXPECT_EQ(c.raw.nCalibM, wants[j].nCalibM);
        EXPECT_EQ(c.raw.nCalib, wants[j].nCalib);
        EXPECT_EQ(c.raw.nCalper, wants[j].nCalper);
        EXPECT_EQ(c.raw.nAux1, 0);
        EXPECT_EQ(c.raw.nAux2, 0);
        EXPECT_DOUBLE_EQ(c.dBeg, wants[j].dBeg);
        EXPECT_DOUBLE_EQ(c.dEnd, wants[j].dEnd);
    }
    EXPECT_EQ(cfg.arStas[1].strName, "kvb");  // the letter case of the settings file
    EXPECT_EQ(cfg.arStas[1].arRawSite[0], 10000000);
    ASSERT_EQ(cfg.arStas[1].arChans.size(), 1u);
    EXPECT_EQ(cfg.arStas[1].arChans[0].raw.nCalib, 125000);
    EXPECT_EQ(cfg.arStas[2].strName, "NOSITE");
    EXPECT_EQ(cfg.arStas[2].arRawSite[0], 0);
    EXPECT_TRUE(cfg.arStas[2].arChans.empty());
    EXPECT_EQ(cfg.arStas[3].strName, "O'X");
    ASSERT_EQ(cfg.arStas[3].arChans.size(), 1u);
    EXPECT_EQ(cfg.arStas[3].arChans[0].strName, "B'Z");
    EXPECT_EQ(cfg.arStas[3].arChans[0].raw.nCalib, 7000000);
    EXPECT_TRUE(pWorld->srv.WaitForStdout("] - Sent Config"));
}

// One segment: where it starts and which stored samples it carries.
struct WantSegment {
    double dStart;
    // Index into SampleRuns(), and so the stored run that nK0 and nCount slice.
    int nRun;
    int nK0;
    int nCount;
};

void ExpectSegments(const std::vector<XferSegment>& got, const std::vector<WantSegment>& want)
{
    // A count mismatch returns from this helper only; the calling test goes on to its next check.
    ASSERT_EQ(got.size(), want.size());
    for (size_t b = 0; b < want.size(); b++) {
        EXPECT_NEAR(got[b].dTStart, want[b].dStart, 2e-6)
            << "segment " << b;  // whole microseconds on the wire
        EXPECT_EQ(got[b].arSamples, Expected(Run(want[b].nRun), want[b].nK0, want[b].nCount))
            << "segment " << b;
    }
}

TEST_P(ServerReplies, WaveformsOfEveryEncodingOverCutWindows)
{
    std::vector<XferWantStation> want = {{"KVA",
                                          {{"BHZ", 1010.0625, 1040.0},
                                           {"BHZ", 1050.0, 1115.0},
                                           {"BHN", 2000.0, 2025.0},
                                           {"LHZ", 3000.0, 3300.0},
                                           {"HHZ", 4000.0, 4010.0},
                                           {"EHZ", 5002.5, 5003.0}}}};
    XferWaveReply reply = pWorld->Fetch(want);
    ASSERT_EQ(reply.cnf.arStas.size(), 1u);
    ASSERT_EQ(reply.cnf.arStas[0].arChans.size(), 6u);
    const auto& seg = reply.arSegments[0];
    // Worked numbers: BHZ runs at 0.05 s per sample from 1000, so 1010.0625 falls at index 201.25,
    // the segment starts at sample 201 (1010.05), and (1040 - 1010.05) / 0.05 gives 599 samples.
    ExpectSegments(seg[0], {{1010.05, 0, 201, 599}});  // from the sample at or before the window's start
    // Run 0 ends at index 1200 (1060 s), so 1050 s starts at sample 1000 and takes 200 samples;
    // run 1 begins at 1100 s and supplies 300 samples up to 1115 s.
    ExpectSegments(seg[1], {{1050.0, 0, 1000, 200}, {1100.0, 1, 0, 300}});  // two runs across the gap
    ExpectSegments(seg[2], {{2000.0, 2, 0, 1000}});
    ExpectSegments(seg[3], {{3000.0, 3, 0, 300}});
    ExpectSegments(seg[4], {{4000.0, 4, 0, 1000}});
    // EHZ holds about 50 samples per second, so 2.5 s into the run gives index 125 and the 0.5 s
    // window gives 25 samples.
    ExpectSegments(seg[5], {{5002.5, 5, 125, 25}});

    const std::vector<int32_t>& floats = seg[2].at(0).arSamples;
    EXPECT_EQ(floats[5], INT32_MAX);  // 3e9 saturates
    EXPECT_EQ(floats[6], INT32_MIN);
    EXPECT_EQ(floats[7], 0);  // NaN
    EXPECT_EQ(seg[4].at(0).arSamples[3], 65535);

    // Windows and calibration travel in the reply's configuration.
    const XferChannel& c0 = reply.cnf.arStas[0].arChans[0];
    // The channel's begin time is the requested window start, 1010.0625 split into seconds and
    // microseconds, not the 1010.05 start of the segment.
    EXPECT_EQ(c0.raw.beg.sec, 1010);
    EXPECT_EQ(c0.raw.beg.usec, 62500u);
    // 500000 is BHZ's earliest-run calibration, as in the configuration table above.
    EXPECT_EQ(c0.raw.nCalib, 500000);
    EXPECT_EQ(reply.cnf.arStas[0].arChans[2].raw.nCalib, 123450000);
    EXPECT_EQ(reply.cnf.arStas[0].arChans[3].raw.nCalib, 1000000);  // NULL calibration: 1.0
    EXPECT_TRUE(pWorld->srv.WaitForStdout("] - Sent Data"));
    // The log gives the first segment's own start and count, matching seg[0].
    EXPECT_TRUE(pWorld->srv.WaitForStdout("Sending datablock: KVA::BHZ tbegin=1010.050000 counts=599"));
}

// Station and channel names match the catalogue in any letter case and come back as the client
// spelled them. An unknown station stays in the reply, and an unknown channel is dropped.
TEST_P(ServerReplies, PlanFollowsTheRequestNotTheCatalogue)
{
    std::vector<XferWantStation> want = {
        {"kvb", {{"bhz", 1000.0, 1001.0}}},
        {"NOPE", {{"BHZ", 1000.0, 1001.0}}},
        {"kva", {{"XXX", 1000.0, 2000.0}, {"bhn", 2000.0, 2000.1}, {"Bhz", 1000.0, 1000.5}}},
    };
    XferWaveReply reply = pWorld->Fetch(want);
    const XferConfig& cfg = reply.cnf;
    ASSERT_EQ(cfg.arStas.size(), 3u);
    EXPECT_EQ(cfg.arStas[0].strName, "kvb");  // as the client wrote it
    EXPECT_EQ(cfg.arStas[0].arRawSite[0], 10000000);
    ASSERT_EQ(cfg.arStas[0].arChans.size(), 1u);
    EXPECT_EQ(cfg.arStas[0].arChans[0].strName, "bhz");
    EXPECT_EQ(cfg.arStas[1].strName, "NOPE");  // unknown: listed, no site, no channels
    EXPECT_EQ(cfg.arStas[1].arRawSite[0], 0);
    EXPECT_TRUE(cfg.arStas[1].arChans.empty());
    // Because XXX is dropped, the reply's channel indices no longer match the request's, and
    // segments follow the reply's indices.
    ASSERT_EQ(cfg.arStas[2].arChans.size(), 2u);  // XXX left out, the others move up
    EXPECT_EQ(cfg.arStas[2].arChans[0].strName, "bhn");
    EXPECT_EQ(cfg.arStas[2].arChans[0].raw.nCalib, 123450000);  // its own calibration
    EXPECT_EQ(cfg.arStas[2].arChans[0].raw.nCalper, 2000000);
    EXPECT_EQ(cfg.arStas[2].arChans[1].strName, "Bhz");
    EXPECT_EQ(cfg.arStas[2].arChans[1].raw.nSmpInt, 50000);

    // 1 s of the 20-samples-per-second kvb channel gives 20 samples of run 6.
    ExpectSegments(reply.arSegments[0][0], {{1000.0, 6, 0, 20}});
    ASSERT_EQ(reply.arSegments[2].size(), 2u);
    // BHN samples every 0.025 s, so the 0.1 s window holds 4 samples, and the 0.5 s Bhz window
    // below holds 10.
    ExpectSegments(reply.arSegments[2][0], {{2000.0, 2, 0, 4}});
    ExpectSegments(reply.arSegments[2][1], {{1000.0, 0, 0, 10}});

    // An empty request still gets a reply, with no stations.
    XferWaveReply empty = pWorld->Fetch({});
    EXPECT_TRUE(empty.cnf.arStas.empty());
}

TEST_P(ServerReplies, NamesHoldingQuotesReachTheDatabaseIntact)
{
    // The second channel name is built to match nothing; only B'Z comes back, so quotes reach the
    // query as plain characters.
    XferWaveReply reply = pWorld->Fetch({{"o'x", {{"B'Z", 100.0, 150.0}, {"B' OR '1", 0.0, 2.0e9}}}});
    ASSERT_EQ(reply.cnf.arStas.at(0).arChans.size(), 1u);
    EXPECT_EQ(reply.cnf.arStas[0].arChans[0].raw.nCalib, 7000000);
    // 50 samples over 50 s from run 7.
    ExpectSegments(reply.arSegments[0][0], {{100.0, 7, 0, 50}});
}

TEST_P(ServerReplies, ClientsAtOnceEachGetTheirOwnData)
{
    struct Ask {
        const char* pszSta;
        const char* pszCh;
        double t1, t2;
        WantSegment want;
    } asks[] = {
        {"KVA", "BHZ", 1020.0, 1050.0, {1020.0, 0, 400, 600}},
        {"KVA", "HHZ", 4001.0, 4009.0, {4001.0, 4, 100, 800}},
        {"KVB", "BHZ", 1002.0, 1010.0, {1002.0, 6, 40, 160}},
        {"KVA", "EHZ", 5000.0, 5010.0, {5000.0, 5, 0, 500}},
    };
    // Each thread writes only its own slot, so the vectors need no lock; an exception is stored as
    // text so that it can be reported on this thread after the join.
    std::vector<XferWaveReply> replies(4);
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        // The loop variable i is captured by value, so each thread keeps its own index after the
        // loop moves on.
        threads.emplace_back([&, i] {
            try {
                replies[i] = pWorld->Fetch({{asks[i].pszSta, {{asks[i].pszCh, asks[i].t1, asks[i].t2}}}});
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    // Every thread must finish before any reply is read.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(asks[i].pszCh);
        ASSERT_EQ(errors[i], "");
        ExpectSegments(replies[i].arSegments.at(0).at(0), {asks[i].want});
    }
}

// Each test runs once per engine, named after it.
INSTANTIATE_TEST_SUITE_P(Engines, ServerReplies, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& info) { return EngineName(info.param); });

}  // namespace
