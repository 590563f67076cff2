#include "server/ServerSettings.h"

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

// The whole STATIONS value as the file holds it: the first line that begins
// with the key below the first section line, as the reader looks for it.
bool FindStationsLine(const char* pszPath, std::string* pValue)
{
    const SettingDef& def = kSettings[kSetStations];
    std::ifstream in(pszPath);
    std::string strLine, strSection = std::string("[") + def.pszSection + "]",
                         strKey = std::string(def.pszKey) + "=";
    bool bInSection = false;
    while (std::getline(in, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (!bInSection) {
            bInSection = strLine == strSection;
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

}  // namespace

int WarnOfCutStationsLine(const char* pszPath)
{
    const SettingDef& def = kSettings[kSetStations];
    const char* pszFile = pszPath ? pszPath : def.pszFile;
    std::string strList;
    const size_t nKept = kReaderLineChars - strlen(def.pszKey) - 1;
    if (!FindStationsLine(pszFile, &strList) || strList.size() <= nKept) return 0;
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
           ReadSetting(kSetMetricsBind, pOut->szMetricsBind, sizeof pOut->szMetricsBind, pszPath) != -1;
}
