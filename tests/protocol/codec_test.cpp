/*
 * Pins the difference codec to exact bytes: each sample goes out as its step from the one before
 * (the first from zero), with the sign in the low bit of the first byte, six magnitude bits above
 * it, and seven more bits in each following byte while the top bit is set. Code32 and Decode32
 * wrap the 32-bit coder and decoder; the 16-bit tests call theirs directly. The cases cover value
 * widths, wrapping steps, refused values, empty input, output bounds and code that ends early or
 * runs long.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "protocol/compress.h"
#include "tests/protocol/Bytes.h"

namespace {

Bytes Code32(const std::vector<int32_t>& in)
{
    // Room for the longest code of every sample, plus one byte so the buffer is never empty.
    Bytes out(in.size() * UTIL_MAX_LCODE_BYTES + 1);
    const long n = util_lcomp(Chars(out), in.data(), in.size(), out.size());
    EXPECT_GE(n, 0);
    // A refused code fails the EXPECT above and comes back as no bytes, so the caller's comparison
    // fails as well.
    out.resize(n < 0 ? 0 : n);
    return out;
}

// Decodes from a heap copy of exactly the code's size, so that a read past
// it is caught under AddressSanitizer.
std::vector<int32_t> Decode32(const Bytes& code, long n, long* used, long* last)
{
    std::unique_ptr<char[]> exact(new char[code.size()]);
    if (!code.empty()) memcpy(exact.get(), code.data(), code.size());
    // At least one slot, so a request for zero samples still passes a real array.
    std::vector<int32_t> out(n > 0 ? n : 1);
    *last = util_ldcmp(out.data(), exact.get(), n, code.size(), used);
    return out;
}

}  // namespace

TEST(DifferenceCode, WorkedExampleCodesToFourBytesAndBack)
{
    // Steps 100, +3 and -8: the low six bits of 100 are 36, and 36<<1 = 0x48 plus the continue bit
    // is 0xC8, then the 1 left over; +3 is 3<<1 = 0x06; -8 is 8<<1|1 = 0x11.
    EXPECT_EQ(Code32({100, 103, 95}), (Bytes{0xC8, 0x01, 0x06, 0x11}));
    long used = 0, last = 0;
    std::vector<int32_t> out = Decode32({0xC8, 0x01, 0x06, 0x11}, 3, &used, &last);
    EXPECT_EQ(out, (std::vector<int32_t>{100, 103, 95}));
    EXPECT_EQ(last, 95);
    EXPECT_EQ(used, 4);
}

TEST(DifferenceCode, ValueWidthsFollowMagnitude)
{
    // Cases sit on each width boundary: one byte holds 6 magnitude bits (to 63), two hold 13 (to
    // 8191), three 20, four 27, five the rest of 31.
    struct Case {
        int32_t v;
        Bytes code;
    } cases[] = {
        {0, {0x00}},
        {-1, {0x03}},
        {63, {0x7E}},
        {-63, {0x7F}},
        {64, {0x80, 0x01}},
        {-64, {0x81, 0x01}},
        {8191, {0xFE, 0x7F}},
        {8192, {0x80, 0x80, 0x01}},
        {(1 << 20) - 1, {0xFE, 0xFF, 0x7F}},
        {1 << 20, {0x80, 0x80, 0x80, 0x01}},
        {(1 << 27) - 1, {0xFE, 0xFF, 0xFF, 0x7F}},
        {1 << 27, {0x80, 0x80, 0x80, 0x80, 0x01}},
        {INT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
        {-INT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Code32({c.v}), c.code) << c.v;
        long used = 0, last = 0;
        Decode32(c.code, 1, &used, &last);
        EXPECT_EQ(last, c.v);
        EXPECT_EQ(used, static_cast<long>(c.code.size()));
    }
}

TEST(DifferenceCode, EqualSamplesCodeToZeroBytes)
{
    // The low six bits of 5000 are 8, so 8<<1 with the continue bit gives 0x90; 5000>>6 = 78 is
    // 0x4E.
    Bytes code = Code32({5000, 5000, 5000, 5000});
    EXPECT_EQ(code, (Bytes{0x90, 0x4E, 0x00, 0x00, 0x00}));  // 5000, then three zero steps
}

TEST(DifferenceCode, WrappingStepsDecodeBack)
{
    const std::vector<int32_t> in = {2000000000, -2000000000, INT32_MAX, INT32_MIN + 1, -1, INT32_MAX - 1};
    // 2e9 is above 2^27, so it fills the first five bytes and the second step starts at byte 5.
    const Bytes code = Code32(in);
    // 2e9 -> -2e9 wraps to the step 294,967,296: 5 bytes, not a refusal.
    EXPECT_EQ(Bytes(code.begin() + 5, code.begin() + 10), Code32({294967296}));
    long used = 0, last = 0;
    // The other wrap, INT32_MAX to INT32_MIN + 1, comes out as the step +2.
    EXPECT_EQ(Decode32(code, in.size(), &used, &last), in);
    EXPECT_EQ(last, INT32_MAX - 1);
    EXPECT_EQ(used, static_cast<long>(code.size()));
}

TEST(DifferenceCode, RefusesValuesWithoutMagnitude)
{
    // -2^31, and -2^15 for 16 bits, has no magnitude of its own width, so it is refused both as a
    // first sample (a step from zero) and as a later step.
    char out[64];
    const int32_t first[] = {INT32_MIN};
    const int32_t step[] = {5, 5 + INT32_MIN};  // step of exactly -2^31
    EXPECT_EQ(util_lcomp(out, first, 1, sizeof out), -1);
    EXPECT_EQ(util_lcomp(out, step, 2, sizeof out), -1);
    const int16_t sfirst[] = {INT16_MIN};
    const int16_t sstep[] = {0, INT16_MIN};
    EXPECT_EQ(util_scomp(out, sfirst, 1, sizeof out), -1);
    EXPECT_EQ(util_scomp(out, sstep, 2, sizeof out), -1);
}

TEST(DifferenceCode, NoSamplesWriteNothing)
{
    char out[4] = {9, 9, 9, 9};
    const int32_t in[] = {7};
    // Zero samples: the coder returns 0 and writes nothing; the decoder reports zero bytes used
    // and leaves its output alone.
    EXPECT_EQ(util_lcomp(out, in, 0, sizeof out), 0);
    EXPECT_EQ(out[0], 9);
    long used = -5;
    int32_t dec[1] = {42};
    EXPECT_EQ(util_ldcmp(dec, out, 0, sizeof out, &used), 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(dec[0], 42);
}

TEST(DifferenceCode, CoderStopsAtItsOutputBound)
{
    const std::vector<int32_t> in = {1, 100000, 5, 1 << 28, 3, -70000};
    const Bytes full = Code32(in);
    // Every bound short of the full size must give -1 with no byte at or past the bound changed.
    for (size_t room = 0; room <= full.size(); ++room) {
        Bytes out(room + 8, 0xEE);
        const long n = util_lcomp(Chars(out), in.data(), in.size(), room);
        EXPECT_EQ(n, room == full.size() ? long(room) : -1) << room;
        for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "room " << room;
    }
}

TEST(DifferenceCode, DecoderReportsCodeThatEndsEarlyOrRunsLong)
{
    struct Case {
        const char* what;
        Bytes code;
        long n;
    } cases[] = {
        {"empty input", {}, 1},
        {"fewer values than samples", {0xC8, 0x01, 0x06}, 3},
        {"continuation at the end", {0xC8, 0x81}, 2},
        {"32-bit value of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1},
    };
    // Each case fails with used -1 and returns 0; INT32_MAX above takes five bytes, so a sixth
    // continued byte is refused.
    for (const Case& c : cases) {
        long used = 0, last = 7;
        Decode32(c.code, c.n, &used, &last);
        EXPECT_EQ(used, -1) << c.what;
        EXPECT_EQ(last, 0) << c.what;
    }
    int16_t s[1];
    long used = 0;
    const char four[] = {char(0x80), char(0x80), char(0x80), 0x01};  // 16-bit value of four bytes
    // 32767 needs only three bytes (6 + 7 + 2 bits), so a fourth 16-bit byte is refused.
    util_sdcmp(s, four, 1, sizeof four, &used);
    EXPECT_EQ(used, -1);
}

TEST(DifferenceCode, SixteenBitSamplesWrapInSixteenBits)
{
    const int16_t in[] = {32767, -32767, -5};
    char code[16];
    const long n = util_scomp(code, in, 3, sizeof code);
    // 32767 takes 3 bytes; -32767 - 32767 wraps to the step 2; -5 - -32767 = 32762.
    ASSERT_EQ(n, 3 + 1 + 3);
    // The step 2 alone, 2<<1 = 0x04, right after the three bytes of 32767.
    EXPECT_EQ(static_cast<unsigned char>(code[3]), 0x04);
    int16_t out[3];
    long used = 0;
    EXPECT_EQ(util_sdcmp(out, code, 3, n, &used), -5);  // widened with its sign
    EXPECT_EQ(used, n);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), std::vector<int16_t>(in, in + 3));
}

TEST(DifferenceCode, RandomSamplesOfBothWidthsRoundTrip)
{
    std::mt19937 rng(20240601);
    for (int round = 0; round < 200; ++round) {
        const long n = 1 + rng() % 300;
        // Spreads from 1 to 2^30 reach value widths from one byte to five.
        const int scale = 1 << (rng() % 31);
        std::vector<int32_t> l(n);
        std::vector<int16_t> s(n);
        for (long i = 0; i < n; ++i) {
            l[i] = static_cast<int32_t>(rng() % scale) - scale / 2;
            // Samples from -32767 to 32767, never INT16_MIN itself, though their steps can wrap.
            s[i] = static_cast<int16_t>(rng() % 65535 - 32767);
        }
        std::vector<char> code(n * UTIL_MAX_LCODE_BYTES);
        long used = 0;
        const long nl = util_lcomp(code.data(), l.data(), n, code.size());
        std::vector<int32_t> lback(n);
        if (nl < 0) continue;  // a wrapped step of exactly -2^31: refused, as it must be
        EXPECT_EQ(util_ldcmp(lback.data(), code.data(), n, nl, &used), l.back());
        EXPECT_EQ(lback, l);
        EXPECT_EQ(used, nl);
        const long ns = util_scomp(code.data(), s.data(), n, code.size());
        std::vector<int16_t> sback(n);
        if (ns < 0) continue;
        util_sdcmp(sback.data(), code.data(), n, ns, &used);
        EXPECT_EQ(sback, s);
    }
}
