// The sample conversions, against their one-by-one rules.
#include "base/Samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr long kPacketSamples = 240;  // the longest block the packet encoder converts

}  // namespace

TEST(Samples, ConversionToCountsTruncatesAndSaturates)
{
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float fIn;
        int32_t nOut;
    } cases[] = {
        {2.9f, 2},
        {-2.9f, -2},
        {0.5f, 0},
        {-0.5f, 0},
        {2147483520.0f, 2147483520},  // largest float below 2^31
        {2147483648.0f, std::numeric_limits<int32_t>::max()},
        {3.0e9f, std::numeric_limits<int32_t>::max()},
        {-2147483648.0f, std::numeric_limits<int32_t>::min()},
        {-3.0e9f, std::numeric_limits<int32_t>::min()},
        {kInf, std::numeric_limits<int32_t>::max()},
        {-kInf, std::numeric_limits<int32_t>::min()},
        {std::nanf(""), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SampleToCount(c.fIn), c.nOut) << "sample " << c.fIn;
    // The block conversion, with each case at every place of blocks of every
    // length up to a packet's (its 8- and 4-wide steps, then one by one).
    for (const Case& c : cases) {
        for (long n = 1; n <= kPacketSamples; n += (n < 24 ? 1 : 37)) {
            for (long at = 0; at < n; ++at) {
                std::vector<float> in(n);
                for (long k = 0; k < n; ++k) in[k] = 1000.5f * static_cast<float>(k) - 7.25f;
                in[at] = c.fIn;
                std::vector<int32_t> out(n + 1, 12345);
                SamplesToCounts(in.data(), n, out.data());
                for (long k = 0; k < n; ++k)
                    ASSERT_EQ(out[k], SampleToCount(in[k]))
                        << "sample " << in[k] << " at " << k << " of " << n;
                ASSERT_EQ(out[n], 12345) << "wrote past " << n;
            }
        }
    }
}
