// The shared real recordings, served whole and in cut windows, checked
// against the digests of their manifest. Skipped when the folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures/realdata/Manifest.h"
#include "tests/server/ServerWorld.h"

namespace {

class ServerRealData : public testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "no real recordings here";
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << EngineName(GetParam()) << " not configured";
        runs = ReadRealManifest(RR_REAL_DATA);
        ASSERT_FALSE(runs.empty());
        pWorld.reset(new CServerWorld(GetParam()));
        std::string sStations;
        std::map<std::string, bool> seenSta, seenChan;
        for (const RealRun& r : runs) {
            if (!seenSta[r.strSta]) {
                pWorld->pDb->AddSite(r.strSta, 0, 0, 0);
                sStations += r.strSta + ",";
            }
            if (!seenChan[r.strSta + "." + r.strChan]) pWorld->pDb->AddSiteChan(r.strSta, r.strChan, r.dSpS);
            seenSta[r.strSta] = seenChan[r.strSta + "." + r.strChan] = true;
            pWorld->pDb->AddFile(RealFileRow(r));
        }
        ASSERT_TRUE(pWorld->Start(sStations, RR_REAL_DATA));
    }
    void TearDown() override
    {
        if (pWorld && pWorld->srv.Running()) {
            EXPECT_EQ(pWorld->srv.Stop(), 0);
        }
    }
    // The runs of one channel, in time order (the manifest's order).
    std::vector<const RealRun*> Channel(const std::string& sSta, const std::string& sCh) const
    {
        std::vector<const RealRun*> ar;
        for (const RealRun& r : runs)
            if (r.strSta == sSta && r.strChan == sCh) ar.push_back(&r);
        return ar;
    }

    std::vector<RealRun> runs;
    std::unique_ptr<CServerWorld> pWorld;
};

// One request per station: each channel over its whole span; every run
// arrives as one segment whose samples hash to the manifest's digest.
TEST_P(ServerRealData, WholeRecordingsMatchTheirDigests)
{
    std::map<std::string, std::vector<std::string>> channels;
    for (const RealRun& r : runs) {
        auto& ar = channels[r.strSta];
        if (std::find(ar.begin(), ar.end(), r.strChan) == ar.end()) ar.push_back(r.strChan);
    }
    int nChecked = 0;
    for (const auto& [sSta, arCh] : channels) {
        XferWantStation want{sSta, {}};
        for (const std::string& sCh : arCh) {
            std::vector<const RealRun*> ch = Channel(sSta, sCh);
            want.arChans.push_back({sCh, ch.front()->dTBegin, ch.back()->dTBegin + ch.back()->dTQty});
        }
        XferWaveReply reply = pWorld->Fetch({want});
        for (size_t c = 0; c < arCh.size(); c++) {
            std::vector<const RealRun*> ch = Channel(sSta, arCh[c]);
            const std::vector<XferSegment>& segs = reply.arSegments.at(0).at(c);
            ASSERT_EQ(segs.size(), ch.size()) << sSta << " " << arCh[c];
            for (size_t b = 0; b < ch.size(); b++, nChecked++) {
                SCOPED_TRACE(sSta + " " + arCh[c] + " run " + std::to_string(b));
                EXPECT_EQ(segs[b].arSamples.size(), static_cast<size_t>(ch[b]->nSamples));
                EXPECT_NEAR(segs[b].dTStart, ch[b]->dTBegin, 2e-6);
                EXPECT_EQ(Int32Sha256(segs[b].arSamples), ch[b]->strSha256);
            }
        }
    }
    EXPECT_EQ(nChecked, static_cast<int>(runs.size()));
}

// Cut windows, one inside a run and one across a gap, are the matching
// slices of the whole runs.
TEST_P(ServerRealData, CutWindowsAreSlicesOfTheWholeRuns)
{
    std::vector<const RealRun*> oxf = Channel("OXF", "BHZ");
    std::vector<const RealRun*> anmo = Channel("ANMO", "BHZ");
    ASSERT_GE(oxf.size(), 2u);
    ASSERT_EQ(anmo.size(), 1u);
    double dInside = anmo[0]->dTBegin + 25000.0125;  // 7 h in, between two samples
    double dGapFrom = oxf[0]->dTBegin + 200.0, dGapTo = oxf[1]->dTBegin + 60.0;
    XferWaveReply whole =
        pWorld->Fetch({{"ANMO", {{"BHZ", anmo[0]->dTBegin, anmo[0]->dTBegin + anmo[0]->dTQty}}},
                       {"OXF", {{"BHZ", oxf[0]->dTBegin, oxf[1]->dTBegin + oxf[1]->dTQty}}}});
    XferWaveReply cut =
        pWorld->Fetch({{"ANMO", {{"BHZ", dInside, dInside + 600.0}}}, {"OXF", {{"BHZ", dGapFrom, dGapTo}}}});

    // ANMO: from the sample at or before the window's start, 600 s of samples.
    const XferSegment& a = cut.arSegments.at(0).at(0).at(0);
    long k0 = std::lround((a.dTStart - anmo[0]->dTBegin) * anmo[0]->dSpS);
    EXPECT_EQ(k0, static_cast<long>((dInside - anmo[0]->dTBegin) * anmo[0]->dSpS));
    ASSERT_EQ(a.arSamples.size(), static_cast<size_t>(600 * anmo[0]->dSpS));
    const std::vector<int32_t>& all = whole.arSegments.at(0).at(0).at(0).arSamples;
    EXPECT_TRUE(std::equal(a.arSamples.begin(), a.arSamples.end(), all.begin() + k0));

    // OXF: the tail of run 1 and the head of run 2, as two segments.
    const std::vector<XferSegment>& o = cut.arSegments.at(1).at(0);
    ASSERT_EQ(o.size(), 2u);
    const std::vector<int32_t>& run1 = whole.arSegments.at(1).at(0).at(0).arSamples;
    const std::vector<int32_t>& run2 = whole.arSegments.at(1).at(0).at(1).arSamples;
    size_t nTail = static_cast<size_t>(oxf[0]->nSamples - 200 * oxf[0]->dSpS);
    ASSERT_EQ(o[0].arSamples.size(), nTail);
    EXPECT_TRUE(std::equal(o[0].arSamples.begin(), o[0].arSamples.end(), run1.end() - nTail));
    ASSERT_EQ(o[1].arSamples.size(), static_cast<size_t>(60 * oxf[1]->dSpS));
    EXPECT_TRUE(std::equal(o[1].arSamples.begin(), o[1].arSamples.end(), run2.begin()));
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerRealData, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& info) { return EngineName(info.param); });

}  // namespace
