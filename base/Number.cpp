#include "base/Number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Moves p past digits; returns how many.
int SkipDigits(const char*& p)
{
    int n = 0;
    while (IsDigit(*p)) p++, n++;
    return n;
}

void SkipSign(const char*& p)
{
    if (*p == '+' || *p == '-') p++;
}

// The grammar of util_ReadDecimal, checked before strtod sees the text, so
// that nothing strtod reads beyond it (hex, inf, nan, blanks) gets through.
bool IsDecimalText(const char* p)
{
    SkipSign(p);
    int nDigits = SkipDigits(p);
    if (*p == '.') p++, nDigits += SkipDigits(p);
    if (nDigits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        SkipSign(p);
        if (SkipDigits(p) == 0) return false;
    }
    return *p == '\0';
}

bool IsWholeText(const char* p)
{
    SkipSign(p);
    return SkipDigits(p) > 0 && *p == '\0';
}

}  // namespace

bool util_ReadDecimal(const char* psz, double* pd)
{
    if (psz == nullptr || !IsDecimalText(psz)) return false;
    const double d = std::strtod(psz, nullptr);
    if (!std::isfinite(d)) return false;  // an exponent past a double's range
    *pd = d;
    return true;
}

bool util_ReadDecimal(const std::string& str, double* pd)
{
    return str.find('\0') == std::string::npos && util_ReadDecimal(str.c_str(), pd);
}

bool util_ReadWhole(const char* psz, long nMin, long nMax, long* pn)
{
    if (psz == nullptr || !IsWholeText(psz)) return false;
    errno = 0;
    const long n = std::strtol(psz, nullptr, 10);
    if (errno == ERANGE || n < nMin || n > nMax) return false;
    *pn = n;
    return true;
}

bool util_ReadWhole(const std::string& str, long nMin, long nMax, long* pn)
{
    return str.find('\0') == std::string::npos && util_ReadWhole(str.c_str(), nMin, nMax, pn);
}
