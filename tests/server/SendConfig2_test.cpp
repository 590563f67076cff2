// The direct configuration writer, byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "client/xferclient.h"
#include "protocol/swap.h"
#include "server/rurerorov.h"
#include "tests/server/WireCapture.h"

namespace {

// Runs SendConfig2 on one end of a socket pair and returns every byte the client end received,
// with the writer's result and its console output.
std::vector<char> Send(CStaInfo& cat, long* pnResult, std::string* pConsole)
{
    CSocketPair sp;
    testing::internal::CaptureStdout();
    *pnResult = SendConfig2(nullptr, sp.nServer, cat);
    *pConsole = testing::internal::GetCapturedStdout();
    // Closing the server end ends the stream, so ReadToEnd returns instead of waiting for more
    // bytes.
    sp.CloseServer();
    return ReadToEnd(sp.nClient);
}

std::string OrderHex()
{
    char sz[16];
    uint32_t u = static_cast<uint32_t>(util_order());
    // Writes the byte-order word most significant byte first, the way it appears in the frame.
    snprintf(sz, sizeof sz, "%02X %02X %02X %02X", u >> 24, (u >> 16) & 255, (u >> 8) & 255, u & 255);
    return sz;
}

TEST(ServerConfig2, EmptyCatalogueIsA12ByteFrame)
{
    CStaInfo cat;
    long nResult = 0;
    std::string sConsole;
    std::vector<char> sent = Send(cat, &nResult, &sConsole);
    EXPECT_EQ(nResult, 8);
    // Four length bytes giving a payload of 8, then 00 01, the order word, and a station count of
    // 00 00; nResult counts the payload only, not the length prefix.
    EXPECT_EQ(Hex(sent), "00 00 00 08 00 01 " + OrderHex() + " 00 00");
    EXPECT_EQ(sConsole, "Sent Config\n");
}

TEST(ServerConfig2, OneChannelRecordByteByByte)
{
    CStaInfo cat;
    int i = cat.AddSta("ABCDEFGHIJ");
    cat.AddChan(i, "bhz", 40.0);
    cat.arStas[i]->dLat = 45.5;  // not sent by this writer
    cat.arStas[i]->arChans[0]->dTBeg = 1000.75;
    cat.arStas[i]->arChans[0]->dTEnd = 2000.25;
    long nResult = 0;
    std::string sConsole;
    std::vector<char> sent = Send(cat, &nResult, &sConsole);
    // 96 is the 8-byte header plus one 26-byte station record plus one 62-byte channel record.
    EXPECT_EQ(nResult, 96);
    // The station name is cut to its first 8 bytes; the 25000 µs interval is 1e6 / 40 sps; the
    // times 1000.75 and 2000.25 are expected as whole seconds with 0 µs.
    std::string sWant = "00 00 00 60 00 01 " + OrderHex() +
                        " 00 01 "
                        // station: ABCDEFGH, four zero words, one channel
                        "41 42 43 44 45 46 47 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
                        // channel: bhz, label " ", smpsize 4, order
                        "62 68 7A 00 00 00 00 00 20 00 00 00 00 00 00 00 00 04 " +
                        OrderHex() +
                        // interval 25000 us, M 1, calib 1, calper 1, aux 0, 0
                        " 00 00 61 A8 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00 "
                        // beg 1000 s 0 us, end 2000 s 0 us
                        "00 00 03 E8 00 00 00 00 00 00 07 D0 00 00 00 00";
    EXPECT_EQ(Hex(sent), sWant);
}

TEST(ServerConfig2, IntervalIsComputedInDoublePrecision)
{
    CStaInfo cat;
    int i = cat.AddSta("S");
    const double kRates[] = {100.0, 50.0, 40.0, 1.0, 0.0};
    const uint32_t kWords[] = {10000, 20000, 25000, 1000000, 0};
    for (int r = 0; r < 5; r++) cat.AddChan(i, std::to_string(r).c_str(), kRates[r]);
    long nResult = 0;
    std::string sConsole;
    std::vector<char> sent = Send(cat, &nResult, &sConsole);
    ASSERT_EQ(sent.size(), 4u + 8 + 26 + 5 * 62);
    // Offset 22 inside a channel record skips the 8-byte name, 8-byte label, 2-byte sample size
    // and 4-byte order word. A rate of 0 is expected to give an interval of 0.
    for (int r = 0; r < 5; r++) EXPECT_EQ(BigU32(&sent[4 + 8 + 26 + r * 62 + 22]), kWords[r]) << kRates[r];
}

// Past the 16,384-byte message the frame grows to the catalogue's size.
TEST(ServerConfig2, LargeCatalogueGetsAFrameOfItsOwnSize)
{
    CStaInfo cat;
    for (int s = 0; s < 64; s++) {
        int i = cat.AddSta(("S" + std::to_string(s)).c_str());
        for (int c = 0; c < 5; c++) cat.AddChan(i, ("C" + std::to_string(c)).c_str(), 20.0);
    }
    long nResult = 0;
    std::string sConsole;
    std::vector<char> sent = Send(cat, &nResult, &sConsole);
    // 8 + 64·26 + 320·62 = 21512 bytes, larger than the 16,384-byte message.
    const long kPayload = 8 + 64 * 26 + 320 * 62;
    ASSERT_EQ(nResult, kPayload);
    ASSERT_EQ(sent.size(), static_cast<size_t>(4 + kPayload));
    // Decoding with the client library checks that the last station and channel arrive whole and
    // that calibration defaults to 1.
    XferConfig cfg = XferDecodeConfig(sent.data() + 4, kPayload);
    ASSERT_EQ(cfg.arStas.size(), 64u);
    EXPECT_EQ(cfg.arStas[63].strName, "S63");
    ASSERT_EQ(cfg.arStas[63].arChans.size(), 5u);
    EXPECT_EQ(cfg.arStas[63].arChans[4].strName, "C4");
    EXPECT_DOUBLE_EQ(cfg.arStas[63].arChans[4].dCalib, 1.0);
}

}  // namespace
