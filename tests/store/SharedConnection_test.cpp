// All server threads share one connection: many threads loading spans,
// calibrations and blocks on it at once must each get their own right answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/StaInfo.h"
#include "fixtures/db/EngineTest.h"
#include "store/LoadCalibCalper.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

// Sixteen threads of fifteen rounds give 240 channel checks, the count that nChecked must reach.
const int kThreads = 16;
const int kRounds = 15;
const int kChannels = 4;

class SharedConnectionTest : public EngineTest {};

// Channel c of station SHR: one run of 100 + 50c int32 samples, each c * 1000 + index.
void AddChannels(CTestDb& db, const CTempDir& dir)
{
    db.AddSite("SHR", 1, 2, 3);
    for (int c = 0; c < kChannels; c++) {
        std::string sChan = "C" + std::to_string(c);
        int n = 100 + 50 * c;
        std::vector<unsigned char> bytes;
        for (int i = 0; i < n; i++) {
            uint32_t v = c * 1000 + i;
            for (int k = 0; k < 4; k++) bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
        }
        dir.WriteFile("data/" + sChan, bytes);
        db.AddSiteChan("SHR", sChan, 10.0);
        // Channel c's run starts at 1000 + c at 10 samples per second and lasts n / 10 seconds,
        // with calib 1 + c and calper 2 + c; for c = 2 that is 200 samples from 1002 to 1022.
        db.AddFile({"SHR", sChan, 1000.0 + c, 10.0, n / 10.0, 2, 0, sChan, 1.0 + c, 2.0 + c});
    }
}

// Checks one channel's answers; returns the number of mismatches.
int CheckChannel(void* hDBC, const std::string& sDataDir, CStaInfo& cat, int c)
{
    int nBad = 0;
    std::string sChan = "C" + std::to_string(c);
    int n = 100 + 50 * c;
    double dBeg = 0, dEnd = 0, calib = 0, calper = 0;
    cat.LoadTimeFromDB(SeedId{"", "SHR", "", sChan.c_str()}, dBeg, dEnd);
    // Each failed comparison adds one, since a bool counts as 0 or 1; the expected times are exact
    // in double, so plain equality holds.
    nBad += dBeg != 1000.0 + c || dEnd != 1000.0 + c + n / 10.0;
    LoadCalibCalper(hDBC, SeedId{"", "SHR", "", sChan.c_str()}, 0.0, 5000.0, calib, calper);
    nBad += calib != 1.0 + c || calper != 2.0 + c;
    KVXDataBlockArray out;
    LoadKVXDataBlocks(hDBC, SeedId{"", "SHR", "", sChan.c_str()}, 0.0, 5000.0, out, sDataDir.c_str());
    // A wrong block count or length counts as one mismatch and skips the sample loop, which would
    // otherwise read past pData.
    if (out.GetSize() != 1 || out[0]->nCounts != n) return nBad + 1;
    // Samples are below 2^24, so each int32 value is exact as a float.
    for (int i = 0; i < n; i++) nBad += out[0]->pData[i] != static_cast<float>(c * 1000 + i);
    return nBad;
}

TEST_P(SharedConnectionTest, ManyThreadsOnOneConnectionEachGetTheirOwnAnswers)
{
    AddChannels(*db, dir);
    CStaInfo master;
    master.SetHDBC(hDBC);
    master.LoadChannelsFromDB("SHR");
    ASSERT_EQ(master.arStas[0]->arChans.GetSize(), kChannels);
    std::string sDataDir = dir.Path() + "/data";
    std::atomic<int> nBad{0}, nChecked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                CStaInfo copy;  // as a server thread does
                copy = master;
                // The handle is set on the copy after the assignment and before LoadTimeFromDB
                // reads through it.
                copy.SetHDBC(hDBC);
                copy.LoadTimeFromDB();
                // Channel (t + r) % 4 spreads threads over channels in each round, e.g. t = 5, r =
                // 3 gives channel 0.
                int c = (t + r) % kChannels;
                nBad += CheckChannel(hDBC, sDataDir, copy, c);
                nBad += copy.arStas[0]->arChans[c]->dTBeg != 1000.0 + c;
                nChecked++;
            }
        });
    }
    // Every thread is joined before the atomic counters are read.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(nChecked.load(), kThreads * kRounds);
    EXPECT_EQ(nBad.load(), 0);
}

RR_INSTANTIATE_ENGINES(SharedConnectionTest);

}  // namespace
