/*
 * Parses comma lists of IPv4 and IPv6 ranges and tests client addresses against them. Every
 * address is held as 16 bytes, with IPv4 placed inside ::ffff:0:0/96. util_AddressOfText and
 * util_AddressOfPeer both bring an address into that form through MapIpv4. ParseRange builds and
 * checks one range from each trimmed piece, and util_AddressInRanges compares only the first nBits
 * of each range. util_AddressRefusal applies the deny list first and then a non-empty allow list.
 */
#include "base/AddressRange.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "base/Number.h"

namespace {

const int kIpv6Bits = 128;
const int kIpv4Bits = 32;
const int kMappedPrefixBits = 96;  // ::ffff:0:0/96 holds every IPv4 address
const int kMappedMarkAt = 10;      // the two 0xff bytes of the mapped form
const int kIpv4At = 12;            // where the IPv4 address sits in it

void MapIpv4(const unsigned char* pV4, unsigned char cAddr[kAddressBytes])
{
    memset(cAddr, 0, kAddressBytes);
    cAddr[kMappedMarkAt] = 0xff;
    cAddr[kMappedMarkAt + 1] = 0xff;
    memcpy(cAddr + kIpv4At, pV4, 4);
}

// True when the first nBits of a and b agree.
bool PrefixMatches(const unsigned char* a, const unsigned char* b, int nBits)
{
    // With nBits 0 nothing is compared and the result is true, so a /0 range matches every
    // address.
    const int nWhole = nBits / 8, nRest = nBits % 8;
    if (memcmp(a, b, nWhole) != 0) return false;
    if (nRest == 0) return true;
    // For nRest 3 the shifted value 0x7f8 is cut to 0xe0, so only the top three bits of the
    // partial byte count.
    const unsigned char cMask = static_cast<unsigned char>(0xff << (8 - nRest));
    return (a[nWhole] & cMask) == (b[nWhole] & cMask);
}

bool HostBitsZero(const AddressRange& r)
{
    // Walks each bit from nBits to 127, taking bits within a byte from the most significant down.
    for (int nBit = r.nBits; nBit < kIpv6Bits; nBit++)
        if (r.cAddr[nBit / 8] & (0x80 >> (nBit % 8))) return false;
    return true;
}

std::string Trimmed(const std::string& str)
{
    const std::size_t nFirst = str.find_first_not_of(" \t");
    if (nFirst == std::string::npos) return "";
    // The length runs from the first non-blank up to and including the last one.
    return str.substr(nFirst, str.find_last_not_of(" \t") + 1 - nFirst);
}

// "" when strPiece parses into *pRange, else why it does not.
std::string ParseRange(const std::string& strPiece, AddressRange* pRange)
{
    const std::size_t nSlash = strPiece.find('/');
    const std::string strAddr = strPiece.substr(0, nSlash);
    // A colon marks IPv6 text and allows a prefix of up to 128; dotted text allows at most 32.
    const bool bV6 = strAddr.find(':') != std::string::npos;
    if (!util_AddressOfText(strAddr.c_str(), pRange->cAddr)) return "not an IPv4 or IPv6 address";
    const int nMaxBits = bV6 ? kIpv6Bits : kIpv4Bits;
    long nBits = nMaxBits;
    if (nSlash != std::string::npos && !util_ReadWhole(strPiece.substr(nSlash + 1), 0, nMaxBits, &nBits))
        return "prefix length not a whole number 0.." + std::to_string(nMaxBits);
    pRange->nBits = static_cast<int>(nBits) + (bV6 ? 0 : kMappedPrefixBits);
    if (!HostBitsZero(*pRange)) return "bits set past the prefix length";
    return "";
}

}  // namespace

bool util_AddressOfText(const char* pszText, unsigned char cAddr[kAddressBytes])
{
    unsigned char cV4[4];
    if (inet_pton(AF_INET, pszText, cV4) == 1) {
        MapIpv4(cV4, cAddr);
        return true;
    }
    return inet_pton(AF_INET6, pszText, cAddr) == 1;
}

bool util_ParseAddressRanges(const char* pszKey, const std::string& strList, AddressRanges* pOut,
                             std::string* pstrError)
{
    AddressRanges ar;
    std::size_t nStart = 0;
    // The <= also takes the empty piece after a trailing comma. Empty pieces, as in "a,,b" or an
    // empty list, are skipped, so an empty list yields no ranges and true.
    while (nStart <= strList.size()) {
        std::size_t nComma = strList.find(',', nStart);
        if (nComma == std::string::npos) nComma = strList.size();
        const std::string strPiece = Trimmed(strList.substr(nStart, nComma - nStart));
        nStart = nComma + 1;
        if (strPiece.empty()) continue;
        AddressRange r;
        const std::string strWhy = ParseRange(strPiece, &r);
        if (!strWhy.empty()) {
            *pstrError = std::string("bad value of ") + pszKey + ": " + strPiece +
                         " is not an address range (" + strWhy + ")";
            return false;
        }
        ar.push_back(r);
    }
    *pOut = ar;
    return true;
}

bool util_AddressOfPeer(const struct sockaddr* pPeer, unsigned char cAddr[kAddressBytes])
{
    if (pPeer->sa_family == AF_INET) {
        MapIpv4(
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(pPeer)->sin_addr),
            cAddr);
        return true;
    }
    // For any family other than IPv4 or IPv6, cAddr is left unwritten.
    if (pPeer->sa_family != AF_INET6) return false;
    memcpy(cAddr, &reinterpret_cast<const sockaddr_in6*>(pPeer)->sin6_addr, kAddressBytes);
    return true;
}

bool util_AddressInRanges(const AddressRanges& ar, const unsigned char cAddr[kAddressBytes])
{
    for (const AddressRange& r : ar)
        if (PrefixMatches(r.cAddr, cAddr, r.nBits)) return true;
    return false;
}

void util_AddressText(const struct sockaddr* pPeer, char* pszOut, int nSize)
{
    unsigned char cAddr[kAddressBytes];
    // This stays "" when the family is neither IPv4 nor IPv6, so pszOut receives an empty string.
    char szText[INET6_ADDRSTRLEN] = "";
    if (util_AddressOfPeer(pPeer, cAddr)) {
        // These are the first 12 bytes of ::ffff:0:0/96; matching them means an IPv4 peer, which
        // is then written in dotted form.
        const unsigned char cMapped[kIpv4At] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (memcmp(cAddr, cMapped, kIpv4At) == 0)
            inet_ntop(AF_INET, cAddr + kIpv4At, szText, sizeof szText);
        else
            inet_ntop(AF_INET6, cAddr, szText, sizeof szText);
    }
    snprintf(pszOut, nSize, "%s", szText);
}

const char* util_AddressRefusal(const AddressPolicy& policy, const unsigned char cAddr[kAddressBytes])
{
    if (util_AddressInRanges(policy.arDeny, cAddr)) return "deny";
    // An empty allow list admits every address that the deny list did not catch.
    if (!policy.arAllow.empty() && !util_AddressInRanges(policy.arAllow, cAddr)) return "allow";
    return nullptr;
}
