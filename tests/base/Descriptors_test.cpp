#include "base/Descriptors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Below any soft limit a test run starts with, so that the raise has work to do.
const rlim_t kLoweredSoftLimit = 128;

TEST(Descriptors, SoftLimitIsRaisedToTheHardOne)
{
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max == RLIM_INFINITY || before.rlim_max <= kLoweredSoftLimit)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit lowered = before;
    lowered.rlim_cur = kLoweredSoftLimit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    util_RaiseDescriptorLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
}

}  // namespace
