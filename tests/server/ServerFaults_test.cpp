// Faults and hostile clients against the real binary: a database that goes
// away or was never there, a reply that throws, clients that stall or flood,
// a stop with a client that never reads, a log that cannot be written.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fixtures/db/TempDir.h"
#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The kind of the client library's error, or -1 when the call succeeded.
int ErrorKind(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CXferError& e) {
        return static_cast<int>(e.eKind);
    }
    return -1;
}

const int kCut = static_cast<int>(XferErrorKind::kCut);

// Reads until the server ends the stream (or nTimeoutMs pass between pieces).
std::vector<char> ReadToEnd(CRawClient& client, int nTimeoutMs = 20000)
{
    return client.Read(size_t(1) << 30, nTimeoutMs);
}

bool EndsWithEndOfData(const std::vector<char>& ar)
{
    const char kEnd[12] = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1};
    return ar.size() >= 12 && std::equal(ar.end() - 12, ar.end(), kEnd);
}

// The driver makes an empty database where the data source names a missing
// file; the server must not serve that as stations without channels.
TEST(ServerFaultsSqlite, MissingDatabaseFileEndsTheStartWith255)
{
    CServerWorld w(DbEngine::kSqlite);
    std::string sOdbcIni = w.srv.Dir() + "/db/odbc.ini";
    std::ifstream in(sOdbcIni);
    std::stringstream text;
    text << in.rdbuf();
    std::string sIni = text.str();
    size_t at = sIni.find("rurerorov.sqlite");
    ASSERT_NE(at, std::string::npos);
    std::ofstream(sOdbcIni) << sIni.replace(at, strlen("rurerorov.sqlite"), "missing.sqlite");
    EXPECT_FALSE(w.Start("KVA"));
    EXPECT_EQ(w.srv.ExitStatus(), 255);
    EXPECT_EQ(
        w.Count("Error: the database has no table site. Create the tables with rurerorov-index, which makes"),
        1)
        << w.srv.Stdout();
}

std::vector<XferWantStation> KvaBhzWindow()
{
    return {{"KVA", {{"BHZ", 1000.0, 1010.0}}}};
}

// Both replies are served whole, with the spans and calibration on file.
void ExpectServedWhole(CServerWorld& w)
{
    XferConfig cfg = w.Config();
    ASSERT_EQ(cfg.arStas.size(), 4u);
    const XferChannel* pBhz = nullptr;
    for (const XferChannel& c : cfg.arStas[0].arChans)
        if (c.strName == "BHZ") pBhz = &c;
    ASSERT_NE(pBhz, nullptr);
    EXPECT_EQ(pBhz->dBeg, 1000.0);
    EXPECT_EQ(pBhz->dCalib, 0.5);
    XferWaveReply reply = w.Fetch(KvaBhzWindow());
    ASSERT_EQ(reply.arSegments.at(0).at(0).size(), 1u);
    EXPECT_EQ(reply.arSegments[0][0][0].arSamples.size(), 200u);
}

// While the database cannot answer, both replies are cut (no configuration
// without spans, no waveform reply ending in end-of-data) and say why.
void ExpectCut(CServerWorld& w, int nCutsBefore)
{
    EXPECT_EQ(ErrorKind([&] { w.Config(); }), kCut);
    EXPECT_EQ(ErrorKind([&] { w.Fetch(KvaBhzWindow()); }), kCut);
    EXPECT_TRUE(w.srv.WaitForStdout("[127.0.0.1] - Database error, reply cut", nCutsBefore + 2));
}

// Serves until it succeeds, or gives up after nSeconds.
bool ServedWithin(CServerWorld& w, int nSeconds)
{
    auto t0 = Clock::now();
    while (SecondsSince(t0) < nSeconds) {
        if (ErrorKind([&] { w.Config(); }) == -1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}

class ServerFaults : public SampleWorldTest {};

// ---- the database ----------------------------------------------------------

// Whatever the engine, a database without the server's tables stops the
// start with a message that says how to make them.
TEST_P(ServerFaults, DatabaseWithoutItsTablesEndsTheStartWith255)
{
    pWorld->pDb->Exec("drop table filelist");
    EXPECT_FALSE(pWorld->Start(kSampleStations));
    EXPECT_EQ(pWorld->srv.ExitStatus(), 255);
    const char* pszLine =
        "Error: the database has no table filelist. Create the tables with rurerorov-index, which makes them "
        "in an empty database, or from rurerorov-index --print-schema sqlite (or postgresql).";
    EXPECT_EQ(pWorld->Count(pszLine), 1) << pWorld->srv.Stdout();
    EXPECT_EQ(CountOf(pWorld->srv.LogText(), pszLine), 1);
}

// A table taken away under a running server and put back: the failed
// statements cut the replies; once the table is back, the next ones are served.
TEST_P(ServerFaults, FailingStatementsCutRepliesUntilTheyWorkAgain)
{
    ASSERT_TRUE(pWorld->Start(kSampleStations));
    pWorld->pDb->Exec("alter table filelist rename to filelist_away");
    ExpectCut(*pWorld, 0);
    EXPECT_EQ(pWorld->Count("Database statement failed (SQLSTATE "), 1) << pWorld->srv.Stdout();
    // Failures in a row re-open the connection, which does not mend them here
    // but must not stop the server from serving once the table is back.
    EXPECT_GE(
        pWorld->Count("Database connection re-opened: 3 statements failed in a row, the last with SQLSTATE "),
        1);
    pWorld->pDb->Exec("alter table filelist_away rename to filelist");
    ExpectServedWhole(*pWorld);
    EXPECT_EQ(pWorld->Count("Database statements succeed again"), 1);
}

// The rows a waveform reply could not read are reported with the client's
// prefix, on the console and in the log, each data file once per request.
TEST_P(ServerFaults, UnreadableRowsAreReportedOncePerFileWithTheClientsPrefix)
{
    for (double dBegin : {0.0, 10.0, 20.0})
        pWorld->pDb->AddFile(
            {"KVA", "HHZ", 3000.0 + dBegin, 100.0, 10.0, 1, 0, std::string("gone.i16"), 1.0, 1.0});
    pWorld->pDb->AddFile({"KVA", "HHZ", 3040.0, 100.0, 10.0, 4, 0, std::string("kva/hhz.u16"), 1.0, 1.0});
    ASSERT_TRUE(pWorld->Start(kSampleStations));
    for (int nRequest = 1; nRequest <= 2; nRequest++) {
        // Rows that cannot be read fail the reply rather than leave it empty.
        EXPECT_EQ(ErrorKind([&] {
                      pWorld->Fetch({{"KVA", {{"HHZ", 3000.0, 3050.0}, {"BHZ", 3000.0, 3050.0}}}});
                  }),
                  static_cast<int>(XferErrorKind::kUnreadable));
        ASSERT_TRUE(pWorld->srv.WaitForStdout("] - Sent Data", nRequest));
    }
    std::string sGone = "[127.0.0.1] - Cannot open data file " + pWorld->DataDir() + "/gone.i16";
    std::string sType4 =
        "[127.0.0.1] - Datatype 4 not decoded, skipped " + pWorld->DataDir() + "/kva/hhz.u16";
    EXPECT_EQ(pWorld->Count(sGone), 2) << pWorld->srv.Stdout();  // once per request, not per row
    EXPECT_EQ(pWorld->Count(sType4), 2);
    EXPECT_EQ(pWorld->srv.Stop(), 0);
    EXPECT_EQ(CountOf(pWorld->srv.LogText(), "  #" + sGone + "#"), 2);
    EXPECT_EQ(CountOf(pWorld->srv.LogText(), "  #" + sType4 + "#"), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerFaults, testing::Values(DbEngine::kSqlite, DbEngine::kPostgres),
                         [](const testing::TestParamInfo<DbEngine>& info) { return EngineName(info.param); });

// A truncated SQLite file: every statement fails, and no reply passes that
// off as an empty catalogue or a window without samples.
TEST(ServerFaultsSqlite, TruncatedDatabaseCutsReplies)
{
    CServerWorld w(DbEngine::kSqlite);
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    ExpectServedWhole(w);
    ASSERT_EQ(truncate((w.srv.Dir() + "/db/rurerorov.sqlite").c_str(), 0), 0);
    ExpectCut(w, 0);
    ExpectCut(w, 2);
    EXPECT_EQ(w.Count("Database statement failed (SQLSTATE "), 1);  // once, not per statement
    EXPECT_EQ(w.srv.Stop(), 0);
    EXPECT_EQ(CountOf(w.srv.LogText(), "[127.0.0.1] - Database error, reply cut"), 4);
}

std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The calibration of KVA BHZ as the server now gives it, or -1 when the
// reply is cut.
double ServedCalib(CServerWorld& w)
{
    try {
        XferConfig cfg = w.Config();
        for (const XferChannel& c : cfg.arStas.at(0).arChans)
            if (c.strName == "BHZ") return c.dCalib;
    } catch (const CXferError&) {
    }
    return -1.0;
}

bool CalibWithin(CServerWorld& w, double dWant, int nSeconds)
{
    auto t0 = Clock::now();
    while (SecondsSince(t0) < nSeconds) {
        if (ServedCalib(w) == dWant) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

// A database file truncated and then written back in place: the failures in
// a row re-open the connection, and the restored file is served again
// without a restart.
TEST(ServerFaultsSqlite, DatabaseTruncatedAndRestoredInPlaceIsServedAgain)
{
    CServerWorld w(DbEngine::kSqlite);
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    ExpectServedWhole(w);
    const std::string sFile = w.srv.Dir() + "/db/rurerorov.sqlite";
    const std::string sBytes = ReadFile(sFile);
    ASSERT_GT(sBytes.size(), 0u);
    ASSERT_EQ(truncate(sFile.c_str(), 0), 0);
    ExpectCut(w, 0);
    ExpectCut(w, 2);
    std::ofstream(sFile, std::ios::binary | std::ios::in | std::ios::out) << sBytes;  // same inode
    ASSERT_TRUE(ServedWithin(w, 30)) << w.srv.Stdout();
    ExpectServedWhole(w);
    EXPECT_GE(w.Count("Database connection re-opened: 3 statements failed in a row, the last with SQLSTATE "),
              1)
        << w.srv.Stdout();
    EXPECT_EQ(w.srv.Stop(), 0);
}

// A database file replaced by a rename: the server, which still holds the
// old file open, notices the new one under the name and serves it.
TEST(ServerFaultsSqlite, DatabaseFileReplacedByARenameIsReopened)
{
    CServerWorld w(DbEngine::kSqlite);
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    const std::string sFile = w.srv.Dir() + "/db/rurerorov.sqlite";
    const std::string sCopy = w.srv.Dir() + "/db/copy.sqlite";
    std::ofstream(sCopy, std::ios::binary) << ReadFile(sFile);
    w.pDb->Exec("update filelist set calib = 0.25");
    ASSERT_TRUE(CalibWithin(w, 0.25, 5));
    ASSERT_EQ(rename(sCopy.c_str(), sFile.c_str()), 0);
    EXPECT_TRUE(CalibWithin(w, 0.5, 10)) << w.srv.Stdout();
    EXPECT_EQ(w.Count("Database connection re-opened: another file has taken the name " + sFile), 1)
        << w.srv.Stdout();
    EXPECT_EQ(w.Count("Database connection back after "), 1);
    EXPECT_EQ(w.srv.Stop(), 0);
}

// A PostgreSQL cluster of the test's own, so that stopping it disturbs no
// other test. Stopped and removed however the test ends.
class CPrivateCluster {
   public:
    CPrivateCluster() : sScript(std::string(RR_SOURCE_DIR) + "/fixtures/db/pg-cluster.sh")
    {
        chmod(dir.Path().c_str(), 0755);  // the cluster's owner must reach its folder
        std::string sOut = Run("start");
        if (sOut.find("export RR_PG_PORT=") == std::string::npos)
            throw std::runtime_error("no private PostgreSQL cluster: " + sOut);
        std::istringstream lines(sOut);
        for (std::string sLine; std::getline(lines, sLine);) {
            size_t nEq = sLine.find('=');
            if (sLine.rfind("export ", 0) != 0 || nEq == std::string::npos) continue;
            setenv(sLine.substr(7, nEq - 7).c_str(), sLine.substr(nEq + 1).c_str(), 1);
        }
    }
    ~CPrivateCluster()
    {
        Run("stop");
        std::system(("rm -rf " + dir.Path() + "/pg").c_str());
    }
    // What the script printed: nothing when it worked.
    std::string Stop() { return Run("stop"); }
    std::string Resume() { return Run("resume"); }

   private:
    std::string Run(const std::string& sVerb)
    {
        std::string sCmd = "timeout 120 " + sScript + " " + sVerb + " " + dir.Path() + "/pg 2>&1";
        std::string sOut;
        if (FILE* p = popen(sCmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) sOut += buf;
            pclose(p);
        }
        return sOut;
    }
    CTempDir dir;
    std::string sScript;
};

// PostgreSQL stopped under a running server: cut replies and one line for the
// outage; started again: served, with one line for the return, no restart.
TEST(ServerFaultsPostgres, OutageCutsRepliesAndTheServerRecoversWithoutRestart)
{
    if (!CTestDb::Available(DbEngine::kPostgres)) GTEST_SKIP() << "PostgreSQL not configured";
    CPrivateCluster cluster;
    CServerWorld w(DbEngine::kPostgres);
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    ExpectServedWhole(w);

    ASSERT_EQ(cluster.Stop(), "");
    ExpectCut(w, 0);
    ExpectCut(w, 2);
    EXPECT_EQ(w.Count("Database connection lost ("), 1) << w.srv.Stdout();

    ASSERT_EQ(cluster.Resume(), "");
    ASSERT_TRUE(ServedWithin(w, 30)) << w.srv.Stdout();
    ExpectServedWhole(w);
    EXPECT_EQ(w.Count("Database connection back after "), 1);
    EXPECT_EQ(w.srv.Stop(), 0);
    EXPECT_EQ(CountOf(w.srv.LogText(), "Database connection lost ("), 1);
}

// ---- replies and clients ---------------------------------------------------

// An exception in one reply (here a failed allocation, made to happen) ends
// that reply and is logged with the client's prefix; the server goes on.
TEST(ServerFaultsSqlite, ExceptionInAReplyCutsThatReplyOnly)
{
    CServerWorld w(DbEngine::kSqlite, std::string(RR_BINARY_DIR) + "/tests/rurerorov-faulty");
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    EXPECT_EQ(ErrorKind([&] { w.Fetch({{"BOOM", {{"BHZ", 1000.0, 1010.0}}}}); }), kCut);
    EXPECT_TRUE(w.srv.WaitForStdout("[127.0.0.1] - Reply cut by an exception: std::bad_alloc"));
    ExpectServedWhole(w);
    EXPECT_EQ(w.srv.Stop(), 0);
    EXPECT_EQ(w.Count("] - Server thread finished"), 3);
}

// A client that sends a byte after its request must still get all of the
// reply: the server reads that byte away instead of resetting the connection.
TEST(ServerFaultsSqlite, TrailingBytesAfterTheRequestLeaveTheReplyWhole)
{
    CServerWorld w(DbEngine::kSqlite);
    const int kSamples = 100000;  // about 400 KB on the wire, more than the client's buffer
    InstallBigChannel(w, kSamples);
    ASSERT_TRUE(w.Start("BIG"));
    std::vector<char> request = XferEncodeWaveRequest({{"BIG", {{"HHZ", 0.0, kSamples / 100.0}}}});
    std::vector<char> whole;
    {
        CRawClient client(w.srv.Port());
        client.Send(request);
        whole = ReadToEnd(client);
    }
    ASSERT_TRUE(EndsWithEndOfData(whole));
    ASSERT_GT(whole.size(), 300000u);
    for (int nTry = 0; nTry < 3; nTry++) {
        SCOPED_TRACE(nTry);
        CRawClient client(w.srv.Port(), 4096);
        std::vector<char> withNewline = request;
        withNewline.push_back('\n');
        client.Send(withNewline);
        EXPECT_TRUE(w.srv.WaitForStdout("] - Sent Data", nTry + 2));  // the server is done writing
        EXPECT_EQ(ReadToEnd(client).size(), whole.size());
    }
}

// A stop with a client that never reads: the connection is shut down when
// STOPWAIT runs out, and the process exits within it.
TEST(ServerFaultsSqlite, StopEndsWithinStopWaitDespiteAClientThatNeverReads)
{
    CServerWorld w(DbEngine::kSqlite);
    const int kSamples = 1600000;
    InstallBigChannel(w, kSamples);
    const int kStopWait = 3;
    w.srv.WriteSettings("BIG", "STOPWAIT=" + std::to_string(kStopWait) + "\n" + w.pDb->IniSection(),
                        w.DataDir());
    ASSERT_TRUE(w.srv.Start());
    CRawClient stalled(w.srv.Port(), 4096);
    stalled.Send(XferEncodeWaveRequest({{"BIG", {{"HHZ", 0.0, kSamples / 100.0}}}}));
    ASSERT_TRUE(w.srv.WaitForStdout("Sending datablock: BIG::HHZ"));
    auto t0 = Clock::now();
    EXPECT_EQ(w.srv.Stop(SIGTERM, 20000), 0);
    double dSeconds = SecondsSince(t0);
    EXPECT_GE(dSeconds, kStopWait - 1.5);
    EXPECT_LE(dSeconds, kStopWait + 0.5);
    EXPECT_EQ(w.Count("Stopping: 1 connections still open after STOPWAIT, shut down"), 1) << w.srv.Stdout();
    EXPECT_EQ(w.Count("[127.0.0.1] - Send error"), 1);
}

// ---- the log ---------------------------------------------------------------

// Makes a folder and the files in it unwritable, also for root (which
// ignores permission bits but not the immutable flag), or writable again.
void SetWritable(const std::string& sPath, bool bWritable)
{
    chmod(sPath.c_str(), bWritable ? 0755 : 0555);
    if (geteuid() != 0) return;
    int fd = open(sPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int nFlags = 0;
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &nFlags), 0);
    nFlags = bWritable ? (nFlags & ~FS_IMMUTABLE_FL) : (nFlags | FS_IMMUTABLE_FL);
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &nFlags), 0) << "no way to make a folder read-only here";
    close(fd);
}

// Whether this machine lets the test make a folder read-only: root needs the
// immutable flag, which some file systems and containers do not grant.
bool CanMakeReadOnly(const std::string& sPath)
{
    if (geteuid() != 0) return true;
    int fd = open(sPath.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int nFlags = 0;
    bool bOk = ioctl(fd, FS_IOC_GETFLAGS, &nFlags) == 0;
    int nOn = nFlags | FS_IMMUTABLE_FL;
    bOk = bOk && ioctl(fd, FS_IOC_SETFLAGS, &nOn) == 0;
    if (bOk) ioctl(fd, FS_IOC_SETFLAGS, &nFlags);
    close(fd);
    return bOk;
}

void SetLogWritable(CServerProcess& srv, bool bWritable)
{
    std::vector<std::string> arPaths = {srv.LogDir()};
    if (DIR* pDir = opendir(srv.LogDir().c_str())) {
        while (struct dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.') arPaths.push_back(srv.LogDir() + "/" + pEntry->d_name);
        closedir(pDir);
    }
    for (const std::string& s : arPaths) SetWritable(s, bWritable);
}

// The name of the one log file the server has written.
std::string LogFileName(const CServerProcess& srv)
{
    std::string sName;
    if (DIR* pDir = opendir(srv.LogDir().c_str())) {
        while (struct dirent* pEntry = readdir(pDir))
            if (pEntry->d_name[0] != '.') sName = pEntry->d_name;
        closedir(pDir);
    }
    return sName;
}

// Whole entries only: each the ctime text, LF, two blanks, '#', a message, '#', CR LF.
bool LogIsWholeEntries(const std::string& sLog)
{
    size_t nEntries = 0;
    for (size_t at = 0; at < sLog.size(); nEntries++) {
        size_t nEnd = sLog.find("#\r\n", at);
        if (nEnd == std::string::npos || sLog.compare(at + 24, 4, "\n  #") != 0) return false;
        at = nEnd + 3;
    }
    return nEntries > 0;
}

TEST(ServerFaultsSqlite, UnwritableLogFolderIsReportedOnceAndAgainWhenWritable)
{
    CServerWorld w(DbEngine::kSqlite);
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    w.Config();
    ASSERT_TRUE(w.srv.WaitForStdout("Server thread finished", 1));
    std::string sBefore = w.srv.LogText();
    if (!CanMakeReadOnly(w.srv.LogDir())) {
        EXPECT_EQ(w.srv.Stop(), 0);
        GTEST_SKIP() << "a folder cannot be made read-only for root here (no immutable flag)";
    }

    SetLogWritable(w.srv, false);
    w.Config();
    w.Config();
    ASSERT_TRUE(w.srv.WaitForStdout("Server thread finished", 3));
    EXPECT_EQ(w.srv.LogText(), sBefore);  // nothing written, nothing torn
    EXPECT_EQ(w.Count("Cannot write the log file " + w.srv.LogDir() + "/"), 1) << w.srv.Stdout();

    SetLogWritable(w.srv, true);
    w.Config();
    ASSERT_TRUE(w.srv.WaitForStdout("Server thread finished", 4));
    EXPECT_EQ(w.Count(" is written again"), 1);
    EXPECT_EQ(CountOf(w.srv.LogText(), "Sent Config"), 2);
    EXPECT_TRUE(LogIsWholeEntries(w.srv.LogText()));
    EXPECT_EQ(w.srv.Stop(), 0);
}

// A disk that fills up in the middle of an entry (a file size limit, here):
// the entry is taken back rather than left torn, and the server lives on.
TEST(ServerFaultsSqlite, EntryCutByAFullDiskIsTakenBack)
{
    CServerWorld w(DbEngine::kSqlite);
    InstallSampleWorld(w);
    ASSERT_TRUE(w.Start(kSampleStations));
    w.Config();
    ASSERT_TRUE(w.srv.WaitForStdout("Server thread finished", 1));
    // The limit holds for every file the server writes, standard output
    // included: whole entries pad the log past it, so that only the log is cut.
    std::string sLogFile = w.srv.LogDir() + "/" + LogFileName(w.srv);
    while (w.srv.LogText().size() < w.srv.Stdout().size() + 4096)
        std::ofstream(sLogFile, std::ios::app) << "Sat Dec  5 08:02:07 2026\n  #padding entry#\r\n";
    std::string sBefore = w.srv.LogText();

    struct rlimit limit;  // the soft limit: room for part of one entry
    ASSERT_EQ(prlimit(w.srv.Pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
    const rlim_t nSoftBefore = limit.rlim_cur;
    limit.rlim_cur = sBefore.size() + 40;
    ASSERT_EQ(prlimit(w.srv.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    w.Config();
    ASSERT_TRUE(w.srv.WaitForStdout("Server thread finished", 2));
    EXPECT_EQ(w.srv.LogText(), sBefore);
    EXPECT_EQ(w.Count("Cannot write the log file "), 1);

    limit.rlim_cur = nSoftBefore;
    ASSERT_EQ(prlimit(w.srv.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    w.Config();
    ASSERT_TRUE(w.srv.WaitForStdout("Server thread finished", 3));
    EXPECT_TRUE(LogIsWholeEntries(w.srv.LogText()));
    EXPECT_EQ(CountOf(w.srv.LogText(), "Sent Config"), 2);
    EXPECT_EQ(w.srv.Stop(), 0);
}

}  // namespace
