/*
 * Reads which channels are restricted and which users may have them, and answers both questions
 * for one channel. FdsnReadAccess fills a CFdsnAccess by reading the users file first and the
 * grants file second, and stops at the first bad line. The users file gives each user of the
 * configured realm a 16-byte digest. The grants file and the RESTRICTED list are both parsed by
 * FdsnParseAccessList into patterns. Takes matches a pattern against a SeedId code by code.
 */
#include "fdsn/FdsnRestricted.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "formats/namematch.h"

namespace {

const std::size_t kMaxCodes = 4;  // NET.STA.LOC.CHA
const std::size_t kHexDigits = 2 * kFdsnDigestBytes;

// Always returns at least one element; each dot starts a new one. For example "IU..00" gives
// {"IU", "", "00"} and "IU." gives {"IU", ""}.
std::vector<std::string> SplitDots(const std::string& str)
{
    std::vector<std::string> ar(1);
    for (char c : str) {
        if (c == '.')
            ar.emplace_back();
        else
            ar.back() += c;
    }
    return ar;
}

// CR is stripped too, so lines of CRLF files compare alike; an all-blank string gives "".
std::string Trimmed(const std::string& str)
{
    const std::size_t nFirst = str.find_first_not_of(" \t\r");
    if (nFirst == std::string::npos) return "";
    return str.substr(nFirst, str.find_last_not_of(" \t\r") + 1 - nFirst);
}

bool ParseOne(const std::string& strItem, FdsnAccessPattern* pOut)
{
    std::vector<std::string> ar = SplitDots(strItem);
    // Only one, two or four codes are accepted.
    if (ar.size() > kMaxCodes || ar.size() == 3) return false;  // NET.STA.LOC names no channel
    for (std::size_t k = 0; k < ar.size(); ++k)
        if (ar[k].empty() && k != 2) return false;
    pOut->strNet = ar[0];
    if (ar.size() > 1) pOut->strSta = ar[1];
    if (ar.size() > 2) {
        // "--" and an empty location both become "". Takes then reads "" as taking only channels
        // whose location is empty.
        pOut->strLoc = ar[2] == "--" ? "" : ar[2];
        pOut->strCha = ar[3];
    }
    return true;
}

bool Takes(const FdsnAccessPattern& p, const SeedId& id)
{
    // An empty location pattern is checked by equality, not handed to NameMatches.
    return NameMatches(p.strNet, id.strNet) && NameMatches(p.strSta, id.strSta) &&
           (p.strLoc.empty() ? id.strLoc.empty() : NameMatches(p.strLoc, id.strLoc)) &&
           NameMatches(p.strCha, id.strCha);
}

bool ReadHex(const std::string& str, std::array<uint8_t, kFdsnDigestBytes>* pOut)
{
    // The input must be exactly 32 characters.
    if (str.size() != kHexDigits) return false;
    for (std::size_t k = 0; k < kFdsnDigestBytes; ++k) {
        unsigned n = 0;
        // sscanf would skip a blank or take a sign inside a pair, so the check on the return line
        // rejects any character that is not a hex digit.
        if (std::sscanf(str.c_str() + 2 * k, "%2x", &n) != 1) return false;
        (*pOut)[k] = static_cast<uint8_t>(n);
    }
    return str.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string BadLine(const std::string& strPath, int nLine, const char* pszWhat)
{
    return "Error: " + strPath + " line " + std::to_string(nLine) + ": " + pszWhat + ".";
}

// "user:realm:ha1"; lines of other realms are another service's.
std::string ReadUsers(const std::string& strPath, CFdsnAccess* pA)
{
    std::ifstream in(strPath);
    if (!in) return "Error: " + strPath + " (USERS) cannot be read.";
    std::string strLine;
    for (int nLine = 1; std::getline(in, strLine); ++nLine) {
        strLine = Trimmed(strLine);
        if (strLine.empty() || strLine[0] == '#') continue;
        std::size_t n1 = strLine.find(':'), n2 = strLine.find(':', n1 + 1);
        if (n1 == std::string::npos || n2 == std::string::npos || n1 == 0)
            return BadLine(strPath, nLine, "not user:realm:hash");
        // The realm field is compared whole against strRealm; lines of any other realm are skipped
        // without an error.
        if (strLine.compare(n1 + 1, n2 - n1 - 1, pA->strRealm) != 0) continue;
        // The user is the text before the first colon and the hash everything after the second. A
        // later line for the same user overwrites the earlier one.
        if (!ReadHex(strLine.substr(n2 + 1), &pA->mapUsers[strLine.substr(0, n1)]))
            return BadLine(strPath, nLine, "the hash is not 32 hexadecimal digits");
    }
    return "";
}

// "user NET.STA,NET..." : the user, blanks, then a list as RESTRICTED's.
std::string ReadGrants(const std::string& strPath, CFdsnAccess* pA)
{
    std::ifstream in(strPath);
    if (!in) return "Error: " + strPath + " (GRANTS) cannot be read.";
    std::string strLine;
    for (int nLine = 1; std::getline(in, strLine); ++nLine) {
        strLine = Trimmed(strLine);
        if (strLine.empty() || strLine[0] == '#') continue;
        std::istringstream ss(strLine);
        std::string strUser, strItem, strList;
        // The first word is the user; the remaining words are joined with commas. For example
        // "alice IU II.BFO" gives the list "IU,II.BFO,".
        ss >> strUser;
        while (ss >> strItem) strList += strItem + ",";
        // FdsnParseAccessList appends, so several lines for one user add up.
        if (!FdsnParseAccessList(strList, &pA->mapGrants[strUser]))
            return BadLine(strPath, nLine, "not a user then NET, NET.STA or NET.STA.LOC.CHA items");
    }
    return "";
}

}  // namespace

bool FdsnParseAccessList(const std::string& strList, std::vector<FdsnAccessPattern>* pOut)
{
    // Items are collected locally, so *pOut gains nothing if any item fails.
    std::vector<FdsnAccessPattern> ar;
    for (const std::string& strItem : NameSplitList(strList)) {
        FdsnAccessPattern p;
        if (!ParseOne(Trimmed(strItem), &p)) return false;
        ar.push_back(p);
    }
    pOut->insert(pOut->end(), ar.begin(), ar.end());
    return true;
}

bool FdsnAccessMatches(const std::vector<FdsnAccessPattern>& ar, const SeedId& id)
{
    // An empty list never matches.
    for (const FdsnAccessPattern& p : ar)
        if (Takes(p, id)) return true;
    return false;
}

bool FdsnIsRestricted(const CFdsnAccess& a, const SeedId& id)
{
    return FdsnAccessMatches(a.arRestricted, id);
}

bool FdsnIsGranted(const CFdsnAccess& a, const std::string& strUser, const SeedId& id)
{
    // A user without a grant line holds no grant.
    auto it = a.mapGrants.find(strUser);
    return it != a.mapGrants.end() && FdsnAccessMatches(it->second, id);
}

std::string FdsnReadAccess(const std::string& strUsers, const std::string& strGrants, CFdsnAccess* pA)
{
    // An empty path skips that file; the grants file is read only after the users file succeeds.
    std::string strErr = strUsers.empty() ? "" : ReadUsers(strUsers, pA);
    if (strErr.empty() && !strGrants.empty()) strErr = ReadGrants(strGrants, pA);
    return strErr;
}
