// rurerorov-fdsnws in front of a server that cannot read all it holds: a
// failure is 500 with its reason while no byte of the body has gone, a cut
// 200 reply after that, and never 204 or a whole-looking 200. The real
// server and gateway, curl as the HTTP client.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/db/TestDb.h"
#include "formats/timetext.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const int kCommandTimeoutS = 120;    // bound on every curl
// A run far longer than the miniSEED the gateway packs before it chooses
// the status, cut short on file: its failure comes after the body began.
const int kLongOnFile = 200000;
const int kLongIndexed = 210000;
const int kShortOnFile = 500;  // a short run, cut short: it fails before the body begins
const int kShortIndexed = 600;

// nCount int32 samples, little-endian, that Steim-2 cannot squeeze much.
void WriteNoise(const std::string& strPath, int nCount)
{
    std::string str;
    uint32_t x = 12345;
    for (int k = 0; k < nCount; ++k) {
        x = x * 1664525u + 1013904223u;
        uint32_t v = (x >> 8) & 0xFFFFFu;
        for (int b = 0; b < 4; ++b) str.push_back(static_cast<char>(v >> (8 * b)));
    }
    std::ofstream(strPath, std::ios::binary) << str;
}

struct Fetched {
    int nCurlExit;  // 0 for a whole transfer
    int nStatus;
    std::string strBody;
};

// Station UNR behind a gateway: HHZ a long run cut short, BHZ a short run cut
// short, EHZ a run whose file is gone, LHZ two whole runs with a gap.
class GatewayUnreadable : public testing::Test {
   protected:
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        std::string strData = pSrv->Dir() + "/data";
        std::system(("mkdir -p " + strData).c_str());
        WriteNoise(strData + "/long.i32", kLongOnFile);
        WriteNoise(strData + "/short.i32", kShortOnFile);
        WriteNoise(strData + "/lhz.i32", 200);
        pDb->AddSite("UNR", 1, 2, 3);
        for (const char* psz : {"HHZ", "BHZ", "EHZ"}) pDb->AddSiteChan("UNR", std::string(psz), 100.0);
        pDb->AddSiteChan("UNR", std::string("LHZ"), 1.0);
        pDb->AddFile({"UNR", "HHZ", kStart, 100.0, kLongIndexed / 100.0, 2, 0, "long.i32", 1.0, 1.0});
        pDb->AddFile({"UNR", "BHZ", kStart, 100.0, kShortIndexed / 100.0, 2, 0, "short.i32", 1.0, 1.0});
        pDb->AddFile({"UNR", "EHZ", kStart, 100.0, 10.0, 2, 0, "gone.i32", 1.0, 1.0});
        pDb->AddFile({"UNR", "LHZ", kStart, 1.0, 100.0, 2, 0, "lhz.i32", 1.0, 1.0});
        pDb->AddFile({"UNR", "LHZ", kStart + 200, 1.0, 100.0, 2, 400, "lhz.i32", 1.0, 1.0});
        pSrv->WriteSettings("UNR", "BACKLOG=128\n" + pDb->IniSection(), strData, 0);
        pSrv->SetEnvironment(pDb->Environment());
        bool bServer = pSrv->Start();
        pGw = NewGatewayProcess();
        bStarted = bServer && StartGatewayProcess(pGw, "UPSTREAM=127.0.0.1:" + std::to_string(pSrv->Port()) +
                                                           "\nMAXSAMPLES=1000000\nUPSTREAMTIMEOUT=30000\n");
    }
    static void TearDownTestSuite()
    {
        delete pGw;
        delete pDb;  // before the folder that holds it goes
        delete pSrv;
    }
    void SetUp() override { ASSERT_TRUE(bStarted) << pSrv->Stdout() << pGw->Stdout(); }

    // curl's GET of a dataselect window of UNR's channel, seconds from kStart.
    static Fetched Dataselect(const std::string& strChan, double dFrom, double dTo)
    {
        std::string strUrl = "http://127.0.0.1:" + std::to_string(pGw->Port()) +
                             "/fdsnws/dataselect/1/query?sta=UNR&cha=" + strChan +
                             "&start=" + FormatTimeText(kStart + dFrom, 3) +
                             "&end=" + FormatTimeText(kStart + dTo, 3);
        std::string strBody = pSrv->Dir() + "/body", strMeta = pSrv->Dir() + "/meta";
        int n = std::system(("timeout " + std::to_string(kCommandTimeoutS) + " curl -s -o " + strBody +
                             " -w '%{http_code}' '" + strUrl + "' >" + strMeta)
                                .c_str());
        return Fetched{WIFEXITED(n) ? WEXITSTATUS(n) : -1, std::atoi(ReadFile(strMeta).c_str()),
                       ReadFile(strBody)};
    }

    static CServerProcess* pSrv;
    static CServerProcess* pGw;
    static CTestDb* pDb;
    static bool bStarted;
};

CServerProcess* GatewayUnreadable::pSrv = nullptr;
CServerProcess* GatewayUnreadable::pGw = nullptr;
CTestDb* GatewayUnreadable::pDb = nullptr;
bool GatewayUnreadable::bStarted = false;

TEST_F(GatewayUnreadable, ArchiveNotReadBeforeTheBodyIs500WithTheChannel)
{
    for (const char* pszChan : {"BHZ", "EHZ"}) {
        Fetched f = Dataselect(pszChan, 0, 10);
        EXPECT_EQ(f.nCurlExit, 0) << pszChan;
        EXPECT_EQ(f.nStatus, 500) << pszChan << "\n" << f.strBody;
        EXPECT_EQ(f.strBody.rfind("Error 500: Internal Server Error\n\n", 0), 0u) << f.strBody;
        std::string strReason =
            std::string("The archive could not be read (in whole or in part) for XX.UNR..") + pszChan + ".";
        EXPECT_NE(f.strBody.find(strReason), std::string::npos) << f.strBody;
        EXPECT_TRUE(pGw->WaitForStdout("upstream could not read the archive: " + strReason, 1, 5000))
            << pGw->Stdout();
    }
}

TEST_F(GatewayUnreadable, WindowWithoutDataIsStill204AndWholeDataStill200)
{
    Fetched gap = Dataselect("LHZ", 120, 180);  // inside the channel's span, between its runs
    EXPECT_EQ(gap.nStatus, 204) << gap.strBody;
    EXPECT_EQ(gap.strBody, "");
    Fetched whole = Dataselect("LHZ", 0, 300);
    EXPECT_EQ(whole.nCurlExit, 0);
    EXPECT_EQ(whole.nStatus, 200);
    EXPECT_GT(whole.strBody.size(), 0u);
}

// Once records have gone out, the failure can only be a cut: curl sees a
// transfer that did not end, with the good records it got before.
TEST_F(GatewayUnreadable, ArchiveNotReadAfterTheBodyBeganCutsThe200Reply)
{
    Fetched f = Dataselect("HHZ", 0, kLongIndexed / 100.0);
    EXPECT_EQ(f.nStatus, 200);
    EXPECT_NE(f.nCurlExit, 0) << "the cut reply read as whole";
    EXPECT_GT(f.strBody.size(), 0u);
    EXPECT_TRUE(pGw->WaitForStdout(
        "upstream could not read the archive, reply cut: The archive could not be read (in whole or in part) "
        "for XX.UNR..HHZ.",
        1, 5000))
        << pGw->Stdout();
    EXPECT_TRUE(pGw->WaitForStdout("/fdsnws/dataselect/1/query 200 (upstream failed)", 1, 5000))
        << pGw->Stdout();
}

}  // namespace
