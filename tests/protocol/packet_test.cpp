/*
 * Tests the waveform packet encoder and the in-place compressor on hand-built records. OneChannel
 * builds a zeroed format-1 configuration whose station record at index 1 has a single channel, and
 * Packet builds a matching format-1 packet for station 1 with the samples copied in as given. The
 * tests run xfer_EncodeWav or Xfer_Compress on them, then check the written bytes, the comp flag
 * and nbyte. When Xfer_Compress refuses a packet (-1), the tests require every byte of that packet
 * to be left as it was.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "protocol/compress.h"
#include "protocol/server.h"
#include "protocol/swap.h"
#include "tests/protocol/Bytes.h"

namespace {

// nsta is 2 so that station index 1 lies inside the record; with it, station 2 is refused. The
// configuration's order is this host's, while the channel's order comes from the argument.
std::unique_ptr<xfer_cnf> OneChannel(int32_t smpsize, int32_t order)
{
    std::unique_ptr<xfer_cnf> c(new xfer_cnf);
    // Zeroing every station and channel makes each field a test does not set read as zero.
    memset(c.get(), 0, sizeof *c);
    c->format = 1;
    c->order = util_order();
    c->nsta = 2;
    c->sta.s1[1].nchn = 1;
    c->sta.s1[1].chn[0].smpsize = smpsize;
    c->sta.s1[1].chn[0].order = order;
    return c;
}

// A format-1 packet for station 1, channel 0 holding the samples raw.
template <class T>
std::unique_ptr<xfer_wav> Packet(const std::vector<T>& samples, int comp = 1)
{
    // comp defaults to 1. nbyte is the raw size, e.g. 240 int32_t samples give 960 bytes.
    std::unique_ptr<xfer_wav> w(new xfer_wav);
    memset(w.get(), 0, sizeof *w);
    w->format = 1;
    w->w1.sta = 1;
    w->w1.comp = comp;
    w->w1.nsamp = samples.size();
    w->w1.nbyte = samples.size() * sizeof(T);
    memcpy(w->w1.data, samples.data(), w->w1.nbyte);
    return w;
}

// Gives first, first + step, and so on; Ramp(240, -1000, 3) ends at -1000 + 239 * 3 = -283.
std::vector<int32_t> Ramp(int n, int32_t first, int32_t step)
{
    std::vector<int32_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = first + i * step;
    return v;
}

}  // namespace

TEST(EncodeWav, RawPacketLayout)
{
    auto w = Packet(Ramp(240, 0, 1), 0);
    w->w1.chn = 3;
    w->w1.tstart = 1000.5;
    w->w1.newblk = 1;
    Bytes buf(XFER_MAX_WAV_BYTES + 8, 0xEE);
    // 986 is a 26-byte head plus the 960 raw data bytes (240 samples of 4 bytes).
    ASSERT_EQ(xfer_EncodeWav(Chars(buf), w.get()), 986);
    const Bytes head(buf.begin(), buf.begin() + 26);
    EXPECT_EQ(head, (Bytes{0,    1, 0, 1, 0, 3, 0, 0, 0x03, 0xE8, 0, 0x07, 0xA1,
                           0x20, 0, 1, 0, 0, 0, 0, 0, 240,  0,    0, 0x03, 0xC0}));
    EXPECT_EQ(memcmp(&buf[26], w->w1.data, 960), 0);
    // The byte right after the reported length still holds the 0xEE fill, so the encoder writes no
    // further than it reports.
    EXPECT_EQ(buf[986], 0xEE);
}

TEST(EncodeWav, DataBytesAreBounded)
{
    // Format 1 takes up to 1024 data bytes behind a 26-byte head; format 3 takes up to 1024 behind
    // a 6 byte one (1030 - 1024). Negative counts, larger counts and format 4 give -1.
    const struct {
        int format;
        int32_t nbyte;
        long result;
    } cases[] = {
        {1, 1024, 1050}, {1, 0, 26},    {1, 1025, -1}, {1, -1, -1},
        {3, 1024, 1030}, {3, 1025, -1}, {3, -4, -1},   {4, 10, -1},
    };
    for (const auto& k : cases) {
        std::unique_ptr<xfer_wav> w(new xfer_wav);
        memset(w.get(), 0, sizeof *w);
        w->format = k.format;
        if (k.format == 3)
            w->w3.nbyte = k.nbyte;
        else
            w->w1.nbyte = k.nbyte;
        Bytes buf(XFER_MAX_WAV_BYTES + 8, 0xEE);
        EXPECT_EQ(xfer_EncodeWav(Chars(buf), w.get()), k.result) << k.format << "/" << k.nbyte;
        // Even when the result is -1, the first 16-bit word holds the packet's format.
        EXPECT_EQ(Get16(buf.data()), uint32_t(k.format));
        EXPECT_EQ(buf[XFER_MAX_WAV_BYTES], 0xEE);
    }
}

TEST(Compress, SmoothSamplesShrinkAndDecodeBack)
{
    const std::vector<int32_t> in = Ramp(240, -1000, 3);
    auto c = OneChannel(4, util_order());
    auto w = Packet(in);
    ASSERT_EQ(Xfer_Compress(c.get(), w.get()), 0);
    EXPECT_EQ(w->w1.comp, 1);
    // The expected 2 + 239 allows two bytes for the first sample and one for each of the 239 steps
    // of 3.
    EXPECT_EQ(w->w1.nbyte, 2 + 239);
    std::vector<int32_t> out(240);
    long used = 0;
    // used reports how many code bytes the decoder read; matching nbyte shows that the stored code
    // is exactly one packet's worth.
    util_ldcmp(out.data(), w->w1.data, 240, w->w1.nbyte, &used);
    EXPECT_EQ(out, in);
    EXPECT_EQ(used, w->w1.nbyte);
}

TEST(Compress, ForeignByteOrderIsCodedAsValues)
{
    // The samples are stored swapped and the channel is given the other byte order, so the coder
    // must first turn them back into values.
    const std::vector<int32_t> in = {100, 103, 95};
    std::vector<int32_t> foreign = in;
    util_lswap(foreign.data(), foreign.size());
    const int32_t other = util_order() == UTIL_ORDER_LITTLE ? UTIL_ORDER_BIG : UTIL_ORDER_LITTLE;
    auto c = OneChannel(4, other);
    auto w = Packet(foreign);
    ASSERT_EQ(Xfer_Compress(c.get(), w.get()), 0);
    ASSERT_EQ(w->w1.nbyte, 4);
    EXPECT_EQ(Bytes(w->w1.data, w->w1.data + 4), (Bytes{0xC8, 0x01, 0x06, 0x11}));

    // The same values in 16 bits, plus a repeated 95, give the same four bytes and one more. The
    // code follows the values, not the width or the byte order.
    const std::vector<int16_t> s = {100, 103, 95, 95};
    std::vector<int16_t> sforeign = s;
    util_sswap(sforeign.data(), sforeign.size());
    auto c2 = OneChannel(2, other);
    auto w2 = Packet(sforeign);
    ASSERT_EQ(Xfer_Compress(c2.get(), w2.get()), 0);
    EXPECT_EQ(Bytes(w2->w1.data, w2->w1.data + w2->w1.nbyte), (Bytes{0xC8, 0x01, 0x06, 0x11, 0x00}));
}

TEST(Compress, PacketsThatDoNotShrinkGoRaw)
{
    // One sample of 2,000,000: four coded bytes are not fewer than four raw.
    auto c = OneChannel(4, util_order());
    auto w = Packet(std::vector<int32_t>{2000000});
    ASSERT_EQ(Xfer_Compress(c.get(), w.get()), 0);
    EXPECT_EQ(w->w1.comp, 0);
    EXPECT_EQ(w->w1.nbyte, 4);
    int32_t v;
    memcpy(&v, w->w1.data, 4);
    EXPECT_EQ(v, 2000000);

    auto big = Packet(std::vector<int32_t>{0, 1 << 30, 0, 1 << 30});  // 5-byte steps
    ASSERT_EQ(Xfer_Compress(c.get(), big.get()), 0);
    EXPECT_EQ(big->w1.comp, 0);
    EXPECT_EQ(big->w1.nbyte, 16);

    // A packet starting with INT32_MIN also ends with comp 0, and the call still returns 0.
    auto uncodable = Packet(std::vector<int32_t>{INT32_MIN, 0, 0, 0});
    ASSERT_EQ(Xfer_Compress(c.get(), uncodable.get()), 0);
    EXPECT_EQ(uncodable->w1.comp, 0);
}

TEST(Compress, CompFlagOtherThanOneIsCleared)
{
    auto c = OneChannel(4, util_order());
    // A comp of 2 is cleared to 0, and the data stays raw: 10 samples of 4 bytes give 40.
    auto w = Packet(Ramp(10, 0, 0), 2);
    ASSERT_EQ(Xfer_Compress(c.get(), w.get()), 0);
    EXPECT_EQ(w->w1.comp, 0);
    EXPECT_EQ(w->w1.nbyte, 40);

    auto raw = Packet(Ramp(10, 0, 0), 0);
    // A packet with comp 0 is accepted whatever its station, even one past nsta.
    raw->w1.sta = 63;  // not looked at
    EXPECT_EQ(Xfer_Compress(c.get(), raw.get()), 0);
}

TEST(Compress, RefusesPacketsThatDisagreeWithTheConfiguration)
{
    // Each case starts from a fresh configuration and a fresh packet that fit, and spoil changes
    // one thing. Packet formats 2 and 5 come back 0, while packet format 4 and configuration
    // format 3 are refused.
    auto ok = [] { return Packet(Ramp(240, 0, 1)); };
    const struct Case {
        const char* what;
        void (*spoil)(xfer_cnf*, xfer_wav*);
        int result;
    } cases[] = {
        {"fits", [](xfer_cnf*, xfer_wav*) {}, 0},
        {"241 samples in 960 bytes", [](xfer_cnf*, xfer_wav* w) { w->w1.nsamp = 241; }, -1},
        {"no samples", [](xfer_cnf*, xfer_wav* w) { w->w1.nsamp = 0; }, -1},
        {"negative samples", [](xfer_cnf*, xfer_wav* w) { w->w1.nsamp = -3; }, -1},
        {"bytes past the data area", [](xfer_cnf*, xfer_wav* w) { w->w1.nbyte = 4100, w->w1.nsamp = 1025; },
         -1},
        {"sample size 3",
         [](xfer_cnf* c, xfer_wav* w) { c->sta.s1[1].chn[0].smpsize = 3, w->w1.nbyte = 720; }, -1},
        {"sample size 8",
         [](xfer_cnf* c, xfer_wav* w) { c->sta.s1[1].chn[0].smpsize = 8, w->w1.nsamp = 120; }, -1},
        {"packet format 4", [](xfer_cnf*, xfer_wav* w) { w->format = 4; }, -1},
        {"packet format 2", [](xfer_cnf*, xfer_wav* w) { w->format = 2; }, 0},
        {"packet format 5", [](xfer_cnf*, xfer_wav* w) { w->format = 5; }, 0},
        {"configuration format 3", [](xfer_cnf* c, xfer_wav*) { c->format = 3; }, -1},
        {"station past the record", [](xfer_cnf*, xfer_wav* w) { w->w1.sta = 2; }, -1},
        {"negative station", [](xfer_cnf*, xfer_wav* w) { w->w1.sta = -1; }, -1},
        {"channel past the station", [](xfer_cnf*, xfer_wav* w) { w->w1.chn = 1; }, -1},
    };
    for (const Case& k : cases) {
        auto c = OneChannel(4, util_order());
        auto w = ok();
        k.spoil(c.get(), w.get());
        // The copy is taken before the call, so that a refusal can be checked byte for byte
        // against it.
        const std::unique_ptr<xfer_wav> before(new xfer_wav(*w));
        EXPECT_EQ(Xfer_Compress(c.get(), w.get()), k.result) << k.what;
        if (k.result != 0) {
            EXPECT_EQ(memcmp(before.get(), w.get(), sizeof *w), 0) << k.what;
        }
    }
}
