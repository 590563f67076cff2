#include "server/ServerSettings.h"

#include <cstring>

#include "server/Log.h"

namespace {

// 1, or 0 after reporting the bad value.
int ReadListenNumber(SettingId id, const char* pszPath, int* pnValue)
{
    if (ReadNumberSetting(id, pnValue, pszPath)) return 1;
    ReportLinef("Error: bad value of %s in %s.", kSettings[id].pszKey, pszPath);
    return 0;
}

}  // namespace

int ReadListenSettings(const char* pszPath, ListenSettings* pOut)
{
    if (!ReadListenNumber(kSetPort, pszPath, &pOut->nPort)) return 0;
    if (!ReadListenNumber(kSetAcceptWait, pszPath, &pOut->nAcceptWaitMs)) return 0;
    return ReadListenNumber(kSetBacklog, pszPath, &pOut->nBacklog);
}

int ReadDataDir(const char* pszPath, char* pszDir)
{
    int rc = ReadSetting(kSetDataDir, pszDir, kDataDirSize, pszPath);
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
