// A network's archive and metadata end to end, on either engine, with
// nothing but the programs: an SDS tree of two networks indexed in place by
// rurerorov-index, the network's StationXML loaded by it, the server and the
// gateway serving both, the client fetching, and a changed StationXML served
// by both without a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fixtures/db/TestDb.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/fdsnws/MseedReply.h"
#include "tests/support/SdsFixture.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

// Also the pause between polls in the reload test.
const int kCacheMs = 200;       // CONFIGCACHE of the gateway
const int kPatienceMs = 10000;  // a reload is awaited this long
// Used to turn a sensitivity at 1 Hz into the client's calibration value.
const double kTwoPi = 6.283185307179586;
const std::string kFixtureXml = std::string(RR_SOURCE_DIR) + "/fixtures/stationxml/network.xml";

// Replaces the first match only. It returns "" when strOld is absent, so the caller can assert
// that the edit happened.
std::string Replaced(std::string str, const std::string& strOld, const std::string& strNew)
{
    std::size_t n = str.find(strOld);
    return n == std::string::npos ? "" : str.replace(n, strOld.size(), strNew);
}

// Brings up the database, the SDS tree, the index, the server and the gateway in that order,
// stopping at the first failure. strWhy records that failure, and pGw stays null if indexing
// failed.
struct Observatory {
    CServerProcess srv;
    std::unique_ptr<CTestDb> pDb;
    std::unique_ptr<CServerProcess> pGw;
    std::string strWhy;  // what failed on the way up; empty when all is up

    explicit Observatory(DbEngine engine)
    {
        pDb = std::make_unique<CTestDb>(engine, srv.Dir());
        const std::string strRoot = srv.Dir() + "/sds";
        mkdir(strRoot.c_str(), 0755);
        WriteSdsFixture(strRoot);
        srv.WriteSettings("*", pDb->IniSection(), strRoot);
        // The archive is indexed first and the StationXML loaded second. Both must succeed before
        // the server gets its environment and starts.
        if (!Index("") || !Index("--stationxml " + kFixtureXml)) return;
        srv.SetEnvironment(pDb->Environment());
        pGw.reset(NewGatewayProcess());
        if (!srv.Start())
            strWhy = "the server did not start: " + srv.Stdout();
        else if (!StartGatewayProcess(pGw.get(),
                                      "UPSTREAM=127.0.0.1:" + std::to_string(srv.Port()) +
                                          "\nPERADDRESS=0\nCONFIGCACHE=" + std::to_string(kCacheMs) + "\n",
                                      pDb.get()))
            strWhy = "the gateway did not start: " + pGw->Stdout();
    }

    // Runs the indexer from the server's folder. On failure its stdout and stderr go into strWhy.
    bool Index(const std::string& strArgs)
    {
        ToolRun r =
            RunTool(srv.Dir(), "cd " + srv.Dir() + " && " RR_BINARY_DIR "/rurerorov-index " + strArgs);
        if (r.nExit != 0) strWhy = "rurerorov-index " + strArgs + " failed: " + r.strOut + r.strErr;
        return r.nExit == 0;
    }

    // Talks to the server, not to the gateway.
    ToolRun Client(const std::string& strArgs) const
    {
        return RunTool(srv.Dir(), RR_BINARY_DIR "/rurerorov-client -q -s 127.0.0.1:" +
                                      std::to_string(srv.Port()) + " " + strArgs);
    }

    // The gateway's body for a GET below /fdsnws/ ("" when not 200).
    std::string Get(const std::string& strPath) const
    {
        // The status code and the body go to separate files, so an error page is never mistaken
        // for an answer.
        const std::string strBody = srv.Dir() + "/body", strCode = srv.Dir() + "/code";
        BoundedShell("curl -s -g -o " + strBody + " -w \"%{http_code}\" \"http://127.0.0.1:" +
                     std::to_string(pGw->Port()) + "/fdsnws/" + strPath + "\" >" + strCode);
        return ReadFile(strCode) == "200" ? ReadFile(strBody) : "";
    }
};

class ObservatoryTest : public ::testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        // Skips a PostgreSQL run when the engine has no test cluster.
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << "no PostgreSQL test cluster (RR_PG_* unset)";
        p = std::make_unique<Observatory>(GetParam());
        ASSERT_EQ(p->strWhy, "");
    }
    std::unique_ptr<Observatory> p;
};

// The client's config line of a station and channel, split at its blanks.
std::vector<std::string> ConfigLine(const std::string& strConfig, const std::string& strSta,
                                    const std::string& strChan)
{
    // Returns the fields of the first line with more than six fields whose station and channel
    // fields match, or an empty vector. Station may carry a network ("YY.RRA") and channel a
    // location ("00.BHZ").
    for (const std::string& strLine : Lines(strConfig)) {
        std::vector<std::string> ar;
        std::istringstream in(strLine);
        for (std::string str; in >> str;) ar.push_back(str);
        if (ar.size() > 6 && ar[0] == strSta && ar[4] == strChan) return ar;
    }
    return {};
}

std::vector<int32_t> FixtureSamples(std::size_t nChannel, std::size_t nCount)
{
    std::vector<int32_t> ar;
    // The expected values are the fixture's own samples by index, so no waveform is stored in the
    // test.
    for (std::size_t i = 0; i < nCount; i++)
        ar.push_back(SdsFixtureSample(SdsFixtureChannels()[nChannel], i));
    return ar;
}

TEST_P(ObservatoryTest, TheArchiveAndItsMetadataReachBothFaces)
{
    ToolRun config = p->Client("config");
    ASSERT_EQ(config.nExit, 0) << config.strErr;
    // KW1 at 00 and 10 on the wire; the coordinates and the calibration of
    // the first epoch (6e8 counts per m/s at 1 Hz) from the StationXML; the
    // wire carries coordinates as 32-bit floats.
    std::vector<std::string> arKw1 = ConfigLine(config.strOut, "KW1", "00.BHZ");
    // Field 6 is read below, so at least 7 fields must be there.
    ASSERT_EQ(arKw1.size() > 7, true) << config.strOut;
    EXPECT_NEAR(std::stod(arKw1[1]), 48.1, 1e-4) << config.strOut;
    // 6e8 counts per m/s at 1 Hz gives 1e9 / (6e8 × 2π) ≈ 0.2653 once velocity is divided by 2π·1
    // Hz and metres are turned into nanometres.
    EXPECT_NEAR(std::stod(arKw1[6]), 1e9 / (6e8 * kTwoPi), 1e-5) << config.strOut;
    EXPECT_FALSE(ConfigLine(config.strOut, "KW1", "10.BHZ").empty()) << config.strOut;
    EXPECT_FALSE(ConfigLine(config.strOut, "YY.RRA", "HHZ").empty()) << config.strOut;

    ToolRun fetch = p->Client("fetch YY.RRA HHZ 2021-04-01T00:00:00 2021-04-01T00:00:00.2");
    ASSERT_EQ(fetch.nExit, 0) << fetch.strErr;
    std::vector<std::string> arCsv = Lines(fetch.strOut);
    ASSERT_GE(arCsv.size(), 4u) << fetch.strOut;
    // Each CSV line holds a time, then the sample after the first comma.
    for (std::size_t i = 0; i < 4; i++)
        EXPECT_EQ(arCsv[i].substr(arCsv[i].find(',') + 1), std::to_string(FixtureSamples(1, 4)[i]));

    // The query crosses two networks, two stations, locations 10 and empty ("--"), and two
    // channels. Exactly three series exist in that cross, and KW1 at location 00 is not requested.
    std::map<std::string, std::vector<int32_t>> mapData = MseedReplySamples(
        p->Get("dataselect/1/query?net=XX,YY&sta=RRA,KW1&loc=10,--&cha=HHZ,BHZ&start=2021-04-01T00:00:00"
               "&end=2021-04-01T00:00:09.99"));
    EXPECT_EQ(mapData["YY.RRA..HHZ"], FixtureSamples(1, 200));
    EXPECT_EQ(mapData["XX.RRA..HHZ"], FixtureSamples(0, 200));
    EXPECT_EQ(mapData["XX.KW1.10.BHZ"], FixtureSamples(3, 400));
    EXPECT_EQ(mapData.size(), 3u);

    std::string strXml = p->Get("station/1/query?net=XX&sta=KW1&loc=00&cha=BHZ&level=response");
    // The StationXML holds two epochs of KW1.00.BHZ, and both must be served.
    EXPECT_EQ(CountOf(strXml, "<Channel "), 2) << strXml;  // the two epochs of the file
    EXPECT_NE(strXml.find("<Value>1.2E9</Value>"), std::string::npos) << strXml;
    EXPECT_NE(strXml.find("Kaltwasser Hill"), std::string::npos) << strXml;
    const std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    // Schema validation runs only where the FDSN 1.2 schema is on disk.
    if (access(strXsd.c_str(), R_OK) == 0) {
        p->srv.WriteFile("kw1.xml", strXml);
        EXPECT_EQ(
            BoundedShell("xmllint --noout --schema " + strXsd + " " + p->srv.Dir() + "/kw1.xml 2>/dev/null"),
            0);
    }
    std::string strAvail = p->Get("availability/1/extent?net=XX&sta=KW1&format=text");
    for (const char* psz : {"XX KW1 00 BHZ", "XX KW1 10 BHZ", "XX KW1 00 LHZ"})
        EXPECT_NE(strAvail.find(psz), std::string::npos) << psz << "\n" << strAvail;
}

TEST_P(ObservatoryTest, AChangedStationXmlIsServedWithoutARestart)
{
    // A copy of the fixture with the latitude moved; the fixture itself stays unchanged for the
    // other tests.
    const std::string strMoved =
        Replaced(ReadFile(kFixtureXml), "<Latitude>48.1</Latitude>", "<Latitude>48.7</Latitude>");
    ASSERT_NE(strMoved, "");
    p->srv.WriteFile("moved.xml", strMoved);
    ASSERT_TRUE(p->Index("--stationxml " + p->srv.Dir() + "/moved.xml")) << p->strWhy;
    // The server is expected to pick up the new metadata on SIGHUP. The gateway has no signal and
    // must see it once its kCacheMs cache expires.
    kill(p->srv.Pid(), SIGHUP);

    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    std::string strText, strConfig;
    bool bGateway = false, bServer = false;
    // Polls both faces until each shows 48.7, giving up after kPatienceMs.
    while (!(bGateway && bServer) && std::chrono::steady_clock::now() < tGiveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCacheMs));
        strText = p->Get("station/1/query?net=XX&sta=KW1&level=station&format=text");
        bGateway = strText.find("|KW1|48.7|") != std::string::npos;
        strConfig = p->Client("config").strOut;
        std::vector<std::string> ar = ConfigLine(strConfig, "KW1", "00.BHZ");
        bServer = !ar.empty() && std::fabs(std::stod(ar[1]) - 48.7) < 1e-4;
    }
    EXPECT_TRUE(bGateway) << strText;
    EXPECT_TRUE(bServer) << strConfig;
}

// The engine's name is used as the suffix of each test name.
INSTANTIATE_TEST_SUITE_P(Engines, ObservatoryTest, ::testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const ::testing::TestParamInfo<DbEngine>& i) {
                             return std::string(EngineName(i.param));
                         });

}  // namespace
