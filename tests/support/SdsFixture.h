// A small SDS archive of two networks, for the tests of network and location
// codes: a station code held by both networks (RRA), a station with one
// channel code at locations 00 and 10 and another at 00 only (KW1), and a
// station at the empty location (ANMO). Every channel's samples differ from
// every other's, so a test can tell which one it was served.
//
//   ROOT/2021/NET/STA/CHA.D/NET.STA.LOC.CHA.D.2021.091   Steim-2, 512-byte records
#ifndef RR_TESTS_SUPPORT_SDSFIXTURE_H
#define RR_TESTS_SUPPORT_SDSFIXTURE_H

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/SeedId.h"
#include "tests/support/MseedPack.h"

const double kSdsT0 = 1617235200.0;  // 2021-04-01 00:00:00 UTC, day 091
const double kSdsSeconds = 600.0;    // every channel holds [kSdsT0, kSdsT0 + kSdsSeconds)

struct SdsChannel {
    SeedId id;
    double dSpS;     // samples per second
    int32_t nFirst;  // sample i is nFirst + (i % 100) * nStep
    int32_t nStep;
};

inline const std::vector<SdsChannel>& SdsFixtureChannels()
{
    static const std::vector<SdsChannel> ar = {
        {{"XX", "RRA", "", "HHZ"}, 20.0, 1000, 3},  {{"YY", "RRA", "", "HHZ"}, 20.0, -5000, -7},
        {{"XX", "KW1", "00", "BHZ"}, 40.0, 200, 1}, {{"XX", "KW1", "10", "BHZ"}, 40.0, 90000, 11},
        {{"XX", "KW1", "00", "LHZ"}, 1.0, 7, 2},    {{"XX", "ANMO", "", "BHZ"}, 20.0, -300, 5},
    };
    return ar;
}

inline int32_t SdsFixtureSample(const SdsChannel& c, std::size_t i)
{
    return c.nFirst + static_cast<int32_t>(i % 100) * c.nStep;
}

// The path of a channel's day file below the root.
inline std::string SdsFixturePath(const SdsChannel& c)
{
    const SeedId& id = c.id;
    return "2021/" + id.strNet + "/" + id.strSta + "/" + id.strCha + ".D/" + id.strNet + "." + id.strSta +
           "." + id.strLoc + "." + id.strCha + ".D.2021.091";
}

// Writes the archive below strRoot (an existing folder). Throws
// std::runtime_error when a file cannot be written.
inline void WriteSdsFixture(const std::string& strRoot)
{
    for (const SdsChannel& c : SdsFixtureChannels()) {
        std::vector<int32_t> ar(static_cast<std::size_t>(kSdsSeconds * c.dSpS));
        for (std::size_t i = 0; i < ar.size(); i++) ar[i] = SdsFixtureSample(c, i);
        const std::string str = PackMseedOf(ar, c.id.strNet.c_str(), c.id.strSta.c_str(), c.id.strLoc.c_str(),
                                            c.id.strCha.c_str(), kSdsT0, c.dSpS, DE_STEIM2, 512);
        const std::string strPath = strRoot + "/" + SdsFixturePath(c);
        std::string strDir = strRoot;
        for (std::size_t at = 0; (at = strPath.find('/', strDir.size() + 1)) != std::string::npos;) {
            strDir = strPath.substr(0, at);
            mkdir(strDir.c_str(), 0755);
        }
        std::ofstream out(strPath, std::ios::binary);
        out.write(str.data(), static_cast<std::streamsize>(str.size()));
        if (str.empty() || !out) throw std::runtime_error("cannot write " + strPath);
    }
}

#endif
