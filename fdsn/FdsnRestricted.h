// Restricted channels and who may have them: the [AUTH] section of the
// gateway's settings. RESTRICTED and each user's grants are comma lists of
// NET, NET.STA or NET.STA.LOC.CHA, each code with '*' and '?' (an empty
// location code is written "" or "--"); USERS is a file in htdigest's form,
// "user:realm:hex(md5(user:realm:password))", one line a user.
//
// Thread-safety: filled once before the HTTP daemon starts (FdsnReadAccess),
// read-only afterwards; any thread may read it.
#ifndef RR_FDSN_FDSNRESTRICTED_H
#define RR_FDSN_FDSNRESTRICTED_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/SeedId.h"

const std::size_t kFdsnDigestBytes = 16;  // an MD5 sum, as HTTP Digest's HA1

// One item of a list: one to four code patterns, the missing ones "*".
struct FdsnAccessPattern {
    std::string strNet, strSta = "*", strLoc = "*", strCha = "*";
};

struct CFdsnAccess {
    std::vector<FdsnAccessPattern> arRestricted;  // RESTRICTED
    std::string strRealm = "FDSN";  // REALM: the users file's lines of another realm are skipped
    // USERS: user to HA1, md5("user:realm:password"). Empty: no users,
    // and queryauth answers as query.
    std::map<std::string, std::array<uint8_t, kFdsnDigestBytes>> mapUsers;
    std::map<std::string, std::vector<FdsnAccessPattern>> mapGrants;  // GRANTS: user to its patterns
};

// Reads a comma list of patterns. Returns false (and *pOut untouched) for
// an item of more than four codes or an empty code other than the location.
bool FdsnParseAccessList(const std::string& strList, std::vector<FdsnAccessPattern>* pOut);

// True when one of the patterns takes the channel.
bool FdsnAccessMatches(const std::vector<FdsnAccessPattern>& ar, const SeedId& id);

// True when RESTRICTED takes the channel.
bool FdsnIsRestricted(const CFdsnAccess& a, const SeedId& id);

// True when strUser holds a grant that takes the channel.
bool FdsnIsGranted(const CFdsnAccess& a, const std::string& strUser, const SeedId& id);

// Reads the users file strUsers (lines of a.strRealm) and the grants file
// strGrants (either may be empty: none) into *pA. Returns "" on success,
// else which line of which file is bad; the message never holds a hash or
// a password. A user without a grant line may have nothing restricted.
std::string FdsnReadAccess(const std::string& strUsers, const std::string& strGrants, CFdsnAccess* pA);

#endif
