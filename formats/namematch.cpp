#include "formats/namematch.h"

#include <cctype>

namespace {

bool SameLetter(char a, char b)
{
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

}  // namespace

std::vector<std::string> NameSplitList(const std::string& strList)
{
    std::vector<std::string> ar;
    std::size_t nStart = 0;
    while (nStart <= strList.size()) {
        std::size_t nComma = strList.find(',', nStart);
        if (nComma == std::string::npos) nComma = strList.size();
        if (nComma > nStart) ar.push_back(strList.substr(nStart, nComma - nStart));
        nStart = nComma + 1;
    }
    return ar;
}

// Iterative glob match: on a mismatch after a '*', the star takes one more
// character and the rest is tried again. Linear in practice, never
// exponential.
bool NameMatches(const std::string& strPattern, const std::string& strName)
{
    std::size_t p = 0, n = 0;
    std::size_t nStar = std::string::npos, nStarName = 0;
    while (n < strName.size()) {
        if (p < strPattern.size() && (strPattern[p] == '?' || SameLetter(strPattern[p], strName[n]))) {
            ++p;
            ++n;
        } else if (p < strPattern.size() && strPattern[p] == '*') {
            nStar = p++;
            nStarName = n;
        } else if (nStar != std::string::npos) {
            p = nStar + 1;
            n = ++nStarName;
        } else {
            return false;
        }
    }
    while (p < strPattern.size() && strPattern[p] == '*') ++p;
    return p == strPattern.size();
}

bool NameListMatches(const std::string& strPatternList, const std::string& strName)
{
    for (const std::string& strPattern : NameSplitList(strPatternList))
        if (NameMatches(strPattern, strName)) return true;
    return false;
}

bool NameHasWildcard(const std::string& strPattern)
{
    return strPattern.find_first_of("*?") != std::string::npos;
}
