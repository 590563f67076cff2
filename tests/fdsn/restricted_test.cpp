// The [AUTH] lists and files read on their own: which channels a pattern
// takes, which items are refused, and the users and grants files.
#include <gtest/gtest.h>

#include <fstream>

#include "fdsn/FdsnRestricted.h"
#include "fixtures/db/TempDir.h"

namespace {

// One row: an access list as written, a channel id (network, station, location, channel) and
// whether the list takes it.
struct PatternCase {
    const char* pszList;
    SeedId id;
    bool bTakes;
};

TEST(FdsnRestricted, PatternsTakeTheirChannels)
{
    // A network alone takes every channel. A station item takes every location, "--" or an empty
    // field is only the empty location, and "?" and "*" are wildcards. In a comma list, any item
    // that matches is enough. An empty list parses but takes nothing.
    const PatternCase arCases[] = {
        {"XX", {"XX", "RRA", "", "HHZ"}, true},
        {"XX", {"XY", "RRA", "", "HHZ"}, false},
        {"XX.RRB", {"XX", "RRA", "", "HHZ"}, false},
        {"XX.RR?", {"XX", "RRA", "00", "HHZ"}, true},
        {"XX.RRA.--.HH*", {"XX", "RRA", "", "HHN"}, true},
        {"XX.RRA.--.HH*", {"XX", "RRA", "00", "HHN"}, false},
        {"XX.RRA..HHZ", {"XX", "RRA", "", "HHZ"}, true},
        {"XX.RRA.00.BH?", {"XX", "RRA", "00", "HHZ"}, false},
        {"YY, XX.RRA.*.LHZ", {"XX", "RRA", "10", "LHZ"}, true},
        {"", {"XX", "RRA", "", "HHZ"}, false},
    };
    for (const PatternCase& c : arCases) {
        std::vector<FdsnAccessPattern> ar;
        ASSERT_TRUE(FdsnParseAccessList(c.pszList, &ar)) << c.pszList;
        EXPECT_EQ(FdsnAccessMatches(ar, c.id), c.bTakes) << c.pszList << " " << SeedIdText(c.id);
    }
}

TEST(FdsnRestricted, ItemsThatNameNoChannelSetAreRefused)
{
    // Refused: location without channel, five fields, empty network, empty station, and a trailing
    // dot.
    for (const char* psz : {"XX.RRA.00", "XX.RRA.00.HHZ.D", ".RRA", "XX..00.HHZ", "XX.RRA.00."}) {
        std::vector<FdsnAccessPattern> ar;
        EXPECT_FALSE(FdsnParseAccessList(psz, &ar)) << psz;
        // A refused list leaves no patterns behind.
        EXPECT_TRUE(ar.empty());
    }
}

TEST(FdsnRestricted, UsersOfTheRealmAndGrantsAreRead)
{
    CTempDir dir;
    const std::string strUsers = dir.Path() + "/users", strGrants = dir.Path() + "/grants";
    // Lines are name:realm:hash; carol's realm differs, so only alice's line is kept.
    std::ofstream(strUsers) << "alice:FDSN:00112233445566778899aabbccddeeff\n"
                               "carol:OTHER:00112233445566778899aabbccddeeff\n";
    std::ofstream(strGrants) << "# who may have what\nalice XX.RRB, YY\n";
    CFdsnAccess a;
    ASSERT_EQ(FdsnReadAccess(strUsers, strGrants, &a), "");
    ASSERT_EQ(a.mapUsers.size(), 1u) << "carol's line is of another realm";
    // The 32 hex digits become 16 bytes.
    EXPECT_EQ(a.mapUsers["alice"][0], 0x00);
    EXPECT_EQ(a.mapUsers["alice"][15], 0xff);
    EXPECT_TRUE(FdsnIsGranted(a, "alice", {"XX", "RRB", "", "BHZ"}));
    EXPECT_TRUE(FdsnIsGranted(a, "alice", {"YY", "ANY", "", "BHZ"}));
    // Alice has only XX.RRB and all of YY.
    EXPECT_FALSE(FdsnIsGranted(a, "alice", {"XX", "RRA", "", "HHZ"}));
    EXPECT_FALSE(FdsnIsGranted(a, "carol", {"XX", "RRB", "", "BHZ"}));

    // A bad hash is refused by line, without the hash in the message.
    std::ofstream(strUsers) << "alice:FDSN:secrethash\n";
    CFdsnAccess bad;
    std::string strErr = FdsnReadAccess(strUsers, "", &bad);
    // The error names the file and line number.
    EXPECT_NE(strErr.find("users line 1"), std::string::npos) << strErr;
    EXPECT_EQ(strErr.find("secrethash"), std::string::npos) << strErr;
}

}  // namespace
