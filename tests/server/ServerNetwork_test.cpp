// Who may reach the real server, and what each client sees: the bind
// address and IPv6, ALLOW and DENY, and the restricted stations offered
// only to RESTRICTEDALLOW. 127.0.0.1, 127.0.0.2 and ::1 are three client
// hosts to the server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"
#include "tests/support/HttpGet.h"

namespace {

// True when a socket can be bound to ::1 here; some containers have no IPv6 loopback.
bool HasIpv6Loopback()
{
    const int nSock = socket(AF_INET6, SOCK_STREAM, 0);
    if (nSock < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool bOk = bind(nSock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(nSock);
    return bOk;
}

std::vector<std::string> StationNames(const XferConfig& cfg)
{
    std::vector<std::string> ar;
    for (const XferStation& sta : cfg.arStas) ar.push_back(sta.strName);
    return ar;
}

class ServerNetwork : public SampleWorldTest {
   protected:
    // The sample world's server with sExtra in its section, started for the
    // nStart-th time in this folder; false when it did not come to listen.
    bool StartWith(const std::string& sExtra, int nStart = 1)
    {
        pWorld->srv.WriteSettings(kSampleStations, sExtra + pWorld->pDb->IniSection(), pWorld->DataDir());
        pWorld->srv.Launch();
        return pWorld->srv.WaitForStdout("Serving port", nStart);
    }
    XferConfig ConfigFrom(const char* pszHost) const
    {
        return XferFetchConfig(pszHost, pWorld->srv.Port(), CServerWorld::kClientTimeoutMs);
    }
    XferWaveReply FetchFrom(const char* pszHost, const std::string& sSta) const
    {
        return XferFetchWaveforms(pszHost, pWorld->srv.Port(),
                                  {XferWantStation{sSta, {XferWantChannel{"BHZ", 1000.0, 1010.0}}}},
                                  CServerWorld::kClientTimeoutMs);
    }
    // The configuration reply's bytes as a client from pszFrom gets them
    // (the client library connects from the machine's own address).
    std::string RawConfigFrom(const char* pszFrom) const
    {
        CRawClient client(pWorld->srv.Port(), 0, pszFrom);
        client.Send(XferEncodeConfigRequest());
        const std::vector<char> arReply = client.Read(1 << 20);
        return std::string(arReply.begin(), arReply.end());
    }
    // What a client from pszFrom reads before the server closes; a
    // connection left open (REQUESTWAIT is long here) throws instead.
    std::vector<char> ReadUntilClosed(const char* pszFrom) const
    {
        SCOPED_TRACE(std::string("from ") + pszFrom);
        CRawClient client(pWorld->srv.Port(), 0, pszFrom);
        return client.Read(1);
    }
};

TEST_P(ServerNetwork, BoundToIpv6LoopbackItServesTheClientThereOnly)
{
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    ASSERT_TRUE(StartWith("BIND=::1\n")) << pWorld->srv.Stdout();
    EXPECT_EQ(StationNames(ConfigFrom("::1")), (std::vector<std::string>{"KVA", "kvb", "NOSITE", "O'X"}));
    EXPECT_THROW(ConfigFrom("127.0.0.1"), CXferError) << "bound to ::1, not to IPv4";
    ASSERT_TRUE(pWorld->srv.WaitForStdout("[::1] - Server thread finished")) << pWorld->srv.Stdout();
    EXPECT_EQ(pWorld->Count("[::1] - Reply config: stations 4,"), 1) << pWorld->srv.Stdout();
}

TEST_P(ServerNetwork, DenyClosesAtOnceAndIsCountedByCause)
{
    const int nMetricsPort = FindFreePort();
    ASSERT_TRUE(StartWith("REQUESTWAIT=600\nMETRICSPORT=" + std::to_string(nMetricsPort) +
                          "\nALLOW=127.0.0.0/8, ::1\nDENY=127.0.0.2\n"))
        << pWorld->srv.Stdout();
    EXPECT_TRUE(ReadUntilClosed("127.0.0.2").empty()) << "closed without a byte";
    EXPECT_TRUE(ReadUntilClosed("127.0.0.2").empty());
    EXPECT_EQ(ConfigFrom("127.0.0.1").arStas.size(), 4u) << "in ALLOW, not in DENY";
    EXPECT_EQ(pWorld->Count("[127.0.0.2] - Refused: the address is in DENY; connection closed"), 1)
        << "once a second at most: " << pWorld->srv.Stdout();
    EXPECT_EQ(pWorld->Count("[127.0.0.2] - Server thread started"), 0);
    const std::string sMetrics =
        HttpGet(pWorld->srv.Dir(), "http://127.0.0.1:" + std::to_string(nMetricsPort) + "/metrics").strBody;
    EXPECT_EQ(MetricValue(sMetrics, "rurerorov_connections_refused_total{cause=\"denied\"}"), 2) << sMetrics;
}

TEST_P(ServerNetwork, AnAllowListAdmitsOnlyItsRanges)
{
    ASSERT_TRUE(StartWith("REQUESTWAIT=600\nALLOW=127.0.0.2/32, ::1\n")) << pWorld->srv.Stdout();
    EXPECT_TRUE(ReadUntilClosed("127.0.0.1").empty());
    EXPECT_NE(RawConfigFrom("127.0.0.2").find("NOSITE"), std::string::npos);
    EXPECT_EQ(pWorld->Count("[127.0.0.1] - Refused: the address is not in ALLOW; connection closed"), 1)
        << pWorld->srv.Stdout();
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback: ::1 not tried";
    EXPECT_EQ(ConfigFrom("::1").arStas.size(), 4u);
}

// Outside RESTRICTEDALLOW a restricted station is a station the server does
// not have: absent from the configuration, and asked for it answers as an
// unknown one does.
TEST_P(ServerNetwork, RestrictedStationIsInvisibleOutsideItsAllowListAndServedInside)
{
    ASSERT_TRUE(StartWith("RESTRICTED=KV?\nRESTRICTEDALLOW=127.0.0.2, ::1\n")) << pWorld->srv.Stdout();
    EXPECT_EQ(StationNames(pWorld->Config()), (std::vector<std::string>{"NOSITE", "O'X"}));
    const XferWaveReply hidden = FetchFrom("127.0.0.1", "KVB");
    const XferWaveReply unknown = FetchFrom("127.0.0.1", "ZZZ");
    ASSERT_EQ(hidden.cnf.arStas.size(), 1u);
    ASSERT_EQ(unknown.cnf.arStas.size(), 1u);
    EXPECT_TRUE(hidden.cnf.arStas[0].arChans.empty());
    EXPECT_TRUE(unknown.cnf.arStas[0].arChans.empty());
    EXPECT_EQ(hidden.arSegments.size(), unknown.arSegments.size());

    // Inside, through a raw connection from 127.0.0.2: the configuration
    // frame lists every station, the restricted ones included.
    const std::string sInside = RawConfigFrom("127.0.0.2");
    for (const char* psz : {"KVA", "kvb", "NOSITE"}) EXPECT_NE(sInside.find(psz), std::string::npos) << psz;
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback: the waveforms inside not fetched";
    const XferWaveReply served = FetchFrom("::1", "KVB");
    ASSERT_EQ(served.cnf.arStas.size(), 1u);
    ASSERT_EQ(served.cnf.arStas[0].arChans.size(), 1u);
    ASSERT_FALSE(served.arSegments[0][0].empty());
    EXPECT_FALSE(served.arSegments[0][0][0].arSamples.empty());
}

RR_INSTANTIATE_ENGINES(ServerNetwork);

}  // namespace
