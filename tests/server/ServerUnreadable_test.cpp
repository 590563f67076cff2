// A window the server cannot read in whole must not look like a window
// without data: the real binary sends every good packet, then code 2 in
// place of the end-of-data code; a window that meets no row still ends
// with code 1.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "client/xferclient.h"
#include "tests/server/RawClient.h"
#include "tests/server/SampleWorld.h"
#include "tests/server/ServerWorld.h"
#include "tests/server/WireCapture.h"

namespace {

const double kT0 = 1000.0;    // epoch seconds of every run's first sample
const int kIndexed = 600;     // samples the index promises for the cut run
const int kOnFile = 500;      // samples its file holds
const int kWholeCount = 120;  // samples of the whole channel

// Station UNR: HHZ indexed longer than its file, BHZ whose file is gone,
// LHZ whole.
class ServerUnreadable : public testing::Test {
   protected:
    void SetUp() override
    {
        w.pDb->AddSite("UNR", 1, 2, 3);
        w.pDb->AddSiteChan("UNR", std::string("HHZ"), 100.0);
        w.pDb->AddSiteChan("UNR", std::string("BHZ"), 20.0);
        w.pDb->AddSiteChan("UNR", std::string("LHZ"), 1.0);
        w.WriteSamples("unr/cut.i32", 0, 2, MakeValues(2, kOnFile));
        w.WriteSamples("unr/lhz.i32", 0, 2, MakeValues(2, kWholeCount));
        w.pDb->AddFile(
            {"UNR", "HHZ", kT0, 100.0, kIndexed / 100.0, 2, 0, std::string("unr/cut.i32"), 1.0, 1.0});
        w.pDb->AddFile({"UNR", "BHZ", kT0, 20.0, 10.0, 2, 0, std::string("unr/gone.i32"), 1.0, 1.0});
        w.pDb->AddFile(
            {"UNR", "LHZ", kT0, 1.0, double(kWholeCount), 2, 0, std::string("unr/lhz.i32"), 1.0, 1.0});
        ASSERT_TRUE(w.Start("UNR")) << w.srv.Stdout();
    }
    void TearDown() override
    {
        if (w.srv.Running()) {
            EXPECT_EQ(w.srv.Stop(), 0);
        }
    }

    // The whole reply to arWant, as the server sent it.
    std::vector<char> RawReply(const std::vector<XferWantStation>& arWant)
    {
        CRawClient client(w.srv.Port());
        client.Send(XferEncodeWaveRequest(arWant));
        return client.Read(size_t(1) << 30);
    }

    CServerWorld w{DbEngine::kSqlite};
};

// Samples per channel name, decoded from the packet frames between the
// configuration and the closing code.
std::map<std::string, std::vector<int32_t>> PacketSamples(const std::vector<std::vector<char>>& frames)
{
    std::map<std::string, std::vector<int32_t>> got;
    XferConfig cnf = XferDecodeConfig(frames.at(0).data(), frames.at(0).size());
    XferPacket pkt;
    for (size_t k = 1; k + 2 < frames.size(); k++) {
        XferDecodePacket(frames[k].data(), frames[k].size(), cnf, &pkt);
        std::vector<int32_t>& ar = got[cnf.arStas[pkt.nSta].arChans[pkt.nChn].strName];
        ar.insert(ar.end(), pkt.arSamples.begin(), pkt.arSamples.end());
    }
    return got;
}

TEST_F(ServerUnreadable, RowsNotReadWholeEndTheReplyWithCode2AfterTheGoodPackets)
{
    const SampleRun cut = {"UNR", "HHZ", kT0, 100.0, 2, 0, "", "", 1.0, 1.0, MakeValues(2, kOnFile)};
    const SampleRun whole = {"UNR", "LHZ", kT0, 1.0, 2, 0, "", "", 1.0, 1.0, MakeValues(2, kWholeCount)};
    struct Case {
        const char* pszWhat;
        std::vector<XferWantChannel> arChans;
        std::map<std::string, std::vector<int32_t>> expect;  // samples per channel
        uint32_t nCode;
    } cases[] = {
        {"run cut short", {{"HHZ", kT0, kT0 + 10}}, {{"HHZ", Expected(cut, 0, kOnFile)}}, 2},
        {"file gone", {{"BHZ", kT0, kT0 + 10}}, {}, 2},
        {"window without rows", {{"HHZ", 0, 10}, {"BHZ", 0, 10}}, {}, 1},
        {"whole channel", {{"LHZ", kT0, kT0 + 1000}}, {{"LHZ", Expected(whole, 0, kWholeCount)}}, 1},
        {"whole channel, then a file gone",
         {{"LHZ", kT0, kT0 + 1000}, {"BHZ", kT0, kT0 + 10}},
         {{"LHZ", Expected(whole, 0, kWholeCount)}},
         2},
    };
    int nInPart = 0;
    for (const Case& c : cases) {
        std::vector<char> arReply = RawReply({{"UNR", c.arChans}});
        std::vector<std::vector<char>> frames = SplitFrames(arReply);  // throws on a cut frame
        ASSERT_GE(frames.size(), 3u) << c.pszWhat;
        // The reply ends exactly with the code: an empty frame and a 4-byte one.
        std::vector<char> arTail(arReply.end() - XFER_MSGCODE_BYTES, arReply.end());
        EXPECT_EQ(Hex(arTail), Hex(MessageCodeBytes(c.nCode))) << c.pszWhat;
        EXPECT_TRUE(frames[frames.size() - 2].empty()) << c.pszWhat;
        EXPECT_EQ(PacketSamples(frames), c.expect) << c.pszWhat;
        nInPart += c.nCode == 2 ? 1 : 0;
    }
    ASSERT_TRUE(w.srv.WaitForStdout("] - Sent Data", static_cast<int>(std::size(cases))));
    EXPECT_EQ(
        w.Count("[127.0.0.1] - Sent Data in part: 1 channel not read in whole, the reply ends with code 2"),
        nInPart)
        << w.srv.Stdout();
    EXPECT_EQ(w.Count("[127.0.0.1] - Short data file, 500 of 600 samples read from " + w.DataDir() +
                      "/unr/cut.i32"),
              1);
    EXPECT_EQ(w.Count("[127.0.0.1] - Cannot open data file " + w.DataDir() + "/unr/gone.i32"), 2);
}

// The client library hands over every good packet before it reports the
// failure, and reports it as its own kind, not as a refusal or a cut.
TEST_F(ServerUnreadable, ReaderDeliversTheGoodPacketsThenRaisesUnreadable)
{
    CXferWaveReader reader("127.0.0.1", w.srv.Port(), {{"UNR", {{"HHZ", kT0, kT0 + 10}}}});
    std::vector<int32_t> arGot;
    bool bNewRun = false;
    XferErrorKind eKind = XferErrorKind::kIo;
    std::string strWhy;
    try {
        while (const XferPacket* p = reader.Next(&bNewRun))
            arGot.insert(arGot.end(), p->arSamples.begin(), p->arSamples.end());
    } catch (const CXferError& e) {
        eKind = e.eKind;
        strWhy = e.what();
    }
    EXPECT_EQ(eKind, XferErrorKind::kUnreadable) << strWhy;
    EXPECT_NE(strWhy.find("could not read all the data it holds for the window"), std::string::npos)
        << strWhy;
    const SampleRun cut = {"UNR", "HHZ", kT0, 100.0, 2, 0, "", "", 1.0, 1.0, MakeValues(2, kOnFile)};
    EXPECT_EQ(arGot, Expected(cut, 0, kOnFile));
}

}  // namespace
