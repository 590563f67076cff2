// Start-up failures, the log file and console lines, and stopping.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"
#include "tests/server/WireCapture.h"

namespace {

// Waits (at most 5 s) until a connection to nPort is refused: the server has
// closed its listener. False if it never does.
bool ListenerCloses(int nPort)
{
    for (int i = 0; i < 500; i++) {
        try {
            CRawClient probe(nPort);
        } catch (const std::runtime_error&) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ServerStartup, MissingSettingsFileEndsWithStatus255)
{
    CServerProcess srv;
    srv.Launch();
    EXPECT_EQ(srv.WaitExit(), 255);
    EXPECT_EQ(srv.Stdout(), "Error: ./rurerorov.ini not found.\n");
}

// --help and --version answer and exit 0 without reading any file; any other
// argument is a usage error, status 2, with the usage on standard error.
TEST(ServerStartup, ArgumentsGiveHelpVersionOrUsageError)
{
    struct Case {
        std::vector<std::string> arArgs;
        int nStatus;
        const char* pszStdout;  // a prefix
        const char* pszStderr;  // a prefix
    } cases[] = {
        {{"--help"}, 0, "Usage: rurerorov [--help | --version]\n", ""},
        {{"--version"}, 0, "rurerorov 0.", ""},
        {{"-x"}, 2, "", "rurerorov: unknown argument -x\nUsage: rurerorov"},
        {{"--help", "extra"}, 2, "", "rurerorov: unknown argument --help\nUsage: rurerorov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arArgs[0]);
        CServerProcess srv;  // no settings files: the arguments are answered first
        srv.SetArguments(c.arArgs);
        srv.Launch();
        EXPECT_EQ(srv.WaitExit(), c.nStatus);
        EXPECT_EQ(srv.Stdout().rfind(c.pszStdout, 0), 0u) << srv.Stdout();
        EXPECT_EQ(srv.Stderr().rfind(c.pszStderr, 0), 0u) << srv.Stderr();
        if (*c.pszStdout == '\0') {
            EXPECT_EQ(srv.Stdout(), "");
        }
    }
}

TEST(ServerStartup, MissingDataSettingsEndsWithStatus255)
{
    CServerWorld w(DbEngine::kSqlite);
    w.srv.WriteSettings("KVA", w.pDb->IniSection(), w.DataDir());
    unlink((w.srv.Dir() + "/kvx.ini").c_str());
    EXPECT_FALSE(w.srv.Start());
    EXPECT_EQ(w.srv.ExitStatus(), 255);
    EXPECT_EQ(w.srv.Stdout(), "Error: kvx.ini not found.\n");
}

TEST(ServerStartup, UnreachableDatabaseEndsWithStatus255AndKeepsPasswordSecret)
{
    CServerProcess srv;
    srv.WriteSettings("KVA", "[DB]\nDSN=nosuchsource\nUID=kvx\nPWD=Pw-s3cret-77\n", srv.Dir());
    EXPECT_FALSE(srv.Start());
    EXPECT_EQ(srv.ExitStatus(), 255);
    // The driver manager's reason follows: no such data source.
    EXPECT_EQ(srv.Stdout().rfind("KVX Database open error: SQLSTATE IM002: ", 0), 0u) << srv.Stdout();
    EXPECT_EQ(CountOf(srv.LogText(), "  #KVX Database open error: SQLSTATE IM002: "), 1);
    EXPECT_EQ(srv.Stdout().find("Pw-s3cret-77") + srv.LogText().find("Pw-s3cret-77") +
                  srv.Stderr().find("Pw-s3cret-77"),
              3 * std::string::npos);
}

TEST(ServerStartup, BadPortSettingEndsWithStatus255)
{
    CServerWorld w(DbEngine::kSqlite);
    w.srv.WriteSettings("KVA", w.pDb->IniSection(), w.DataDir());
    w.srv.WriteFile("rurerorov.ini", "[RUREROROV]\nPORT=14x\n" + w.pDb->IniSection());
    EXPECT_FALSE(w.srv.Start());
    EXPECT_EQ(w.srv.ExitStatus(), 255);
    EXPECT_EQ(w.srv.Stdout(), "Error: bad value of PORT in ./rurerorov.ini.\n");
}

// Keys the server does not read where they stand are named at start, on the
// console and in the log, and the server starts all the same; the start
// line says what it serves.
TEST(ServerStartup, UnreadKeysAreNamedAndTheStartLineSaysWhatIsServed)
{
    CServerWorld w(DbEngine::kSqlite);
    w.srv.WriteSettings("KVA", "PROT=1\n" + w.pDb->IniSection() + "PORT=1\n[FDSNWS]\nUPSTREAM=x\n",
                        w.DataDir());
    w.srv.WriteFile("kvx.ini", "[DATA]\nDIR=" + w.DataDir() + "\ndir=x\n");
    ASSERT_TRUE(w.srv.Start()) << w.srv.Stdout();
    const std::string sWarnings =
        "settings: ./rurerorov.ini [RUREROROV] PROT is not a setting\n"
        "settings: ./rurerorov.ini [DB] PORT is not read there (PORT is read in [RUREROROV])\n"
        "settings: kvx.ini [DATA] dir is not a setting (letter case counts: DIR in [DATA])\n";
    EXPECT_EQ(w.srv.Stdout().rfind(sWarnings, 0), 0u) << w.srv.Stdout();
    EXPECT_EQ(CountOf(w.srv.LogText(), "#settings: "), 3);
    const std::string sUser = w.pDb->User().empty() ? "" : " as user " + w.pDb->User();
    EXPECT_EQ(w.Count("Serving port " + std::to_string(w.srv.Port()) + ": 1 stations (KVA), database DSN " +
                      w.pDb->Dsn() + sUser + ", data folder " + w.DataDir() + "\n"),
              1);
    EXPECT_EQ(w.srv.Stop(), 0);
}

// A server that cannot serve must not look like one that stopped as asked.
TEST(ServerStartup, TakenPortEndsWithStatus255AndSaysSo)
{
    CServerWorld w(DbEngine::kSqlite);
    int nHolder = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(w.srv.Port()));
    ASSERT_EQ(bind(nHolder, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(nHolder, 1), 0);
    w.srv.WriteSettings("KVA", w.pDb->IniSection(), w.DataDir());
    w.srv.Launch();
    EXPECT_EQ(w.srv.WaitExit(), 255);
    close(nHolder);
    EXPECT_NE(w.srv.Stdout().find("\nError: cannot listen on port " + std::to_string(w.srv.Port()) + ": "),
              std::string::npos)
        << w.srv.Stdout();
}

class ServerLifecycle : public SampleWorldTest {
   protected:
    void SetUp() override
    {
        SampleWorldTest::SetUp();
        if (!IsSkipped()) {
            ASSERT_TRUE(pWorld->Start(kSampleStations));
        }
    }
};

// The console text with the client's port numbers replaced by P.
std::string WithoutPorts(const std::string& s)
{
    std::string sOut;
    for (size_t i = 0; i < s.size(); i++) {
        sOut += s[i];
        if (s[i] == ':' && i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1]))) {
            sOut += 'P';
            while (i + 1 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1]))) i++;
        }
    }
    return sOut;
}

// The reply line's byte count and duration, which vary, as "B" and "D":
// "bytes 1234, 0.002 s," becomes "bytes B, D s,". (No std::regex: GCC 12
// warns of its own internals under the sanitizers.)
std::string WithoutReplyFigures(const std::string& s)
{
    std::string sOut = s;
    for (std::size_t n = 0; (n = sOut.find("bytes ", n)) != std::string::npos; n += 6) {
        std::size_t nEnd = sOut.find(" s,", n);
        std::size_t nComma = sOut.find(", ", n);
        if (nEnd == std::string::npos || nComma == std::string::npos || nComma > nEnd) continue;
        std::string sNum = sOut.substr(n + 6, nComma - n - 6),
                    sTime = sOut.substr(nComma + 2, nEnd - nComma - 2);
        bool bDigits = !sNum.empty() && sNum.find_first_not_of("0123456789") == std::string::npos;
        bool bTime = sTime.size() > 4 && sTime.find_first_not_of("0123456789.") == std::string::npos &&
                     sTime[sTime.size() - 4] == '.';
        if (bDigits && bTime) sOut.replace(n, nEnd + 3 - n, "bytes B, D s,");
    }
    return sOut;
}

// Splits a log file into its messages; false when an entry is not the
// ctime text (e.g. "Sat Dec  5 08:02:07 2026"), LF, two blanks, '#', the
// message, '#', CR LF.
bool SplitLogEntries(const std::string& sLog, std::vector<std::string>* pMessages)
{
    const size_t kCtimeChars = 24;
    for (size_t at = 0; at < sLog.size();) {
        size_t nEnd = sLog.find("#\r\n", at);
        if (nEnd == std::string::npos || nEnd < at + kCtimeChars + 4) return false;
        std::string sStamp = sLog.substr(at, kCtimeChars);
        struct tm tmStamp;
        memset(&tmStamp, 0, sizeof tmStamp);
        const char* pEnd = strptime(sStamp.c_str(), "%a %b %e %H:%M:%S %Y", &tmStamp);
        if (!pEnd || *pEnd != '\0' || sLog.compare(at + kCtimeChars, 4, "\n  #") != 0) return false;
        pMessages->push_back(sLog.substr(at + kCtimeChars + 4, nEnd - (at + kCtimeChars + 4)));
        at = nEnd + 3;
    }
    return true;
}

std::string UtcLogName(time_t t)
{
    struct tm tmUtc;
    gmtime_r(&t, &tmUtc);
    char sz[32];
    snprintf(sz, sizeof sz, "%02d%02d%04d.log", tmUtc.tm_mday, tmUtc.tm_mon + 1, tmUtc.tm_year + 1900);
    return sz;
}

TEST_P(ServerLifecycle, LogEntriesConsoleLinesAndCleanStop)
{
    time_t tBefore = time(nullptr);
    pWorld->Config();
    // The client has the reply before its server thread has written its
    // last lines; those of the next connection would come in between.
    ASSERT_TRUE(pWorld->srv.WaitForStdout("] - Server thread finished"));
    {
        CRawClient bad(pWorld->srv.Port());
        bad.Send({0, 0, 0, 0});
        EXPECT_EQ(bad.Read(64).size(), 12u);
    }
    ASSERT_TRUE(pWorld->srv.WaitForStdout("] - Decode error"));
    time_t tAfter = time(nullptr);
    EXPECT_EQ(pWorld->srv.Stop(SIGTERM), 0);

    // Console: the connect line (with an empty line after it) is the only one not logged.
    const std::string sNoChannel =
        "Warning: STATIONS of ./rurerorov.ini names NOSITE, which has no channel in table sitechan; it is "
        "offered with none.";
    const std::string sUser = pWorld->pDb->User().empty() ? "" : " as user " + pWorld->pDb->User();
    const std::string sStart = "Serving port " + std::to_string(pWorld->srv.Port()) +
                               ": 4 stations (KVA,kvb,NOSITE,O'X), database DSN " + pWorld->pDb->Dsn() +
                               sUser + ", data folder " + pWorld->DataDir();
    const std::string sReply =
        "[127.0.0.1] - Reply config: stations 4, channels 7, window -, samples 0, bytes B, D s, sent";
    const std::string sConnections =
        "[127.0.0.1:P] - connected\n\n"
        "[127.0.0.1] - Server thread started\n"
        "[127.0.0.1] - Sent Config\n" +
        sReply +
        "\n"
        "[127.0.0.1] - Server thread finished\n"
        "[127.0.0.1:P] - connected\n\n"
        "[127.0.0.1] - Server thread started\n"
        "[127.0.0.1] - Decode error\n";
    EXPECT_EQ(WithoutReplyFigures(WithoutPorts(pWorld->srv.Stdout())),
              sNoChannel + "\n" + sStart + "\n" + sConnections);

    // Log: one file named by the UTC date, each entry the ctime text, its
    // line feed, two blanks and the message between '#', then CR LF.
    std::vector<std::string> arMessages;
    std::string sLog = WithoutReplyFigures(pWorld->srv.LogText());
    ASSERT_TRUE(SplitLogEntries(sLog, &arMessages)) << sLog;
    EXPECT_EQ(arMessages, (std::vector<std::string>{
                              sNoChannel, sStart, "[127.0.0.1] - Server thread started",
                              "[127.0.0.1] - Sent Config", sReply, "[127.0.0.1] - Server thread finished",
                              "[127.0.0.1] - Server thread started", "[127.0.0.1] - Decode error"}));
    std::string sName = UtcLogName(tBefore), sNameAfter = UtcLogName(tAfter);
    EXPECT_TRUE(access((pWorld->srv.LogDir() + "/" + sName).c_str(), F_OK) == 0 ||
                access((pWorld->srv.LogDir() + "/" + sNameAfter).c_str(), F_OK) == 0);
}

// A stop signal ends the accept loop; a connection whose request is still
// in transit has no reply to wait for and is closed at once, and the process
// exits 0 without waiting for it.
TEST_P(ServerLifecycle, StopClosesAConnectionWhoseRequestIsInTransit)
{
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        if (!pWorld->srv.Running()) {
            ASSERT_TRUE(pWorld->srv.Start());
        }
        const char* pszClosed = "Stopping: 1 connections without a request closed";
        int nStarted = pWorld->Count("Server thread started"), nClosed = pWorld->Count(pszClosed);
        CRawClient client(pWorld->srv.Port());
        std::vector<char> request = XferEncodeConfigRequest();
        client.Send(std::vector<char>(request.begin(), request.begin() + 10));  // a request in transit
        ASSERT_TRUE(pWorld->srv.WaitForStdout("Server thread started", nStarted + 1));
        kill(pWorld->srv.Pid(), nSignal);
        EXPECT_TRUE(ListenerCloses(pWorld->srv.Port()));  // the signal was taken
        EXPECT_TRUE(client.Read(4, 2000).empty());        // closed without a reply
        EXPECT_EQ(pWorld->srv.WaitExit(2000), 0);
        EXPECT_EQ(pWorld->Count(pszClosed), nClosed + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerLifecycle, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& info) { return EngineName(info.param); });

}  // namespace
