// Ranges of client addresses, IPv4 and IPv6, as the ALLOW, DENY and
// RESTRICTEDALLOW settings of both programs write them, and the test of one
// client address against them.
//
// A range is a CIDR ("10.0.0.0/8", "2001:db8::/32") or a single address
// ("192.0.2.7", "::1"). Every address is held in its IPv6 form, an IPv4
// one as IPv4-mapped (::ffff:a.b.c.d, its prefix length plus 96), so that
// a client reaching a dual-stack listener over IPv4 (which the kernel hands
// over as ::ffff:a.b.c.d) matches the IPv4 ranges written for it.
//
// Thread-safety: plain values; pure functions.
#ifndef RR_BASE_ADDRESSRANGE_H
#define RR_BASE_ADDRESSRANGE_H

#include <sys/socket.h>

#include <string>
#include <vector>

// Bytes of an address in its IPv6 form.
const int kAddressBytes = 16;

struct AddressRange {
    unsigned char cAddr[kAddressBytes];  // network order, bits past nBits zero
    int nBits;                           // prefix length, 0..128, of the IPv6 form
};

// The parsed list of a setting: empty when the setting is.
using AddressRanges = std::vector<AddressRange>;

// Parses a comma list of ranges (blanks around each ignored, empty pieces
// skipped) into *pOut. Returns true; false when a piece is not an address
// or CIDR (a bad address, a prefix length past 32 or 128, bits set past the
// prefix), with *pstrError "bad value of KEY: PIECE is not an address range
// (why)" naming pszKey and the piece, and *pOut untouched.
bool util_ParseAddressRanges(const char* pszKey, const std::string& strList, AddressRanges* pOut,
                             std::string* pstrError);

// The IPv6 form of an accepted peer (AF_INET or AF_INET6); false for
// another family.
bool util_AddressOfPeer(const struct sockaddr* pPeer, unsigned char cAddr[kAddressBytes]);

// The IPv6 form of an address text (IPv4 or IPv6); false when it is not one.
bool util_AddressOfText(const char* pszText, unsigned char cAddr[kAddressBytes]);

// True when cAddr lies in any range of ar.
bool util_AddressInRanges(const AddressRanges& ar, const unsigned char cAddr[kAddressBytes]);

// The peer's address as the logs write it: dotted IPv4 for an IPv4 client
// (also when it reached an IPv6 listener, ::ffff:a.b.c.d), else the IPv6
// text. Into pszOut (nSize bytes; kAddressTextSize is always enough).
const int kAddressTextSize = 46;  // INET6_ADDRSTRLEN
void util_AddressText(const struct sockaddr* pPeer, char* pszOut, int nSize);

// The accept policy of a listener: DENY wins over ALLOW; an ALLOW list that
// is not empty admits only its ranges.
struct AddressPolicy {
    AddressRanges arAllow;
    AddressRanges arDeny;
};

// Why a policy refuses cAddr: "deny" (in DENY), "allow" (an ALLOW list
// that does not hold it), or null when it is admitted.
const char* util_AddressRefusal(const AddressPolicy& policy, const unsigned char cAddr[kAddressBytes]);

#endif
