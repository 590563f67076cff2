// Network and location codes through the real server: an archive of one
// network without locations gets the very bytes an older database gets, and
// an archive of two networks sharing a station code, with a channel code at
// two locations, is served channel by channel, never two series as one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/DataFile.h"
#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"
#include "tests/server/WireCapture.h"
#include "tests/support/SdsFixture.h"
#include "tests/support/ToolRun.h"

namespace {

// Every byte the server sends for one request, until it closes.
std::vector<char> RawReply(const CServerWorld& w, const std::vector<char>& arRequest)
{
    const std::size_t kReplyMax = std::size_t(64) << 20;
    CRawClient client(w.srv.Port());
    client.Send(arRequest);
    return client.Read(kReplyMax);
}

class ServerSeedIds : public testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << EngineName(GetParam()) << " not configured";
    }
    void TearDown() override
    {
        for (auto& p : {pOld.get(), pNew.get()})
            if (p && p->srv.Running()) {
                EXPECT_EQ(p->srv.Stop(), 0);
            }
    }
    std::unique_ptr<CServerWorld> pOld, pNew;
};

// The sample world in a database of before network and location codes and
// in a current one that gives every row network XX and the empty location.
TEST_P(ServerSeedIds, OneNetworkWithoutLocationsGivesAnOlderDatabasesBytes)
{
    pOld.reset(new CServerWorld(GetParam()));
    pNew.reset(new CServerWorld(GetParam()));
    InstallSampleWorld(*pOld);
    pOld->pDb->MakeLegacy();
    InstallSampleWorld(*pNew);
    for (const char* pszTable : {"site", "sitechan", "filelist"})
        pNew->pDb->Exec(std::string("update ") + pszTable + " set net='XX'");
    ASSERT_TRUE(pOld->Start(kSampleStations)) << pOld->srv.Stdout();
    ASSERT_TRUE(pNew->Start(kSampleStations)) << pNew->srv.Stdout();

    const std::vector<char> arConfig = RawReply(*pOld, XferEncodeConfigRequest());
    EXPECT_GT(arConfig.size(), 300u);  // four stations, seven channels
    EXPECT_EQ(Hex(RawReply(*pNew, XferEncodeConfigRequest())), Hex(arConfig));

    const std::vector<XferWantStation> arWant = {
        {"KVA", {{"BHZ", 1010.0, 1125.0}, {"BHN", 2000.0, 2025.0}, {"lhz", 3000.0, 3300.0}, {"EHZ", 0, 2e9}}},
        {"kvb", {{"BHZ", 1000.0, 1010.0}}},
        {"NOSITE", {{"BHZ", 0, 2e9}}},
        {"O'X", {{"B'Z", 100.0, 150.0}}}};
    const std::vector<char> arWave = RawReply(*pOld, XferEncodeWaveRequest(arWant));
    EXPECT_GT(SplitFrames(arWave).size(), 20u);  // packets of every channel asked
    EXPECT_TRUE(RawReply(*pNew, XferEncodeWaveRequest(arWant)) == arWave);
}

// The SDS fixture in the database: one filelist row per day file as the
// index holds it, with each network's site, or what the real rurerorov-index
// makes of the files. Throws std::runtime_error when the indexer fails.
void InstallSdsWorld(CServerWorld& w, bool bIndex)
{
    mkdir(w.DataDir().c_str(), 0755);
    WriteSdsFixture(w.DataDir());
    if (bIndex) {
        w.srv.WriteSettings("", w.pDb->IniSection(), w.DataDir());
        ToolRun r = RunTool(w.srv.Dir(), "cd " + w.srv.Dir() + " && " RR_BINARY_DIR "/rurerorov-index");
        if (r.nExit != 0) throw std::runtime_error("rurerorov-index failed: " + r.strOut + r.strErr);
        return;
    }
    for (const SdsChannel& c : SdsFixtureChannels()) {
        const SeedId& id = c.id;
        w.pDb->AddSiteChanOf(id.strNet, id.strSta, id.strLoc, id.strCha, c.dSpS);
        FileRow row{id.strSta, id.strCha,         kSdsT0, c.dSpS, kSdsSeconds, kMseed2Records,
                    0,         SdsFixturePath(c), 1.0,    1.0};
        row.net = id.strNet;
        row.loc = id.strLoc;
        w.pDb->AddFile(row);
    }
    w.pDb->AddSiteOf("XX", "RRA", 10, 20, 30);
    w.pDb->AddSiteOf("YY", "RRA", -10, -20, 40);
}

struct WireChannel {
    const char *pszSta, *pszChan;
    std::size_t nChannel;  // index in SdsFixtureChannels()
};

// How each channel of the fixture is named on the wire.
const std::vector<WireChannel>& WireNames()
{
    static const std::vector<WireChannel> ar = {{"XX.RRA", "HHZ", 0}, {"YY.RRA", "HHZ", 1},
                                                {"KW1", "00.BHZ", 2}, {"KW1", "10.BHZ", 3},
                                                {"KW1", "LHZ", 4},    {"ANMO", "BHZ", 5}};
    return ar;
}

std::vector<int32_t> FixtureSamples(const SdsChannel& c)
{
    std::vector<int32_t> ar(static_cast<std::size_t>(kSdsSeconds * c.dSpS));
    for (std::size_t i = 0; i < ar.size(); i++) ar[i] = SdsFixtureSample(c, i);
    return ar;
}

// The configuration offered for STATIONS=RRA,KW1,ANMO: "STA CHA" in order.
std::vector<std::string> OfferedChannels(const XferConfig& cfg)
{
    std::vector<std::string> ar;
    for (const XferStation& s : cfg.arStas)
        for (const XferChannel& c : s.arChans) ar.push_back(s.strName + " " + c.strName);
    return ar;
}

// Every channel's waveform is its own series: one run of its samples.
void ExpectEachChannelServedAlone(const CServerWorld& w)
{
    for (const WireChannel& n : WireNames()) {
        SCOPED_TRACE(std::string(n.pszSta) + " " + n.pszChan);
        const SdsChannel& c = SdsFixtureChannels()[n.nChannel];
        XferWaveReply r = w.Fetch({{n.pszSta, {{n.pszChan, kSdsT0, kSdsT0 + kSdsSeconds}}}});
        ASSERT_EQ(r.arSegments.size(), 1u);
        ASSERT_EQ(r.arSegments[0].size(), 1u);
        const std::vector<XferSegment>& arSegs = r.arSegments[0][0];
        ASSERT_EQ(arSegs.size(), 1u) << "one run, not two merged";
        EXPECT_EQ(arSegs[0].dTStart, kSdsT0);
        EXPECT_TRUE(arSegs[0].arSamples == FixtureSamples(c));
    }
}

TEST_P(ServerSeedIds, TwoNetworksAndTwoLocationsAreServedChannelByChannel)
{
    std::vector<std::string> arWant;
    for (const WireChannel& n : WireNames()) arWant.push_back(std::string(n.pszSta) + " " + n.pszChan);
    for (bool bIndex : {false, true}) {
        SCOPED_TRACE(bIndex ? "indexed by rurerorov-index" : "rows inserted");
        if (pNew) {
            EXPECT_EQ(pNew->srv.Stop(), 0);
        }
        pNew.reset(new CServerWorld(GetParam()));
        InstallSdsWorld(*pNew, bIndex);
        ASSERT_TRUE(pNew->Start("RRA,KW1,ANMO")) << pNew->srv.Stdout();
        XferConfig cfg = pNew->Config();
        EXPECT_EQ(OfferedChannels(cfg), arWant);
        ASSERT_EQ(cfg.arStas.size(), 4u);
        if (!bIndex) {
            EXPECT_EQ(cfg.arStas[0].dLat, 10.0);  // each network's own site
            EXPECT_EQ(cfg.arStas[1].dLat, -10.0);
        }
        ExpectEachChannelServedAlone(*pNew);
    }
}

TEST_P(ServerSeedIds, AListEntryOffersEveryNetworkOfACodeOrTheOneItNames)
{
    pNew.reset(new CServerWorld(GetParam()));
    InstallSdsWorld(*pNew, false);
    ASSERT_TRUE(pNew->Start("YY.RRA")) << pNew->srv.Stdout();
    XferConfig cfg = pNew->Config();
    ASSERT_EQ(cfg.arStas.size(), 1u);
    EXPECT_EQ(cfg.arStas[0].strName, "YY.RRA");
    EXPECT_EQ(cfg.arStas[0].dLat, -10.0);
    XferWaveReply r =
        pNew->Fetch({{"YY.RRA", {{"HHZ", kSdsT0, kSdsT0 + 10}}}, {"XX.RRA", {{"HHZ", kSdsT0, 2e9}}}});
    ASSERT_EQ(r.arSegments.size(), 2u);
    ASSERT_EQ(r.arSegments[0].size(), 1u);
    ASSERT_EQ(r.arSegments[0][0].size(), 1u);
    EXPECT_EQ(r.arSegments[0][0][0].arSamples.at(0), SdsFixtureSample(SdsFixtureChannels()[1], 0));
    EXPECT_TRUE(r.arSegments[1].empty());  // not on offer: listed without channels
    EXPECT_EQ(pNew->srv.Stop(), 0);

    pNew->srv.WriteSettings("rra", pNew->pDb->IniSection(), pNew->DataDir());
    ASSERT_TRUE(pNew->srv.Start()) << pNew->srv.Stdout();
    cfg = pNew->Config();
    ASSERT_EQ(cfg.arStas.size(), 2u);
    EXPECT_EQ(cfg.arStas[0].strName, "XX.RRA");
    EXPECT_EQ(cfg.arStas[1].strName, "YY.RRA");
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerSeedIds, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& i) {
                             return std::string(EngineName(i.param));
                         });

}  // namespace
