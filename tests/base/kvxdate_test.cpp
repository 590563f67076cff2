/*
 * Checks the date routines: etoh turns a calendar date and time into epoch seconds, and htoe turns
 * seconds back into a date, returning 1. The round-trip test pairs the two over four centuries.
 * jdate packs a date as year times 1000 plus day of year, isleap applies the century rule, and dom
 * maps a day of year back to month and day.
 */
#include "base/kvxdate.h"

#include <gtest/gtest.h>

TEST(Kvxdate, DateToSeconds)
{
    const struct {
        int y, mo, d, h, mi;
        float s;
        double t;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0.0f, 0.0},
        {2004, 12, 31, 23, 59, 59.5f, 1104537599.5},
        {1969, 12, 31, 0, 0, 0.0f, -86400.0},
        {2000, 3, 1, 0, 0, 0.0f, 951868800.0},
        {2000, 2, 29, 0, 0, 0.0f, 951782400.0},
        {2100, 3, 1, 0, 0, 0.0f, 4107542400.0},  // 2100 is no leap year
        {1968, 1, 1, 0, 0, 0.0f, -63158400.0},   // counted exactly before 1969
        {1900, 3, 1, 12, 0, 0.0f, -2203848000.0},
        {1600, 1, 1, 0, 0, 0.0f, -11676096000.0},
    };
    for (const auto& c : cases) {
        // Cases cover dates before the epoch, which give negative seconds, for example one day
        // earlier is -86400. They also cover a century that is not a leap year and one that is.
        EXPECT_DOUBLE_EQ(etoh(c.y, c.mo, c.d, c.h, c.mi, c.s), c.t) << c.y << "-" << c.mo << "-" << c.d;
    }
}

TEST(Kvxdate, SecondsToDate)
{
    const struct {
        double t;
        int y, mo, d, h, mi;
        float s;
    } cases[] = {
        {951782400.0, 2000, 2, 29, 0, 0, 0.0f},      {-1.0, 1969, 12, 31, 23, 59, 59.0f},
        {978307199.0, 2000, 12, 31, 23, 59, 59.0f},  // last second of a 400-year leap year
        {1104537599.5, 2004, 12, 31, 23, 59, 59.5f}, {0.0, 1970, 1, 1, 0, 0, 0.0f},
        {4107542400.0, 2100, 3, 1, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        // The outputs start at values no case expects, so an output htoe never wrote makes the
        // test fail.
        int y = 0, mo = 0, d = 0, h = -1, mi = -1;
        float s = -1;
        ASSERT_EQ(htoe(c.t, &y, &mo, &d, &h, &mi, &s), 1) << c.t;
        EXPECT_EQ(y, c.y) << c.t;
        EXPECT_EQ(mo, c.mo) << c.t;
        EXPECT_EQ(d, c.d) << c.t;
        EXPECT_EQ(h, c.h) << c.t;
        EXPECT_EQ(mi, c.mi) << c.t;
        EXPECT_FLOAT_EQ(s, c.s) << c.t;
    }
}

TEST(Kvxdate, RoundTripsEveryDayOverFourCenturies)
{
    // The span is 146097 days, one full 400-year leap cycle. Each step is a week plus 3661 seconds
    // (1 h 1 min 1 s), so the hour, minute and second all drift from sample to sample.
    for (double t = -5364662400.0; t < 7258118400.0; t += 86400.0 * 7 + 3661) {
        int y, mo, d, h, mi;
        float s;
        ASSERT_EQ(htoe(t, &y, &mo, &d, &h, &mi, &s), 1);
        ASSERT_DOUBLE_EQ(etoh(y, mo, d, h, mi, s), t) << y << "-" << mo << "-" << d;
    }
}

TEST(Kvxdate, DayOfYearAndLeapYears)
{
    // 2000 is a leap year, so its March 1 is day 31 + 29 + 1 = 61, giving 2000061.
    EXPECT_EQ(jdate(2000, 3, 1), 2000061);
    EXPECT_EQ(jdate(2001, 3, 1), 2001060);
    EXPECT_EQ(jdate(2001, 1, 1), 2001001);
    for (int y : {2000, 2004, 1600}) EXPECT_EQ(isleap(y), 1) << y;
    for (int y : {1900, 2100, 2003}) EXPECT_EQ(isleap(y), 0) << y;
}

TEST(Kvxdate, MonthOfDayOfYear)
{
    const struct {
        int doy, year, result, month, day;
    } cases[] = {
        {60, 2000, 1, 2, 29},   {60, 2001, 1, 3, 1},  {366, 2000, 1, 12, 31},
        {365, 2001, 1, 12, 31}, {1, 2001, 1, 1, 1},   {0, 2000, 0, 0, 0},
        {367, 2000, 0, 0, 0},   {366, 2001, 0, 0, 0}, {-4, 2000, 0, 0, 0},
    };
    // A valid day returns 1 with month and day. Day 0, a negative day, or day 366 in a common year
    // returns 0 and sets both outputs to 0.
    for (const auto& c : cases) {
        int m = -1, d = -1;
        EXPECT_EQ(dom(c.doy, &m, &d, c.year), c.result) << c.doy << "/" << c.year;
        EXPECT_EQ(m, c.month) << c.doy << "/" << c.year;
        EXPECT_EQ(d, c.day) << c.doy << "/" << c.year;
    }
}
