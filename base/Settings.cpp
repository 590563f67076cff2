#include "base/Settings.h"

#include <strings.h>

#include <fstream>
#include <set>
#include <utility>

#include "base/Number.h"
#include "base/linuxExtend.h"

const char* const kServerIni = "./rurerorov.ini";
const char* const kDataIni = "kvx.ini";

const SettingDef kSettings[kSettingCount] = {
    {kServerIni, "RUREROROV", "LOG", "", 0, 0, false, "InitLogFile"},
    {kServerIni, "RUREROROV", "STATIONS", "", 0, 0, false, "LoadStationsList"},
    {kServerIni, "RUREROROV", "PORT", "14002", 1, 65535, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "ACCEPTWAIT", "1000", 0, 60000, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "BACKLOG", "1", 1, 4096, true, "ReadListenSettings"},
    // Each connection costs a thread and a descriptor; more are closed at once.
    {kServerIni, "RUREROROV", "MAXCLIENTS", "256", 1, 65535, true, "ReadListenSettings"},
    // Seconds from a stop signal until open connections are cut and the process exits.
    {kServerIni, "RUREROROV", "STOPWAIT", "30", 0, 3600, true, "ReadListenSettings"},
    // Seconds from the accept to the whole request; a connection without one costs no thread.
    {kServerIni, "RUREROROV", "REQUESTWAIT", "10", 1, 3600, true, "ReadListenSettings"},
    // Connections open at once from one client address; 0: no cap. An eighth
    // of MAXCLIENTS: slow readers of one address can no longer take every
    // reply, while a host fetching in parallel keeps plenty. Behind a
    // balancer or the gateway every client has one address: raise it there.
    {kServerIni, "RUREROROV", "PERADDRESS", "32", 0, 65535, true, "ReadListenSettings"},
    // Bytes a second a reply must reach the client at, on average, once SENDGRACE has passed.
    {kServerIni, "RUREROROV", "MINSENDRATE", "1024", 1, 1000000000, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "SENDGRACE", "60", 1, 3600, true, "ReadListenSettings"},
    // The port of GET /metrics and GET /health; 0: none. Off by default, and
    // on the loopback address unless told otherwise: the answers say how
    // busy the server is and whether its database answers.
    {kServerIni, "RUREROROV", "METRICSPORT", "0", 0, 65535, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "METRICSBIND", "127.0.0.1", 0, 0, true, "ReadListenSettings"},
    // The address the xfer port listens on; empty: every address, IPv6 and IPv4.
    {kServerIni, "RUREROROV", "BIND", "", 0, 0, true, "ReadListenSettings"},
    // Comma lists of address ranges (base/AddressRange.h): who may connect at all.
    {kServerIni, "RUREROROV", "ALLOW", "", 0, 0, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "DENY", "", 0, 0, true, "ReadListenSettings"},
    // Stations offered only to the addresses of RESTRICTEDALLOW; to others they do not exist.
    {kServerIni, "RUREROROV", "RESTRICTED", "", 0, 0, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "RESTRICTEDALLOW", "", 0, 0, true, "ReadListenSettings"},

    // Seconds between reloads of the catalogue (0: on SIGHUP only). A reload
    // costs a few small queries per station, so a minute shows a new station
    // soon without a load the database would notice.
    {kServerIni, "RUREROROV", "CATALOGUEREFRESH", "60", 0, 86400, true, "CatalogueStartRefresh"},
    {kServerIni, "DB", "DSN", "fvklztig", 0, 0, true, "ConnectDatabase"},
    {kServerIni, "DB", "UID", "kvx", 0, 0, true, "ConnectDatabase"},
    {kServerIni, "DB", "PWD", "zqv", 0, 0, true, "ConnectDatabase"},
    {kDataIni, "DATA", "DIR", "\\", 0, 0, false, "ReadDataDir"},
};

namespace {

const int kNumberSettingSize = 64;  // a number with blanks around it

// 1 with *pnValue set when pszText holds a whole number in nMin..nMax with
// only blanks around it; 0 when it holds nothing but blanks; -1 otherwise.
int ParseWholeNumber(const char* pszText, long nMin, long nMax, int* pnValue)
{
    std::string strText(pszText);
    const std::size_t nFirst = strText.find_first_not_of(" \t");
    if (nFirst == std::string::npos) return 0;
    strText = strText.substr(nFirst, strText.find_last_not_of(" \t") + 1 - nFirst);
    long n = 0;
    if (!util_ReadWhole(strText, nMin, nMax, &n)) return -1;
    *pnValue = static_cast<int>(n);
    return 1;
}

}  // namespace

int ReadSetting(SettingId id, char* pszOut, int nSize, const char* pszPath)
{
    const SettingDef& def = kSettings[id];
    auto read = def.bOwnSection ? GetSectionProfileString : GetPrivateProfileString;
    return read(def.pszSection, def.pszKey, def.pszDefault, pszOut, nSize, pszPath ? pszPath : def.pszFile);
}

int ReadNumberSetting(SettingId id, int* pnValue, const char* pszPath)
{
    char szValue[kNumberSettingSize];
    if (ReadSetting(id, szValue, sizeof szValue, pszPath) == -1) return 0;
    int nValue = 0;
    int rc = ParseWholeNumber(szValue, kSettings[id].nMin, kSettings[id].nMax, &nValue);
    if (rc == -1) return 0;
    if (rc == 0) ParseWholeNumber(kSettings[id].pszDefault, kSettings[id].nMin, kSettings[id].nMax, &nValue);
    *pnValue = nValue;
    return 1;
}

std::vector<SettingName> SettingNamesOf(const char* pszFile)
{
    std::vector<SettingName> ar;
    for (const SettingDef& def : kSettings)
        if (std::string(def.pszFile) == pszFile) ar.push_back({def.pszSection, def.pszKey, def.bOwnSection});
    return ar;
}

namespace {

// What the check keeps of the file so far, line by line.
struct KeyCheck {
    KeyCheck(const std::vector<SettingName>& ar, const std::string& str) : arRead(ar), strPrefix(str) {}
    const std::vector<SettingName>& arRead;
    std::string strPrefix;                  // "settings: <path> "
    std::string strSectionLine;             // the section line in force, "" before any
    bool bRepeatedSection = false;          // a section line seen before: the reader never gets here
    bool bOthers = false;                   // a section another program reads
    std::set<std::string> setSectionLines;  // section lines seen
    std::set<std::pair<std::string, std::string>> setSet;  // (section line, key) set so far
    std::vector<std::string> arOut;
};

std::string SectionLine(const char* pszSection)
{
    return std::string("[") + pszSection + "]";
}

std::string Where(const KeyCheck& k)
{
    return k.strSectionLine.empty() ? "(before any section)" : k.strSectionLine;
}

// The first row of key strKey, compared exactly or regardless of case.
const SettingName* FindKey(const KeyCheck& k, const std::string& strKey, bool bAnyCase)
{
    for (const SettingName& name : k.arRead)
        if (bAnyCase ? strcasecmp(name.pszKey, strKey.c_str()) == 0 : strKey == name.pszKey) return &name;
    return nullptr;
}

// The row of strKey in the section in force, or of a search-past key whose
// section line came earlier.
const SettingName* ReadHere(const KeyCheck& k, const std::string& strKey)
{
    for (const SettingName& name : k.arRead) {
        if (strKey != name.pszKey) continue;
        if (SectionLine(name.pszSection) == k.strSectionLine) return &name;
        if (!name.bOwnSection && !k.strSectionLine.empty() &&
            k.setSectionLines.count(SectionLine(name.pszSection)))
            return &name;
    }
    return nullptr;
}

// Why a key that is not read here is not read, or "" when it is read.
std::string WhyNotRead(const KeyCheck& k, const std::string& strKey)
{
    const SettingName* pHere = ReadHere(k, strKey);
    if (pHere && k.bRepeatedSection && pHere->bOwnSection)
        return "is not read there (only the first " + k.strSectionLine + " is read)";
    if (pHere) return k.setSet.count({k.strSectionLine, strKey}) ? "is set again; the first one is read" : "";
    if (const SettingName* p = FindKey(k, strKey, false))
        return std::string("is not read there (") + p->pszKey + " is read in " + SectionLine(p->pszSection) +
               ")";
    if (const SettingName* p = FindKey(k, strKey, true))
        return std::string("is not a setting (letter case counts: ") + p->pszKey + " in " +
               SectionLine(p->pszSection) + ")";
    return "is not a setting";
}

void CheckKeyLine(KeyCheck& k, const std::string& strLine, int nLine)
{
    const std::size_t nEq = strLine.find('=');
    if (nEq == std::string::npos) {
        k.arOut.push_back(k.strPrefix + Where(k) + " line " + std::to_string(nLine) +
                          " is not a setting (no '=')");
        return;
    }
    const std::string strKey = strLine.substr(0, nEq);
    if (strKey.find_first_of(" \t") != std::string::npos) {
        k.arOut.push_back(k.strPrefix + Where(k) + " \"" + strKey +
                          "\" is not read: a key takes no blank before its '=' or before itself");
        return;
    }
    const std::string strWhy = WhyNotRead(k, strKey);
    if (!strWhy.empty()) k.arOut.push_back(k.strPrefix + Where(k) + " " + strKey + " " + strWhy);
    k.setSet.insert({k.strSectionLine, strKey});
}

// The reader takes the first line equal to "[SECTION]", as a whole.
void EnterSection(KeyCheck& k, const std::string& strLine, const std::vector<std::string>& arOthers)
{
    k.strSectionLine = strLine;
    k.bRepeatedSection = !k.setSectionLines.insert(strLine).second;
    k.bOthers = false;
    for (const std::string& str : arOthers) k.bOthers = k.bOthers || strLine == "[" + str + "]";
}

bool IsComment(const std::string& strLine)
{
    const std::size_t n = strLine.find_first_not_of(" \t");
    return n == std::string::npos || strLine[n] == ';' || strLine[n] == '#';
}

}  // namespace

std::vector<std::string> CheckSettingKeys(const char* pszPath, const std::vector<SettingName>& arRead,
                                          const std::vector<std::string>& arOthers)
{
    KeyCheck k(arRead, std::string("settings: ") + pszPath + " ");
    std::ifstream in(pszPath);
    std::string strLine;
    for (int nLine = 1; std::getline(in, strLine); nLine++) {
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        if (IsComment(strLine)) continue;
        if (strLine[0] == '[')
            EnterSection(k, strLine, arOthers);
        else if (!k.bOthers)
            CheckKeyLine(k, strLine, nLine);
    }
    return k.arOut;
}
