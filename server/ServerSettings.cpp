#include "server/ServerSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "server/Log.h"
#include "server/linuxExtend.h"

const char* const kServerIni = "./rurerorov.ini";
const char* const kServerSection = "RUREROROV";
const char* const kDataIni = "kvx.ini";
const char* const kDataSection = "DATA";

namespace {

const int kMaxPort = 65535;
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

// Leaves *pnValue alone when the key is absent or empty; 0 after reporting a bad value.
int ReadNumberSetting(const char* pszPath, const char* pszKey, long nMin, long nMax, int* pnValue)
{
    char szValue[kNumberSettingSize];
    int rc = GetPrivateProfileString(kServerSection, pszKey, "", szValue, sizeof szValue, pszPath);
    if (rc != -1 && ParseWholeNumber(szValue, nMin, nMax, pnValue) != -1) return 1;
    ReportLinef("Error: bad value of %s in %s.", pszKey, pszPath);
    return 0;
}

}  // namespace

int ReadListenSettings(const char* pszPath, ListenSettings* pOut)
{
    pOut->nPort = kDefaultPort;
    pOut->nAcceptWaitMs = kDefaultAcceptWaitMs;
    pOut->nMaxClients = kDefaultMaxClients;
    pOut->nStopWaitS = kDefaultStopWaitS;
    return ReadNumberSetting(pszPath, "PORT", 1, kMaxPort, &pOut->nPort) &&
           ReadNumberSetting(pszPath, "ACCEPTWAIT", 0, kMaxAcceptWaitMs, &pOut->nAcceptWaitMs) &&
           ReadNumberSetting(pszPath, "MAXCLIENTS", 1, kMaxMaxClients, &pOut->nMaxClients) &&
           ReadNumberSetting(pszPath, "STOPWAIT", 0, kMaxStopWaitS, &pOut->nStopWaitS);
}

int ReadDataDir(const char* pszPath, char* pszDir)
{
    int rc = GetPrivateProfileString(kDataSection, "DIR", "\\", pszDir, kDataDirSize, pszPath);
    if (rc == -1) return -1;
    TrimDataDir(pszDir);
    return rc;
}

void TrimDataDir(char* pszDir)
{
    size_t n = strlen(pszDir);
    if (n > 0 && pszDir[n - 1] == '\\') pszDir[--n] = '\0';
    if (n > 0 && pszDir[n - 1] == '/') pszDir[--n] = '\0';
}
