#include "base/kvxdate.h"

#include <cmath>

namespace {

constexpr int kMonths = 12;
constexpr int kFebruary = 2;
constexpr int kCommonYearDays = 365;
constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;
constexpr int kEpochYear = 1970;

// Days of a common year before the first of each month (index 1..12).
constexpr int ndays[kMonths + 1] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Days in each month of a common year (index 1..12).
constexpr int mdays[kMonths + 1] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr double di400y = 146097.0;  // days in 400 Gregorian years
constexpr double di100y = 36524.0;   // days in 100 years ending in a common century year
constexpr double di4y = 1461.0;      // days in 4 years with one leap day
constexpr double kLastDayOf400y = di400y - 1;
constexpr double kYear1ToEpoch = 62135596800.0;  // seconds, 0001-01-01 to 1970-01-01

int DayOfYear(int year, int month, int day)
{
    return day + ndays[month] + (isleap(year) == 1 && month > kFebruary ? 1 : 0);
}

// Integer division rounding toward minus infinity: the leap-day count below
// must step down, not toward zero, for years before the epoch.
int FloorDiv(int a, int b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

int isleap(int year)
{
    if (year % 400 == 0) return 1;
    if (year % 4 != 0) return 0;
    return year % 100 != 0 ? 1 : 0;
}

int jdate(int year, int month, int day)
{
    return year * 1000 + DayOfYear(year, month, day);
}

double etoh(int year, int month, int day, int hour, int min, float sec)
{
    const int y = year - kEpochYear;
    // Leap days from 1970 to the start of the year: those of years 1972 on,
    // less the common century years, plus the 400-year ones.
    const int leap = FloorDiv(y + 1, 4) - FloorDiv(y + 69, 100) + FloorDiv(y + 369, 400);
    const double days = static_cast<double>(y) * kCommonYearDays + leap;
    return (DayOfYear(year, month, day) + days - 1) * kSecondsPerDay + hour * kSecondsPerHour +
           min * kSecondsPerMinute + sec;
}

int dom(int doy, int* month, int* day, int year)
{
    *month = 0;
    *day = 0;
    if (doy < 1) return 0;
    int remaining = doy;
    for (int m = 1; m <= kMonths; ++m) {
        const int length = mdays[m] + (m == kFebruary && isleap(year) == 1 ? 1 : 0);
        *month = m;
        *day = remaining;
        remaining -= length;
        if (remaining <= 0) return 1;
    }
    *month = 0;
    *day = 0;
    return 0;
}

// Splits by whole parts of quotients in doubles, counting days from
// 0001-01-01 through the 400-, 100-, 4- and 1-year Gregorian cycles.
int htoe(double t, int* year, int* month, int* day, int* hour, int* min, float* sec)
{
    t += kYear1ToEpoch;
    double whole;
    const double frac = std::modf(t, &whole);
    double days = std::trunc(whole / kSecondsPerDay);
    double rem = whole - days * kSecondsPerDay;
    const double hours = std::trunc(rem / kSecondsPerHour);
    rem -= hours * kSecondsPerHour;
    const double mins = std::trunc(rem / kSecondsPerMinute);
    rem -= mins * kSecondsPerMinute;
    *sec = static_cast<float>(rem) + static_cast<float>(frac);
    *min = static_cast<int>(mins);
    *hour = static_cast<int>(hours);

    const double q400 = std::trunc(days / di400y);
    days -= di400y * q400;
    const double q100 = days == kLastDayOf400y ? 3 : std::trunc(days / di100y);
    days -= di100y * q100;
    const double q4 = std::trunc(days / di4y);
    days -= di4y * q4;
    double q1 = std::trunc(days / kCommonYearDays);
    if (q1 == 4) q1 = 3;  // the last day of a leap year
    days -= kCommonYearDays * q1;

    const int y = static_cast<int>(400 * q400 + 100 * q100 + 4 * q4 + q1 + 1);
    int m = 0, d = 0;
    if (dom(static_cast<int>(days) + 1, &m, &d, y) == 0) return 0;
    *year = y;
    *month = m;
    *day = d;
    return 1;
}
