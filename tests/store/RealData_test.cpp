// The shared real recordings, loaded whole through a real database, must
// give back exactly the published samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "fixtures/db/Sha256.h"
#include "fixtures/realdata/Manifest.h"
#include "store/LoadKVXDataBlocks.h"

namespace {

std::string SamplesSha256(const KVXDataBlock& b)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(size_t(b.nCounts) * 4);
    for (int i = 0; i < b.nCounts; i++) {
        uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(b.pData[i]));
        for (int k = 0; k < 4; k++) bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
    }
    return Sha256Hex(bytes.data(), bytes.size());
}

class RealDataTest : public EngineTest {
   protected:
    void SetUp() override
    {
        if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "no " RR_REAL_DATA;
        EngineTest::SetUp();
    }
};

TEST(Sha256, MatchesKnownDigests)
{
    EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string s(1000, 'a');
    // 56 bytes need a padding block of their own; 1,000 span several blocks.
    EXPECT_EQ(Sha256Hex(s.data(), 56), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(Sha256Hex(s.data(), 1000), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// Each run fetched over exactly its own span comes back whole: every sample,
// the last one too, and the right values.
TEST_P(RealDataTest, EveryRunLoadsWholeWithThePublishedSamples)
{
    std::vector<RealRun> runs = ReadRealManifest(RR_REAL_DATA);
    ASSERT_EQ(runs.size(), 12u);
    for (const RealRun& run : runs) db->AddFile(RealFileRow(run));
    for (const RealRun& run : runs) {
        const FileRow r = RealFileRow(run);
        KVXDataBlockArray out;
        LoadKVXDataBlocks(hDBC, SeedId{"", r.sta.c_str(), "", r.ch.c_str()}, *r.tbegin, *r.tbegin + *r.tqty,
                          out, RR_REAL_DATA);
        const KVXDataBlock* pRun = nullptr;
        for (int i = 0; i < out.GetSize(); i++)
            if (out[i]->nCounts > 0 && std::abs(out[i]->dTBegin - *r.tbegin) < 1e-6) pRun = out[i];
        ASSERT_NE(pRun, nullptr) << *r.cpath;
        EXPECT_EQ(size_t(pRun->nCounts), run.nSamples) << *r.cpath;
        EXPECT_EQ(SamplesSha256(*pRun), run.strSha256) << *r.cpath;
        EXPECT_EQ(pRun->dCalib, *r.calib);
    }
}

RR_INSTANTIATE_ENGINES(RealDataTest);

}  // namespace
