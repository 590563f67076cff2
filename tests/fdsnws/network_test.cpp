// Who may reach the real gateway: its bind address (IPv6 too) and its DENY
// and ALLOW lists, answered by the accept policy before a byte is read.
// No server and no database are needed: /health and /metrics answer alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/HttpGet.h"

namespace {

// Probes by binding a socket to ::1 with port 0, so no fixed port is needed. It returns false when
// there is no IPv6 socket or the bind fails, and closes the socket either way.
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

class GatewayNetwork : public testing::Test {
   protected:
    // The Running check allows for a test that has already stopped its gateway; a clean stop must
    // exit with 0.
    void TearDown() override
    {
        if (pGateway && pGateway->Running()) {
            EXPECT_EQ(pGateway->Stop(), 0);
        }
    }
    // GET sPath of host sHost (a URL's host part) through curl's sCurlArgs.
    HttpGot Get(const std::string& sHost, const std::string& sPath, const std::string& sCurlArgs = "") const
    {
        // sHost is the host as written in a URL, so IPv6 addresses need brackets, as in "[::1]".
        return HttpGet(pGateway->Dir(), "http://" + sHost + ":" + std::to_string(pGateway->Port()) + sPath,
                       sCurlArgs);
    }
    // Each test gets its own gateway object, and nothing is launched until the test starts it.
    std::unique_ptr<CServerProcess> pGateway{NewGatewayProcess()};
};

TEST_F(GatewayNetwork, BoundToIpv6LoopbackItAnswersThereOnly)
{
    if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // The settings file is written by hand and launched directly so that BIND can be set.
    pGateway->WriteFile("rurerorov-fdsnws.ini",
                        "[FDSNWS]\nPORT=" + std::to_string(pGateway->Port()) + "\nBIND=::1\n");
    pGateway->Launch();
    ASSERT_TRUE(pGateway->WaitForStdout("listening on port")) << pGateway->Stdout();
    EXPECT_EQ(Get("[::1]", "/health").nStatus, 200);
    // Status 0 means curl got no HTTP reply at all.
    EXPECT_EQ(Get("127.0.0.1", "/health").nStatus, 0) << "bound to ::1, not to IPv4";
    EXPECT_NE(pGateway->Stdout().find("\n::1 - - ["), std::string::npos) << pGateway->Stdout();
}

TEST_F(GatewayNetwork, DenyClosesAtOnceAndAllowAdmitsOnlyItsRanges)
{
    ASSERT_TRUE(StartGatewayProcess(pGateway.get(), "ALLOW=127.0.0.0/8, ::1\nDENY=127.0.0.2\n"))
        << pGateway->Stdout();
    EXPECT_EQ(Get("127.0.0.1", "/health").nStatus, 200);
    EXPECT_EQ(Get("127.0.0.1", "/health", "--interface 127.0.0.2").nStatus, 0);
    EXPECT_EQ(Get("127.0.0.1", "/health", "--interface 127.0.0.3").nStatus, 200);
    EXPECT_EQ(MetricValue(Get("127.0.0.1", "/metrics").strBody,
                          "rurerorov_http_connections_refused_total{cause=\"denied\"}"),
              1);
    EXPECT_NE(pGateway->Stdout().find("[127.0.0.2] - refused: the address is in DENY; connection closed"),
              std::string::npos)
        << pGateway->Stdout();
    EXPECT_EQ(pGateway->Stop(), 0);

    pGateway.reset(NewGatewayProcess());
    ASSERT_TRUE(StartGatewayProcess(pGateway.get(), "ALLOW=127.0.0.1\n")) << pGateway->Stdout();
    EXPECT_EQ(Get("127.0.0.1", "/health").nStatus, 200);
    EXPECT_EQ(Get("127.0.0.1", "/health", "--interface 127.0.0.2").nStatus, 0);
    if (HasIpv6Loopback()) {
        EXPECT_EQ(Get("[::1]", "/health").nStatus, 0);
    }
}

}  // namespace
