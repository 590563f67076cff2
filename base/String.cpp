/*
 * CString's members keep its buffer exact-size or null; every copy goes through DupText, and both
 * concatenations go through Concat, which joins into a temporary buffer and assigns it.
 */
#include "String.h"

#include <strings.h>

namespace {

char* DupText(char const* psz)
{
    // The caller must pass a non-null text; n counts the terminator, so "ab" copies 3 bytes.
    size_t n = strlen(psz) + 1;
    char* p = new char[n];
    memcpy(p, psz, n);
    return p;
}

size_t TextLen(char const* psz)
{
    return psz ? strlen(psz) : 0;
}

CString Concat(char const* pszA, char const* pszB)
{
    size_t nA = TextLen(pszA), nB = TextLen(pszB);
    CString str;
    // A null and an empty text together give a string with a null buffer, not "".
    if (nA + nB == 0) return str;
    char* pTmp = new char[nA + nB + 1];
    if (nA) memcpy(pTmp, pszA, nA);
    if (nB) memcpy(pTmp + nA, pszB, nB);
    pTmp[nA + nB] = '\0';
    str = pTmp;  // a second exact-size copy, as every assignment makes
    delete[] pTmp;
    return str;
}

}  // namespace

CString::CString() : pszBuffer(nullptr) {}

CString::CString(CString const& src) : pszBuffer(src.pszBuffer ? DupText(src.pszBuffer) : nullptr) {}

CString::CString(char const* psz) : pszBuffer(psz ? DupText(psz) : nullptr) {}

CString::~CString()
{
    delete[] pszBuffer;
}

CString& CString::operator=(CString const& src)
{
    // Self-assignment, or two strings both without text, leaves nothing to do.
    if (pszBuffer == src.pszBuffer) return *this;
    // Copying before the delete leaves the string unchanged if the allocation throws.
    char* pNew = src.pszBuffer ? DupText(src.pszBuffer) : nullptr;
    delete[] pszBuffer;
    pszBuffer = pNew;
    return *this;
}

CString& CString::operator=(char const* psz)
{
    // Copy before releasing: psz may point into our own buffer.
    char* pNew = psz ? DupText(psz) : nullptr;
    delete[] pszBuffer;
    pszBuffer = pNew;
    return *this;
}

CString CString::operator+(CString const& rhs) const
{
    return Concat(pszBuffer, rhs.pszBuffer);
}

CString CString::operator+(char const* psz) const
{
    return Concat(pszBuffer, psz);
}

int CString::CompareNoCase(char const* psz) const
{
    return strcasecmp(pszBuffer ? pszBuffer : "", psz ? psz : "");
}
