/*
 * Parses typed times into UTC epoch seconds and prints epoch seconds back as ISO-style text. A run
 * of digits with at most one point is read as epoch seconds. Any other text goes through a
 * TimeText cursor that ParseDate advances, then ParseClock and ParseZone when a 'T' follows; each
 * step keeps only the first fault. ParseCalendar then requires the text to end there before
 * combining the fields with etoh. FormatTimeText rounds to the asked decimals before splitting
 * whole seconds from the fraction, so a carry lands in the seconds.
 */
#include "formats/timetext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Number.h"
#include "base/kvxdate.h"

namespace {

// Caps the decimals FormatTimeText prints, so its scale is at most 10^6 and an epoch-sized time
// times that scale fits in long long.
const int kMaxDecimals = 6;

int DaysInMonth(int y, int mo)
{
    static const int arDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gains isleap(y); mo must be 1..12, which ParseDate checks before calling.
    return arDays[mo - 1] + (mo == 2 ? isleap(y) : 0);
}

bool IsEpoch(const std::string& str)
{
    // Digits with at most one point are epoch seconds, so "2024" is read as 2024 seconds and not
    // as a year; a sign sends the text to the calendar parse.
    std::size_t nDots = 0;
    for (char c : str) {
        if (c == '.')
            ++nDots;
        else if (c < '0' || c > '9')
            return false;
    }
    return !str.empty() && nDots <= 1 && str != ".";
}

// A time as typed, taken apart; pszAt walks along the text.
struct TimeText {
    const char* pszAt;
    std::string strWhy;  // first fault found
    // These defaults make a date alone midnight UTC of that day.
    int nYear = 0, nMonth = 1, nDay = 1, nHour = 0, nMin = 0, nSec = 0;
    double dFrac = 0.0;  // fraction of the second
    int nOffsetS = 0;    // the zone's offset east of UTC, seconds
};

// Exactly nDigits decimal digits into *pn.
bool Digits(TimeText* pT, int nDigits, int* pn)
{
    int n = 0;
    // A NUL is not a digit, so the loop stops there and never reads past the text; on failure
    // pszAt stays where it was.
    for (int i = 0; i < nDigits; ++i) {
        char c = pT->pszAt[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    pT->pszAt += nDigits;
    *pn = n;
    return true;
}

bool Fail(TimeText* pT, const std::string& strWhy)
{
    // Only the first fault is kept, so the innermost phrase survives the more general ones its
    // callers add.
    if (pT->strWhy.empty()) pT->strWhy = strWhy;
    return false;
}

bool Take(TimeText* pT, char c)
{
    if (*pT->pszAt != c) return false;
    ++pT->pszAt;
    return true;
}

// YYYY-MM-DD or YYYY-DDD.
bool ParseDate(TimeText* pT)
{
    if (!Digits(pT, 4, &pT->nYear) || !Take(pT, '-'))
        return Fail(pT, "the date is not YYYY-MM-DD or YYYY-DDD");
    const char* psz = pT->pszAt;
    int nDoy;
    // Three digits not followed by a fourth are a day of year; a 0 from dom is taken as out of
    // range.
    if (Digits(pT, 3, &nDoy) && (*pT->pszAt < '0' || *pT->pszAt > '9')) {
        if (dom(nDoy, &pT->nMonth, &pT->nDay, pT->nYear) == 0)
            return Fail(pT, "day of year " + std::to_string(nDoy) + " is out of range");
        return true;
    }
    // Digits advanced over three digits, as in "2024-0101", so the cursor goes back before the
    // text is read as MM-DD.
    pT->pszAt = psz;
    if (!Digits(pT, 2, &pT->nMonth) || !Take(pT, '-') || !Digits(pT, 2, &pT->nDay))
        return Fail(pT, "the date is not YYYY-MM-DD or YYYY-DDD");
    if (pT->nMonth < 1 || pT->nMonth > 12)
        return Fail(pT, "month " + std::to_string(pT->nMonth) + " is out of range");
    if (pT->nDay < 1 || pT->nDay > DaysInMonth(pT->nYear, pT->nMonth))
        return Fail(pT, "day " + std::to_string(pT->nDay) + " is out of range");
    return true;
}

// The fraction after the seconds.
bool ParseFraction(TimeText* pT)
{
    if (!Take(pT, '.')) return true;
    const char* q = pT->pszAt;
    while (*q >= '0' && *q <= '9') ++q;
    if (q == pT->pszAt) return Fail(pT, "a '.' must be followed by digits");
    // The string starts at the '.', so ".25" reads as 0.25.
    util_ReadDecimal(std::string(pT->pszAt - 1, q), &pT->dFrac);  // ".digits": always read
    pT->pszAt = q;
    return true;
}

// HH:MM[:SS[.f...]]
bool ParseClock(TimeText* pT)
{
    if (!Digits(pT, 2, &pT->nHour) || !Take(pT, ':') || !Digits(pT, 2, &pT->nMin))
        return Fail(pT, "the time of day is not HH:MM or HH:MM:SS");
    // Seconds are optional, but a ':' after the minutes needs two digits; ranges are checked only
    // after every field is read, so 60 seconds is refused.
    if (Take(pT, ':') && !Digits(pT, 2, &pT->nSec)) return Fail(pT, "the seconds are not two digits");
    if (pT->nHour > 23) return Fail(pT, "hour " + std::to_string(pT->nHour) + " is out of range");
    if (pT->nMin > 59) return Fail(pT, "minute " + std::to_string(pT->nMin) + " is out of range");
    if (pT->nSec > 59) return Fail(pT, "second " + std::to_string(pT->nSec) + " is out of range");
    return ParseFraction(pT);
}

// Z, or +HH[:MM] / -HH[MM]; nothing is UTC too.
bool ParseZone(TimeText* pT)
{
    if (Take(pT, 'Z')) return true;
    char cSign = *pT->pszAt;
    if (cSign != '+' && cSign != '-') return true;
    ++pT->pszAt;
    int nH = 0, nM = 0;
    if (!Digits(pT, 2, &nH)) return Fail(pT, "the offset is not +HH:MM");
    bool bColon = Take(pT, ':');
    // Minutes follow a colon or any text after the hours: "+01" alone gives 3600 s, "-0530" gives
    // -19800 s, and "+01x" fails.
    if ((bColon || *pT->pszAt != '\0') && !Digits(pT, 2, &nM)) return Fail(pT, "the offset is not +HH:MM");
    if (nH > 23 || nM > 59) return Fail(pT, "the offset is out of range");
    pT->nOffsetS = (cSign == '-' ? -1 : 1) * (nH * 3600 + nM * 60);
    return true;
}

bool ParseCalendar(const std::string& str, double* pdT, std::string* pstrWhy)
{
    TimeText t;
    t.pszAt = str.c_str();
    bool bOk = ParseDate(&t);
    // A zone is read only after a time of day, so "2024-01-01Z" ends in the unexpected-text fault.
    if (bOk && Take(&t, 'T')) bOk = ParseClock(&t) && ParseZone(&t);
    if (bOk && *t.pszAt != '\0') bOk = Fail(&t, "unexpected text at \"" + std::string(t.pszAt) + "\"");
    if (!bOk) {
        if (pstrWhy != nullptr) *pstrWhy = t.strWhy;
        return false;
    }
    *pdT = etoh(t.nYear, t.nMonth, t.nDay, t.nHour, t.nMin, 0.0f) + t.nSec + t.dFrac - t.nOffsetS;
    return true;
}

}  // namespace

bool ParseTimeText(const std::string& str, double* pdT, std::string* pstrWhy)
{
    if (IsEpoch(str)) return util_ReadDecimal(str, pdT);  // digits and one point: always read
    return ParseCalendar(str, pdT, pstrWhy);
}

std::string FormatTimeText(double dT, int nDecimals)
{
    if (nDecimals < 0) nDecimals = 0;
    if (nDecimals > kMaxDecimals) nDecimals = kMaxDecimals;
    long long nScale = 1;
    for (int i = 0; i < nDecimals; ++i) nScale *= 10;
    // Rounding once to whole units lets a carry reach the seconds: 59.9999996 at 6 decimals
    // becomes the next minute.
    long long nUnits = std::llround(dT * nScale);
    // Division truncates toward zero, so a negative remainder steps nSec down: -0.25 at 1 decimal
    // gives nUnits -3, because llround rounds half away from zero, then nSec -1 and nFrac 7.
    long long nSec = nUnits / nScale - (nUnits % nScale < 0 ? 1 : 0);
    long long nFrac = nUnits - nSec * nScale;
    int y, mo, d, h, mi;
    float fSec;
    // Only the whole second goes to htoe; the digits after the point come from nFrac.
    htoe(static_cast<double>(nSec), &y, &mo, &d, &h, &mi, &fSec);
    char sz[64];
    int nLen = std::snprintf(sz, sizeof(sz), "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi,
                             static_cast<int>(fSec));
    // The width pads nFrac with zeros to nDecimals digits, so 7 at 3 decimals prints .007.
    if (nDecimals > 0)
        std::snprintf(sz + nLen, sizeof(sz) - nLen, ".%0*lldZ", nDecimals, nFrac);
    else
        std::snprintf(sz + nLen, sizeof(sz) - nLen, "Z");
    return sz;
}
