/*
 * Pattern matching of typed names and checks of SEED codes, all in pure functions. NameListMatches
 * splits a comma list with NameSplitList and tries each item with NameMatches, which compares
 * letters through SameLetter. NameSeedFault checks a code against the kSeedRules entry its
 * SeedCode selects and quotes the offending text with Quoted.
 */
#include "formats/namematch.h"

#include <cctype>
#include <cstddef>
#include <cstdio>

namespace {

// Length bounds, in characters, of one SEED code, with the name used in the fault message.
struct SeedRule {
    const char* pszName;
    std::size_t nMin, nMax;  // characters
};

// By SeedCode.
const SeedRule kSeedRules[] = {
    {"network", 1, kSeedNetworkMax},
    {"station", 1, kSeedStationMax},
    {"location", 0, kSeedLocationMax},
    {"channel", 1, kSeedChannelMax},
};

// Only ASCII upper-case letters and digits pass, so lower case fails here and callers upper-case
// first with NameSeedUpper.
bool SeedCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The code as it can be shown on one line: bytes other than printable ASCII
// as \xNN, so that a hostile name cannot break the line that reports it.
std::string Quoted(const std::string& str)
{
    std::string strOut = "\"";
    for (unsigned char c : str) {
        char sz[8];
        // Quote and backslash are escaped too, so the quoted text cannot be mistaken for its own
        // closing quote; for example, a tab becomes \x09.
        bool bPlain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        std::snprintf(sz, sizeof sz, bPlain ? "%c" : "\\x%02X", c);
        strOut += sz;
    }
    return strOut + "\"";
}

bool SameLetter(char a, char b)
{
    // The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values,
    // which it does not accept.
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

}  // namespace

std::vector<std::string> NameSplitList(const std::string& strList)
{
    std::vector<std::string> ar;
    std::size_t nStart = 0;
    // The bound is <= so that the text after the last comma is still looked at; "A,,B," yields A,
    // then skips the empty item between the commas, then B, and nothing after the final comma.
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
    // p and n walk the pattern and name; nStar remembers the last '*' and nStarName the name
    // position it currently swallows up to.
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
            // Back up to just after the star, and let it swallow one more name character; for
            // "A*C" against "ABC", the star at 1 first takes nothing, 'C' fails against 'B', then
            // the star takes 'B' and 'C' matches.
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

std::string NameSeedUpper(const std::string& str)
{
    std::string strUpper = str;
    for (char& c : strUpper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return strUpper;
}

std::string NameSeedFault(SeedCode eCode, const std::string& str)
{
    // The table's order must follow SeedCode's enumerators, since the enum value indexes it
    // directly.
    const SeedRule& rule = kSeedRules[static_cast<int>(eCode)];
    bool bOk = str.size() >= rule.nMin && str.size() <= rule.nMax;
    for (char c : str) bOk = bOk && SeedCharacter(c);
    if (bOk) return "";
    return std::string(rule.pszName) + " code " + Quoted(str) + " is not a SEED code (" +
           std::to_string(rule.nMin) + " to " + std::to_string(rule.nMax) + " letters A-Z or digits)";
}
