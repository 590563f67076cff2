// rurerorov-fdsnws under abuse: POSTs abandoned by their clients, more
// POSTs than it computes at once, a stop with POSTs under way, SIGHUP, and
// request lines it cannot serve. The real server on the demo data set with
// a SQLite file index behind the real gateway, spoken to over raw sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fdsnws/FdsnGateway.h"
#include "fixtures/db/TestDb.h"
#include "mkdemo/demolayout.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 3600.0;      // of demo data per channel
// A POST of this many one-second windows, each over every channel, reads
// the file index 110,000 times: seconds of work, never done before the
// client goes or the stop comes. It is MAXLINES' default.
const int kWindows = 10000;
const int kSettleMs = 60000;  // bound on waiting for the gateway to react; never a measured figure
// The stop's bound: the gateway's own wait for its workers, and the closing
// of its connections and daemon threads on a loaded machine.
const int kStopBoundMs = kFdsnStopWaitMs + 4000;
const std::string kGetVersion =
    "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

// A loopback connection to nPort that has sent strRequest whole, or -1.
int SendAll(int nPort, const std::string& strRequest)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(strRequest.size()))
        return fd;
    close(fd);
    return -1;
}

// What arrives on fd until the peer closes it, or nothing more comes within nWaitMs.
std::string ReadReply(int fd, int nWaitMs)
{
    std::string str;
    char buf[4096];
    for (pollfd p = {fd, POLLIN, 0}; poll(&p, 1, nWaitMs) > 0;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        str.append(buf, n);
    }
    return str;
}

// The reply to strRequest sent on a connection of its own.
std::string Exchange(int nPort, const std::string& strRequest)
{
    int fd = SendAll(nPort, strRequest);
    if (fd < 0) return "";
    std::string str = ReadReply(fd, kSettleMs);
    close(fd);
    return str;
}

// The status of a raw reply, 0 when there is none.
int StatusOf(const std::string& strReply)
{
    if (strReply.compare(0, 5, "HTTP/") != 0 || strReply.size() < 12) return 0;
    return std::atoi(strReply.c_str() + 9);
}

// An availability POST of kWindows windows, each naming every channel.
std::string ManyWindowsPost()
{
    std::string strBody;
    for (int k = 0; k < kWindows; ++k) {
        double t = kStart + (k * 7) % static_cast<int>(kSeconds - 1);
        strBody += "XX * -- * " + FdsnFormatTime(t) + " " + FdsnFormatTime(t + 1) + "\n";
    }
    return "POST /fdsnws/availability/1/query HTTP/1.1\r\nHost: h\r\nContent-Length: " +
           std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
}

class FdsnRobust : public ::testing::Test {
   protected:
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        bStarted = StartDemoPair(pSrv, pDb, kStart, kSeconds, "RRA,RRB,RRC,RRD", "BACKLOG=128\n");
    }
    static void TearDownTestSuite()
    {
        delete pDb;
        delete pSrv;
    }
    void SetUp() override { ASSERT_TRUE(bStarted) << pSrv->Stdout(); }

    // A gateway of its own (so that its log holds only this test's lines)
    // in front of the server (or nUpstream), reading its file index; null
    // when it does not listen.
    static std::unique_ptr<CServerProcess> StartGateway(int nUpstream = 0)
    {
        std::unique_ptr<CServerProcess> pGw(NewGatewayProcess());
        std::string strUp = std::to_string(nUpstream != 0 ? nUpstream : pSrv->Port());
        // Every client here comes from 127.0.0.1: the per-address cap would
        // close the later of 40 connections before the POST cap is reached.
        if (StartGatewayProcess(
                pGw.get(), "UPSTREAM=127.0.0.1:" + strUp + "\nUPSTREAMTIMEOUT=30000\nPERADDRESS=0\n", pDb))
            return pGw;
        return nullptr;
    }

    static CServerProcess* pSrv;
    static CTestDb* pDb;
    static bool bStarted;
};

CServerProcess* FdsnRobust::pSrv = nullptr;
CTestDb* FdsnRobust::pDb = nullptr;
bool FdsnRobust::bStarted = false;

// 40 POSTs sent at once and abandoned kept a core busy for minutes: the
// suspended connections were not watched, and the work ran to its end.
TEST_F(FdsnRobust, AbandonedPostsStopTheirWorkAndTheGatewayServesOn)
{
    const int kPosts = 40;
    std::unique_ptr<CServerProcess> pGw = StartGateway();
    ASSERT_NE(pGw, nullptr);
    const std::string strPost = ManyWindowsPost();
    std::vector<int> arFds;
    for (int k = 0; k < kPosts; ++k) arFds.push_back(SendAll(pGw->Port(), strPost));
    for (int fd : arFds) close(fd);
    EXPECT_EQ(std::count(arFds.begin(), arFds.end(), -1), 0);
    // Each request's line comes once its work has ended: refused over the
    // cap, or stopped before its end (not computed whole and then dropped).
    ASSERT_TRUE(pGw->WaitForStdout("] - POST /fdsnws/availability/1/query", kPosts, kSettleMs))
        << pGw->Stdout();
    std::string strLog = pGw->Stdout();
    EXPECT_EQ(CountOf(strLog, "query 0 (client left, work stopped)") + CountOf(strLog, "query 503"), kPosts)
        << strLog;
    EXPECT_EQ(StatusOf(Exchange(pGw->Port(), kGetVersion)), 200);
    std::string strExtent = Exchange(pGw->Port(),
                                     "GET /fdsnws/availability/1/extent?sta=RRA&cha=HHZ HTTP/1.1\r\nHost: "
                                     "h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strExtent), 200) << strExtent;
}

// Past kFdsnMaxPostJobs a POST is refused at once; the ones being computed
// when SIGTERM comes are cut, and the process ends within the stop's bound
// (6 POSTs under way held a stop for 39.9 s).
TEST_F(FdsnRobust, PostsPastTheCapGet503AndAStopCutsTheOthersWithinItsBound)
{
    const int kExtra = 2;
    std::unique_ptr<CServerProcess> pGw = StartGateway();
    ASSERT_NE(pGw, nullptr);
    const std::string strPost = ManyWindowsPost();
    std::vector<int> arFds;
    for (int k = 0; k < kFdsnMaxPostJobs + kExtra; ++k) arFds.push_back(SendAll(pGw->Port(), strPost));
    ASSERT_TRUE(pGw->WaitForStdout("POST /fdsnws/availability/1/query 503", kExtra, kSettleMs))
        << pGw->Stdout();
    int nRefused = 0;
    for (int fd : arFds) {
        std::string str = ReadReply(fd, 0);  // a refused one's reply is whole before its log line
        if (StatusOf(str) != 503) continue;
        ++nRefused;
        EXPECT_NE(str.find("Retry-After: 5\r\n"), std::string::npos) << str;
        EXPECT_NE(str.find("Error 503: Service Unavailable"), std::string::npos) << str;
    }
    EXPECT_EQ(nRefused, kExtra);
    EXPECT_EQ(pGw->Stop(SIGTERM, kStopBoundMs), 0) << pGw->Stdout();
    EXPECT_EQ(CountOf(pGw->Stdout(), "POST /fdsnws/availability/1/query 0 (cut short)"), kFdsnMaxPostJobs)
        << pGw->Stdout();
    for (int fd : arFds) close(fd);
}

// A worker waiting on a server that never answers is bounded only by
// UPSTREAMTIMEOUT (30 s here): the stop does not wait for it.
TEST_F(FdsnRobust, StopEndsWithinItsBoundWhileAWorkerWaitsOnASilentServer)
{
    int fdSilent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    ASSERT_EQ(bind(fdSilent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fdSilent, 4), 0);
    ASSERT_EQ(getsockname(fdSilent, reinterpret_cast<sockaddr*>(&addr), &nLen), 0);
    std::unique_ptr<CServerProcess> pGw = StartGateway(ntohs(addr.sin_port));
    ASSERT_NE(pGw, nullptr);
    // The stations come from the database; the samples only from a server.
    int fdClient = SendAll(pGw->Port(),
                           "GET /fdsnws/dataselect/1/query?sta=RRA&cha=HHZ&start=2024-01-01T00:00:00&"
                           "end=2024-01-01T00:00:10 HTTP/1.1\r\nHost: h\r\n\r\n");
    pollfd p = {fdSilent, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kSettleMs), 1) << "the gateway never asked the server";
    int fdAsked = accept(fdSilent, nullptr, nullptr);  // and it waits for the reply
    EXPECT_EQ(pGw->Stop(SIGTERM, kStopBoundMs), 0) << pGw->Stdout();
    EXPECT_NE(pGw->Stdout().find("1 worker(s) still busy"), std::string::npos) << pGw->Stdout();
    close(fdAsked);
    close(fdClient);
    close(fdSilent);
}

// SIGHUP used to end the gateway (status 129), which Restart=on-failure
// does not restart.
TEST_F(FdsnRobust, SighupIsLoggedAndTheGatewayServesOn)
{
    std::unique_ptr<CServerProcess> pGw = StartGateway();
    ASSERT_NE(pGw, nullptr);
    ASSERT_EQ(kill(pGw->Pid(), SIGHUP), 0);
    EXPECT_TRUE(pGw->WaitForStdout("SIGHUP ignored", 1, kSettleMs)) << pGw->Stdout();
    EXPECT_TRUE(pGw->Running());
    EXPECT_EQ(StatusOf(Exchange(pGw->Port(), kGetVersion)), 200);
    EXPECT_EQ(pGw->Stop(SIGTERM, kStopBoundMs), 0);
}

// 4,000 short parameters (8 KB) used to fill the HTTP library's memory for
// the connection, leaving none for a reply: the client got nothing.
TEST_F(FdsnRobust, RequestLinesItCannotServeAreAnswered)
{
    std::unique_ptr<CServerProcess> pGw = StartGateway();
    ASSERT_NE(pGw, nullptr);
    auto params = [](int n) {
        std::string str = "a";
        for (int k = 1; k < n; ++k) str += "&a";
        return "GET /fdsnws/station/1/query?" + str + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    };
    struct Case {
        const char* pszWhat;
        std::string strRequest;
        std::string strBodyStart;  // "" when the body is the HTTP library's
    } cases[] = {
        {"4,000 parameters", params(4000), "Error 400: Bad Request\n\nThe URL has 4000 parameters"},
        {"60,000 parameters", params(60000), "Error 400: Bad Request\n\nThe URL has 60000 parameters"},
        {"a blank and no path", "GET \r\n\r\n", ""},
        {"no version", "GET /fdsnws/station/1/version\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        std::string str = Exchange(pGw->Port(), c.strRequest);
        EXPECT_EQ(StatusOf(str), 400) << c.pszWhat << "\n" << str.substr(0, 400);
        std::size_t nBody = str.find("\r\n\r\n");
        if (!c.strBodyStart.empty() && nBody != std::string::npos) {
            EXPECT_EQ(str.compare(nBody + 4, c.strBodyStart.size(), c.strBodyStart), 0) << str;
        }
    }
    // A method alone the library drops before any callback of the gateway
    // could answer (a later version may answer it 400); it leaves a line,
    // and nothing else changes.
    int nStatus = StatusOf(Exchange(pGw->Port(), "GET\r\n\r\n"));
    EXPECT_TRUE(nStatus == 0 || nStatus == 400) << nStatus;
    EXPECT_TRUE(pGw->WaitForStdout("connection closed without a readable request", 1, kSettleMs));
    EXPECT_EQ(StatusOf(Exchange(pGw->Port(), kGetVersion)), 200);
}

}  // namespace
