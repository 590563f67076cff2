// The configuration of either reply never outgrows its record (64 stations
// of 64 channels) or its 16,384-byte message: what does not fit is left
// out, in order, and the rest is served.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "client/xferclient.h"
#include "fixtures/db/TempDir.h"
#include "fixtures/db/TestDb.h"
#include "server/rurerorov.h"
#include "tests/server/WireCapture.h"

namespace {

class ServerReplyRoom : public testing::Test {
   protected:
    void SetUp() override
    {
        pDb.reset(new CTestDb(DbEngine::kSqlite, dir.Path()));
        cat.SetHDBC(pDb->Connect());
    }
    // Catalogue stations S0.. with channels C0.. (no database rows needed).
    void Fill(int nStations, int nChannels)
    {
        for (int s = 0; s < nStations; s++) {
            int i = cat.AddSta(("S" + std::to_string(s)).c_str());
            for (int c = 0; c < nChannels; c++) cat.AddChan(i, ("C" + std::to_string(c)).c_str(), 20.0);
        }
    }
    // Runs a reply into a socket pair and returns the frames that arrived.
    template <class F>
    std::vector<std::vector<char>> Capture(F reply)
    {
        CSocketPair sp;
        CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
        testing::internal::CaptureStdout();
        reply(&param);
        sConsole = testing::internal::GetCapturedStdout();
        sp.CloseServer();
        return SplitFrames(ReadToEnd(sp.nClient));
    }
    static int TotalChannels(const XferConfig& cfg)
    {
        int n = 0;
        for (const XferStation& s : cfg.arStas) n += static_cast<int>(s.arChans.size());
        return n;
    }

    CTempDir dir;
    std::unique_ptr<CTestDb> pDb;
    CStaInfo cat;
    std::string sConsole;
};

TEST_F(ServerReplyRoom, ConfigurationKeepsFirst64StationsAnd237Channels)
{
    Fill(70, 4);
    auto frames = Capture([&](CRURErorovThreadParam* p) { SendConfig(nullptr, p, cat); });
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_LE(frames[0].size(), static_cast<size_t>(kCnfPayloadMax));
    XferConfig cfg = XferDecodeConfig(frames[0].data(), frames[0].size());
    ASSERT_EQ(cfg.arStas.size(), 64u);
    EXPECT_EQ(cfg.arStas[63].strName, "S63");
    EXPECT_EQ(TotalChannels(cfg), 237);  // 8 + 64 * 26 + 237 * 62 = 16,366 bytes
    EXPECT_EQ(cfg.arStas[58].arChans.size(), 4u);
    EXPECT_EQ(cfg.arStas[59].arChans.size(), 1u);
    EXPECT_EQ(cfg.arStas[60].arChans.size(), 0u);
    EXPECT_NE(sConsole.find("[127.0.0.1] - Sent Config"), std::string::npos);
}

// The whole 16,384 bytes of the configuration message are payload room:
// 8 + 5 × 26 + 262 × 62 = 16,382 bytes.
TEST_F(ServerReplyRoom, ConfigurationFillsTheWhole16384BytePayload)
{
    Fill(5, 60);
    auto frames = Capture([&](CRURErorovThreadParam* p) { SendConfig(nullptr, p, cat); });
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 16382u);
    XferConfig cfg = XferDecodeConfig(frames[0].data(), frames[0].size());
    EXPECT_EQ(TotalChannels(cfg), 262);
    EXPECT_EQ(cfg.arStas[4].arChans.size(), 22u);
}

TEST_F(ServerReplyRoom, ConfigurationKeepsFirst64ChannelsOfAStation)
{
    Fill(1, 70);
    auto frames = Capture([&](CRURErorovThreadParam* p) { SendConfig(nullptr, p, cat); });
    ASSERT_EQ(frames.size(), 1u);
    XferConfig cfg = XferDecodeConfig(frames[0].data(), frames[0].size());
    ASSERT_EQ(cfg.arStas.size(), 1u);
    ASSERT_EQ(cfg.arStas[0].arChans.size(), 64u);
    EXPECT_EQ(cfg.arStas[0].arChans[63].strName, "C63");
}

TEST_F(ServerReplyRoom, WaveformPlanServesWhatFitsThenEnds)
{
    Fill(64, 64);
    std::vector<XferWantStation> want(64);
    for (int s = 0; s < 64; s++) {
        want[s].strName = "s" + std::to_string(s);  // another letter case than the catalogue's
        for (int c = 0; c < 64; c++) want[s].arChans.push_back({"c" + std::to_string(c), 100.0, 200.0});
    }
    std::vector<char> request = XferEncodeWaveRequest(want);
    std::unique_ptr<xfer_req> pReq(new xfer_req);
    ASSERT_EQ(xfer_DecodeReq(pReq.get(), request.data() + 4, static_cast<long>(request.size() - 4)), 0);

    auto frames = Capture([&](CRURErorovThreadParam* p) { SendData(pReq.get(), p, cat); });
    ASSERT_EQ(frames.size(), 3u);  // configuration, then the end code as two frames
    XferConfig cfg = XferDecodeConfig(frames[0].data(), frames[0].size());
    ASSERT_EQ(cfg.arStas.size(), 64u);
    EXPECT_EQ(TotalChannels(cfg), 237);
    EXPECT_EQ(cfg.arStas[3].arChans.size(), 45u);  // 3 × 64 + 45 = 237
    EXPECT_EQ(cfg.arStas[3].arChans[44].strName, "c44");
    EXPECT_EQ(cfg.arStas[4].arChans.size(), 0u);
    EXPECT_EQ(cfg.arStas[63].strName, "s63");
    EXPECT_EQ(frames[1].size(), 0u);
    EXPECT_EQ(BigU32(frames[2].data()), 1u);
    EXPECT_NE(sConsole.find("[127.0.0.1] - Sent Data"), std::string::npos);
}

// Reads one whole frame's payload, waiting at most nWaitMs for its first
// byte; empty when nothing came in time.
std::vector<char> ReadFrameWithin(int fd, int nWaitMs)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, nWaitMs) <= 0) return {};
    char cPrefix[4];
    if (recv(fd, cPrefix, 4, MSG_WAITALL) != 4) return {};
    std::vector<char> ar(BigU32(cPrefix));
    if (!ar.empty() && recv(fd, ar.data(), ar.size(), MSG_WAITALL) != static_cast<ssize_t>(ar.size()))
        return {};
    return ar;
}

// Standard output swapped for a full pipe: the next console line of any
// thread waits in its write until Release drains the pipe. Nothing may be
// printed by the test while it is held.
class CHeldConsole {
   public:
    CHeldConsole()
    {
        if (pipe(fds) != 0) return;
        fflush(stdout);
        nSaved = dup(STDOUT_FILENO);
        int nFlags = fcntl(fds[1], F_GETFL);
        fcntl(fds[1], F_SETFL, nFlags | O_NONBLOCK);
        char c[4096] = {};
        while (write(fds[1], c, sizeof c) > 0) {
        }
        fcntl(fds[1], F_SETFL, nFlags);
        dup2(fds[1], STDOUT_FILENO);
    }
    // Restores standard output, then drains the pipe until every writer has
    // finished; returns what they wrote after the filler.
    void Release(std::thread* pWriter)
    {
        dup2(nSaved, STDOUT_FILENO);
        close(nSaved);
        close(fds[1]);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        char c[4096];
        while (!bDone.load()) {
            while (read(fds[0], c, sizeof c) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pWriter->join();
        close(fds[0]);
    }
    std::atomic<bool> bDone{false};

   private:
    int fds[2] = {-1, -1};
    int nSaved = -1;
};

// A data file that cannot be opened is reported on the console in the
// reply's data stage; with that line held, the client must already have the
// configuration, not only once 64 KiB have gathered or the reply has ended.
TEST_F(ServerReplyRoom, ConfigurationLeavesBeforeTheDataStage)
{
    cat.AddChan(cat.AddSta("ABC"), "BHZ", 1.0);
    cat.SetDataDir(dir.Path().c_str());
    pDb->AddFile({"ABC", "BHZ", 100.0, 1.0, 4.0, 1, 0, "missing.i16", 1.0, 1.0});
    std::vector<char> request = XferEncodeWaveRequest({{"ABC", {{"BHZ", 100.0, 104.0}}}});
    std::unique_ptr<xfer_req> pReq(new xfer_req);
    ASSERT_EQ(xfer_DecodeReq(pReq.get(), request.data() + 4, static_cast<long>(request.size() - 4)), 0);

    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
    std::vector<char> first;
    {
        CHeldConsole held;
        std::thread reply([&] {
            SendData(pReq.get(), &param, cat);
            held.bDone = true;
        });
        first = ReadFrameWithin(sp.nClient, 10000);
        held.Release(&reply);
    }
    ASSERT_FALSE(first.empty()) << "no configuration while the data stage was held";
    XferConfig cfg = XferDecodeConfig(first.data(), first.size());
    ASSERT_EQ(cfg.arStas.size(), 1u);
    ASSERT_EQ(cfg.arStas[0].arChans.size(), 1u);
    EXPECT_EQ(cfg.arStas[0].arChans[0].strName, "BHZ");
}

}  // namespace
