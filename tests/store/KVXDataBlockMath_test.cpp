/*
 * Tests the arithmetic of sample blocks and block arrays: a block combined with a number or
 * another block returns a new block the caller deletes, and arrays combine as plain scalars or
 * pair each left block with each right block. Block with block works only over the span both cover
 * at one rate. Errors are thrown as a heap CString that ThrownText catches and frees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/KVXDataBlockArray.h"
#include "tests/store/Blocks.h"

namespace {

// Returns the text of the CString* that f throws, deleting it, or an empty string when nothing is
// thrown; any other exception passes through.
std::string ThrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (CString* p) {
        std::string s = p->pszBuffer;
        delete p;
        return s;
    }
    return "";
}

TEST(BlockWithNumber, AppliesToEverySampleWithDefaultCalibration)
{
    // Begins at 7 s, 2 sps, calibration 3.
    KVXDataBlock x = MakeBlock(7, 2, {1, 2, 3, 4}, 3.0);  // a calibration the results must not carry
    struct Case {
        // Each operator returns a new block owned by the caller, so the unique_ptr below frees it.
        KVXDataBlock* (KVXDataBlock::*op)(double);
        double d;
        std::vector<float> expected;
    } cases[] = {{&KVXDataBlock::operator/, 2.0, {0.5, 1, 1.5, 2}},
                 {&KVXDataBlock::operator*, -1.0, {-1, -2, -3, -4}},
                 {&KVXDataBlock::operator+, 0.0, {1, 2, 3, 4}},
                 {&KVXDataBlock::operator-, 1.0, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        std::unique_ptr<KVXDataBlock> r((x.*c.op)(c.d));
        EXPECT_EQ(Samples(*r), c.expected);
        EXPECT_EQ(r->dTBegin, 7.0);
        EXPECT_EQ(r->dSpS, 2.0);
        EXPECT_EQ(r->dCalib, 1.0);
        EXPECT_EQ(r->dCalper, 1.0);
    }
    EXPECT_EQ(Samples(x), (std::vector<float>{1, 2, 3, 4}));
}

TEST(BlockWithNumber, DividingByZeroThrowsZeroDivide)
{
    KVXDataBlock x = Ramp(0, 1, 4);
    // The delete frees the result only if the division returns instead of throwing; -0.0 must
    // count as zero too.
    EXPECT_EQ(ThrownText([&] { delete (x / 0.0); }), "Zero Divide");
    EXPECT_EQ(ThrownText([&] { delete (x / -0.0); }), "Zero Divide");
}

// x holds 0..9 from 100 s and y holds 100..109 from 105 s, so they share 105..109: 5+100 = 105 up
// to 9+104 = 113, and y - x is always 95.
TEST(BlockWithBlock, PairsSamplesOverTheSharedSpan)
{
    KVXDataBlock x = Ramp(100, 1, 10);
    KVXDataBlock y = Ramp(105, 1, 10, 100);
    std::unique_ptr<KVXDataBlock> sum(x + y);
    EXPECT_EQ(sum->dTBegin, 105.0);
    EXPECT_EQ(Samples(*sum), (std::vector<float>{105, 107, 109, 111, 113}));
    std::unique_ptr<KVXDataBlock> diff(y - x);
    EXPECT_EQ(Samples(*diff), (std::vector<float>{95, 95, 95, 95, 95}));
}

TEST(BlockWithBlock, MismatchedRatesDisjointOrTouchingSpansGiveNoSamples)
{
    struct Case {
        double dYBegin, dYRate;
        double dBegin;  // expected start of the empty result
        double dRate;
    } cases[] = {{105, 2, 0, 0}, {200, 1, 0, 0}, {110, 1, 110, 1}};
    KVXDataBlock x = Ramp(100, 1, 10);
    for (const Case& c : cases) {
        KVXDataBlock y = Ramp(c.dYBegin, c.dYRate, 10);
        std::unique_ptr<KVXDataBlock> r(x * y);
        EXPECT_EQ(r->nCounts, 0);
        EXPECT_EQ(r->dTBegin, c.dBegin);
        EXPECT_EQ(r->dSpS, c.dRate);
    }
}

TEST(BlockWithBlock, ZeroDivisorSampleGivesZeroAndKeepsPairsAligned)
{
    KVXDataBlock x = MakeBlock(0, 1, {8, 9, 10});
    KVXDataBlock y = MakeBlock(0, 1, {2, -0.0f, 5});
    std::unique_ptr<KVXDataBlock> r(x / y);
    // 8/2 = 4 and 10/5 = 2; the -0.0 divisor sample gives 0 and does not shift the pairs after it.
    EXPECT_EQ(Samples(*r), (std::vector<float>{4, 0, 2}));
}

TEST(ArrayArithmetic, ScalarsCombineAsNumbers)
{
    KVXDataBlockArray a, b;
    a = 3.0;
    b = 1.0;
    EXPECT_EQ((a - b) == 2.0, 1);
    EXPECT_EQ((a / b) == 3.0, 1);
    b = 0.0;
    // Two scalar arrays divide as doubles, so dividing by zero gives infinity instead of throwing.
    EXPECT_TRUE(std::isinf((a / b).dScalar));
    a = 2.5;
    EXPECT_EQ((-a) == -2.5, 1);
}

TEST(ArrayArithmetic, ScalarWithBlocksKeepsEveryBlock)
{
    KVXDataBlockArray blocks, scalar;
    blocks.AddDataBlock(Ramp(0, 1, 3));
    blocks.AddDataBlock(KVXDataBlock());
    scalar = 2.0;
    KVXDataBlockArray left = blocks / scalar;   // block / number
    // Here 2 divided by the ramp's first sample, 0, gives infinity.
    KVXDataBlockArray right = scalar / blocks;  // number / sample: a zero sample gives infinity, no throw
    ASSERT_EQ(left.GetSize(), 2);
    ASSERT_EQ(right.GetSize(), 2);
    EXPECT_EQ(Samples(*left[0]), (std::vector<float>{0, 0.5, 1}));
    EXPECT_EQ(Samples(*right[0]), (std::vector<float>{INFINITY, 2, 1}));
    EXPECT_EQ(left[1]->nCounts, 0);
    scalar = 0.0;
    EXPECT_EQ(ThrownText([&] { blocks / scalar; }), "Zero Divide");
}

TEST(ArrayArithmetic, NegationFlipsSignsAndKeepsTimes)
{
    KVXDataBlockArray a;
    a.AddDataBlock(MakeBlock(4, 2, {0, 1, -2}));
    KVXDataBlockArray n = -a;
    ASSERT_EQ(n.GetSize(), 1);
    // Negating 0 yields -0, so only the sign bit tells it apart.
    EXPECT_TRUE(std::signbit(n[0]->pData[0]));
    EXPECT_EQ(n[0]->pData[1], -1.0f);
    EXPECT_EQ(n[0]->pData[2], 2.0f);
    EXPECT_EQ(n[0]->dTBegin, 4.0);
    EXPECT_EQ(n[0]->dSpS, 2.0);
}

TEST(ArrayArithmetic, BlocksPairEachLeftWithEachRightAndDropEmptyResults)
{
    KVXDataBlockArray a, b;
    a.AddDataBlock(Ramp(0, 1, 20));
    a.AddDataBlock(Ramp(10, 1, 20, 100));
    b.AddDataBlock(Ramp(5, 1, 10, 1000));
    b.AddDataBlock(Ramp(12, 1, 10, 2000));
    KVXDataBlockArray sum = a + b;
    ASSERT_EQ(sum.GetSize(), 4);
    // Left-major order: a0+b0, a0+b1, a1+b0, a1+b1; at 12 s a1 holds 102 and b1 holds 2000.
    double begins[] = {5, 12, 10, 12};
    for (int i = 0; i < 4; i++) EXPECT_EQ(sum[i]->dTBegin, begins[i]) << i;
    EXPECT_EQ(sum[0]->pData[0], 5.0f + 1000);
    EXPECT_EQ(sum[3]->pData[0], 102.0f + 2000);
    KVXDataBlockArray touching, right;
    touching.AddDataBlock(Ramp(100, 1, 10));
    right.AddDataBlock(Ramp(110, 1, 10));
    EXPECT_EQ((touching + right).GetSize(), 0);
}

}  // namespace
