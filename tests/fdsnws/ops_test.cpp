// What an operator watches on the gateway and the server behind it: the
// access line of a request, SIGUSR1 from logrotate, /metrics and /health,
// and both scraped by Debian's prometheus while requests come in. The real
// server, gateway and prometheus; curl as the HTTP client.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "fixtures/db/EngineTest.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/HttpGet.h"

namespace {

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 600.0;
const int kPatienceMs = 60000;  // bound on waiting for an event; never a measured figure
const int kPollMs = 100;
const char* const kDataselect =
    "/fdsnws/dataselect/1/query?net=XX&sta=RRA&cha=HHZ&start=2024-01-01T00:00:00&end=2024-01-01T00:00:10";
const char* const kPrometheus = "/usr/bin/prometheus";

bool WaitUntil(const std::function<bool()>& fnDone)
{
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tGiveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

// A demo server with its metrics port, and a gateway in front of it that
// reads the same database and writes its access log to a file.
class GatewayOperations : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        srv.reset(new CServerProcess());
        nServerMetrics = FindFreePort();
        ASSERT_TRUE(
            StartDemoPair(srv.get(), db.get(), kStart, kSeconds, "RRA,RRB",
                          "BACKLOG=128\nPERADDRESS=0\nMETRICSPORT=" + std::to_string(nServerMetrics) + "\n"))
            << srv->Stdout();
        gw.reset(NewGatewayProcess());
        strLog = gw->Dir() + "/access.log";
        ASSERT_TRUE(StartGatewayProcess(
            gw.get(), "UPSTREAM=127.0.0.1:" + std::to_string(srv->Port()) + "\nLOG=" + strLog + "\n",
            db.get()))
            << gw->Stdout();
    }
    HttpGot Get(const std::string& strPath, const std::string& strArgs = "") const
    {
        return HttpGet(gw->Dir(), "http://127.0.0.1:" + std::to_string(gw->Port()) + strPath, strArgs);
    }

    std::unique_ptr<CServerProcess> srv, gw;
    int nServerMetrics = 0;
    std::string strLog;
};

// The access line, field by field: a request whose agent holds a quote.
TEST_P(GatewayOperations, ARequestLeavesOneCombinedLineWithItsDuration)
{
    const std::string strTarget = "/fdsnws/station/1/query?net=XX&sta=RRA&level=station&format=text";
    HttpGot got = Get(strTarget, "-A 'probe \"1\"' -e http://example.org/page");
    ASSERT_EQ(got.nStatus, 200) << got.strBody;
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(strLog).find(strTarget) != std::string::npos; }));
    const std::string strLine = Lines(ReadFile(strLog)).back();
    std::smatch m;
    const std::regex re(
        "127\\.0\\.0\\.1 - - \\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000\\] "
        "\"GET /fdsnws/station/1/query\\?net=XX&sta=RRA&level=station&format=text HTTP/1\\.1\" 200 ([0-9]+) "
        "\"http://example\\.org/page\" \"probe \\\\\"1\\\\\"\" ([0-9]+)");
    ASSERT_TRUE(std::regex_match(strLine, m, re)) << strLine;
    EXPECT_EQ(std::stoll(m[1]), got.nHeaders + got.nBody) << "every byte the client received";
    EXPECT_GT(std::stoll(m[2]), 0);
    EXPECT_EQ(CountOf(gw->Stdout(), strLine), 1) << "the same line on standard output";
    EXPECT_EQ(CountOf(gw->Stdout(), "[127.0.0.1] - GET"), 0) << "a good reply has the access line alone";

    // A failure keeps the line that says so beside its access line.
    EXPECT_EQ(Get("/nothing?x=1").nStatus, 404);
    ASSERT_TRUE(gw->WaitForStdout("[127.0.0.1] - GET /nothing 404"));
    EXPECT_TRUE(gw->WaitForStdout("\"GET /nothing?x=1 HTTP/1.1\" 404 "));
}

// logrotate moves the file and sends SIGUSR1: the next line starts a new
// file under the name, the moved one keeps what it had.
TEST_P(GatewayOperations, Sigusr1AfterAMoveWritesANewFile)
{
    ASSERT_EQ(Get("/fdsnws/station/1/version").nStatus, 200);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(strLog).find("/version") != std::string::npos; }));
    const std::string strMoved = strLog + ".1";
    ASSERT_EQ(rename(strLog.c_str(), strMoved.c_str()), 0);
    ASSERT_EQ(kill(gw->Pid(), SIGUSR1), 0);
    ASSERT_TRUE(WaitUntil([&] {
        Get("/fdsnws/dataselect/1/version");
        return ReadFile(strLog).find("/fdsnws/dataselect/1/version") != std::string::npos;
    })) << gw->Stdout();
    EXPECT_TRUE(gw->Running());
    EXPECT_EQ(ReadFile(strMoved).find("dataselect"), std::string::npos);
    EXPECT_NE(ReadFile(strMoved).find("/fdsnws/station/1/version"), std::string::npos);
}

TEST_P(GatewayOperations, HealthAndMetricsAnswerOnTheGatewaysPort)
{
    HttpGot health = Get("/health");
    EXPECT_EQ(health.nStatus, 200);
    EXPECT_EQ(health.strBody, "{\"status\":\"ok\",\"database\":\"ok\",\"archive\":\"none\"}\n");
    ASSERT_EQ(Get(kDataselect).nStatus, 200);
    HttpGot metrics = Get("/metrics");
    ASSERT_EQ(metrics.nStatus, 200);
    for (const char* psz : {"rurerorov_http_requests_total{code=\"200\",service=\"dataselect\"}",
                            "rurerorov_http_requests_total{code=\"200\",service=\"health\"}",
                            "rurerorov_http_request_duration_seconds_count{service=\"dataselect\"}"})
        EXPECT_EQ(MetricValue(metrics.strBody, psz), 1) << psz << "\n" << metrics.strBody;
    EXPECT_GT(MetricValue(metrics.strBody, "rurerorov_http_sent_bytes_total{service=\"dataselect\"}"), 512);

    // The database password is in neither program's answers nor lines.
    const std::string strIni = db->IniSection(), strKey = "\nPWD=";
    const std::size_t nAt = strIni.find(strKey) + strKey.size();
    const std::string strPassword = strIni.substr(nAt, strIni.find('\n', nAt) - nAt);
    if (strPassword.empty()) return;  // SQLite's test database has none
    const std::string strServerMetrics =
        HttpGet(srv->Dir(), "http://127.0.0.1:" + std::to_string(nServerMetrics) + "/metrics").strBody;
    for (const std::string& str : {metrics.strBody, health.strBody, strServerMetrics, gw->Stdout(),
                                   ReadFile(strLog), srv->Stdout(), srv->LogText()})
        EXPECT_EQ(str.find(strPassword), std::string::npos) << str;
}

// A gateway that reads the archive itself answers for its folder too.
TEST_P(GatewayOperations, HealthOfAGatewayReadingTheArchiveFollowsItsFolder)
{
    std::unique_ptr<CServerProcess> pOwn(NewGatewayProcess());
    const std::string strData = srv->Dir() + "/data", strAway = srv->Dir() + "/away";
    ASSERT_TRUE(StartGatewayProcess(pOwn.get(), "[DATA]\nDIR=" + strData + "\n", db.get())) << pOwn->Stdout();
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(pOwn->Port()) + "/health";
    HttpGot ok = HttpGet(pOwn->Dir(), strUrl);
    EXPECT_EQ(ok.nStatus, 200);
    EXPECT_EQ(ok.strBody, "{\"status\":\"ok\",\"database\":\"ok\",\"archive\":\"ok\"}\n");
    ASSERT_EQ(rename(strData.c_str(), strAway.c_str()), 0);
    HttpGot gone = HttpGet(pOwn->Dir(), strUrl);
    ASSERT_EQ(rename(strAway.c_str(), strData.c_str()), 0);
    EXPECT_EQ(gone.nStatus, 503);
    EXPECT_EQ(gone.strBody, "{\"status\":\"fail\",\"database\":\"ok\",\"archive\":\"fail\"}\n");
}

// The number a PromQL query gives, or -1 while it has none.
double Query(const std::string& strDir, int nPort, const std::string& strPromQl)
{
    HttpGot got = HttpGet(strDir, "http://127.0.0.1:" + std::to_string(nPort) + "/api/v1/query",
                          "-G --data-urlencode 'query=" + strPromQl + "'");
    std::smatch m;
    static const std::regex re("\"value\":\\[[0-9.]+,\"([0-9.e+-]+)\"\\]");
    return std::regex_search(got.strBody, m, re) ? std::stod(m[1]) : -1;
}

// Debian's prometheus scrapes both programs every second; requests made
// between two scrapes raise the counters it stores by as many.
TEST_P(GatewayOperations, PrometheusScrapesBothAndSeesTheRequests)
{
    if (access(kPrometheus, X_OK) != 0) GTEST_SKIP() << kPrometheus << " absent (package prometheus)";
    CServerProcess prom(kPrometheus);
    prom.WriteFile("prometheus.yml",
                   "global: {scrape_interval: 1s, scrape_timeout: 1s}\n"
                   "scrape_configs:\n"
                   "  - job_name: server\n"
                   "    static_configs: [{targets: ['127.0.0.1:" +
                       std::to_string(nServerMetrics) +
                       "']}]\n"
                       "  - job_name: gateway\n"
                       "    static_configs: [{targets: ['127.0.0.1:" +
                       std::to_string(gw->Port()) + "']}]\n");
    prom.SetArguments({"--config.file=" + prom.Dir() + "/prometheus.yml",
                       "--storage.tsdb.path=" + prom.Dir() + "/tsdb",
                       "--web.listen-address=127.0.0.1:" + std::to_string(prom.Port())});
    ASSERT_TRUE(prom.Start(kPatienceMs)) << prom.Stdout() << prom.Stderr();

    const std::string strGateway =
        "rurerorov_http_requests_total{job=\"gateway\",service=\"dataselect\",code=\"200\"}";
    const std::string strServer =
        "rurerorov_requests_total{job=\"server\",kind=\"waveform\",outcome=\"sent\"}";
    ASSERT_EQ(Get(kDataselect).nStatus, 200);  // makes both series
    ASSERT_TRUE(WaitUntil([&] {
        return Query(prom.Dir(), prom.Port(), strGateway) == 1 &&
               Query(prom.Dir(), prom.Port(), strServer) == 1;
    })) << prom.Stderr();
    EXPECT_EQ(Query(prom.Dir(), prom.Port(), "sum(up)"), 2);

    const int kRequests = 5;
    for (int i = 0; i < kRequests; ++i) ASSERT_EQ(Get(kDataselect).nStatus, 200);
    EXPECT_TRUE(WaitUntil([&] { return Query(prom.Dir(), prom.Port(), strGateway) == 1 + kRequests; }));
    EXPECT_TRUE(WaitUntil([&] { return Query(prom.Dir(), prom.Port(), strServer) == 1 + kRequests; }));
    EXPECT_GT(Query(prom.Dir(), prom.Port(), "rurerorov_sent_samples_total{job=\"server\"}"), 0);
    EXPECT_EQ(Query(prom.Dir(), prom.Port(),
                    "rurerorov_reply_duration_seconds_count{job=\"server\",kind=\"waveform\"}"),
              1 + kRequests);
    EXPECT_EQ(prom.Stop(), 0);
}

RR_INSTANTIATE_ENGINES(GatewayOperations);

}  // namespace
