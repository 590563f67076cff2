// The shared real recordings, served whole and in cut windows, checked
// against the digests of their manifest. Skipped when the folder is absent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/server/ServerWorld.h"

namespace {

struct ManifestRun {
    std::string sSta, sCh, sPath, sSha256;
    double dTBegin, dSpS, dTqty, dCalib, dCalper;
    int nDataType, nFoff, nSamples;
};

std::vector<ManifestRun> ReadManifest(const std::string& sPath)
{
    std::vector<ManifestRun> runs;
    std::ifstream in(sPath);
    std::string sLine;
    std::getline(in, sLine);  // column names
    while (std::getline(in, sLine)) {
        std::vector<std::string> f;
        std::istringstream cells(sLine);
        for (std::string s; std::getline(cells, s, ',');) f.push_back(s);
        if (f.size() < 12) continue;
        runs.push_back({f[0], f[1], f[7], f[11], std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                        std::stod(f[8]), std::stod(f[9]), std::stoi(f[5]), std::stoi(f[6]),
                        std::stoi(f[10])});
    }
    return runs;
}

class ServerRealData : public testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        struct stat st;
        if (stat(RR_REAL_DATA "/manifest.csv", &st) != 0) GTEST_SKIP() << "no real recordings here";
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << EngineName(GetParam()) << " not configured";
        runs = ReadManifest(RR_REAL_DATA "/manifest.csv");
        ASSERT_FALSE(runs.empty());
        pWorld.reset(new CServerWorld(GetParam()));
        std::string sStations;
        std::map<std::string, bool> seenSta, seenChan;
        for (const ManifestRun& r : runs) {
            if (!seenSta[r.sSta]) {
                pWorld->pDb->AddSite(r.sSta, 0, 0, 0);
                sStations += r.sSta + ",";
            }
            if (!seenChan[r.sSta + "." + r.sCh]) pWorld->pDb->AddSiteChan(r.sSta, r.sCh, r.dSpS);
            seenSta[r.sSta] = seenChan[r.sSta + "." + r.sCh] = true;
            pWorld->pDb->AddFile({r.sSta, r.sCh, r.dTBegin, r.dSpS, r.dTqty, r.nDataType, r.nFoff, r.sPath,
                                  r.dCalib, r.dCalper});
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
    std::vector<const ManifestRun*> Channel(const std::string& sSta, const std::string& sCh) const
    {
        std::vector<const ManifestRun*> ar;
        for (const ManifestRun& r : runs)
            if (r.sSta == sSta && r.sCh == sCh) ar.push_back(&r);
        return ar;
    }

    std::vector<ManifestRun> runs;
    std::unique_ptr<CServerWorld> pWorld;
};

// One request per station: each channel over its whole span; every run
// arrives as one segment whose samples hash to the manifest's digest.
TEST_P(ServerRealData, WholeRecordingsMatchTheirDigests)
{
    std::map<std::string, std::vector<std::string>> channels;
    for (const ManifestRun& r : runs) {
        auto& ar = channels[r.sSta];
        if (std::find(ar.begin(), ar.end(), r.sCh) == ar.end()) ar.push_back(r.sCh);
    }
    int nChecked = 0;
    for (const auto& [sSta, arCh] : channels) {
        XferWantStation want{sSta, {}};
        for (const std::string& sCh : arCh) {
            std::vector<const ManifestRun*> ch = Channel(sSta, sCh);
            want.arChans.push_back({sCh, ch.front()->dTBegin, ch.back()->dTBegin + ch.back()->dTqty});
        }
        XferWaveReply reply = pWorld->Fetch({want});
        for (size_t c = 0; c < arCh.size(); c++) {
            std::vector<const ManifestRun*> ch = Channel(sSta, arCh[c]);
            const std::vector<XferSegment>& segs = reply.arSegments.at(0).at(c);
            ASSERT_EQ(segs.size(), ch.size()) << sSta << " " << arCh[c];
            for (size_t b = 0; b < ch.size(); b++, nChecked++) {
                SCOPED_TRACE(sSta + " " + arCh[c] + " run " + std::to_string(b));
                EXPECT_EQ(segs[b].arSamples.size(), static_cast<size_t>(ch[b]->nSamples));
                EXPECT_NEAR(segs[b].dTStart, ch[b]->dTBegin, 2e-6);
                EXPECT_EQ(Int32Sha256(segs[b].arSamples), ch[b]->sSha256);
            }
        }
    }
    EXPECT_EQ(nChecked, static_cast<int>(runs.size()));
}

// Cut windows, one inside a run and one across a gap, are the matching
// slices of the whole runs.
TEST_P(ServerRealData, CutWindowsAreSlicesOfTheWholeRuns)
{
    std::vector<const ManifestRun*> oxf = Channel("OXF", "BHZ");
    std::vector<const ManifestRun*> anmo = Channel("ANMO", "BHZ");
    ASSERT_GE(oxf.size(), 2u);
    ASSERT_EQ(anmo.size(), 1u);
    double dInside = anmo[0]->dTBegin + 25000.0125;  // 7 h in, between two samples
    double dGapFrom = oxf[0]->dTBegin + 200.0, dGapTo = oxf[1]->dTBegin + 60.0;
    XferWaveReply whole =
        pWorld->Fetch({{"ANMO", {{"BHZ", anmo[0]->dTBegin, anmo[0]->dTBegin + anmo[0]->dTqty}}},
                       {"OXF", {{"BHZ", oxf[0]->dTBegin, oxf[1]->dTBegin + oxf[1]->dTqty}}}});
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
