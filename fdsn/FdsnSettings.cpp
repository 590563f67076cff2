#include "fdsn/FdsnSettings.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/Log.h"
#include "base/Number.h"
#include "base/Settings.h"
#include "base/linuxExtend.h"
#include "client/xferclient.h"
#include "store/DataDir.h"

namespace {

const int kValueBytes = 256;         // the reader's own line limit bounds every value
const std::size_t kMaxNetChars = 2;  // the width of the network code in a miniSEED 2 record

std::string Value(const FdsnSettingDef& def, const char* pszPath)
{
    char szOut[kValueBytes];
    GetSectionProfileString(def.pszSection, def.pszKey, "", szOut, sizeof szOut, pszPath);
    return szOut[0] != '\0' ? szOut : def.pszDefault;
}

// A number may have blanks around it, as in the server's settings.
std::string WithoutBlanks(const std::string& str)
{
    const std::size_t nFirst = str.find_first_not_of(" \t");
    if (nFirst == std::string::npos) return "";
    return str.substr(nFirst, str.find_last_not_of(" \t") + 1 - nFirst);
}

// A number of a numbered row, inside its range; false for anything else.
bool ReadNumber(const FdsnSettingDef& def, const std::string& str, double* pd)
{
    double d = 0;
    if (!util_ReadDecimal(str, &d) || !(d >= def.dMin && d <= def.dMax)) return false;
    *pd = d;
    return true;
}

template <int CFdsnSettings::*F>
bool ApplyInt(const std::string& str, CFdsnSettings* p)
{
    long n = 0;
    if (!util_ReadWhole(str, INT_MIN, INT_MAX, &n)) return false;
    p->*F = static_cast<int>(n);
    return true;
}

bool ApplyUpstreams(const std::string& str, CFdsnSettings* p)
{
    return FdsnParseUpstreams(str, &p->arUpstreams);
}

bool ApplyNetwork(const std::string& str, CFdsnSettings* p)
{
    p->strNetwork = str;
    return str.size() <= kMaxNetChars;
}

template <std::string CFdsnSettings::*F>
bool ApplyText(const std::string& str, CFdsnSettings* p)
{
    p->*F = str;
    return true;
}

bool ApplyRestricted(const std::string& str, CFdsnSettings* p)
{
    p->access.arRestricted.clear();
    return FdsnParseAccessList(str, &p->access.arRestricted);
}

// The realm is quoted into the challenge: no quote or backslash in it.
bool ApplyRealm(const std::string& str, CFdsnSettings* p)
{
    p->access.strRealm = str;
    return str.find_first_of("\"\\") == std::string::npos;
}

bool ApplyMaxSamples(const std::string& str, CFdsnSettings* p)
{
    return util_ReadDecimal(str, &p->dMaxSamples);
}

// The data folder as the server reads it: one trailing backslash and one '/' go.
bool ApplyDataDir(const std::string& str, CFdsnSettings* p)
{
    p->bArchive = !str.empty();
    std::vector<char> ar(str.begin(), str.end());
    ar.push_back('\0');
    TrimDataDir(ar.data());
    p->strDataDir = ar.data();
    return true;
}

// BIND: an address, not a name, so that the port cannot move with a resolver.
bool ApplyBind(const std::string& str, CFdsnSettings* p)
{
    unsigned char cAddr[kAddressBytes];
    p->strBind = str;
    return str.empty() || util_AddressOfText(str.c_str(), cAddr);
}

template <AddressRanges AddressPolicy::*F>
bool ApplyRanges(const std::string& str, CFdsnSettings* p)
{
    std::string strError;
    return util_ParseAddressRanges("", str, &(p->policy.*F), &strError);
}

std::string Bad(const char* pszKey, const char* pszPath)
{
    return std::string("Error: bad value of ") + pszKey + " in " + pszPath + ".";
}

}  // namespace

const FdsnSettingDef kFdsnSettings[kFdsnSettingCount] = {
    {kFdsnSection, "PORT", "8080", 1, 65535, ApplyInt<&CFdsnSettings::nPort>},
    {kFdsnSection, "UPSTREAM", "127.0.0.1:14002", 0, 0, ApplyUpstreams},
    {kFdsnSection, "NETWORK", "XX", 0, 0, ApplyNetwork},
    {kFdsnSection, "MAXSAMPLES", "100000000", 1, 1e12, ApplyMaxSamples},
    // A POST body of kFdsnMaxPostBytes has fewer lines than the upper bound.
    {kFdsnSection, "MAXLINES", "10000", 1, 1 << 20, ApplyInt<&CFdsnSettings::nMaxLines>},
    {kFdsnSection, "UPSTREAMTIMEOUT", "10000", 1, 3600000, ApplyInt<&CFdsnSettings::nUpstreamTimeoutMs>},
    {kFdsnSection, "CONFIGCACHE", "1000", 0, 3600000, ApplyInt<&CFdsnSettings::nConfigCacheMs>},
    {kFdsnSection, "CLIENTTIMEOUT", "60", 1, 3600, ApplyInt<&CFdsnSettings::nClientTimeoutS>},
    {kFdsnSection, "HEADERWAIT", "10", 1, 3600, ApplyInt<&CFdsnSettings::nHeaderWaitS>},
    // An idle connection costs a descriptor and a few kB, no thread: the cap
    // is far above what silent and trickling clients hold within HEADERWAIT.
    {kFdsnSection, "CONNECTIONS", "1024", 1, 65536, ApplyInt<&CFdsnSettings::nMaxConnections>},
    // A quarter of STREAMS: slow readers of one address can no longer hold
    // every stream, and a browser (six connections) or a host fetching in
    // parallel keeps plenty. Behind a proxy every client has its address: 0.
    {kFdsnSection, "PERADDRESS", "32", 0, 65536, ApplyInt<&CFdsnSettings::nMaxPerAddress>},
    {kFdsnSection, "STREAMS", "128", 1, 65536, ApplyInt<&CFdsnSettings::nMaxStreams>},
    // The threads only move bytes between sockets and queues: a few serve
    // thousands of connections; more than the cores buys nothing.
    {kFdsnSection, "HTTPTHREADS", "4", 1, 256, ApplyInt<&CFdsnSettings::nHttpThreads>},
    {kFdsnSection, "STATIONXML", "", 0, 0, ApplyText<&CFdsnSettings::strStationXmlDir>},
    {kFdsnSection, "LOG", "", 0, 0, ApplyText<&CFdsnSettings::strLogFile>},
    {kFdsnSection, "BIND", "", 0, 0, ApplyBind},
    {kFdsnSection, "ALLOW", "", 0, 0, ApplyRanges<&AddressPolicy::arAllow>},
    {kFdsnSection, "DENY", "", 0, 0, ApplyRanges<&AddressPolicy::arDeny>},
    {kFdsnDbSection, "DSN", "", 0, 0, ApplyText<&CFdsnSettings::strDbDsn>},
    {kFdsnDbSection, "UID", "", 0, 0, ApplyText<&CFdsnSettings::strDbUid>},
    {kFdsnDbSection, "PWD", "", 0, 0, ApplyText<&CFdsnSettings::strDbPwd>},
    {kFdsnDataSection, "DIR", "", 0, 0, ApplyDataDir},
    {kFdsnAuthSection, "RESTRICTED", "", 0, 0, ApplyRestricted},
    {kFdsnAuthSection, "USERS", "", 0, 0, ApplyText<&CFdsnSettings::strUsersFile>},
    {kFdsnAuthSection, "REALM", "FDSN", 0, 0, ApplyRealm},
    {kFdsnAuthSection, "GRANTS", "", 0, 0, ApplyText<&CFdsnSettings::strGrantsFile>},
};

bool FdsnParseUpstreams(const std::string& str, std::vector<FdsnUpstream>* pOut)
{
    std::vector<FdsnUpstream> ar;
    std::size_t nStart = 0;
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

namespace {

// Prints each key of the file that the gateway does not read where it
// stands. The server's keys pass: one file may serve both programs.
void WarnOfUnreadKeys(const char* pszPath)
{
    std::vector<SettingName> arRead;
    for (const FdsnSettingDef& def : kFdsnSettings) arRead.push_back({def.pszSection, def.pszKey, true});
    for (const SettingName& name : SettingNamesOf(kServerIni)) arRead.push_back(name);
    for (const std::string& str : CheckSettingKeys(pszPath, arRead)) ReportLine(str.c_str());
}

}  // namespace

std::string FdsnReadSettings(const char* pszPath, CFdsnSettings* pOut)
{
    if (access(pszPath, R_OK) != 0) return std::string("Error: ") + pszPath + " not found.";
    WarnOfUnreadKeys(pszPath);
    for (const FdsnSettingDef& def : kFdsnSettings) {
        double d = 0;
        bool bNumber = def.dMin != 0 || def.dMax != 0;
        std::string str = bNumber ? WithoutBlanks(Value(def, pszPath)) : Value(def, pszPath);
        if ((bNumber && !ReadNumber(def, str, &d)) || !def.pfnApply(str, pOut))
            return Bad(def.pszKey, pszPath);
    }
    pOut->access.mapUsers.clear();
    pOut->access.mapGrants.clear();
    return FdsnReadAccess(pOut->strUsersFile, pOut->strGrantsFile, &pOut->access);
}
