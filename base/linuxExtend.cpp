/*
 * Scans a profile file line by line for the exact "[section]" line, then onward for the first line
 * that starts with "key=", and takes the rest of that line as the value. Both public functions
 * share one reader that opens and closes the file on each call; they differ only in whether the
 * key search stops at the next line starting with '['.
 */
#include "base/linuxExtend.h"

#include <cstdio>
#include <cstring>

namespace {

const int kLineBufferSize = 256;  // one piece of a line: 255 characters and the NUL
const int kNameBufferSize = 128;  // "[section]" and "key=" texts

// Reads the next piece of a line, without its line end. False at end of file.
bool ReadPiece(FILE* pFile, char* pszLine)
{
    memset(pszLine, 0, kLineBufferSize);
    // fgets stops after 255 characters, so a longer line comes back as several pieces, and each
    // piece is compared on its own.
    if (!fgets(pszLine, kLineBufferSize, pFile)) return false;
    size_t n = strlen(pszLine);
    // A CRLF ending is cut whole, so files written on Windows compare the same as Unix ones; a
    // piece with no line end is kept as it is.
    if (n >= 2 && pszLine[n - 2] == '\r' && pszLine[n - 1] == '\n')
        pszLine[n - 2] = '\0';
    else if (n >= 1 && pszLine[n - 1] == '\n')
        pszLine[n - 1] = '\0';
    return true;
}

bool FindSection(FILE* pFile, const char* pszSectionLine, char* pszLine)
{
    while (ReadPiece(pFile, pszLine))
        if (strcmp(pszLine, pszSectionLine) == 0) return true;
    return false;
}

// With bOwnSection the search ends at the next section line.
bool FindKey(FILE* pFile, const char* pszPrefix, char* pszLine, bool bOwnSection)
{
    size_t nPrefix = strlen(pszPrefix);
    while (ReadPiece(pFile, pszLine)) {
        if (strncmp(pszLine, pszPrefix, nPrefix) == 0) return true;
        if (bOwnSection && pszLine[0] == '[') return false;
    }
    return false;
}

// With nSize of 0 or below nothing is written; a null default gives an empty string.
void CopyDefault(char* pszOut, int nSize, const char* pszDefault)
{
    if (nSize > 0) snprintf(pszOut, nSize, "%s", pszDefault ? pszDefault : "");
}

}  // namespace

namespace {

int ReadProfileString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszOut,
                      int nSize, const char* pszPath, bool bOwnSection)
{
    char szSectionLine[kNameBufferSize];
    char szPrefix[kNameBufferSize];
    // snprintf cuts these texts to 127 characters, so an overlong section or key name is compared
    // in its cut form.
    snprintf(szSectionLine, sizeof szSectionLine, "[%s]", pszSection);
    snprintf(szPrefix, sizeof szPrefix, "%s=", pszKey);

    FILE* pFile = fopen(pszPath, "r");
    if (!pFile) {
        printf("Error: %s not found.\n", pszPath);
        fflush(stdout);
        return -1;
    }
    char szLine[kLineBufferSize];
    int nResult = 0;
    if (FindSection(pFile, szSectionLine, szLine) && FindKey(pFile, szPrefix, szLine, bOwnSection)) {
        // The value is everything after "key=": for key RATE, the line "RATE=20" gives "20", while
        // "RATE = 20" does not match at all.
        const char* pszValue = szLine + strlen(szPrefix);
        size_t nValue = strlen(pszValue);
        // A value that does not fit leaves pszOut untouched rather than cut short, and a found key
        // always gives -1 when nSize is 0 or below.
        if (nSize <= 0 || nValue + 1 > static_cast<size_t>(nSize)) {
            nResult = -1;
        } else {
            memcpy(pszOut, pszValue, nValue + 1);
            nResult = 1;
        }
    } else {
        CopyDefault(pszOut, nSize, pszDefault);
    }
    fclose(pFile);
    return nResult;
}

}  // namespace

int GetPrivateProfileString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszOut,
                            int nSize, const char* pszPath)
{
    return ReadProfileString(pszSection, pszKey, pszDefault, pszOut, nSize, pszPath, false);
}

int GetSectionProfileString(const char* pszSection, const char* pszKey, const char* pszDefault, char* pszOut,
                            int nSize, const char* pszPath)
{
    return ReadProfileString(pszSection, pszKey, pszDefault, pszOut, nSize, pszPath, true);
}
