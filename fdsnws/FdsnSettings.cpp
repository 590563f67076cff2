/*
 * Reads the gateway's settings from one section of a profile file into CFdsnSettings, checking
 * each value's range. It returns the first error as a message, or an empty string on success. An
 * empty or missing key keeps the value already in *pOut, except UPSTREAM, which falls back to
 * 127.0.0.1. Upstream lists are comma-separated addresses, each parsed with the client's default
 * port.
 */
#include "fdsnws/FdsnSettings.h"

#include <unistd.h>

#include <cstdlib>

#include "base/linuxExtend.h"
#include "client/xferclient.h"
#include "formats/timetext.h"

namespace {

const int kValueBytes = 256;  // the reader's own line limit bounds every value
const int kMaxPort = 65535;
const int kMaxTimeoutMs = 3600000;
const int kMaxConnections = 65536;
const int kMaxLinesLimit = 1 << 20;  // a POST body of kFdsnMaxPostBytes has fewer lines than this
const double kMaxSampleLimit = 1e12;
const std::size_t kMaxNetChars = 2;  // the width of the network code in a miniSEED 2 record

std::string Value(const char* pszPath, const char* pszKey)
{
    char szOut[kValueBytes];
    GetPrivateProfileString(kFdsnSection, pszKey, "", szOut, sizeof szOut, pszPath);
    return szOut;
}

// Whole number in [nMin, nMax]; an empty value keeps *pn.
bool ReadInt(const std::string& str, long nMin, long nMax, int* pn)
{
    // An empty value is accepted and leaves *pn untouched.
    if (str.empty()) return true;
    char* pEnd = nullptr;
    long n = std::strtol(str.c_str(), &pEnd, 10);
    // The range is checked on the long before the narrowing cast, so the cast always fits.
    if (*pEnd != '\0' || n < nMin || n > nMax) return false;
    *pn = static_cast<int>(n);
    return true;
}

bool ReadCount(const std::string& str, double* pd)
{
    if (str.empty()) return true;
    char* pEnd = nullptr;
    double d = std::strtod(str.c_str(), &pEnd);
    // The negated test also rejects NaN.
    if (*pEnd != '\0' || !(d >= 1.0 && d <= kMaxSampleLimit)) return false;
    *pd = d;
    return true;
}

std::string Bad(const char* pszKey, const char* pszPath)
{
    return std::string("Error: bad value of ") + pszKey + " in " + pszPath + ".";
}

}  // namespace

bool FdsnParseUpstreams(const std::string& str, std::vector<FdsnUpstream>* pOut)
{
    std::vector<FdsnUpstream> ar;
    std::size_t nStart = 0;
    // The <= lets an empty string or a trailing comma still yield an empty item for
    // XferParseAddress. For "a:1,b", the first pass takes "a:1" and sets nStart to 4; the second
    // takes "b" and sets nStart to 6, which ends the loop.
    while (nStart <= str.size()) {
        std::size_t nComma = str.find(',', nStart);
        if (nComma == std::string::npos) nComma = str.size();
        FdsnUpstream up;
        if (!XferParseAddress(str.substr(nStart, nComma - nStart), kXferDefaultPort, &up.strHost, &up.nPort))
            return false;
        ar.push_back(up);
        nStart = nComma + 1;
    }
    *pOut = ar;
    return true;
}

std::string FdsnReadSettings(const char* pszPath, CFdsnSettings* pOut)
{
    if (access(pszPath, R_OK) != 0) return std::string("Error: ") + pszPath + " not found.";
    std::string strUp = Value(pszPath, "UPSTREAM");
    if (!FdsnParseUpstreams(strUp.empty() ? "127.0.0.1" : strUp, &pOut->arUpstreams))
        return Bad("UPSTREAM", pszPath);
    std::string strNet = Value(pszPath, "NETWORK");
    if (!strNet.empty()) pOut->strNetwork = strNet;
    // The length is checked after the keep step, so a network code already in *pOut is held to two
    // characters as well.
    if (pOut->strNetwork.size() > kMaxNetChars) return Bad("NETWORK", pszPath);
    if (!ReadInt(Value(pszPath, "PORT"), 1, kMaxPort, &pOut->nPort)) return Bad("PORT", pszPath);
    if (!ReadCount(Value(pszPath, "MAXSAMPLES"), &pOut->dMaxSamples)) return Bad("MAXSAMPLES", pszPath);
    if (!ReadInt(Value(pszPath, "MAXLINES"), 1, kMaxLinesLimit, &pOut->nMaxLines))
        return Bad("MAXLINES", pszPath);
    if (!ReadInt(Value(pszPath, "UPSTREAMTIMEOUT"), 1, kMaxTimeoutMs, &pOut->nUpstreamTimeoutMs))
        return Bad("UPSTREAMTIMEOUT", pszPath);
    // Zero is allowed here, unlike the other timeouts.
    if (!ReadInt(Value(pszPath, "CONFIGCACHE"), 0, kMaxTimeoutMs, &pOut->nConfigCacheMs))
        return Bad("CONFIGCACHE", pszPath);
    // This value is in seconds, so the millisecond bound divided by 1000 gives at most 3600 s.
    if (!ReadInt(Value(pszPath, "CLIENTTIMEOUT"), 1, kMaxTimeoutMs / 1000, &pOut->nClientTimeoutS))
        return Bad("CLIENTTIMEOUT", pszPath);
    if (!ReadInt(Value(pszPath, "CONNECTIONS"), 1, kMaxConnections, &pOut->nMaxConnections))
        return Bad("CONNECTIONS", pszPath);
    return "";
}
