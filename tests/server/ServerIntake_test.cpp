// Clients that hold connections without a request, trickle one, read a reply
// too slowly, or come in numbers, against the real binary: none of them may
// cost a thread before its request is whole, keep good clients out, or hold
// a stop back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Threads of the process now, from /proc.
long ThreadsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string sKey;
    long nThreads = -1;
    while (in >> sKey) {
        if (sKey == "Threads:") in >> nThreads;
        in.ignore(1 << 20, '\n');
    }
    return nThreads;
}

const std::vector<char> kRefusal = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2};

// A server on the sample world with these lines added to its settings.
std::unique_ptr<CServerWorld> StartWith(const std::string& sSettings, int nAcceptWaitMs = 0)
{
    std::unique_ptr<CServerWorld> w(new CServerWorld(DbEngine::kSqlite));
    InstallSampleWorld(*w);
    w->srv.WriteSettings(kSampleStations, "BACKLOG=256\n" + sSettings + w->pDb->IniSection(), w->DataDir(),
                         nAcceptWaitMs);
    if (!w->srv.Start()) throw std::runtime_error("server did not start");
    return w;
}

// Silent connections cost no thread and keep no one out, even past
// MAXCLIENTS; a hang-up or a reset is noticed at once, silence at REQUESTWAIT.
TEST(ServerIntake, SilentConnectionsCostNoThreadAndEndAtRequestWait)
{
    auto w = StartWith("MAXCLIENTS=2\nREQUESTWAIT=4\n");
    const long nThreadsIdle = ThreadsOf(w->srv.Pid());
    auto t0 = Clock::now();
    std::vector<std::unique_ptr<CRawClient>> silent;
    for (int i = 0; i < 20; i++) silent.emplace_back(new CRawClient(w->srv.Port()));
    ASSERT_TRUE(w->srv.WaitForStdout("Server thread started", 20));
    EXPECT_EQ(ThreadsOf(w->srv.Pid()), nThreadsIdle);

    XferWaveReply reply = w->Fetch({{"KVA", {{"BHZ", 1000.0, 1010.0}}}});
    ASSERT_EQ(reply.arSegments.at(0).at(0).size(), 1u);
    EXPECT_EQ(reply.arSegments[0][0][0].arSamples.size(), 200u);

    silent[0]->Close();
    silent[1]->ResetClose();
    EXPECT_TRUE(w->srv.WaitForStdout("[127.0.0.1] - Recieve error", 2, 3000)) << w->srv.Stdout();
    EXPECT_EQ(w->Count("[127.0.0.1] - Timeout"), 0);  // not waited out

    EXPECT_TRUE(w->srv.WaitForStdout("[127.0.0.1] - Timeout", 18, 8000));
    const double dSeconds = SecondsSince(t0);
    EXPECT_GE(dSeconds, 3.5);
    EXPECT_LT(dSeconds, 9.0);
    EXPECT_TRUE(silent[2]->Read(16, 2000).empty());  // closed without a word
    EXPECT_EQ(w->Count("] - Server thread finished"), 21);
    EXPECT_EQ(w->srv.Stop(), 0);
}

// A request trickled a byte at a time is dropped REQUESTWAIT after the
// accept, however steadily the bytes come.
TEST(ServerIntake, TrickledRequestIsDroppedAtRequestWait)
{
    auto w = StartWith("REQUESTWAIT=2\n");
    CRawClient slow(w->srv.Port());
    std::vector<char> request = XferEncodeConfigRequest();
    auto t0 = Clock::now();
    bool bDropped = false;
    for (size_t i = 0; i + 1 < request.size() && !bDropped && SecondsSince(t0) < 10.0; i++) {
        try {
            slow.Send({request[i]});
        } catch (const std::runtime_error&) {
            bDropped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bDropped = bDropped || w->Count("[127.0.0.1] - Timeout") > 0;
    }
    EXPECT_TRUE(bDropped) << w->srv.Stdout();
    EXPECT_GE(SecondsSince(t0), 1.8);
    EXPECT_LT(SecondsSince(t0), 6.0);
    EXPECT_TRUE(w->srv.WaitForStdout("[127.0.0.1] - Server thread finished", 1, 2000));
    EXPECT_EQ(w->srv.Stop(), 0);
}

// MAXCLIENTS counts replies: a request that comes while it is reached gets
// the refusal code, which the client library reports as a refusal, with one
// line per burst; once the reply ends, requests are served again.
TEST(ServerIntake, RequestPastMaxClientsGetsTheRefusalCode)
{
    std::unique_ptr<CServerWorld> w(new CServerWorld(DbEngine::kSqlite));
    const int kSamples = 1600000;  // 6.4 MB: more than every buffer on the way
    InstallBigChannel(*w, kSamples);
    w->srv.WriteSettings("BIG", "MAXCLIENTS=1\n" + w->pDb->IniSection(), w->DataDir(), 0);
    ASSERT_TRUE(w->srv.Start());
    std::unique_ptr<CRawClient> stalled(new CRawClient(w->srv.Port(), 4096));
    stalled->Send(XferEncodeWaveRequest({{"BIG", {{"HHZ", 0.0, kSamples / 100.0}}}}));
    ASSERT_TRUE(w->srv.WaitForStdout("Sending datablock: BIG::HHZ"));
    for (int i = 0; i < 2; i++) {
        CRawClient over(w->srv.Port());
        over.Send(XferEncodeConfigRequest());
        EXPECT_EQ(over.Read(64, 5000), kRefusal);
    }
    EXPECT_EQ(w->Count("[127.0.0.1] - Refused: 1 replies running, MAXCLIENTS is 1"), 1) << w->srv.Stdout();
    try {
        w->Config();
        ADD_FAILURE() << "served past MAXCLIENTS";
    } catch (const CXferError& e) {
        EXPECT_EQ(e.eKind, XferErrorKind::kRefused);
    }
    stalled.reset();
    ASSERT_TRUE(w->srv.WaitForStdout("[127.0.0.1] - Send error"));
    ASSERT_TRUE(w->srv.WaitForStdout("Server thread finished", 4));  // the refused ones end with it too
    EXPECT_EQ(w->Config().arStas.size(), 1u);
    EXPECT_EQ(w->srv.Stop(), 0);
}

// PERADDRESS caps the connections of one address, waiting or answered; the
// one past it gets the refusal code at once.
TEST(ServerIntake, ConnectionPastThePerAddressCapGetsTheRefusalCode)
{
    auto w = StartWith("PERADDRESS=2\n");
    CRawClient first(w->srv.Port()), second(w->srv.Port());
    ASSERT_TRUE(w->srv.WaitForStdout("Server thread started", 2));
    {
        CRawClient third(w->srv.Port());
        auto t0 = Clock::now();
        EXPECT_EQ(third.Read(64, 5000), kRefusal);
        EXPECT_LT(SecondsSince(t0), 5.0);  // not left to REQUESTWAIT
    }
    EXPECT_EQ(w->Count("[127.0.0.1] - Refused: 2 connections open from this address, PERADDRESS is 2"), 1)
        << w->srv.Stdout();
    first.Close();
    ASSERT_TRUE(w->srv.WaitForStdout("[127.0.0.1] - Recieve error"));
    EXPECT_EQ(w->Config().arStas.size(), 4u);
    EXPECT_EQ(w->Count("Server thread started"), 3);
    EXPECT_EQ(w->srv.Stop(), 0);
}

// Slow readers of one address take at most PERADDRESS (32 by default) of the
// replies; with the cap off they took every one and a good fetch from
// another address was refused.
TEST(ServerIntake, SlowReadersOfOneAddressLeaveRoomForOthersByDefault)
{
    std::unique_ptr<CServerWorld> w(new CServerWorld(DbEngine::kSqlite));
    const int kSamples = 1600000;  // 6.4 MB: more than every buffer on the way
    const int kSlow = 34, kPerAddressDefault = 32;
    InstallBigChannel(*w, kSamples);
    w->srv.WriteSettings("BIG",
                         "BACKLOG=64\nMAXCLIENTS=" + std::to_string(kSlow) + "\n" + w->pDb->IniSection(),
                         w->DataDir(), 0);
    ASSERT_TRUE(w->srv.Start());
    std::vector<std::unique_ptr<CRawClient>> slow;
    for (int i = 0; i < kSlow; i++) {
        slow.emplace_back(new CRawClient(w->srv.Port(), 4096, "127.0.0.2"));
        slow.back()->Send(XferEncodeWaveRequest({{"BIG", {{"HHZ", 0.0, kSamples / 100.0}}}}));
    }
    ASSERT_TRUE(w->srv.WaitForStdout("Sending datablock: BIG::HHZ", kPerAddressDefault));
    EXPECT_EQ(slow.back()->Read(64, 5000), kRefusal);
    EXPECT_EQ(w->Count("[127.0.0.2] - Refused: 32 connections open from this address, PERADDRESS is 32"), 1)
        << w->srv.Stdout();
    EXPECT_EQ(w->Config().arStas.size(), 1u);  // from 127.0.0.1, beside the slow readers
    slow.clear();
    EXPECT_EQ(w->srv.Stop(), 0);
}

// Requests on their way hold at most kIntakeHeldBytesMax between them: past
// it the largest is refused with the code, and the crowd of near-maximal
// requests that fills it keeps no small request out.
TEST(ServerIntake, RequestsOnTheirWayAreBoundedAndTheLargestRefused)
{
    auto w = StartWith("PERADDRESS=0\nREQUESTWAIT=60\n");
    const uint32_t kBigLen = 345872, kCrowdLen = 300000;
    const int kCrowd = 120;  // 120 x 300,000 bytes: past the 32 MiB
    auto Partial = [](uint32_t nLen, size_t nSent) {
        std::vector<char> ar(4 + nSent, 'x');
        for (int i = 0; i < 4; i++) ar[i] = static_cast<char>(nLen >> (24 - 8 * i));
        return ar;
    };
    CRawClient biggest(w->srv.Port());
    biggest.Send(Partial(kBigLen, kBigLen - 100));
    std::vector<std::unique_ptr<CRawClient>> crowd;
    const std::vector<char> arCrowd = Partial(kCrowdLen, kCrowdLen - 100);
    for (int i = 0; i < kCrowd; i++) {
        crowd.emplace_back(new CRawClient(w->srv.Port()));
        crowd.back()->Send(arCrowd);
    }
    EXPECT_EQ(biggest.Read(64, 10000), kRefusal);
    ASSERT_TRUE(w->srv.WaitForStdout("] - Refused: requests on their way hold ")) << w->srv.Stdout();
    XferWaveReply reply = w->Fetch({{"KVA", {{"BHZ", 1000.0, 1010.0}}}});
    ASSERT_EQ(reply.arSegments.at(0).at(0).size(), 1u);
    EXPECT_EQ(reply.arSegments[0][0][0].arSamples.size(), 200u);
    const int nRefused = w->Count("] - Server thread finished") - 1;  // the fetch's own
    EXPECT_GE(nRefused, 2) << "the biggest, then some of the crowd";
    EXPECT_LT(nRefused, kCrowd / 2) << "only as many as the cap needs";
    EXPECT_EQ(w->srv.Stop(), 0);
}

// A reply that the client takes more slowly than MINSENDRATE, once
// SENDGRACE has passed, is ended; one taken at full speed is whole.
TEST(ServerIntake, ReplyTakenBelowTheMinimumRateIsEnded)
{
    std::unique_ptr<CServerWorld> w(new CServerWorld(DbEngine::kSqlite));
    const int kSamples = 1600000;
    InstallBigChannel(*w, kSamples);
    w->srv.WriteSettings("BIG", "MINSENDRATE=200000\nSENDGRACE=2\n" + w->pDb->IniSection(), w->DataDir(), 0);
    ASSERT_TRUE(w->srv.Start());
    std::vector<XferWantStation> want = {{"BIG", {{"HHZ", 0.0, kSamples / 100.0}}}};
    XferWaveReply whole = w->Fetch(want);
    ASSERT_EQ(whole.arSegments.at(0).at(0).size(), 1u);
    EXPECT_EQ(whole.arSegments[0][0][0].arSamples.size(), static_cast<size_t>(kSamples));

    CRawClient slow(w->srv.Port(), 4096);
    slow.Send(XferEncodeWaveRequest(want));
    auto t0 = Clock::now();
    size_t nRead = 0;
    while (w->Count("[127.0.0.1] - Send error") == 0 && SecondsSince(t0) < 20.0) {
        nRead += slow.Read(2048, 5000).size();  // about 20 KB/s
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double dSeconds = SecondsSince(t0);
    EXPECT_EQ(w->Count("[127.0.0.1] - Send error"), 1) << w->srv.Stdout();
    EXPECT_GE(dSeconds, 1.5);
    EXPECT_LT(dSeconds, 10.0);
    EXPECT_GT(nRead, 0u);
    EXPECT_TRUE(w->srv.WaitForStdout("Server thread finished", 2, 5000));
    EXPECT_EQ(w->srv.Stop(), 0);
}

// A stop closes every connection without a request at once, silent or
// trickling, and the process exits without waiting out REQUESTWAIT or
// STOPWAIT for any of them.
TEST(ServerIntake, StopClosesConnectionsWithoutARequestAtOnce)
{
    auto w = StartWith("STOPWAIT=30\nREQUESTWAIT=60\nPERADDRESS=0\n");  // 200 from one address
    const int kSilent = 150, kTrickling = 50;
    std::vector<std::unique_ptr<CRawClient>> held;
    for (int i = 0; i < kSilent + kTrickling; i++) held.emplace_back(new CRawClient(w->srv.Port()));
    for (int i = kSilent; i < kSilent + kTrickling; i++) held[i]->Send({0, 0});  // half a length prefix
    ASSERT_TRUE(w->srv.WaitForStdout("Server thread started", kSilent + kTrickling, 20000));
    auto t0 = Clock::now();
    EXPECT_EQ(w->srv.Stop(SIGTERM, 20000), 0);
    EXPECT_LT(SecondsSince(t0), 10.0);
    EXPECT_EQ(w->Count("Stopping: 200 connections without a request closed"), 1) << w->srv.Stdout();
    EXPECT_EQ(w->Count("] - Server thread finished"), 200);
    EXPECT_TRUE(held[0]->Read(16, 2000).empty());
}

}  // namespace
