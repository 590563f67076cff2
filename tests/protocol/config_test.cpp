/*
 * Checks the configuration encoder byte by byte: an 8-byte header of 16-bit format, 4-byte order
 * word and 16-bit station count, then a 26-byte record per station and a 62-byte (format 1) or
 * 80-byte (format 2) record per channel, read back big-endian except the order word. NewCnf and
 * Channel build zeroed records for each test to fill. Refusals of unknown formats, short buffers
 * and out-of-range counts are checked against 0xEE guard bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "protocol/server.h"
#include "protocol/swap.h"
#include "tests/protocol/Bytes.h"

namespace {

std::unique_ptr<xfer_cnf> NewCnf(int format, int nsta, int nchn)
{
    std::unique_ptr<xfer_cnf> c(new xfer_cnf);
    // Zeroed whole, so every field not set here encodes as zero.
    memset(c.get(), 0, sizeof *c);
    c->format = format;
    c->order = util_order();
    c->nsta = nsta;
    for (int i = 0; i < nsta; ++i) {
        // The channel count goes into the station layout that matches the format.
        if (format == 2)
            c->sta.s2[i].nchn = nchn;
        else
            c->sta.s1[i].nchn = nchn;
    }
    return c;
}

xfer_chncnf1 Channel(float smpint, float calib)
{
    xfer_chncnf1 c;
    memset(&c, 0, sizeof c);
    memcpy(c.name, "BHZ", 3);
    c.smpsize = 4;
    c.order = util_order();
    c.smpint = smpint;
    c.calib = calib;
    return c;
}

// Channel record offsets the tests read back.
constexpr int kSmpint = 22, kMult = 26, kCalib = 30, kCalper = 34, kBeg = 46, kEnd = 54, kExt = 62;

}  // namespace

TEST(EncodeCnf, EmptyConfigurationIsEightBytes)
{
    auto c = NewCnf(1, 0, 0);
    Bytes buf(64, 0xEE);
    // Header only: format 1, the order word and zero stations; byte 8 stays a guard.
    ASSERT_EQ(xfer_EncodeCnf(Chars(buf), c.get(), buf.size()), 8);
    Bytes order(4);
    memcpy(order.data(), &c->order, 4);
    const bool bLittle = util_order() == UTIL_ORDER_LITTLE;
    // The order word goes out as the host stores it, so its four bytes read reversed between
    // little- and big-endian hosts.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), bLittle ? (Bytes{0, 1, 0x10, 0x32, 0x54, 0x76, 0, 0})
                                                           : (Bytes{0, 1, 0x76, 0x54, 0x32, 0x10, 0, 0}));
    EXPECT_EQ(buf[8], 0xEE);
}

TEST(EncodeCnf, OneStationOneChannelInBothFormats)
{
    for (int format : {1, 2}) {
        auto c = NewCnf(format, 1, 1);
        xfer_stacnf1& s = c->sta.s1[0];  // name and coordinates sit alike in both layouts
        memcpy(s.name, "ABCDEFGH", 8);
        s.lat = 45.5f;
        s.lon = -120.25f;
        s.elev = 1.0f;
        Bytes buf(200, 0xEE);
        // 8 header bytes, 26 station bytes, then a 62- or 80-byte channel.
        const long want = format == 1 ? 96 : 114;
        EXPECT_EQ(xfer_CnfPayloadSize(c.get()), want);
        ASSERT_EQ(xfer_EncodeCnf(Chars(buf), c.get(), buf.size()), want) << format;
        EXPECT_EQ(Get16(&buf[6]), 1u);
        EXPECT_EQ(std::string(&buf[8], &buf[16]), "ABCDEFGH");
        // Coordinates go out as integer millionths: 45.5 becomes 45,500,000.
        EXPECT_EQ(Get32(&buf[16]), 45500000);
        EXPECT_EQ(Get32(&buf[20]), -120250000);
        EXPECT_EQ(Get32(&buf[24]), 1000000);
        // The channel count closes the station record at bytes 32-33.
        EXPECT_EQ(Get16(&buf[32]), 1u);
        EXPECT_EQ(buf[want], 0xEE);
    }
}

TEST(EncodeCnf, SampleIntervalIsTruncatedSinglePrecision)
{
    const struct {
        float sps;
        int32_t wire;
    } cases[] = {{100, 9999}, {50, 19999}, {40, 25000}, {1, 1000000}};
    for (const auto& k : cases) {
        // Computed in double, stored as float, then truncated to microseconds: 1/100 as a float is
        // just under 0.01, so 9999; 1/40 lands just above 0.025, so 25000.
        xfer_chncnf1 ch = Channel(static_cast<float>(1.0 / k.sps), 1.0f);
        char buf[XFER_CNF_CHN1_BYTES];
        ASSERT_EQ(xfer_EncodeChnCnf(buf, &ch, 1, sizeof buf), 62);
        EXPECT_EQ(Get32(buf + kSmpint), k.wire) << k.sps;
    }
}

TEST(EncodeCnf, CalibrationMultiplierCarriesSignAndScale)
{
    const struct {
        float calib;
        int32_t m, value;
    } cases[] = {
        {0.5f, 1000000, 500000},      {-2.5f, -1000000, 2500000},
        {1234.5f, 100000, 123450000}, {0.0f, 1000000, 0},
        {500000000.0f, 1, 500000000}, {5.04637f, 1000000, 5046370},
        {99999.0f, 10000, 999990000}, {NAN, 1, 0},
    };
    for (const auto& k : cases) {
        xfer_chncnf1 ch = Channel(1.0f, k.calib);
        ch.calper = 1.0f;
        char buf[XFER_CNF_CHN1_BYTES];
        ASSERT_EQ(xfer_EncodeChnCnf(buf, &ch, 1, sizeof buf), 62);
        // Sent as value over multiplier: the sign rides on the multiplier (-2.5 as 2,500,000 over
        // -1,000,000), larger values take smaller multipliers (1234.5 as 123,450,000 over
        // 100,000), and NaN goes out as 0 over 1.
        EXPECT_EQ(Get32(buf + kMult), k.m) << k.calib;
        EXPECT_EQ(Get32(buf + kCalib), k.value) << k.calib;
        // calper 1.0 goes out as 100,000.
        EXPECT_EQ(Get32(buf + kCalper), 100000);
    }
}

TEST(EncodeCnf, ChannelTimesAndFormatTwoExtras)
{
    xfer_chncnf2 ch;
    memset(&ch, 0, sizeof ch);
    ch.beg = 1.5;
    ch.end = 2.25;
    ch.ext1 = 0x12345;  // low 16 bits go out
    ch.ext3 = 3;
    ch.ext4 = -1;
    ch.ext6 = 6;
    char buf[XFER_CNF_CHN2_BYTES];
    ASSERT_EQ(xfer_EncodeChnCnf(buf, &ch, 2, sizeof buf), 80);
    // Times split into whole seconds then microseconds: 1.5 as 1 and 500,000.
    EXPECT_EQ(Get32(buf + kBeg), 1);
    EXPECT_EQ(Get32(buf + kBeg + 4), 500000);
    EXPECT_EQ(Get32(buf + kEnd), 2);
    EXPECT_EQ(Get32(buf + kEnd + 4), 250000);
    // Format-2 fields begin where a format-1 record ends: ext1 and ext3 as 16 bits at 62 and 66,
    // ext4 and ext6 as 32 bits at 68 and 76.
    EXPECT_EQ(Get16(buf + kExt), 0x2345u);
    EXPECT_EQ(Get16(buf + kExt + 4), 3u);
    EXPECT_EQ(Get32(buf + kExt + 6), -1);
    EXPECT_EQ(Get32(buf + kExt + 14), 6);
}

TEST(EncodeCnf, RefusesUnknownFormats)
{
    auto c = NewCnf(3, 0, 0);
    Bytes buf(16, 0xEE);
    // The format is written before it is refused, so bytes 0-1 hold 0, 3 and nothing after them
    // changes.
    EXPECT_EQ(xfer_EncodeCnf(Chars(buf), c.get(), buf.size()), -1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 3), (Bytes{0, 3, 0xEE}));
    EXPECT_EQ(xfer_CnfPayloadSize(c.get()), -1);
    xfer_chncnf1 ch = Channel(1, 1);
    // The channel and station encoders refuse formats 0 and 3 without writing byte 2.
    EXPECT_EQ(xfer_EncodeChnCnf(Chars(buf), &ch, 0, buf.size()), -1);
    EXPECT_EQ(xfer_EncodeStaCnf(Chars(buf), &c->sta.s1[0], 3, buf.size()), -1);
    EXPECT_EQ(buf[2], 0xEE);
}

TEST(EncodeCnf, NeverWritesPastTheBuffer)
{
    auto c = NewCnf(1, 3, 5);
    // 8 + 3 × (26 + 5 × 62) = 1016 bytes.
    const long need = 8 + 3 * (26 + 5 * 62);
    ASSERT_EQ(xfer_CnfPayloadSize(c.get()), need);
    // One byte short, one channel short, smaller than the header, a single byte: each gives -1 and
    // leaves every byte from the bound on untouched.
    for (long size : {need - 1, need - 62, 7L, 1L}) {
        Bytes buf(need + 8, 0xEE);
        EXPECT_EQ(xfer_EncodeCnf(Chars(buf), c.get(), size), -1) << size;
        for (long i = size; i < long(buf.size()); ++i) ASSERT_EQ(buf[i], 0xEE) << size;
    }
    Bytes buf(need, 0);
    EXPECT_EQ(xfer_EncodeCnf(Chars(buf), c.get(), need), need);
}

TEST(EncodeCnf, RefusesCountsBeyondTheRecord)
{
    auto c = NewCnf(1, XFER_MAX_STA, XFER_MAX_CHN);
    // 64 stations of 64 channels: 8 + 64 × (26 + 64 × 62) = 255,624 bytes.
    const long full = 8 + 64 * (26 + 64 * 62);
    EXPECT_EQ(xfer_CnfPayloadSize(c.get()), full);
    // One channel count above the limit, or negative, makes the whole size -1.
    c->sta.s1[10].nchn = XFER_MAX_CHN + 1;
    EXPECT_EQ(xfer_CnfPayloadSize(c.get()), -1);
    c->sta.s1[10].nchn = -1;
    EXPECT_EQ(xfer_CnfPayloadSize(c.get()), -1);
    c->sta.s1[10].nchn = 0;
    // A station count above the limit is refused even with twice the room.
    c->nsta = XFER_MAX_STA + 1;
    std::unique_ptr<char[]> buf(new char[full * 2]);
    EXPECT_EQ(xfer_EncodeCnf(buf.get(), c.get(), full * 2), -1);
}
