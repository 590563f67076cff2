#include "base/Settings.h"

#include <cerrno>
#include <cstdlib>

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
    // Connections open at once from one client address; 0: no cap (behind a balancer).
    {kServerIni, "RUREROROV", "PERADDRESS", "0", 0, 65535, true, "ReadListenSettings"},
    // Bytes a second a reply must reach the client at, on average, once SENDGRACE has passed.
    {kServerIni, "RUREROROV", "MINSENDRATE", "1024", 1, 1000000000, true, "ReadListenSettings"},
    {kServerIni, "RUREROROV", "SENDGRACE", "60", 1, 3600, true, "ReadListenSettings"},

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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// 1 with *pnValue set when pszText holds a whole number in nMin..nMax with
// only blanks around it; 0 when it holds nothing but blanks; -1 otherwise.
int ParseWholeNumber(const char* pszText, long nMin, long nMax, int* pnValue)
{
    while (IsBlank(*pszText)) pszText++;
    if (*pszText == '\0') return 0;
    char* pEnd = nullptr;
    errno = 0;
    long n = strtol(pszText, &pEnd, 10);
    if (pEnd == pszText || errno != 0) return -1;
    while (IsBlank(*pEnd)) pEnd++;
    if (*pEnd != '\0' || n < nMin || n > nMax) return -1;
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
