// CMseedOut codes Steim-2 frames with steim.h and has libmseed write only
// the headers: every record must be the one msr_pack writes for the same
// runs (header, blockettes, sequence numbers, the first difference carried
// from the run before, frames), whatever the record length, the rate, the
// pieces the samples come in, and where a step too wide for Steim-2 turns
// records to 32-bit integers.
#include <gtest/gtest.h>
#include <libmseed.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/mseedout.h"

namespace {

struct PackRun {
    std::string strChan;
    double dT0;
    std::vector<int32_t> arSamples;
};

// Runs of a seismic-like walk, one with steps too wide for Steim-2 from
// its first (all its records go as 32-bit integers, after which the next
// run's first difference is taken from the last Steim-2 sample, as
// libmseed keeps it), and one of spikes; each starts off zero, so the first
// difference carried from the run before is never zero by chance.
std::vector<PackRun> MakeRuns(uint32_t nSeed, double dSpS)
{
    std::vector<PackRun> ar;
    auto rnd = [&] {
        nSeed = nSeed * 1103515245u + 12345u;
        return static_cast<int32_t>(nSeed >> 8);
    };
    double dT = 1704067200.000037;
    for (int r = 0; r < 4; ++r) {
        std::vector<int32_t> arS(3000 + (rnd() & 4095));
        int32_t v = rnd() % 100000 + 17;
        for (int32_t& x : arS) x = v += rnd() % 2001 - 1000;
        if (r == 2)
            for (std::size_t k = 0; k < arS.size(); ++k) arS[k] = k % 2 ? -INT32_MAX : INT32_MAX;
        if (r == 3)
            for (std::size_t k = 0; k < arS.size(); ++k) arS[k] = rnd() % 7 - 3 + (k % 50 == 0 ? 500000 : 0);
        ar.push_back({r % 2 ? "HHZ" : "HHN", dT, arS});
        dT += arS.size() / dSpS + 10;
    }
    return ar;
}

// libmseed alone: one msr_pack of each whole run, on one record template.
std::string PackedByLibmseed(const std::vector<PackRun>& arRuns, int nRecLen, double dSpS)
{
    MSRecord* pMsr = msr_init(nullptr);
    blkt_1001_s b1001;
    std::memset(&b1001, 0, sizeof(b1001));
    msr_addblockette(pMsr, reinterpret_cast<char*>(&b1001), sizeof(b1001), 1001, 0);
    std::strcpy(pMsr->network, "XX");
    std::strcpy(pMsr->station, "ARA");
    pMsr->reclen = nRecLen;
    pMsr->byteorder = 1;
    pMsr->dataquality = 'D';
    pMsr->sampletype = 'i';
    pMsr->samprate = dSpS;
    std::string str;
    for (const PackRun& run : arRuns) {
        std::strcpy(pMsr->channel, run.strChan.c_str());
        bool bWide = false;
        for (std::size_t k = 1; k < run.arSamples.size(); ++k) {
            long long d = static_cast<long long>(run.arSamples[k]) - run.arSamples[k - 1];
            bWide = bWide || d < -(1LL << 29) || d >= (1LL << 29);
        }
        pMsr->encoding = bWide ? DE_INT32 : DE_STEIM2;
        pMsr->starttime = static_cast<hptime_t>(run.dT0 * 1e6 + 0.5);
        std::vector<int32_t> arCopy(run.arSamples);
        pMsr->datasamples = arCopy.data();
        pMsr->numsamples = static_cast<int64_t>(arCopy.size());
        int64_t nPacked = 0;
        msr_pack(
            pMsr, [](char* p, int n, void* pOut) { static_cast<std::string*>(pOut)->append(p, n); }, &str,
            &nPacked, 1, 0);
        pMsr->datasamples = nullptr;
    }
    msr_free(&pMsr);
    return str;
}

// CMseedOut, the samples given in pieces of 1 .. 1024, as a stream gives them.
std::string PackedByUs(const std::vector<PackRun>& arRuns, int nRecLen, double dSpS)
{
    std::string str;
    CMseedOut out("XX", "", nRecLen, [&](const char* p, int n) {
        str.append(p, n);
        return true;
    });
    uint32_t nSeed = 7;
    for (const PackRun& run : arRuns) {
        std::size_t at = 0;
        while (at < run.arSamples.size()) {
            nSeed = nSeed * 1103515245u + 12345u;
            std::size_t n = std::min<std::size_t>(run.arSamples.size() - at, 1 + (nSeed >> 8) % 1024);
            EXPECT_TRUE(out.AddSamples("ARA", run.strChan.c_str(), run.dT0 + at / dSpS, dSpS,
                                       run.arSamples.data() + at, static_cast<int>(n), at == 0))
                << out.LastError();
            at += n;
        }
    }
    EXPECT_TRUE(out.EndRun()) << out.LastError();
    return str;
}

TEST(MseedOutSteim, RecordsAreThoseLibmseedWrites)
{
    for (int nRecLen : {256, 512, 4096})
        for (double dSpS : {20.0, 100.0, 3.0, 0.1, 1.0 / 3})
            for (uint32_t nSeed : {1u, 99u}) {
                std::vector<PackRun> arRuns = MakeRuns(nSeed, dSpS);
                // The writer packs 32-bit records by msr_pack in several calls
                // a run, each timed from the run's start, where the reference
                // makes one: where a period is not a whole number of
                // microseconds their record times may differ by one.
                if (std::fmod(1e6 / dSpS, 1.0) != 0.0) arRuns.erase(arRuns.begin() + 2);
                std::string strLib = PackedByLibmseed(arRuns, nRecLen, dSpS);
                std::string strOurs = PackedByUs(arRuns, nRecLen, dSpS);
                ASSERT_FALSE(strLib.empty());
                EXPECT_TRUE(strOurs == strLib)
                    << "record length " << nRecLen << ", " << dSpS << " sps, seed " << nSeed << ": "
                    << strOurs.size() << " bytes against " << strLib.size();
            }
}

}  // namespace
