// What the indexer relies on from formats/: the SEED codes a recording may
// carry, and SAC samples read a chunk at a time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/db/TempDir.h"
#include "formats/namematch.h"
#include "formats/sacheader.h"
#include "tests/support/SacPack.h"

namespace {

// Each row is a code kind, a code and whether it is accepted. Stations take 1 to 5 characters, and
// lowercase, quotes, punctuation, '-', '_', a space or a non-ASCII byte each refuse one. Channels
// take three and refuse four or none, locations take none to two, and networks take two but
// neither three nor none.
TEST(SeedCode, HoldsOnlyWhatSeedCanAndSaysWhichCodeBrokeWhichRule)
{
    struct Case {
        SeedCode eCode;
        const char* pszCode;
        bool bOk;
    } arCases[] = {
        {SeedCode::kStation, "A", true},       {SeedCode::kStation, "ABCD5", true},
        {SeedCode::kStation, "ABCDEF", false}, {SeedCode::kStation, "", false},
        {SeedCode::kStation, "abc", false},    {SeedCode::kStation, "A\"B", false},
        {SeedCode::kStation, "A'B", false},    {SeedCode::kStation, "A<B", false},
        {SeedCode::kStation, "A;B", false},    {SeedCode::kStation, "A{B", false},
        {SeedCode::kStation, "A-B", false},    {SeedCode::kStation, "A_B", false},
        {SeedCode::kStation, "A B", false},    {SeedCode::kStation, "\xc3\x84", false},
        {SeedCode::kChannel, "BHZ", true},     {SeedCode::kChannel, "BHZE", false},
        {SeedCode::kChannel, "", false},       {SeedCode::kLocation, "", true},
        {SeedCode::kLocation, "00", true},     {SeedCode::kLocation, "100", false},
        {SeedCode::kLocation, "--", false},    {SeedCode::kNetwork, "XX", true},
        {SeedCode::kNetwork, "XXX", false},    {SeedCode::kNetwork, "", false},
    };
    // NameSeedFault returns an empty string for an accepted code, so its emptiness is compared
    // with bOk, and the streamed code names the row that failed.
    for (const Case& c : arCases) EXPECT_EQ(NameSeedFault(c.eCode, c.pszCode).empty(), c.bOk) << c.pszCode;
    // The message quotes the code with quote and control bytes written as \xNN escapes ('"' as
    // \x22, the newline as \x0A) while ';' stays as it is, and it states the rule of the kind that
    // was broken.
    EXPECT_EQ(NameSeedFault(SeedCode::kStation, "AB;\"\n"),
              "station code \"AB;\\x22\\x0A\" is not a SEED code (1 to 5 letters A-Z or digits)");
    EXPECT_EQ(NameSeedFault(SeedCode::kLocation, "100"),
              "location code \"100\" is not a SEED code (0 to 2 letters A-Z or digits)");
    // NameSeedUpper raises only ASCII a-z; the '-', the digit and the byte 0xE4 pass through
    // unchanged, so it converts without checking.
    EXPECT_EQ(NameSeedUpper("bhZ-1\xe4"), "BHZ-1\xe4");
}

// A SAC file of the values, in the host's order or swapped.
std::string SacBytes(const std::vector<float>& arValues, bool bSwap)
{
    SacHeader hdr = SacNewHeader();
    // Only the sample count is set on the new header, so PackSac writes one sample per value.
    hdr.arI[kSacINpts] = static_cast<int32_t>(arValues.size());
    return PackSac(hdr, arValues, bSwap);
}

// Every chunk size gives the samples in order, once each, with the indexes
// they have in the file: the edges of the chunks are where a reader slips.
TEST(SacFile, ChunksOfAnySizeGiveEverySampleOnceInEitherByteOrder)
{
    CTempDir dir;
    std::vector<float> arValues;
    // Ten values from -149.75 (i = 0) to 183.25 (i = 9), negative and fractional, so a misplaced
    // or unswapped byte changes the result.
    for (int i = 0; i < 10; ++i) arValues.push_back(static_cast<float>(i * 37 - 150) + 0.25f);
    for (bool bSwap : {false, true}) {
        std::string strPath = dir.Path() + (bSwap ? "/swapped.sac" : "/host.sac");
        // The temporary stream is flushed and closed at the end of this statement, before Open
        // reads the file.
        std::ofstream(strPath, std::ios::binary) << SacBytes(arValues, bSwap);
        // 3 and 7 do not divide the 10 samples, 10 is exact, and 15 is larger than the file, so a
        // last chunk is short, exactly full or the only one.
        for (std::size_t nChunk : {1, 3, 7, 10, 15}) {
            CSacFile sac;
            std::string strWhy;
            ASSERT_TRUE(sac.Open(strPath, &strWhy)) << strWhy;
            EXPECT_EQ(sac.Swapped(), bSwap);
            std::vector<float> arGot;
            // The callback gets the file index of a chunk's first sample, its samples and their
            // count, and returning true asks for the next chunk.
            bool bOk = sac.ReadChunks(
                arValues.size(),
                [&](std::size_t nFirst, const float* p, std::size_t n) {
                    // Each chunk must start where the gathered samples end, so a skipped or
                    // repeated sample fails here.
                    EXPECT_EQ(nFirst, arGot.size());
                    // A chunk may be shorter than nChunk: with 7 the chunks are 7 and then 3.
                    EXPECT_LE(n, nChunk);
                    arGot.insert(arGot.end(), p, p + n);
                    return true;
                },
                &strWhy, nChunk);
            EXPECT_TRUE(bOk) << strWhy;
            EXPECT_EQ(arGot, arValues) << "chunk " << nChunk << (bSwap ? " swapped" : "");
        }
    }
}

TEST(SacFile, ATruncatedFileFailsAndAFifoIsRefusedWithoutWaitingForAWriter)
{
    CTempDir dir;
    std::string strPath = dir.Path() + "/short.sac";
    std::string strBytes = SacBytes({1, 2, 3, 4, 5}, false);
    // Cutting two bytes leaves the fifth float incomplete.
    std::ofstream(strPath, std::ios::binary) << strBytes.substr(0, strBytes.size() - 2);
    CSacFile sac;
    std::string strWhy;
    // Open accepts the short file; the truncation shows only when the samples are read.
    ASSERT_TRUE(sac.Open(strPath, &strWhy)) << strWhy;
    int nChunks = 0;
    // With chunks of 2, samples 0-1 and 2-3 are delivered before the cut fifth sample; the
    // callback only counts and always goes on.
    EXPECT_FALSE(sac.ReadChunks(
        5, [&](std::size_t, const float*, std::size_t) { return ++nChunks > 0; }, &strWhy, 2));
    EXPECT_EQ(nChunks, 2);
    EXPECT_EQ(strWhy, "truncated: the file ends before sample 5");

    std::string strFifo = dir.Path() + "/pipe.sac";
    // Opening a FIFO for reading blocks until a writer appears, so Open must refuse it by its type
    // or this test would hang.
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    CSacFile fifo;
    EXPECT_FALSE(fifo.Open(strFifo, &strWhy));
    EXPECT_EQ(strWhy, "not a regular file");
    CSacFile none;
    EXPECT_FALSE(none.Open(dir.Path() + "/none.sac", &strWhy));
    // A missing file's reason is the system's text for ENOENT.
    EXPECT_EQ(strWhy, std::strerror(ENOENT));
}

}  // namespace
