// What an operator watches on the real server: the line per reply, the
// metrics and health port, SIGUSR1 from logrotate, and the catalogue reload
// that stays silent when nothing changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"
#include "tests/support/HttpGet.h"

namespace {

const int kPatienceMs = 30000;  // bound on waiting for an event; never a measured figure
const int kPollMs = 50;

bool WaitUntil(const std::function<bool()>& fnDone)
{
    const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!fnDone()) {
        if (std::chrono::steady_clock::now() > tGiveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

class ServerOperations : public SampleWorldTest {
   protected:
    // Starts the sample world's server with its metrics port and sExtra.
    void StartWithMetrics(const std::string& sExtra = "")
    {
        nMetricsPort = FindFreePort();
        pWorld->srv.WriteSettings(
            "KVA,kvb,NOSITE,O'X",
            "METRICSPORT=" + std::to_string(nMetricsPort) + "\n" + sExtra + pWorld->pDb->IniSection(),
            pWorld->DataDir());
        ASSERT_TRUE(pWorld->srv.Start()) << pWorld->srv.Stdout();
    }
    HttpGot Get(const std::string& sPath) const
    {
        return HttpGet(pWorld->srv.Dir(), "http://127.0.0.1:" + std::to_string(nMetricsPort) + sPath);
    }
    double Metric(const std::string& sSeries) const { return MetricValue(Get("/metrics").strBody, sSeries); }

    int nMetricsPort = 0;
};

// The reply's line with its duration as "D".
std::string ReplyLineOf(const std::string& sText, const std::string& sKind)
{
    std::smatch m;
    const std::regex re("\\[127\\.0\\.0\\.1\\] - Reply " + sKind + ": [^\\n]*");
    if (!std::regex_search(sText, m, re)) return "";
    return std::regex_replace(m.str(), std::regex(", [0-9]+\\.[0-9]{3} s, "), ", D s, ");
}

TEST_P(ServerOperations, EachReplyLeavesALineAndMovesItsSeries)
{
    StartWithMetrics();
    pWorld->Config();
    XferWaveReply reply =
        pWorld->Fetch({XferWantStation{"KVA", {XferWantChannel{"BHZ", 1000.0, 1050.0}}},
                       XferWantStation{"NOSITE", {XferWantChannel{"BHZ", 1000.0, 1090.0}}}});
    long long nSamples = 0;
    for (const auto& arChans : reply.arSegments)
        for (const auto& arRuns : arChans)
            for (const XferSegment& seg : arRuns) nSamples += static_cast<long long>(seg.arSamples.size());
    ASSERT_GT(nSamples, 0);
    ASSERT_TRUE(pWorld->srv.WaitForStdout("] - Server thread finished", 2));

    // The line says what was listed and asked; its bytes are what the series
    // counts, and for the configuration exactly its frame.
    const double dConfigBytes = Metric("rurerorov_sent_bytes_total{kind=\"config\"}");
    const double dWaveBytes = Metric("rurerorov_sent_bytes_total{kind=\"waveform\"}");
    EXPECT_EQ(
        ReplyLineOf(pWorld->srv.Stdout(), "config"),
        "[127.0.0.1] - Reply config: stations 4, channels 7, window -, samples 0, bytes 550, D s, sent");
    EXPECT_EQ(dConfigBytes, 550) << "one frame: its prefix, 8 + 26 per station + 62 per channel";
    EXPECT_EQ(ReplyLineOf(pWorld->srv.Stdout(), "waveform"),
              "[127.0.0.1] - Reply waveform: stations 2, channels 1, window "
              "1970-01-01T00:16:40Z..1970-01-01T00:18:10Z, samples " +
                  std::to_string(nSamples) + ", bytes " + std::to_string(static_cast<long long>(dWaveBytes)) +
                  ", D s, sent");
    EXPECT_NE(ReplyLineOf(pWorld->srv.LogText(), "waveform"), "") << "the line goes to the log file too";
    EXPECT_GT(dWaveBytes, 4.0 * nSamples / 2) << "packets carry the samples";

    // A request that does not decode is a refusal with its cause.
    {
        CRawClient bad(pWorld->srv.Port());
        bad.Send({0, 0, 0, 0});
        EXPECT_EQ(bad.Read(64).size(), 12u);
    }
    ASSERT_TRUE(WaitUntil([&] { return Metric("rurerorov_connections_open") == 0; }));
    const std::string sText = Get("/metrics").strBody;
    for (const auto& c : std::vector<std::pair<std::string, double>>{
             {"rurerorov_requests_total{kind=\"config\",outcome=\"sent\"}", 1},
             {"rurerorov_requests_total{kind=\"waveform\",outcome=\"sent\"}", 1},
             {"rurerorov_sent_samples_total", static_cast<double>(nSamples)},
             {"rurerorov_connections_refused_total{cause=\"decode\"}", 1},
             {"rurerorov_reply_duration_seconds_count{kind=\"waveform\"}", 1},
             {"rurerorov_reply_duration_seconds_bucket{kind=\"waveform\",le=\"+Inf\"}", 1},
             {"rurerorov_replies_running", 0},
         })
        EXPECT_EQ(MetricValue(sText, c.first), c.second) << c.first << "\n" << sText;
    EXPECT_NE(sText.find("# TYPE rurerorov_reply_duration_seconds histogram"), std::string::npos);
    EXPECT_EQ(Get("/nothing").nStatus, 404);
}

// The health answer follows the archive's folder: gone, 503; back, 200.
TEST_P(ServerOperations, HealthSaysWhetherTheDatabaseAndTheArchiveAnswer)
{
    StartWithMetrics();
    HttpGot ok = Get("/health");
    EXPECT_EQ(ok.nStatus, 200);
    EXPECT_EQ(ok.strBody, "{\"status\":\"ok\",\"database\":\"ok\",\"archive\":\"ok\"}\n");
    const std::string sAway = pWorld->DataDir() + ".away";
    ASSERT_EQ(rename(pWorld->DataDir().c_str(), sAway.c_str()), 0);
    HttpGot gone = Get("/health");
    ASSERT_EQ(rename(sAway.c_str(), pWorld->DataDir().c_str()), 0);
    EXPECT_EQ(gone.nStatus, 503);
    EXPECT_EQ(gone.strBody, "{\"status\":\"fail\",\"database\":\"ok\",\"archive\":\"fail\"}\n");
    EXPECT_EQ(Get("/health").nStatus, 200);
}

// logrotate moves the day file, then sends SIGUSR1: the server goes on, and
// its next entries make a new file under the day's name.
TEST_P(ServerOperations, Sigusr1AfterTheDayFileMovedWritesANewFile)
{
    ASSERT_TRUE(pWorld->Start("KVA"));
    ASSERT_TRUE(pWorld->srv.WaitForStdout("Serving port"));
    std::vector<std::string> arFiles = ListDir(pWorld->srv.LogDir());
    ASSERT_EQ(arFiles.size(), 1u);
    const std::string sDay = pWorld->srv.LogDir() + "/" + arFiles[0];
    const std::string sMoved = pWorld->srv.Dir() + "/moved.log";
    ASSERT_EQ(rename(sDay.c_str(), sMoved.c_str()), 0);
    ASSERT_EQ(kill(pWorld->srv.Pid(), SIGUSR1), 0);
    pWorld->Config();
    ASSERT_TRUE(pWorld->srv.WaitForStdout("] - Server thread finished"));
    EXPECT_TRUE(pWorld->srv.Running());
    EXPECT_NE(ReadFile(sDay).find("Sent Config"), std::string::npos) << "a new day file";
    EXPECT_EQ(ReadFile(sMoved).find("Sent Config"), std::string::npos) << "the moved file is left alone";
    EXPECT_NE(ReadFile(sMoved).find("Serving port"), std::string::npos);
}

// A timed reload that finds the same catalogue says nothing; one that finds
// a new channel says so.
TEST_P(ServerOperations, TimedReloadLogsOnlyWhenSomethingChanged)
{
    StartWithMetrics("CATALOGUEREFRESH=1\n");
    const std::string sUnchanged = "rurerorov_catalogue_reloads_total{outcome=\"unchanged\"}";
    ASSERT_TRUE(WaitUntil([&] { return Metric(sUnchanged) >= 2; }));
    EXPECT_EQ(CountOf(pWorld->srv.Stdout(), "Catalogue reload"), 0) << pWorld->srv.Stdout();
    EXPECT_EQ(CountOf(pWorld->srv.LogText(), "Catalogue reload"), 0);

    pWorld->pDb->AddSiteChan("KVB", std::string("HHE"), 100.0);
    EXPECT_TRUE(pWorld->srv.WaitForStdout("Catalogue reloaded (CATALOGUEREFRESH): channels added: kvb.HHE"))
        << pWorld->srv.Stdout();
    EXPECT_GE(Metric("rurerorov_catalogue_reloads_total{outcome=\"changed\"}"), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerOperations, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& i) {
                             return std::string(EngineName(i.param));
                         });

}  // namespace
