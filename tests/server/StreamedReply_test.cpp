// A channel streamed run by run in slices puts on the wire, and on the
// console, exactly what the same channel loaded whole and sent puts there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "fixtures/realdata/Manifest.h"
#include "protocol/swap.h"
#include "server/CnfRecord.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"
#include "store/LoadKVXDataBlocks.h"
#include "tests/server/WireCapture.h"

namespace {

// What one way of sending a channel produced.
struct Sent {
    std::vector<char> wire;
    std::string sConsole;
};

std::unique_ptr<xfer_cnf> OneChannelCnf()
{
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);
    long nBytes = StartCnf(pCnf.get(), 1);
    int k = TakeChannelSlot(pCnf.get(), 0, &nBytes);
    pCnf->sta.s1[0].chn[k].smpsize = 4;
    pCnf->sta.s1[0].chn[k].order = util_order();
    PutName(pCnf->sta.s1[0].name, "STA");
    PutName(pCnf->sta.s1[0].chn[k].name, "CHN");
    return pCnf;
}

// Runs send(param, cnf) on the reply buffer of a connection record, and
// collects the bytes from the client's end while it writes.
template <typename Send>
Sent Capture(Send send)
{
    CSocketPair sp;
    std::future<std::vector<char>> reader = std::async(std::launch::async, ReadToEnd, sp.nClient);
    CRURErorovThreadParam param(sp.nServer, "10.0.0.9");
    std::unique_ptr<xfer_cnf> pCnf = OneChannelCnf();
    testing::internal::CaptureStdout();
    send(&param, pCnf.get());
    FlushReply(&param);
    Sent out;
    out.sConsole = testing::internal::GetCapturedStdout();
    sp.CloseServer();
    out.wire = reader.get();
    return out;
}

class StreamedReplyTest : public EngineTest {
   protected:
    Sent Whole(const char* pszSta, const char* pszChan, double t1, double t2, const std::string& sDataDir)
    {
        return Capture([&](CRURErorovThreadParam* pParam, xfer_cnf* pCnf) {
            KVXDataBlockArray blocks;
            LoadKVXDataBlocks(hDBC, SeedId{"", pszSta, "", pszChan}, t1, t2, blocks, sDataDir.c_str());
            SendKVXDataBlocks(&blocks, pParam, pCnf, 0, 0);
        });
    }
    Sent Streamed(const char* pszSta, const char* pszChan, double t1, double t2, const std::string& sDataDir,
                  int nSliceSamples)
    {
        return Capture([&](CRURErorovThreadParam* pParam, xfer_cnf* pCnf) {
            KVXRunPlans plans;
            PlanKVXDataBlocks(hDBC, SeedId{"", pszSta, "", pszChan}, t1, t2, sDataDir.c_str(), plans);
            SendPlannedRuns(plans, nSliceSamples, pParam, pCnf, 0, 0);
        });
    }
};

TEST_P(StreamedReplyTest, RealRecordingsStreamByteForByteAsTheWholeWindow)
{
    if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "no " RR_REAL_DATA;
    std::vector<FileRow> rows;
    for (const RealRun& r : ReadRealManifest(RR_REAL_DATA)) rows.push_back(RealFileRow(r));
    ASSERT_FALSE(rows.empty());
    std::set<std::pair<std::string, std::string>> channels;
    for (const FileRow& r : rows) {
        db->AddFile(r);
        channels.insert({r.sta, r.ch});
    }
    // Slices of the server's size, and a size that is not a whole number of
    // packets (cut down to 333 packets) so that every long run is cut often.
    const int arSlices[] = {kSliceSamples, 240 * 333 + 100};
    int nLongerThanSlice = 0;
    for (const auto& c : channels) {
        double t1 = 1e18, t2 = -1e18;
        for (const FileRow& r : rows) {
            if (r.sta != c.first || r.ch != c.second) continue;
            t1 = std::min(t1, *r.tbegin);
            t2 = std::max(t2, *r.tbegin + *r.tqty);
            nLongerThanSlice += *r.tqty * *r.sps > kSliceSamples;
        }
        // The whole span, and a window that begins and ends inside runs.
        const double arWindows[][2] = {{t1, t2}, {t1 + (t2 - t1) / 3 + 0.0123, t2 - (t2 - t1) / 5}};
        for (const auto& w : arWindows) {
            Sent whole = Whole(c.first.c_str(), c.second.c_str(), w[0], w[1], RR_REAL_DATA);
            ASSERT_GT(whole.wire.size(), 1000u) << c.first << " " << c.second;
            for (int nSlice : arSlices) {
                Sent streamed = Streamed(c.first.c_str(), c.second.c_str(), w[0], w[1], RR_REAL_DATA, nSlice);
                EXPECT_TRUE(streamed.wire == whole.wire) << c.first << " " << c.second << " slice " << nSlice;
                EXPECT_EQ(streamed.sConsole, whole.sConsole) << c.first << " " << c.second;
            }
        }
    }
    EXPECT_GT(nLongerThanSlice, 0);  // the recordings must include runs that take several slices
}

// A synthetic run of 5 full packets and 17 samples, in slices of two
// packets: three slices, cut at whole packets, times carried over.
TEST_P(StreamedReplyTest, RunLongerThanASliceIsCutAtPacketEdges)
{
    const int nSamples = 240 * 5 + 17;
    std::vector<unsigned char> bytes;
    for (int i = 0; i < nSamples; i++) {
        int16_t v = static_cast<int16_t>((i * 37) % 2000 - 1000);
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    }
    dir.WriteFile("data/run.i16", bytes);
    db->AddFile({"ABC", "BHZ", 1000.001, 3.0, nSamples / 3.0, 1, 0, "run.i16", 1.0, 1.0});
    const std::string sData = dir.Path() + "/data";
    Sent whole = Whole("ABC", "BHZ", 0.0, 1e6, sData);
    std::vector<std::vector<char>> frames = SplitFrames(whole.wire);
    ASSERT_EQ(frames.size(), 6u);
    for (int nSlice : {480, 481, 240, 1}) {
        Sent streamed = Streamed("ABC", "BHZ", 0.0, 1e6, sData, nSlice);
        EXPECT_TRUE(streamed.wire == whole.wire) << nSlice;
        EXPECT_EQ(streamed.sConsole, whole.sConsole);
    }
    EXPECT_NE(whole.sConsole.find("counts=1217"), std::string::npos) << whole.sConsole;
}

// A file cut short between planning and reading (rewritten meanwhile): the
// run ends with the last whole packet read, and the caller learns that it
// was not sent whole, so that the reply can say so.
TEST_P(StreamedReplyTest, FileCutAfterPlanningEndsTheRunAndIsReported)
{
    const int nSamples = 240 * 5;
    dir.WriteFile("data/run.i16", std::vector<unsigned char>(2 * nSamples, 0x11));
    db->AddFile({"ABC", "BHZ", 1000.0, 10.0, nSamples / 10.0, 1, 0, "run.i16", 1.0, 1.0});
    const std::string sData = dir.Path() + "/data";
    KVXRunPlans plans;
    PlanKVXDataBlocks(hDBC, SeedId{"", "ABC", "", "BHZ"}, 0.0, 1e6, sData.c_str(), plans);
    ASSERT_EQ(plans.size(), 1u);
    bool bWhole = false, bCut = true;
    Sent whole = Capture([&](CRURErorovThreadParam* pParam, xfer_cnf* pCnf) {
        bWhole = SendPlannedRuns(plans, 480, pParam, pCnf, 0, 0);
    });
    ASSERT_EQ(truncate((sData + "/run.i16").c_str(), 2 * 600), 0);
    Sent cut = Capture([&](CRURErorovThreadParam* pParam, xfer_cnf* pCnf) {
        bCut = SendPlannedRuns(plans, 480, pParam, pCnf, 0, 0);
    });
    EXPECT_TRUE(bWhole);
    EXPECT_FALSE(bCut);
    std::vector<std::vector<char>> wholeFrames = SplitFrames(whole.wire), cutFrames = SplitFrames(cut.wire);
    ASSERT_EQ(wholeFrames.size(), 5u);
    ASSERT_EQ(cutFrames.size(), 3u);  // a slice of two packets, then the 120 samples left
    EXPECT_TRUE(cutFrames[0] == wholeFrames[0] && cutFrames[1] == wholeFrames[1]);
    EXPECT_NE(cut.sConsole.find("] - Short data file, 600 of 1200 samples read from " + sData + "/run.i16"),
              std::string::npos)
        << cut.sConsole;
}

}  // namespace

RR_INSTANTIATE_ENGINES(StreamedReplyTest);
