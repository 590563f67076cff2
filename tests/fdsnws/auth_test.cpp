// Restricted data through the gateway: [AUTH] RESTRICTED, HTTP Digest on
// dataselect's queryauth against an htdigest users file, per-user grants,
// and what station and availability say of restricted channels. The real
// server and gateway over a real database; curl --digest as the client.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/db/EngineTest.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/HttpGet.h"

namespace {

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 600.0;
const char* const kWindow = "&cha=?HZ&start=2024-01-01T00:00:00&end=2024-01-01T00:00:10";
const char* const kPassword = "s3cret-pw";

// RRB is restricted; alice may have it, bob holds a grant for nothing asked.
class GatewayAuth : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        gw.reset(NewGatewayProcess());
        const std::string strDir = gw->Dir();
        WriteIndexedDemo(strDir + "/data");
        ASSERT_EQ(BoundedShell("cd " + strDir +
                               " && for u in alice bob; do printf \"%s:FDSN:%s\\n\" $u "
                               "$(printf \"$u:FDSN:" +
                               std::string(kPassword) + "\" | md5sum | cut -c1-32); done > users"),
                  0);
        strHash = Split(Lines(ReadFile(strDir + "/users"))[0], ':')[2];
        gw->WriteFile("grants", "alice XX.RRB\nbob YY.*\n");
        ASSERT_TRUE(StartGatewayProcess(gw.get(),
                                        "[DATA]\nDIR=" + strDir +
                                            "/data\n[AUTH]\nRESTRICTED=XX.RRB.*.BH?\nUSERS=" + strDir +
                                            "/users\nGRANTS=" + strDir + "/grants\n",
                                        db.get()))
            << gw->Stdout();
    }
    // The demo data set in strData and its file index: the gateway reads
    // the archive itself, with no server behind it.
    void WriteIndexedDemo(const std::string& strData)
    {
        std::vector<DemoStation> arStas = DemoStations();
        for (const DemoStation& sta : arStas) {
            db->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
            for (const DemoChannel& chn : sta.arChans) db->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
        }
        for (const DemoRun& r : WriteDemoData(strData, arStas, kStart, kSeconds))
            db->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, r.dTQty, r.nDataType,
                         static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
    }
    HttpGot Get(const std::string& strPath, const std::string& strArgs = "") const
    {
        return HttpGet(gw->Dir(), "http://127.0.0.1:" + std::to_string(gw->Port()) + strPath, strArgs);
    }
    // queryauth of dataselect for sta, as user:password (none when empty).
    HttpGot Auth(const std::string& strSta, const std::string& strUser,
                 const std::string& strPassword = kPassword)
    {
        std::string strArgs = "-D " + gw->Dir() + "/headers";
        if (!strUser.empty()) strArgs += " --digest -u '" + strUser + ":" + strPassword + "'";
        return Get("/fdsnws/dataselect/1/queryauth?net=XX&sta=" + strSta + kWindow, strArgs);
    }

    std::unique_ptr<CServerProcess> gw;
    std::string strHash;
};

TEST_P(GatewayAuth, QueryauthAsksForDigestAndServesOnlyWhatTheUserIsGranted)
{
    HttpGot open = Get(std::string("/fdsnws/dataselect/1/query?net=XX&sta=RRA") + kWindow);
    ASSERT_EQ(open.nStatus, 200);
    EXPECT_EQ(Get(std::string("/fdsnws/dataselect/1/query?net=XX&sta=RRB") + kWindow).nStatus, 204)
        << "query leaves the restricted station out";

    EXPECT_EQ(Auth("RRB", "").nStatus, 401);
    const std::string strHeaders = ReadFile(gw->Dir() + "/headers");
    EXPECT_NE(strHeaders.find("WWW-Authenticate: Digest realm=\"FDSN\""), std::string::npos) << strHeaders;
    EXPECT_EQ(Auth("RRB", "alice", "wrong").nStatus, 401);
    EXPECT_EQ(Auth("RRB", "mallory").nStatus, 401) << "a user not in the file";
    EXPECT_EQ(Auth("RRB", "bob").nStatus, 403);

    HttpGot granted = Auth("RRB", "alice");
    EXPECT_EQ(granted.nStatus, 200);
    EXPECT_GT(granted.nBody, 0);
    // Of a mix, bob gets the open station alone: what query gives.
    HttpGot mix = Auth("RRA,RRB", "bob");
    EXPECT_EQ(mix.nStatus, 200);
    EXPECT_EQ(mix.strBody, open.strBody);
    HttpGot both = Auth("RRA,RRB", "alice");
    EXPECT_GT(both.nBody, open.nBody) << "alice gets both stations";

    const std::string strOut = gw->Stdout() + ReadFile(gw->Dir() + "/http.body");
    EXPECT_EQ(strOut.find(kPassword), std::string::npos);
    EXPECT_EQ(strOut.find(strHash), std::string::npos);
}

TEST_P(GatewayAuth, StationAndAvailabilityMarkRestrictedChannels)
{
    const std::string strSel = std::string("net=XX&sta=RRA,RRB") + kWindow;
    HttpGot xml = Get("/fdsnws/station/1/query?level=channel&" + strSel);
    ASSERT_EQ(xml.nStatus, 200);
    EXPECT_NE(xml.strBody.find("<Station code=\"RRB\""), std::string::npos);
    EXPECT_EQ(CountOf(xml.strBody, "restrictedStatus=\"closed\""), 2) << "RRB's station and its channel";
    EXPECT_EQ(
        Get("/fdsnws/station/1/query?level=channel&includerestricted=false&" + strSel).strBody.find("RRB"),
        std::string::npos);

    HttpGot extent = Get("/fdsnws/availability/1/extent?" + strSel);
    ASSERT_EQ(extent.nStatus, 200);
    std::vector<std::string> arLines = Lines(extent.strBody);
    ASSERT_EQ(arLines.size(), 4u) << extent.strBody;  // RRA HHZ and LHZ, RRB BHZ
    EXPECT_EQ(Split(arLines[1], ' ').back(), "OPEN") << arLines[1];
    EXPECT_EQ(Split(arLines[3], ' ').back(), "RESTRICTED") << arLines[3];
}

RR_INSTANTIATE_ENGINES(GatewayAuth);

}  // namespace
