// The samples of a dataselect reply, read back with libmseed, for the
// gateway's end-to-end tests.
#ifndef RR_TESTS_FDSNWS_MSEEDREPLY_H
#define RR_TESTS_FDSNWS_MSEEDREPLY_H

#include <gtest/gtest.h>
#include <libmseed.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Every record of a reply of 512-byte records: "NET.STA.LOC.CHA" and its
// samples in order. A record that does not parse is a test failure, and
// ends the reading there.
inline std::map<std::string, std::vector<int32_t>> MseedReplySamples(std::string str)
{
    std::map<std::string, std::vector<int32_t>> map;
    const int kRecLen = 512;
    for (std::size_t n = 0; n + kRecLen <= str.size(); n += kRecLen) {
        MSRecord* pMsr = nullptr;
        if (msr_parse(&str[n], kRecLen, &pMsr, kRecLen, 1, 0) != MS_NOERROR) {
            ADD_FAILURE() << "record at " << n << " does not parse";
            break;
        }
        std::string strId =
            std::string(pMsr->network) + "." + pMsr->station + "." + pMsr->location + "." + pMsr->channel;
        const int32_t* p = static_cast<const int32_t*>(pMsr->datasamples);
        map[strId].insert(map[strId].end(), p, p + pMsr->numsamples);
        msr_free(&pMsr);
    }
    return map;
}

#endif
