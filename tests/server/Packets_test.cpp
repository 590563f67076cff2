// Waveform packets: the cut of a block into packets, and the bytes of one
// packet (the sample conversion is tests/protocol/samples_test.cpp's).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client/xferclient.h"
#include "protocol/layout.h"
#include "protocol/swap.h"
#include "server/CnfRecord.h"
#include "server/ReplyBuffer.h"
#include "server/rurerorov.h"
#include "tests/server/WireCapture.h"

namespace {

// A record whose station nSta has nChn channels of 32-bit host-order samples.
std::unique_ptr<xfer_cnf> MakeCnf(int nSta, int nChn)
{
    // StartCnf sizes the record for stations 0 to nSta, and the count it returns is passed to each
    // TakeChannelSlot.
    std::unique_ptr<xfer_cnf> pCnf(new xfer_cnf);
    long nBytes = StartCnf(pCnf.get(), nSta + 1);
    for (int j = 0; j < nChn; j++) {
        int k = TakeChannelSlot(pCnf.get(), nSta, &nBytes);
        // Samples of 4 bytes in host order let a raw packet's sample be read back with a plain
        // memcpy.
        pCnf->sta.s1[nSta].chn[k].smpsize = 4;
        pCnf->sta.s1[nSta].chn[k].order = util_order();
    }
    PutName(pCnf->sta.s1[nSta].name, "KVA");
    // Only the last channel is named; SendBlock sends channel 1 of 2, which the console line
    // reports as KVA::BHZ.
    PutName(pCnf->sta.s1[nSta].chn[nChn - 1].name, "BHZ");
    return pCnf;
}

// The same layout as the client sees it.
XferConfig ClientCnf(int nSta, int nChn)
{
    XferConfig cfg;
    // This mirrors MakeCnf's sample size and order so that XferDecodePacket reads the packets as
    // the server wrote them.
    cfg.nFormat = 1;
    cfg.uOrder = static_cast<uint32_t>(util_order());
    cfg.arStas.resize(nSta + 1);
    cfg.arStas[nSta].arChans.resize(nChn);
    for (XferChannel& c : cfg.arStas[nSta].arChans) {
        c.nSmpSize = 4;
        c.uOrder = static_cast<uint32_t>(util_order());
    }
    return cfg;
}

TEST(ServerPackets, CompressedPacketBytes)
{
    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
    std::unique_ptr<xfer_cnf> pCnf = MakeCnf(1, 3);
    float samples[] = {100.0f, 103.7f, 95.2f};
    // The payload is 30 bytes: a 26-byte header of format, station, channel, seconds,
    // microseconds, newblk, comp, nsamp and nbyte, then 4 bytes of samples. 1000.5 splits into
    // 1000 s (03E8) and 500000 us (07A120).
    EXPECT_EQ(SendSingleDataBlock240(samples, 3, 1000.5, &param, pCnf.get(), 1, 2, 1), 30);
    // The frame waits in the reply buffer until it is flushed, so nothing can be read before this.
    FlushReply(&param);
    // prefix 30; format 1, sta 1, chn 2; 1000 s, 500000 us; newblk 1, comp 1;
    // nsamp 3, nbyte 4; the code of 100, 103, 95.
    EXPECT_EQ(Hex(ReadQueued(sp.nClient)),
              "00 00 00 1E 00 01 00 01 00 02 00 00 03 E8 00 07 A1 20 00 01 00 01 00 00 00 03 00 00 00 04 "
              "C8 01 06 11");
}

TEST(ServerPackets, PacketThatDoesNotShrinkGoesRaw)
{
    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
    std::unique_ptr<xfer_cnf> pCnf = MakeCnf(0, 1);
    float sample = 2000000.0f;
    // 2000000 does not shrink, so its 4 raw bytes take the sample room and the length is still 26
    // + 4 = 30.
    EXPECT_EQ(SendSingleDataBlock240(&sample, 1, 7.0, &param, pCnf.get(), 0, 0, 0), 30);
    FlushReply(&param);
    std::vector<char> frame = SplitFrames(ReadQueued(sp.nClient)).at(0);
    // Payload offsets 14 and 16 are newblk and comp in the header laid out above.
    EXPECT_EQ(BigU16(&frame[14]), 0u);  // newblk
    EXPECT_EQ(BigU16(&frame[16]), 0u);  // comp: raw
    int32_t nRaw;
    memcpy(&nRaw, &frame[26], 4);  // host order, as the configuration announces
    EXPECT_EQ(nRaw, 2000000);
}

TEST(ServerPackets, RefusesCountsOutsideOneTo240)
{
    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
    std::unique_ptr<xfer_cnf> pCnf = MakeCnf(0, 1);
    std::vector<float> samples(241, 1.0f);
    // Counts of 0 and 241 both return -1 and queue nothing, which the empty read below confirms.
    EXPECT_EQ(SendSingleDataBlock240(samples.data(), 0, 0.0, &param, pCnf.get(), 0, 0, 1), -1);
    EXPECT_EQ(SendSingleDataBlock240(samples.data(), 241, 0.0, &param, pCnf.get(), 0, 0, 1), -1);
    FlushReply(&param);
    EXPECT_TRUE(ReadQueued(sp.nClient).empty());
}

struct BlockCase {
    int nCounts;
    double dSpS;
    // Expected sample count of each packet in order; empty means no packet at all.
    std::vector<int> arPacketSizes;
};

// Sends one block and decodes what arrived as the client would.
std::vector<XferPacket> SendBlock(const BlockCase& c, std::string* pConsole)
{
    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "10.1.2.3");
    std::unique_ptr<xfer_cnf> pCnf = MakeCnf(0, 2);
    KVXDataBlock block;
    block.nCounts = c.nCounts;
    // One element at least, so an empty block still gets a real array.
    block.pData = new float[c.nCounts > 0 ? c.nCounts : 1];
    for (int k = 0; k < c.nCounts; k++) {
        float v = static_cast<float>(k * 7 - 300);
        block.pData[k] = v + (v < 0 ? -0.75f : 0.75f);  // cut toward zero, back to k * 7 - 300
    }
    block.dSpS = c.dSpS;
    block.dTBegin = 1000.25;
    testing::internal::CaptureStdout();
    // Station 0, channel 1, as the decoded packets are checked for below.
    SendSingleKVXDataBlock(&block, &param, pCnf.get(), 0, 1);
    FlushReply(&param);
    *pConsole = testing::internal::GetCapturedStdout();

    XferConfig cfg = ClientCnf(0, 2);
    std::vector<XferPacket> packets;
    for (const std::vector<char>& f : SplitFrames(ReadQueued(sp.nClient))) {
        packets.emplace_back();
        XferDecodePacket(f.data(), f.size(), cfg, &packets.back());
    }
    return packets;
}

TEST(ServerPackets, BlockIsCutInto240SamplePacketsTimedFromItsStart)
{
    // 500 at 40 sps gives 240, 240 and 20. 241 samples give 240 and 1. Cases with no packets still
    // print the console line.
    const BlockCase cases[] = {
        {500, 40.0, {240, 240, 20}},
        {240, 40.0, {240}},
        {241, 20.0, {240, 1}},
        {0, 40.0, {}},
        {500, 0.0, {}},  // no rate: the later packets would have no time
        {500, std::nan(""), {}},
    };
    for (const BlockCase& c : cases) {
        std::string sConsole;
        std::vector<XferPacket> packets = SendBlock(c, &sConsole);
        char szLine[128];
        snprintf(szLine, sizeof szLine,
                 "[10.1.2.3] - Sending datablock: KVA::BHZ tbegin=1000.250000 counts=%d\n", c.nCounts);
        EXPECT_EQ(sConsole, szLine);
        ASSERT_EQ(packets.size(), c.arPacketSizes.size()) << c.nCounts << " samples at " << c.dSpS;
        int s = 0;
        for (size_t p = 0; p < packets.size(); p++) {
            EXPECT_EQ(packets[p].nSta, 0);
            EXPECT_EQ(packets[p].nChn, 1);
            EXPECT_EQ(packets[p].nSamp, c.arPacketSizes[p]);
            // Only the first packet of a block is flagged as a new block.
            EXPECT_EQ(packets[p].bNewBlk, p == 0);
            // Packet p starts 240·p/dSpS after the block start; at 40 sps that is 1000.25, 1006.25
            // and 1012.25.
            struct xfer_time want = xfer_time(1000.25 + 240.0 * p / c.dSpS);
            EXPECT_EQ(packets[p].tstart.sec, want.sec);
            EXPECT_EQ(packets[p].tstart.usec, want.usec);
            // s runs over the whole block, so the samples must continue unbroken from packet to
            // packet.
            for (int k = 0; k < packets[p].nSamp; k++, s++) ASSERT_EQ(packets[p].arSamples[k], s * 7 - 300);
        }
    }
}

// However long the block, packet k starts at dTBegin + 240·k / dSpS rounded
// to the microsecond: a time carried from packet to packet drifts, by most of
// a period in a day at 1,000 sps.
TEST(ServerPackets, PacketTimesOfADayDoNotDrift)
{
    const double dTBegin = 1704067200.01;  // 2024-01-01T00:00:00.01Z
    for (double dSpS : {1.0, 100.0, 1000.0}) {
        // One day of samples: 86,400 at 1 sps up to 86,400,000 at 1,000 sps.
        const int n = static_cast<int>(86400 * dSpS);
        CSocketPair sp;
        CRURErorovThreadParam param(sp.nServer, "10.1.2.3");
        std::unique_ptr<xfer_cnf> pCnf = MakeCnf(0, 2);
        KVXDataBlock block;
        block.nCounts = n;
        block.pData = new float[n]();
        block.dSpS = dSpS;
        block.dTBegin = dTBegin;
        std::vector<char> wire;
        // The reader drains the socket while the block is sent, so a full socket buffer does not
        // hold up the sender.
        std::thread reader([&] { wire = ReadToEnd(sp.nClient); });
        testing::internal::CaptureStdout();
        SendSingleKVXDataBlock(&block, &param, pCnf.get(), 0, 1);
        FlushReply(&param);
        testing::internal::GetCapturedStdout();
        // Closing the server end ends the stream, which lets ReadToEnd return.
        sp.CloseServer();
        reader.join();
        std::vector<std::vector<char>> frames = SplitFrames(wire);
        // Rounding up, because a last partial packet still counts; each rate here gives an exact
        // day, e.g. 360,000 packets at 1,000 sps.
        ASSERT_EQ(frames.size(), static_cast<size_t>((n + 239) / 240)) << dSpS;
        for (size_t k = 0; k < frames.size(); k++) {
            // Each expected time is computed afresh from dTBegin, never from the previous packet,
            // so any accumulated drift would show.
            struct xfer_time want = xfer_time(dTBegin + 240.0 * k / dSpS);
            ASSERT_EQ(static_cast<int32_t>(BigU32(&frames[k][XFER_WAV1_OFF_SEC])), want.sec)
                << dSpS << " #" << k;
            ASSERT_EQ(BigU32(&frames[k][XFER_WAV1_OFF_USEC]), want.usec) << dSpS << " #" << k;
        }
    }
}

}  // namespace
