/*
 * Checks how XferNameChannels gives each SEED id a station and channel name for the transfer
 * protocol. A station code found in more than one network gets its network put in front. A channel
 * code found at more than one non-empty location of one station gets its location put in front,
 * while the empty location keeps the plain code. Letter case is ignored when codes are compared,
 * and a station name that would pass 8 characters comes back empty. XferSplitStationName takes
 * such a network-qualified station name apart again.
 */
#include "catalogue/XferNames.h"

#include <gtest/gtest.h>

namespace {

// One table row: a label for failure messages, the ids in the order given, and the expected
// station and channel names for the id at the same index.
struct NamingCase {
    const char* pszWhat;
    std::vector<SeedId> arIds;
    std::vector<std::pair<std::string, std::string>> arWant;  // xfer station, channel of each id
};

// Fills every entry with "?" so a name that XferNameChannels does not set shows up in the
// comparison. All ids are named in one call because how one id is qualified depends on the others.
std::vector<XferNamedChannel> Named(const std::vector<SeedId>& arIds)
{
    std::vector<XferNamedChannel> ar;
    for (const SeedId& id : arIds) ar.push_back({id, "?", "?"});
    XferNameChannels(ar);
    return ar;
}

TEST(XferNames, SharedCodesAreQualifiedAndTheRestKeepTheirOwn)
{
    const std::vector<NamingCase> arCases = {
        {"one network, no locations: as the database names them",
         {{"", "ANMO", "", "BHZ"}, {"", "ANMO", "", "BHN"}},
         {{"ANMO", "BHZ"}, {"ANMO", "BHN"}}},
        {"a network and a location held alone change nothing",
         {{"XX", "ANMO", "00", "BHZ"}, {"XX", "ANMO", "", "BHN"}},
         {{"ANMO", "BHZ"}, {"ANMO", "BHN"}}},
        {"a station code in two networks",
         {{"XX", "RRA", "", "HHZ"}, {"YY", "rra", "", "HHZ"}},
         {{"XX.RRA", "HHZ"}, {"YY.rra", "HHZ"}}},
        {"a channel code at two locations, none empty",
         {{"XX", "KW1", "00", "BHZ"}, {"XX", "KW1", "10", "BHZ"}, {"XX", "KW1", "00", "LHZ"}},
         {{"KW1", "00.BHZ"}, {"KW1", "10.BHZ"}, {"KW1", "LHZ"}}},
        {"the empty location keeps the plain code beside another",
         {{"XX", "KW1", "", "BHZ"}, {"XX", "KW1", "10", "bhz"}},
         {{"KW1", "BHZ"}, {"KW1", "10.bhz"}}},
        {"locations of one code in two networks are not shared",
         {{"XX", "RRA", "00", "HHZ"}, {"YY", "RRA", "10", "HHZ"}},
         {{"XX.RRA", "HHZ"}, {"YY.RRA", "HHZ"}}},
        {"codes differing only in case are one code",
         {{"xx", "RRA", "", "HHZ"}, {"XX", "rra", "", "hhz"}},
         {{"RRA", "HHZ"}, {"rra", "hhz"}}},
        {"a qualified name past 8 characters cannot be offered",
         {{"XX", "ABCDEF", "", "HHZ"}, {"YY", "ABCDEF", "", "HHZ"}, {"", "ABCDEFGHI", "", "HHZ"}},
         {{"", "HHZ"}, {"", "HHZ"}, {"", "HHZ"}}},
    };
    // Each id is compared by index, so the naming must keep the input order and count.
    for (const NamingCase& c : arCases) {
        const std::vector<XferNamedChannel> ar = Named(c.arIds);
        ASSERT_EQ(ar.size(), c.arWant.size()) << c.pszWhat;
        for (std::size_t i = 0; i < ar.size(); i++) {
            EXPECT_EQ(ar[i].strXferSta, c.arWant[i].first) << c.pszWhat << ", channel " << i;
            EXPECT_EQ(ar[i].strXferChan, c.arWant[i].second) << c.pszWhat << ", channel " << i;
        }
    }
}

// A name with a dot gives the part before it as the network; a name without one gives an empty
// network and the whole name as the code.
TEST(XferNames, AStationNameSplitsIntoNetworkAndCode)
{
    std::string strNet, strSta;
    XferSplitStationName("YY.RRA", &strNet, &strSta);
    EXPECT_EQ(strNet, "YY");
    EXPECT_EQ(strSta, "RRA");
    XferSplitStationName("ANMO", &strNet, &strSta);
    EXPECT_EQ(strNet, "");
    EXPECT_EQ(strSta, "ANMO");
}

}  // namespace
