// The indexer's miniSEED readers on hostile files: a record whose header
// claims more samples than it holds refuses the file with what lies and
// where, before libmseed decodes it; a FIFO is refused, not waited on.
#include "formats/mseedin.h"

#include <gtest/gtest.h>
#include <libmseed.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/db/TempDir.h"
#include "tests/support/MseedPack.h"

namespace {

const int kRecLen = 512;

std::vector<int32_t> Signal(int n)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = (i * 7919) % 60001 - 30000;
    return ar;
}

// The reason each reader gives for the file, "" when it reads it.
struct Verdicts {
    std::string strScan, strDecode;
};

Verdicts ReadBoth(const std::string& strPath)
{
    Verdicts v;
    std::vector<MseedRecordRun> arRuns;
    MseedScanNotes notes;
    bool bWhole = true;
    if (MseedScanRuns(strPath, &arRuns, &notes, &bWhole, &v.strScan)) v.strScan.clear();
    std::vector<MseedTrace> arTraces;
    if (MseedReadTraces(strPath, &arTraces, &v.strDecode)) v.strDecode.clear();
    return v;
}

// Record 2 of each file lies; the readers name it by the byte it begins at.
// Steim-2 may claim up to 721 samples in a 512-byte record: a lie below
// that is found by decoding, which libmseed bounds by the record.
TEST(MseedIn, ALyingRecordRefusesTheFileBeforeItIsDecoded)
{
    struct Case {
        const char* pszWhat;
        int nEncoding;
        int nLie;            // samples added to record 2's count; 0: the count set to 65,535
        const char* pszWhy;  // what both readers say, after "bad record: "
    } arCases[] = {
        {"int32 past the file", DE_INT32, 0,
         "the header counts 65535 samples of int32, its data area holds 114 (456 bytes from byte 56)"},
        {"int32 into the next record", DE_INT32, 300,
         "the header counts 414 samples of int32, its data area holds 114"},
        {"int16", DE_INT16, 300, "the header counts 528 samples of int16, its data area holds 228"},
        {"float64", DE_FLOAT64, 300, "the header counts 357 samples of float64, its data area holds 57"},
        {"Steim-1", DE_STEIM1, 300, "samples of Steim-1, its data area holds 412 (448 bytes from byte 64)"},
        {"Steim-2", DE_STEIM2, 300, "decode"},
    };
    CTempDir dir;
    for (const Case& c : arCases) {
        std::string str = PackMseed(Signal(3000), "HOS", "HHZ", 1000.0, 20.0, c.nEncoding, kRecLen);
        ASSERT_GE(str.size(), 4u * kRecLen) << c.pszWhat;
        SetMseedCount(&str, 2, kRecLen, c.nLie == 0 ? 65535 : MseedCount(str, 2, kRecLen) + c.nLie);
        Verdicts v = ReadBoth(dir.WriteFile("lie.mseed", std::vector<unsigned char>(str.begin(), str.end())));
        for (const std::string& strWhy : {v.strScan, v.strDecode}) {
            EXPECT_EQ(strWhy.rfind("bad record: ", 0), 0u) << c.pszWhat << ": " << strWhy;
            EXPECT_NE(strWhy.find(c.pszWhy), std::string::npos) << c.pszWhat << ": " << strWhy;
            EXPECT_NE(strWhy.find(" at byte 1024"), std::string::npos) << c.pszWhat << ": " << strWhy;
        }
    }
}

// An encoding libmseed cannot decode is named as such, not taken for a lie.
TEST(MseedIn, AnEncodingWithoutDecoderIsUnknownNotALie)
{
    const std::size_t kB1000Encoding = 48 + 4;  // blockette 1000 right after the fixed header
    std::string str = PackMseed(Signal(300), "HOS", "HHZ", 1000.0, 20.0, DE_INT32, kRecLen);
    ASSERT_EQ(str[kRecLen + kB1000Encoding], DE_INT32);
    str[kRecLen + kB1000Encoding] = 2;  // 24-bit integers
    CTempDir dir;
    Verdicts v = ReadBoth(dir.WriteFile("int24.mseed", std::vector<unsigned char>(str.begin(), str.end())));
    for (const std::string& strWhy : {v.strScan, v.strDecode}) {
        EXPECT_EQ(strWhy.rfind("unknown encoding: ", 0), 0u) << strWhy;
        EXPECT_NE(strWhy.find(" at byte 512"), std::string::npos) << strWhy;
    }
}

TEST(MseedIn, AFifoIsRefusedWithoutWaitingForAWriter)
{
    CTempDir dir;
    const std::string strFifo = dir.Path() + "/fifo.mseed";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    Verdicts v = ReadBoth(strFifo);
    EXPECT_EQ(v.strScan, "cannot read: not a regular file");
    EXPECT_EQ(v.strDecode, "cannot read: not a regular file");
}

}  // namespace
