/*
 * Converts between command-line time text and epoch seconds, and splits "host:port" strings.
 * CliParseTime tries bare epoch digits first, then a fixed 19-character date-time prefix checked
 * field by field, then an optional fraction and 'Z'. CliFormatTime rounds to the chosen decimals
 * before splitting whole seconds off for htoe. No state is shared between calls.
 */
#include "tools/clitime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/kvxdate.h"

namespace {

const int kMaxDecimals = 6;
const int kMaxPort = 65535;

int DaysInMonth(int y, int mo)
{
    static const int arDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gains a day when isleap is nonzero; mo must already be 1..12 or the table is read
    // out of range.
    return arDays[mo - 1] + (mo == 2 ? isleap(y) : 0);
}

bool IsEpoch(const std::string& str)
{
    std::size_t nDots = 0;
    for (char c : str) {
        if (c == '.')
            ++nDots;
        else if (c < '0' || c > '9')
            return false;
    }
    // Rejects "" and "." (which the digit loop lets through) and strings like "1.2.3" with a
    // second dot.
    return !str.empty() && nDots <= 1 && str != ".";
}

// The fraction after the seconds, and an optional 'Z'; nothing else.
bool ParseTail(const char* p, double* pdFrac)
{
    *pdFrac = 0.0;
    if (*p == '.') {
        const char* q = p + 1;
        while (*q >= '0' && *q <= '9') ++q;
        // A dot with no digits after it, as in "...:00.Z", is refused.
        if (q == p + 1) return false;
        *pdFrac = std::strtod(std::string(p, q).c_str(), nullptr);
        p = q;
    }
    if (*p == 'Z') ++p;
    return *p == '\0';
}

}  // namespace

bool CliParseTime(const std::string& str, double* pdT)
{
    if (IsEpoch(str)) {
        *pdT = std::strtod(str.c_str(), nullptr);
        return true;
    }
    int y, mo, d, h, mi, s, n = 0;
    // Requiring n == 19 refuses short fields such as an hour "1:" that sscanf would still read.
    if (str.size() < 19 || str[4] != '-' || str[7] != '-' || str[10] != 'T' ||
        std::sscanf(str.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 || n != 19)
        return false;
    double dFrac;
    if (!ParseTail(str.c_str() + n, &dFrac)) return false;
    // mo is tested before DaysInMonth runs. A seconds value of 60 is refused.
    if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 59)
        return false;
    *pdT = etoh(y, mo, d, h, mi, 0.0f) + s + dFrac;
    return true;
}

std::string CliFormatTime(double dT, int nDecimals)
{
    if (nDecimals < 0) nDecimals = 0;
    if (nDecimals > kMaxDecimals) nDecimals = kMaxDecimals;
    long long nScale = 1;
    for (int i = 0; i < nDecimals; ++i) nScale *= 10;
    // Rounding first keeps 0.9996 at 3 decimals from printing as ":00.1000"; it becomes 1000
    // units, so second 1 and fraction 0.
    long long nUnits = std::llround(dT * nScale);
    // Floor division: -15 units at scale 10 gives nSec -2 and nFrac 5, i.e. 1.5 seconds before the
    // minute.
    long long nSec = nUnits / nScale - (nUnits % nScale < 0 ? 1 : 0);
    long long nFrac = nUnits - nSec * nScale;
    int y, mo, d, h, mi;
    float fSec;
    htoe(static_cast<double>(nSec), &y, &mo, &d, &h, &mi, &fSec);
    char sz[64];
    int nLen = std::snprintf(sz, sizeof(sz), "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi,
                             static_cast<int>(fSec));
    if (nDecimals > 0)
        std::snprintf(sz + nLen, sizeof(sz) - nLen, ".%0*lldZ", nDecimals, nFrac);
    else
        std::snprintf(sz + nLen, sizeof(sz) - nLen, "Z");
    return sz;
}

bool CliParseAddress(const std::string& str, int nDefaultPort, std::string* pHost, int* pnPort)
{
    std::size_t nColon = str.find(':');
    // With two or more colons, as in "::1", the whole string is the host and the default port
    // stays.
    bool bHasPort = nColon != std::string::npos && str.find(':', nColon + 1) == std::string::npos;
    *pHost = bHasPort ? str.substr(0, nColon) : str;
    *pnPort = nDefaultPort;
    if (bHasPort) {
        std::string strPort = str.substr(nColon + 1);
        char* pEnd = nullptr;
        long n = std::strtol(strPort.c_str(), &pEnd, 10);
        // Refuses "host:" and trailing text such as "80x".
        if (strPort.empty() || *pEnd != '\0' || n < 1 || n > kMaxPort) return false;
        *pnPort = static_cast<int>(n);
    }
    return !pHost->empty();
}
