/*
 * Tests the address range lists parsed under the keys ALLOW and DENY. They cover splitting a
 * comma-separated list, matching IPv4, IPv6 and IPv4-mapped IPv6 addresses, the policy that weighs
 * the two lists, and how a peer's address is written. InList parses a list, turns the address text
 * into a kAddressBytes buffer and asks util_AddressInRanges whether it falls in the list.
 */
#include "base/AddressRange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace {

// EXPECT_TRUE records a failure without returning, so a bad list or address shows its error text
// and the membership check still runs.
bool InList(const std::string& strList, const char* pszAddress)
{
    AddressRanges ar;
    std::string strError;
    EXPECT_TRUE(util_ParseAddressRanges("ALLOW", strList, &ar, &strError)) << strError;
    unsigned char cAddr[kAddressBytes];
    EXPECT_TRUE(util_AddressOfText(pszAddress, cAddr)) << pszAddress;
    return util_AddressInRanges(ar, cAddr);
}

TEST(AddressRange, RangesMatchTheirAddressesInBothFamiliesAndMappedIpv4)
{
    struct Case {
        const char* pszList;
        const char* pszAddress;
        bool bIn;
    } cases[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"192.0.2.0/25", "192.0.2.127", true},
        {"192.0.2.0/25", "192.0.2.128", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "::1", false},  // every IPv4 address, no IPv6 one
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::/0", "127.0.0.1", true},
        // An IPv4 client on a dual-stack listener arrives mapped; both spellings meet.
        {"127.0.0.0/8", "::ffff:127.0.0.2", true},
        {"::ffff:10.0.0.0/104", "10.1.2.3", true},
        {" 198.51.100.0/24 , ,2001:db8::1 ", "2001:db8::1", true},
        {" 198.51.100.0/24 , ,2001:db8::1 ", "198.51.100.200", true},
        {"", "127.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InList(c.pszList, c.pszAddress), c.bIn) << c.pszList << " " << c.pszAddress;
}

TEST(AddressRange, BadPiecesAreRefusedNamingTheKeyAndThePiece)
{
    // Each bad piece follows a good one, and the list starts with one entry, so a refused parse
    // must keep neither piece. The pieces are: a prefix past 32 or 128 bits, host bits set below
    // the prefix, a short address, a name, an empty, negative or non-numeric prefix, and two
    // slashes.
    const char* cases[] = {"10.0.0.0/33", "::/129",      "10.0.0.1/8",   "10.0.0",     "example.org",
                           "10.0.0.0/",   "10.0.0.0/-1", "2001:db8::/x", "1.2.3.4/8/8"};
    for (const char* psz : cases) {
        AddressRanges ar(1);
        std::string strError;
        EXPECT_FALSE(util_ParseAddressRanges("DENY", std::string("127.0.0.1, ") + psz, &ar, &strError))
            << psz;
        EXPECT_EQ(ar.size(), 1u) << "left untouched";
        // Only the start of the message is compared, at position 0.
        EXPECT_EQ(strError.find(std::string("bad value of DENY: ") + psz + " is not an address range ("), 0u)
            << strError;
    }
}

TEST(AddressRange, PolicyDenyWinsAndAnAllowListAdmitsOnlyItsRanges)
{
    AddressPolicy policy;
    std::string strError;
    unsigned char cAddr[kAddressBytes];
    // The lambda returns the name of the list that refused the address, or "admitted". With an
    // ALLOW list present, an address outside it is refused as "allow".
    auto refusal = [&](const char* psz) {
        util_AddressOfText(psz, cAddr);
        const char* p = util_AddressRefusal(policy, cAddr);
        return std::string(p ? p : "admitted");
    };
    EXPECT_EQ(refusal("192.0.2.1"), "admitted") << "no lists: everyone";
    ASSERT_TRUE(util_ParseAddressRanges("DENY", "192.0.2.0/24", &policy.arDeny, &strError));
    EXPECT_EQ(refusal("192.0.2.1"), "deny");
    EXPECT_EQ(refusal("::1"), "admitted");
    ASSERT_TRUE(util_ParseAddressRanges("ALLOW", "192.0.0.0/16,::1", &policy.arAllow, &strError));
    EXPECT_EQ(refusal("192.0.2.1"), "deny") << "in both: DENY wins";
    EXPECT_EQ(refusal("192.0.3.1"), "admitted");
    EXPECT_EQ(refusal("::1"), "admitted");
    EXPECT_EQ(refusal("10.0.0.1"), "allow");
}

TEST(AddressRange, PeersAreWrittenAsTheirFamilyWithMappedIpv4Dotted)
{
    struct Case {
        const char* pszIn;
        const char* pszText;
    } cases[] = {{"::1", "::1"}, {"::ffff:127.0.0.2", "127.0.0.2"}, {"2001:db8::7", "2001:db8::7"}};
    // A mapped IPv6 peer is written as plain dotted IPv4, and other IPv6 peers keep their colon
    // form.
    for (const Case& c : cases) {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        inet_pton(AF_INET6, c.pszIn, &peer.sin6_addr);
        char szText[kAddressTextSize];
        util_AddressText(reinterpret_cast<sockaddr*>(&peer), szText, sizeof szText);
        EXPECT_STREQ(szText, c.pszText);
    }
    sockaddr_in peer4{};
    peer4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &peer4.sin_addr);
    char szText[kAddressTextSize];
    util_AddressText(reinterpret_cast<sockaddr*>(&peer4), szText, sizeof szText);
    EXPECT_STREQ(szText, "10.1.2.3");
}

}  // namespace
