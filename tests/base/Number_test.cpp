/*
 * Tests util_ReadDecimal and util_ReadWhole. The whole text must be a plain decimal number, with
 * no spaces, suffix, hex, inf or nan, and it must lie within range. A refused read leaves the
 * output untouched, which the sentinels kUntouched and -99 show.
 */
#include "base/Number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A refused read must leave this value in place.
const double kUntouched = -12345.0;

TEST(Number, DecimalNotationIsReadWholeAndNothingElse)
{
    struct Case {
        std::string sText;
        bool bRead;
        double dValue;
    } cases[] = {
        {"0", true, 0.0},
        {"-7", true, -7.0},
        {"+2.5", true, 2.5},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"1e3", true, 1000.0},
        {"1.5E-2", true, 0.015},
        {"-.25e+1", true, -2.5},
        {"1e-400", true, 0.0},
        {"", false, 0},
        {".", false, 0},
        {"+", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1.2.3", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5s", false, 0},
        {"0x10", false, 0},
        {"0x1p3", false, 0},
        {"inf", false, 0},
        {"-infinity", false, 0},
        {"nan", false, 0},
        {"NAN(1)", false, 0},
        {"1e400", false, 0},
        {"--1", false, 0},
        {std::string("1\0"
                     "2",
                     3),
         false, 0},
    };
    // 1e-400 underflows to 0 and is accepted, while 1e400 overflows and is refused. "1\0" "2" is
    // three characters long: a reader that stopped at the NUL would see only "1", so the whole
    // std::string has to be checked.
    for (const Case& c : cases) {
        double d = kUntouched;
        EXPECT_EQ(util_ReadDecimal(c.sText, &d), c.bRead) << c.sText;
        EXPECT_EQ(d, c.bRead ? c.dValue : kUntouched) << c.sText;
    }
    double d = kUntouched;
    // The const char* form refuses a null pointer.
    EXPECT_FALSE(util_ReadDecimal(static_cast<const char*>(nullptr), &d));
}

TEST(Number, WholeNumbersAreReadWithinTheirRange)
{
    struct Case {
        std::string sText;
        long nMin, nMax;
        bool bRead;
        long nValue;
    } cases[] = {
        {"0", 0, 10, true, 0},
        {"10", 0, 10, true, 10},
        {"+3", 0, 10, true, 3},
        {"-4", -5, 5, true, -4},
        {"007", 0, 10, true, 7},
        {"11", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},
        {"", 0, 10, false, 0},
        {" 1", 0, 10, false, 0},
        {"1 ", 0, 10, false, 0},
        {"1.0", 0, 10, false, 0},
        {"1e1", 0, 10, false, 0},
        {"0x5", 0, 10, false, 0},
        {"-", 0, 10, false, 0},
        {"99999999999999999999", 0, 10, false, 0},
        {"-99999999999999999999", -10, 10, false, 0},
    };
    // The bounds are inclusive: 10 passes within [0, 10] and 11 is refused. "007" reads as decimal
    // 7, and twenty digits overflow long and are refused.
    for (const Case& c : cases) {
        long n = -99;
        EXPECT_EQ(util_ReadWhole(c.sText, c.nMin, c.nMax, &n), c.bRead) << c.sText;
        EXPECT_EQ(n, c.bRead ? c.nValue : -99) << c.sText;
    }
}

}  // namespace
