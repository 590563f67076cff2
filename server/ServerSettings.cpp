#include "server/ServerSettings.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/Log.h"
#include "catalogue/StaInfo.h"

namespace {

// 1, or 0 after reporting the bad value.
int ReadListenNumber(SettingId id, const char* pszPath, int* pnValue)
{
    if (ReadNumberSetting(id, pnValue, pszPath)) return 1;
    ReportLinef("Error: bad value of %s in %s.", kSettings[id].pszKey, pszPath);
    return 0;
}

// What the reader keeps of a line: 255 characters, the key and its '=' included.
const size_t kReaderLineChars = 255;

// The whole value of setting id as the file holds it: the first line that
// begins with the key below the first section line (before the next one, for
// a key read in its own section only), as the reader looks for it.
bool FindSettingLine(SettingId id, const char* pszPath, std::string* pValue)
{
    const SettingDef& def = kSettings[id];
    std::ifstream in(pszPath);
    std::string strLine, strSection = std::string("[") + def.pszSection + "]",
                         strKey = std::string(def.pszKey) + "=";
    bool bInSection = false;
    while (std::getline(in, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (!bInSection) {
            bInSection = strLine == strSection;
        } else if (def.bOwnSection && !strLine.empty() && strLine[0] == '[') {
            return false;
        } else if (strLine.compare(0, strKey.size(), strKey) == 0) {
            *pValue = strLine.substr(strKey.size());
            return true;
        }
    }
    return false;
}

// The first name of strList that does not lie wholly in its first nKept
// characters, or "" when there is none: the names read whole are those the
// kept text and the whole line both begin with, so the first place where
// their names differ is the first name cut.
std::string FirstNameCut(const std::string& strList, size_t nKept)
{
    const std::vector<std::string> arAll = StationListNames(strList),
                                   arKept = StationListNames(strList.substr(0, nKept));
    size_t i = 0;
    while (i < arKept.size() && i < arAll.size() && arKept[i] == arAll[i]) i++;
    return i < arAll.size() ? arAll[i] : "";
}

// What the reader keeps of the value of setting id.
size_t KeptValueChars(SettingId id)
{
    return kReaderLineChars - strlen(kSettings[id].pszKey) - 1;
}

const int kListSettingSize = 512;  // more than the reader ever keeps of a line

// The text value of a list setting into *pstrValue; false after reporting a
// line the reader would cut.
bool ReadListText(SettingId id, const char* pszPath, std::string* pstrValue)
{
    std::string strWhole;
    if (FindSettingLine(id, pszPath, &strWhole) && strWhole.size() > KeptValueChars(id)) {
        ReportLinef("Error: the %s line of %s is longer than 255 characters.", kSettings[id].pszKey, pszPath);
        return false;
    }
    char szValue[kListSettingSize];
    if (ReadSetting(id, szValue, sizeof szValue, pszPath) == -1) return false;
    *pstrValue = szValue;
    return true;
}

bool ReadRanges(SettingId id, const char* pszPath, AddressRanges* pOut)
{
    std::string strValue, strError;
    if (!ReadListText(id, pszPath, &strValue)) return false;
    if (util_ParseAddressRanges(kSettings[id].pszKey, strValue, pOut, &strError)) return true;
    ReportLinef("Error: %s in %s.", strError.c_str(), pszPath);
    return false;
}

// BIND: empty, or one IPv4 or IPv6 address (no host name: a name that
// resolves otherwise tomorrow must not move the port).
bool ReadBind(const char* pszPath, ListenSettings* pOut)
{
    if (ReadSetting(kSetBind, pOut->szBind, sizeof pOut->szBind, pszPath) == -1) return false;
    std::string strBind = pOut->szBind;
    strBind.erase(0, strBind.find_first_not_of(" \t"));
    strBind.erase(strBind.find_last_not_of(" \t") + 1);
    snprintf(pOut->szBind, sizeof pOut->szBind, "%s", strBind.c_str());
    unsigned char cAddr[kAddressBytes];
    if (strBind.empty() || util_AddressOfText(strBind.c_str(), cAddr)) return true;
    ReportLinef("Error: bad value of BIND in %s.", pszPath);
    return false;
}

bool ReadAccessSettings(const char* pszPath, ListenSettings* pOut)
{
    std::string strRestricted;
    if (!ReadBind(pszPath, pOut) || !ReadRanges(kSetAllow, pszPath, &pOut->policy.arAllow) ||
        !ReadRanges(kSetDeny, pszPath, &pOut->policy.arDeny) ||
        !ReadRanges(kSetRestrictedAllow, pszPath, &pOut->arRestrictedAllow) ||
        !ReadListText(kSetRestricted, pszPath, &strRestricted))
        return false;
    pOut->pRestricted = std::make_shared<const std::vector<std::string>>(StationListNames(strRestricted));
    return true;
}

bool EntryMatches(const std::string& strEntry, const CSta& sta)
{
    const char* pszWire = sta.strSta.pszBuffer ? sta.strSta.pszBuffer : "";
    const std::string strCode = sta.strCode.empty() ? std::string(pszWire) : sta.strCode;
    if (StationNameMatches(strEntry.c_str(), pszWire)) return true;
    const std::size_t nDot = strEntry.find('.');
    if (nDot == std::string::npos) return StationNameMatches(strEntry.c_str(), strCode.c_str());
    return StationNameMatches(strEntry.substr(0, nDot).c_str(), sta.strNet.c_str()) &&
           StationNameMatches(strEntry.substr(nDot + 1).c_str(), strCode.c_str());
}

}  // namespace

bool StationIsRestricted(const std::vector<std::string>& arRestricted, const CSta& sta)
{
    for (const std::string& strEntry : arRestricted)
        if (EntryMatches(strEntry, sta)) return true;
    return false;
}

int WarnOfCutStationsLine(const char* pszPath)
{
    const SettingDef& def = kSettings[kSetStations];
    const char* pszFile = pszPath ? pszPath : def.pszFile;
    std::string strList;
    const size_t nKept = kReaderLineChars - strlen(def.pszKey) - 1;
    if (!FindSettingLine(kSetStations, pszFile, &strList) || strList.size() <= nKept) return 0;
    std::string strFirst = FirstNameCut(strList, nKept);
    if (strFirst.empty()) return 0;  // only separators past the cut
    ReportLinef(
        "Warning: the STATIONS line of %s is longer than 255 characters; %s and the stations after it "
        "are left out.",
        pszFile, strFirst.c_str());
    return 1;
}

int WarnOfUnreadKeys(const char* pszServerIni, const char* pszDataIni)
{
    // A file shared with the gateway may carry its section; the gateway checks it.
    const std::vector<std::string> arOthers = {"FDSNWS"};
    int nLines = 0;
    for (const char* pszFile : {kServerIni, kDataIni}) {
        const char* pszPath = pszFile == kServerIni ? pszServerIni : pszDataIni;
        for (const std::string& str : CheckSettingKeys(pszPath, SettingNamesOf(pszFile), arOthers)) {
            ReportLine(str.c_str());
            nLines++;
        }
    }
    return nLines;
}

int ReadListenSettings(const char* pszPath, ListenSettings* pOut)
{
    return ReadListenNumber(kSetPort, pszPath, &pOut->nPort) &&
           ReadListenNumber(kSetAcceptWait, pszPath, &pOut->nAcceptWaitMs) &&
           ReadListenNumber(kSetBacklog, pszPath, &pOut->nBacklog) &&
           ReadListenNumber(kSetMaxClients, pszPath, &pOut->nMaxClients) &&
           ReadListenNumber(kSetStopWait, pszPath, &pOut->nStopWaitS) &&
           ReadListenNumber(kSetRequestWait, pszPath, &pOut->nRequestWaitS) &&
           ReadListenNumber(kSetPerAddress, pszPath, &pOut->nPerAddress) &&
           ReadListenNumber(kSetMinSendRate, pszPath, &pOut->nMinSendRate) &&
           ReadListenNumber(kSetSendGrace, pszPath, &pOut->nSendGraceS) &&
           ReadListenNumber(kSetMetricsPort, pszPath, &pOut->nMetricsPort) &&
           ReadSetting(kSetMetricsBind, pOut->szMetricsBind, sizeof pOut->szMetricsBind, pszPath) != -1 &&
           ReadAccessSettings(pszPath, pOut);
}
