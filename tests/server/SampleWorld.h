// A small world of stations, channels, runs and data files that covers every
// sample encoding, a channel of two runs with a gap, a run with a header
// before its samples, a path written with backslashes, a run without
// calibration and names holding SQL quote characters.
#ifndef RR_TESTS_SERVER_SAMPLEWORLD_H
#define RR_TESTS_SERVER_SAMPLEWORLD_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/server/ServerWorld.h"

struct SampleRun {
    const char* pszSta;
    const char* pszCh;
    double dTBegin;  // epoch seconds
    double dSpS;
    int nDataType;
    int nFoff;                    // bytes of header before the samples
    const char* pszPath;          // as filelist holds it
    const char* pszFile;          // where the test writes it below the data folder
    std::optional<double> calib;  // none: NULL in filelist
    std::optional<double> calper;
    std::vector<double> arValues;  // the stored samples
};

// Stored values of each encoding; float runs hold fractions, values past the
// 32-bit range and a NaN, which go out cut toward zero, saturated, and as 0.
inline std::vector<double> MakeValues(int nDataType, int n)
{
    std::vector<double> ar;
    for (int k = 0; k < n; k++) {
        int v = (k * 37) % 201 - 100;
        switch (nDataType) {
            case 0:
                ar.push_back(v);
                break;
            case 1:
                ar.push_back(v * 300);
                break;
            case 2:
                ar.push_back(v * 20000 + k);
                break;
            case 5:
                ar.push_back(k == 3 ? 65535 : 32768 + v * 300);
                break;
            case 6:
                ar.push_back(v * 40000 - k);
                break;
            case 3:
                ar.push_back(k == 5 ? 3.0e9 : k == 6 ? -3.0e9 : k == 7 ? std::nan("") : v * 1.5 + 0.7);
                break;
        }
    }
    return ar;
}

// What a stored value becomes on the wire.
inline int32_t WireValue(double d)
{
    float f = static_cast<float>(d);
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (f <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::trunc(f));
}

inline std::vector<SampleRun> SampleRuns()
{
    return {
        {"KVA", "BHZ", 1000.0, 20.0, 1, 512, "kva/bhz.i16", "kva/bhz.i16", 0.5, 1.0, MakeValues(1, 1200)},
        {"KVA", "BHZ", 1100.0, 20.0, 2, 0, "kva\\bhz.i32", "kva/bhz.i32", 0.25, 2.0, MakeValues(2, 600)},
        {"KVA", "BHN", 2000.0, 40.0, 3, 0, "kva/bhn.f32", "kva/bhn.f32", 1234.5, 20.0, MakeValues(3, 1000)},
        {"KVA", "LHZ", 3000.0, 1.0, 0, 16, "kva/lhz.i8", "kva/lhz.i8", std::nullopt, 3.0, MakeValues(0, 300)},
        {"KVA", "HHZ", 4000.0, 100.0, 5, 0, "kva/hhz.u16", "kva/hhz.u16", 2.0, 1.0, MakeValues(5, 1000)},
        {"KVA", "EHZ", 5000.0, 50.0, 6, 0, "kva/ehz.i32be", "kva/ehz.i32be", 3.0, 1.0, MakeValues(6, 500)},
        {"KVB", "BHZ", 1000.0, 20.0, 1, 0, "kvb/bhz.i16", "kvb/bhz.i16", 0.125, 1.0, MakeValues(1, 200)},
        {"O'X", "B'Z", 100.0, 1.0, 2, 0, "o'x/b'z.i32", "o'x/b'z.i32", 7.0, 1.0, MakeValues(2, 50)},
    };
}

// The stations list of the settings file: KVA as stored, KVB in another
// letter case, one station without a site row or channels.
const char* const kSampleStations = "KVA, kvb;NOSITE,O'X";

inline void InstallSampleWorld(CServerWorld& w)
{
    w.pDb->AddSite("KVA", 45.5, -120.25, 1234.5);
    w.pDb->AddSite("KVB", 10.0, 20.0, 30.0);
    w.pDb->AddSite("O'X", 1.0, 2.0, 3.0);
    for (const char* psz : {"BHZ", "BHN", "LHZ", "HHZ", "EHZ"}) {
        for (const SampleRun& r : SampleRuns())
            if (std::string(r.pszSta) == "KVA" && r.pszCh == std::string(psz)) {
                w.pDb->AddSiteChan("KVA", std::string(psz), r.dSpS);
                break;
            }
    }
    w.pDb->AddSiteChan("KVB", std::string("BHZ"), 20.0);
    w.pDb->AddSiteChan("O'X", std::string("B'Z"), 1.0);
    for (const SampleRun& r : SampleRuns()) {
        w.WriteSamples(r.pszFile, r.nFoff, r.nDataType, r.arValues);
        double dTqty = r.arValues.size() / r.dSpS;
        w.pDb->AddFile({r.pszSta, r.pszCh, r.dTBegin, r.dSpS, dTqty, r.nDataType, r.nFoff,
                        std::string(r.pszPath), r.calib, r.calper});
    }
}

// Wire values of run r from sample k0 on, n of them.
inline std::vector<int32_t> Expected(const SampleRun& r, int k0, int n)
{
    std::vector<int32_t> ar;
    for (int k = k0; k < k0 + n; k++) ar.push_back(WireValue(r.arValues.at(k)));
    return ar;
}

// Incompressible samples: a large reply stays large on the wire.
inline std::vector<double> NoiseSamples(int n)
{
    std::vector<double> ar(n);
    uint32_t x = 12345;
    for (double& d : ar) {
        x = x * 1664525u + 1013904223u;
        d = static_cast<int32_t>(x & 0xFFFFFF00u);  // exact in a float
    }
    return ar;
}

// A channel BIG HHZ of nSamples noise samples at 100 sps from time 0, for
// replies bigger than every buffer between server and client.
inline void InstallBigChannel(CServerWorld& w, int nSamples)
{
    w.WriteSamples("big/noise.i32", 0, 2, NoiseSamples(nSamples));
    w.pDb->AddSite("BIG", 0, 0, 0);
    w.pDb->AddSiteChan("BIG", std::string("HHZ"), 100.0);
    w.pDb->AddFile(
        {"BIG", "HHZ", 0.0, 100.0, nSamples / 100.0, 2, 0, std::string("big/noise.i32"), 1.0, 1.0});
}

// A test run once per database engine on the sample world; the server is
// built and its files written, but not started. A server still running at
// the end must stop cleanly.
class SampleWorldTest : public testing::TestWithParam<DbEngine> {
   protected:
    void SetUp() override
    {
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << EngineName(GetParam()) << " not configured";
        pWorld.reset(new CServerWorld(GetParam()));
        InstallSampleWorld(*pWorld);
    }
    void TearDown() override
    {
        if (pWorld && pWorld->srv.Running()) {
            EXPECT_EQ(pWorld->srv.Stop(), 0);
        }
    }
    std::unique_ptr<CServerWorld> pWorld;
};

#endif
