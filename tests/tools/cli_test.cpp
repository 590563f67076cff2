// rurerorov-client end to end: the real server on a small demo data set
// (every encoding, a gap), and scripted faults from a stand-in server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "fixtures/db/TestDb.h"
#include "tests/support/server/ServerProcess.h"
#include "tools/clitime.h"
#include "tools/demolayout.h"
#include "tools/replayserver.h"

namespace {

// Mid-window times in the tests are offsets from here in seconds. CSV times are checked by
// formatting the same offsets, so the tests do not depend on this exact value.
const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 300.0;       // long enough for the gapped channel's second run

// Holds what one client run left behind. nExit is -1 when std::system reports that the client did
// not exit normally, for example when a signal killed it. The two strings hold its whole standard
// output and standard error.
struct CliResult {
    int nExit;
    std::string strOut, strErr;
};

std::string ReadFile(const std::string& strPath)
{
    // Binary mode and a whole-buffer copy keep raw output byte for byte, zero bytes included. A
    // file that cannot be opened gives an empty string.
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

CliResult RunCli(const std::string& strDir, const std::string& strArgs)
{
    // Standard error goes to a file, so isatty fails in the client and it draws no progress line;
    // the checks on the number of stderr lines rely on that. Standard input comes from /dev/null.
    // Each call overwrites cli.out and cli.err in strDir.
    std::string strCmd = std::string(RR_BINARY_DIR) + "/rurerorov-client " + strArgs + " >" + strDir +
                         "/cli.out 2>" + strDir + "/cli.err </dev/null";
    int n = std::system(strCmd.c_str());
    return CliResult{WIFEXITED(n) ? WEXITSTATUS(n) : -1, ReadFile(strDir + "/cli.out"),
                     ReadFile(strDir + "/cli.err")};
}

std::vector<std::string> Lines(const std::string& str)
{
    // getline drops the newline at the end of the text, so the count equals the number of lines
    // printed, with no empty last element.
    std::vector<std::string> ar;
    std::istringstream in(str);
    for (std::string strLine; std::getline(in, strLine);) ar.push_back(strLine);
    return ar;
}

// The samples that a window [t1, t2] takes from a run: from the last sample
// at or before t1 (or the run's start), whole samples up to t2.
struct Expected {
    double dTFirst;
    std::vector<int32_t> arValues;
};

Expected Cut(const DemoRun& r, const std::string& strDataDir, double t1, double t2)
{
    // For a 100 samples/s run starting at kStart with t1 = kStart + 10.005, k0 = floor(1000.5) =
    // 1000. That puts dStart at kStart + 10.0, the last sample at or before t1. A run starting
    // after t1 is taken from its first sample.
    std::size_t k0 = r.dTBegin < t1 ? static_cast<std::size_t>((t1 - r.dTBegin) * r.dSpS) : 0;
    double dStart = r.dTBegin + k0 / r.dSpS;
    double dEnd = std::fmin(r.dTBegin + r.dTQty, t2);
    // Only whole samples count. With t2 = kStart + 290 on that run, n = floor(280 * 100) = 28000.
    std::size_t n = static_cast<std::size_t>((dEnd - dStart) * r.dSpS);
    std::string strFile = ReadFile(strDataDir + "/" + r.strPath);
    int w = DemoSampleBytes(r.nDataType);
    // Samples are w bytes each, stored one after another from the run's file offset, so sample k0
    // starts at nFoff + k0 * w.
    return Expected{dStart, DemoDecode(strFile.data() + r.nFoff + k0 * w, n, r.nDataType)};
}

class CliAgainstServer : public ::testing::Test {
   protected:
    // Runs once for the whole suite: one server, one SQLite database and one demo data set are
    // shared by every test. They live on the heap so that TearDownTestSuite can destroy them in a
    // chosen order.
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        arStas = new std::vector<DemoStation>(DemoStations());
        arRuns = new std::vector<DemoRun>(WriteDemoData(pSrv->Dir() + "/data", *arStas, kStart, kSeconds));
        for (const DemoStation& sta : *arStas) {
            pDb->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
            for (const DemoChannel& chn : sta.arChans) pDb->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
        }
        // Each run goes into the database with its file path and byte offset, which is how the
        // server finds its samples.
        for (const DemoRun& r : *arRuns)
            pDb->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, r.dTQty, r.nDataType,
                          static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
        // No pause at all: the accept loop then waits for clients on the listener.
        pSrv->WriteSettings("RRA,RRB,RRC,RRD,NONE", pDb->IniSection(), pSrv->Dir() + "/data", 0);
        pSrv->SetEnvironment(pDb->Environment());
        // A failed start is only recorded here. Each test then fails in SetUp, with the server's
        // output attached.
        bStarted = pSrv->Start();
    }
    static void TearDownTestSuite()
    {
        delete pDb;  // before the folder that holds it goes
        delete pSrv;
        delete arRuns;
        delete arStas;
    }
    void SetUp() override { ASSERT_TRUE(bStarted) << pSrv->Stdout(); }

    // Every command against the suite's server names it explicitly. Commands without it go to the
    // client's default address.
    std::string Server() const { return "-s 127.0.0.1:" + std::to_string(pSrv->Port()) + " "; }
    std::string Dir() const { return pSrv->Dir(); }

    static CServerProcess* pSrv;
    static CTestDb* pDb;
    static std::vector<DemoStation>* arStas;
    static std::vector<DemoRun>* arRuns;
    static bool bStarted;
};

CServerProcess* CliAgainstServer::pSrv = nullptr;
CTestDb* CliAgainstServer::pDb = nullptr;
std::vector<DemoStation>* CliAgainstServer::arStas = nullptr;
std::vector<DemoRun>* CliAgainstServer::arRuns = nullptr;
bool CliAgainstServer::bStarted = false;

TEST_F(CliAgainstServer, ConfigTableShowsEveryChannelWithRateCalibrationAndSpan)
{
    CliResult res = RunCli(Dir(), Server() + "config");
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    // Rows are keyed by fields 0 and 4 (station and channel). The header also has at least five
    // fields and so counts as a row; shorter lines are dropped.
    std::map<std::string, std::vector<std::string>> rows;  // "STA.CHN" -> fields
    for (const std::string& strLine : Lines(res.strOut)) {
        std::istringstream in(strLine);
        std::vector<std::string> ar;
        for (std::string f; in >> f;) ar.push_back(f);
        if (ar.size() >= 5) rows[ar[0] + "." + ar[4]] = ar;
    }
    EXPECT_EQ(rows.size(), 1 + 11 + 1u);  // header, eleven channels, NONE without channels
    ASSERT_EQ(rows.count("RRA.HHZ"), 1u);
    // Fields follow the help text: station, lat, lon, elev, channel, rate, calib, calper, span
    // begin, span end.
    EXPECT_EQ(rows["RRA.HHZ"],
              (std::vector<std::string>{"RRA", "46.951099", "7.438600", "560.0", "HHZ", "100", "2", "1",
                                        "2024-01-01T00:00:00.000Z", "2024-01-01T00:05:00.000Z"}));
    // Index 5 is the rate, 7 the calper and 9 the end of the stored span.
    EXPECT_EQ(rows["RRC.LHZ"][5], "1");
    EXPECT_EQ(rows["RRC.LHZ"][7], "20");
    EXPECT_EQ(rows["RRB.BHN"][5], "40");
    EXPECT_EQ(rows["RRD.EHZ"][9], "2024-01-01T00:05:00.000Z");  // the span runs over the gap
    // A station without channels prints "-" as its channel and nothing after it.
    EXPECT_EQ(rows["NONE.-"].size(), 5u);
}

TEST_F(CliAgainstServer, FetchToCsvMatchesTheStoredSamplesOfEveryEncoding)
{
    // t1 falls between samples of the faster channels, which exercises Cut's "last sample at or
    // before t1" rule. BEGIN is given as ISO text and END as epoch seconds, so both time forms are
    // parsed.
    double t1 = kStart + 10.005, t2 = kStart + 290.0;
    std::string strOut = Dir() + "/csv";
    CliResult res =
        RunCli(Dir(), Server() + "-o " + strOut + " fetch RRA,RRB,RRC,RRD HHZ,HHN,HHE,LHZ,BHZ,BHN,BHE,EHZ " +
                          CliFormatTime(t1, 3) + " " + std::to_string(t2));
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    // RRA offers no BHZ. The client warns about it and still exits with 0.
    EXPECT_NE(res.strErr.find("RRA.BHZ is not on offer"), std::string::npos);
    for (const DemoStation& sta : *arStas)
        for (const DemoChannel& chn : sta.arChans) {
            std::vector<std::string> arLines =
                Lines(ReadFile(strOut + "/" + sta.strSta + "." + chn.strChan + ".csv"));
            std::size_t nLine = 0;
            // The runs of one channel follow each other in its CSV file, and nLine carries over
            // from run to run. The time is checked only on the first line of each run; every value
            // is checked.
            for (const DemoRun& r : *arRuns) {
                if (r.strSta != sta.strSta || r.strChan != chn.strChan) continue;
                Expected e = Cut(r, Dir() + "/data", t1, t2);
                ASSERT_GE(arLines.size(), nLine + e.arValues.size()) << r.strSta << "." << r.strChan;
                EXPECT_EQ(arLines[nLine], CliFormatTime(e.dTFirst, 6) + "," + std::to_string(e.arValues[0]));
                for (std::size_t k = 0; k < e.arValues.size(); ++k, ++nLine) {
                    std::string strValue = arLines[nLine].substr(arLines[nLine].find(',') + 1);
                    ASSERT_EQ(strValue, std::to_string(e.arValues[k]))
                        << sta.strSta << "." << chn.strChan << " " << k;
                }
            }
            // The file must hold nothing beyond the expected samples of all its runs.
            EXPECT_EQ(arLines.size(), nLine) << sta.strSta << "." << chn.strChan;
        }
}

TEST_F(CliAgainstServer, FetchToRawJoinsTheRunsAndWarnsOfTheGap)
{
    double t1 = kStart, t2 = kStart + kSeconds;
    CliResult res =
        RunCli(Dir(), Server() + "-f raw fetch RRD EHZ " + std::to_string(t1) + " " + std::to_string(t2));
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    EXPECT_NE(res.strErr.find("RRD.EHZ has 2 runs"), std::string::npos) << res.strErr;
    // Builds the expected raw bytes: every RRD sample, both runs joined, as a 32-bit little-endian
    // integer. Shifting makes the result independent of the host byte order.
    std::string strExpect;
    for (const DemoRun& r : *arRuns)
        if (r.strSta == "RRD")
            for (int32_t v : Cut(r, Dir() + "/data", t1, t2).arValues)
                for (int i = 0; i < 4; ++i)
                    strExpect.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * i)));
    EXPECT_EQ(res.strOut.size(), strExpect.size());
    // Comparing with == inside EXPECT_TRUE keeps the binary contents out of the failure message;
    // the size check above reports the lengths instead.
    EXPECT_TRUE(res.strOut == strExpect);
}

TEST_F(CliAgainstServer, ReportsUsageAndUnreachableServersWithTheirStatus)
{
    // Cases without -s are rejected on the command line before any connection is tried. The two
    // unreachable cases use a port FindFreePort just found free, so the connection is refused, and
    // a name under .invalid, which does not resolve.
    struct Case {
        std::string strArgs;
        int nExit;
        const char* pszErr;
    } cases[] = {
        {"fetch RRA HHZ 2024-01-01T00:00:10 2024-01-01T00:00:05", 2, "END after BEGIN"},
        {"fetch RRA,RRB HHZ 0 10", 2, "output folder"},
        {"fetch RRA HHZ 2024-13-01T00:00:00 10", 2, "ISO UTC"},
        {"fetch TOOLONGNAME HHZ 0 10", 2, "1 to 8 characters"},
        {"-s 127.0.0.1:" + std::to_string(FindFreePort()) + " config", 3, "cannot connect to 127.0.0.1:"},
        {"-s no-such-host.invalid config", 3, "cannot resolve no-such-host.invalid"},
        {"bogus", 2, "unknown command"},
    };
    for (const Case& c : cases) {
        CliResult res = RunCli(Dir(), c.strArgs);
        EXPECT_EQ(res.nExit, c.nExit) << c.strArgs;
        EXPECT_NE(res.strErr.find(c.pszErr), std::string::npos) << c.strArgs << ": " << res.strErr;
        // Each failure must be reported in exactly one line on standard error.
        EXPECT_EQ(Lines(res.strErr).size(), 1u) << res.strErr;
    }
}

TEST(CliAgainstStandIn, MapsRefusalCutAndSilenceToTheirStatus)
{
    // No server files are needed here; the folder only receives cli.out and cli.err.
    std::string strDir = ::testing::TempDir();
    std::vector<char> arRefusal = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2};
    std::vector<char> arCut = {0, 0, 0, 8, 0, 1};  // a configuration frame that stops short
    std::vector<char> arEmptyCnf = {0, 0, 0, 8, 0, 1, 0x10, 0x32, 0x54, 0x76, 0, 0};
    struct Case {
        std::vector<char> arReply;
        CReplayServer::End eEnd;
        int nExit;
        const char* pszErr;
    } cases[] = {
        {arRefusal, CReplayServer::End::kClose, 5, "refused"},
        {arCut, CReplayServer::End::kClose, 6, "closed the connection"},
        {arEmptyCnf, CReplayServer::End::kHold, 4, "no receive progress"},
        {{0, 0, 0, 0, 0, 0, 0, 9}, CReplayServer::End::kClose, 7, "malformed"},
    };
    for (const Case& c : cases) {
        CReplayServer srv(c.arReply, c.eEnd);
        CliResult res =
            RunCli(strDir, "-t 0.3 -s 127.0.0.1:" + std::to_string(srv.Port()) + " fetch S C 0 10");
        EXPECT_EQ(res.nExit, c.nExit) << res.strErr;
        EXPECT_NE(res.strErr.find(c.pszErr), std::string::npos) << res.strErr;
    }
}

}  // namespace
