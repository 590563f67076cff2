/*
 * Tests the byte-order helpers and the VAX float conversion. util_order's value must lie in memory
 * as 76 54 32 10 on any host. The word swaps must work in place at an odd address and leave a
 * count of 0 untouched. IEEE and VAX floats must convert both ways, for known values and for
 * arbitrary bytes.
 */
#include "protocol/swap.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/protocol/Bytes.h"

TEST(ByteOrder, CodeIsTheFourBytesReadNatively)
{
    // The check goes through memory, so it holds on any host; only the native reading at the end
    // depends on byte order.
    const int32_t code = util_order();
    unsigned char mem[4];
    memcpy(mem, &code, 4);
    EXPECT_EQ(Bytes(mem, mem + 4), (Bytes{0x76, 0x54, 0x32, 0x10}));
    const uint16_t one = 1;
    // The host is little-endian when the first byte of a 16-bit 1 is the 1.
    const bool bLittle = *reinterpret_cast<const unsigned char*>(&one) == 1;
    EXPECT_EQ(code, bLittle ? 0x10325476 : 0x76543210);
}

TEST(ByteOrder, SwapsWordsInPlaceAtAnyAlignment)
{
    EXPECT_EQ(lswap(0x11223344u), 0x44332211u);
    unsigned char b[9] = {0xAA, 1, 2, 3, 4, 5, 6, 7, 8};
    // Two 16-bit words from odd offset 1: 1,2,3,4 become 2,1,4,3, and the guard byte 0xAA and
    // bytes 5 to 8 stay put.
    util_sswap(b + 1, 2);
    EXPECT_EQ(Bytes(b, b + 9), (Bytes{0xAA, 2, 1, 4, 3, 5, 6, 7, 8}));
    // Two 32-bit words: 2,1,4,3 reverse to 3,4,1,2 and 5,6,7,8 to 8,7,6,5.
    util_lswap(b + 1, 2);
    EXPECT_EQ(Bytes(b, b + 9), (Bytes{0xAA, 3, 4, 1, 2, 8, 7, 6, 5}));
    util_lswap(b + 1, 0);
    util_sswap(b + 1, 0);
    EXPECT_EQ(Bytes(b, b + 9), (Bytes{0xAA, 3, 4, 1, 2, 8, 7, 6, 5}));
}

TEST(VaxFloat, KnownValuesConvertBothWays)
{
    const struct {
        Bytes ieee, vax;
    } cases[] = {
        {{0x3F, 0x80, 0x00, 0x00}, {0x80, 0x40, 0x00, 0x00}},  // 1.0
        {{0xC0, 0x20, 0x00, 0x00}, {0x20, 0xC1, 0x00, 0x00}},  // -2.5
        {{0x3F, 0x00, 0x00, 0x00}, {0x00, 0x40, 0x00, 0x00}},  // 0.5
        {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},  // zero stays zero
        {{0x7F, 0x61, 0xB1, 0xE6}, {0x61, 0x80, 0xE6, 0xB1}},  // 3.0e38: the top byte wraps
        {{0x40, 0x49, 0x0F, 0xDB}, {0x49, 0x41, 0xDB, 0x0F}},  // pi
    };
    for (const auto& c : cases) {
        Bytes w = c.ieee;
        util_iftovf(w.data(), 1);
        EXPECT_EQ(w, c.vax);
        util_vftoif(w.data(), 1);
        EXPECT_EQ(w, c.ieee);
    }
}

TEST(VaxFloat, ArraysRoundTripWhateverTheirBytes)
{
    // A fixed seed keeps the random bytes the same on every run.
    std::mt19937 rng(7);
    Bytes a(4 * 257 + 1);
    for (auto& b : a) b = rng() & 0xFF;
    const Bytes orig = a;
    // One leading byte plus 257 floats starts the array at an odd address and leaves a guard byte.
    util_iftovf(a.data() + 1, 257);  // unaligned on purpose
    EXPECT_NE(a, orig);
    EXPECT_EQ(a[0], orig[0]);
    util_vftoif(a.data() + 1, 257);
    // Every byte comes back, even for patterns that are not ordinary numbers.
    EXPECT_EQ(a, orig);
}
