/*
 * Reads the data directory setting, then strips trailing separators from the value read.
 */
#include "store/DataDir.h"

#include <cstring>

#include "base/Settings.h"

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
    // The backslash goes first, so "a/\" loses both.
    if (n > 0 && pszDir[n - 1] == '\\') pszDir[--n] = '\0';
    if (n > 0 && pszDir[n - 1] == '/') pszDir[--n] = '\0';
}
