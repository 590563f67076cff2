// miniSEED records served where they lie: every data encoding libmseed
// decodes gives, for any window, the blocks the same samples give from a
// plain int32 file; a run ends where its records end.
#include "store/MseedRun.h"

#include <gtest/gtest.h>
#include <libmseed.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "fixtures/db/EngineTest.h"
#include "formats/mseedin.h"
#include "store/LoadKVXDataBlocks.h"
#include "tests/support/MseedPack.h"

namespace {

using Bytes = std::vector<unsigned char>;

const double kT0 = 1000.0;  // epoch seconds of the first sample
const double kSpS = 20.0;

// A signal whose values fit every encoding (int16 included) and whose
// differences need more than the smallest Steim codes.
std::vector<int32_t> Signal(int n, int nSeed)
{
    std::vector<int32_t> ar(n);
    uint32_t u = 12345u + nSeed;
    for (int i = 0; i < n; i++) {
        u = u * 1103515245u + 12345u;
        ar[i] = static_cast<int32_t>((u >> 8) % 60001) - 30000;
    }
    return ar;
}

// The samples packed by libmseed as records of nRecLen bytes.
Bytes Pack(const std::vector<int32_t>& ar, const char* pszChan, double dT0, int nEncoding, int nRecLen)
{
    std::string str = PackMseed(ar, "MSD", pszChan, dT0, kSpS, nEncoding, nRecLen);
    EXPECT_FALSE(str.empty()) << "libmseed packed fewer samples, encoding " << nEncoding;
    return Bytes(str.begin(), str.end());
}

Bytes Int32File(const std::vector<int32_t>& ar)
{
    Bytes b(ar.size() * 4);
    for (std::size_t i = 0; i < ar.size(); i++) PutLE(&b[4 * i], static_cast<uint32_t>(ar[i]), 4);
    return b;
}

class MseedRunTest : public EngineTest {
   protected:
    void Load(const char* pszSta, const std::string& strChan, double t1, double t2)
    {
        report.clear();
        LoadKVXDataBlocks(hDBC, SeedId{"", pszSta, "", strChan.c_str()}, t1, t2, out, DataDir().c_str(),
                          &report);
    }
    std::string DataDir() const { return dir.Path() + "/data"; }
    std::string ReportText() const
    {
        std::string s;
        for (const LoadNote& note : report) s += note.strLine + "\n";
        return s;
    }
    // The blocks of the window as a comparable text.
    std::vector<std::vector<float>> Blocks(const char* pszSta, const std::string& strChan, double t1,
                                           double t2, std::vector<double>* pStarts)
    {
        Load(pszSta, strChan, t1, t2);
        std::vector<std::vector<float>> ar;
        pStarts->clear();
        for (int i = 0; i < out.GetSize(); i++) {
            ar.emplace_back(out[i]->pData, out[i]->pData + out[i]->nCounts);
            pStarts->push_back(out[i]->dTBegin);
        }
        return ar;
    }

    KVXDataBlockArray out;
    LoadReport report;
};

TEST_P(MseedRunTest, EveryEncodingServesWhatThePlainFileServes)
{
    const int n = 6000;
    struct Enc {
        const char* pszName;
        int nEncoding;
    } encs[] = {{"ST1", DE_STEIM1}, {"ST2", DE_STEIM2},  {"I16", DE_INT16},
                {"I32", DE_INT32},  {"F32", DE_FLOAT32}, {"F64", DE_FLOAT64}};
    const double dEnd = kT0 + n / kSpS;
    const double windows[][2] = {
        {kT0 - 5, dEnd + 5},          // the whole run
        {kT0 + 61.73, kT0 + 190.02},  // starts inside a record
        {kT0 + 12.5, kT0 + 12.5},     // one sample
        {kT0 + 280.0, dEnd + 100},    // the end of the run
        {kT0 - 3, kT0 + 0.04},        // the first samples
    };
    for (int nRecLen : {512, 4096}) {
        for (const Enc& e : encs) {
            std::string strChan =
                std::string(1, static_cast<char>('A' + (&e - encs))) + (nRecLen == 512 ? "5Z" : "4Z");
            std::vector<int32_t> ar = Signal(n, e.nEncoding);
            std::string strFile = strChan + ".mseed";
            dir.WriteFile("data/" + strFile, Pack(ar, strChan.c_str(), kT0, e.nEncoding, nRecLen));
            dir.WriteFile("data/" + strChan + ".i32", Int32File(ar));
            db->AddFile({"MSD", strChan, kT0, kSpS, n / kSpS, kMseed2Records, 0, strFile, 1.0, 1.0});
            db->AddFile({"PLN", strChan, kT0, kSpS, n / kSpS, kInt32, 0, strChan + ".i32", 1.0, 1.0});
            for (const auto& w : windows) {
                std::vector<double> arMs, arPl;
                auto got = Blocks("MSD", strChan, w[0], w[1], &arMs);
                EXPECT_TRUE(report.empty()) << strChan << ": " << ReportText();
                auto want = Blocks("PLN", strChan, w[0], w[1], &arPl);
                ASSERT_EQ(got.size(), 1u) << strChan << " " << w[0];
                EXPECT_EQ(arMs, arPl) << strChan << " " << w[0];
                EXPECT_EQ(got, want) << strChan << " " << w[0];
            }
        }
    }
}

// A file of another channel's records, then run A, a gap, and run B: each
// row gives its own run's samples only, even when the row claims more.
TEST_P(MseedRunTest, ARunEndsWhereItsRecordsEnd)
{
    std::vector<int32_t> arA = Signal(3000, 1), arB = Signal(2000, 2), arOther = Signal(1000, 3);
    Bytes other = Pack(arOther, "HHE", kT0, DE_STEIM2, 512);
    Bytes a = Pack(arA, "HHZ", kT0, DE_STEIM2, 512);
    const double dB = kT0 + 3000 / kSpS + 30.0;
    Bytes b = Pack(arB, "HHZ", dB, DE_STEIM2, 512);
    Bytes file(other);
    file.insert(file.end(), a.begin(), a.end());
    file.insert(file.end(), b.begin(), b.end());
    dir.WriteFile("data/day.mseed", file);
    // Run A's row claims the time up to B's end.
    db->AddFile({"MSD", "HHZ", kT0, kSpS, dB + 2000 / kSpS - kT0, kMseed2Records,
                 static_cast<int>(other.size()), "day.mseed", 1.0, 1.0});
    Load("MSD", "HHZ", kT0, dB + 1000);
    ASSERT_EQ(out.GetSize(), 1);
    ASSERT_EQ(out[0]->nCounts, 3000) << ReportText();
    EXPECT_EQ(out[0]->pData[0], static_cast<float>(arA[0]));
    EXPECT_EQ(out[0]->pData[2999], static_cast<float>(arA[2999]));
    EXPECT_NE(ReportText().find("Short data file, 3000 of "), std::string::npos) << ReportText();

    db->Exec("delete from filelist");
    db->AddFile({"MSD", "HHZ", dB, kSpS, 2000 / kSpS, kMseed2Records,
                 static_cast<int>(other.size() + a.size()), "day.mseed", 1.0, 1.0});
    Load("MSD", "HHZ", dB + 10.01, dB + 20.0);
    ASSERT_EQ(out.GetSize(), 1);
    ASSERT_EQ(out[0]->nCounts, 200);
    EXPECT_DOUBLE_EQ(out[0]->dTBegin, dB + 10.0);
    EXPECT_EQ(out[0]->pData[0], static_cast<float>(arB[200]));
    EXPECT_TRUE(report.empty()) << ReportText();
}

// Run B follows run A in one file, its first sample off where A's next
// falls: within half a sample it continues A for both readers, the server
// serving A and B as one row and the indexer finding one run; further off,
// early or late, it ends the run for both.
TEST_P(MseedRunTest, TheServerAndTheIndexerEndARunAtTheSameRecord)
{
    const std::vector<int32_t> arA = Signal(3000, 6), arB = Signal(2000, 7);
    struct Case {
        const char* pszChan;
        double dOffSamples;  // B's first sample from where A's next falls
        bool bContinues;
    } arCases[] = {{"ON4", 0.4, true}, {"EA4", -0.4, true}, {"LA6", 0.6, false}, {"EA6", -0.6, false}};
    for (const Case& c : arCases) {
        Bytes file = Pack(arA, c.pszChan, kT0, DE_STEIM2, 512);
        Bytes b = Pack(arB, c.pszChan, kT0 + (3000 + c.dOffSamples) / kSpS, DE_STEIM2, 512);
        file.insert(file.end(), b.begin(), b.end());
        std::string strFile = std::string(c.pszChan) + ".mseed";
        std::string strPath = dir.WriteFile("data/" + strFile, file);
        db->AddFile({"MSD", c.pszChan, kT0, kSpS, 5000 / kSpS, kMseed2Records, 0, strFile, 1.0, 1.0});
        Load("MSD", c.pszChan, kT0, kT0 + 5000 / kSpS);
        ASSERT_EQ(out.GetSize(), 1) << c.pszChan << ": " << ReportText();
        std::vector<float> want(arA.begin(), arA.end());
        if (c.bContinues) want.insert(want.end(), arB.begin(), arB.end());
        EXPECT_EQ(std::vector<float>(out[0]->pData, out[0]->pData + out[0]->nCounts), want) << c.pszChan;
        std::vector<MseedRecordRun> arRuns;
        MseedScanNotes notes;
        bool bWhole = true;
        std::string strWhy;
        ASSERT_TRUE(MseedScanRuns(strPath, &arRuns, &notes, &bWhole, &strWhy)) << strWhy;
        EXPECT_EQ(arRuns.size(), c.bContinues ? 1u : 2u) << c.pszChan;
    }
}

// A file cut inside its last record: only whole records are served, and
// the shortfall is reported; a file that is not miniSEED cannot be opened.
TEST_P(MseedRunTest, ARecordCutByTheEndOfTheFileIsNotRead)
{
    std::vector<int32_t> ar = Signal(4000, 4);
    Bytes file = Pack(ar, "HHZ", kT0, DE_STEIM2, 512);
    const std::size_t nRecords = file.size() / 512;
    file.resize(file.size() - 512 - 100);  // the last record gone, the one before cut
    dir.WriteFile("data/cut.mseed", file);
    dir.WriteFile("data/text.mseed", Bytes(2048, 'x'));
    db->AddFile({"MSD", "HHZ", kT0, kSpS, 4000 / kSpS, kMseed2Records, 0, "cut.mseed", 1.0, 1.0});
    db->AddFile({"MSD", "HHN", kT0, kSpS, 4000 / kSpS, kMseed2Records, 0, "text.mseed", 1.0, 1.0});
    Load("MSD", "HHZ", kT0, kT0 + 1000);
    ASSERT_EQ(out.GetSize(), 1);
    MSRecord* pMsr = nullptr;
    int64_t nWhole = 0;  // samples of the whole records left
    for (std::size_t i = 0; i + 2 < nRecords; i++) {
        ASSERT_EQ(msr_unpack(reinterpret_cast<char*>(&file[512 * i]), 512, &pMsr, 0, 0), MS_NOERROR);
        nWhole += pMsr->samplecnt;
    }
    msr_free(&pMsr);
    EXPECT_EQ(out[0]->nCounts, nWhole);
    EXPECT_EQ(out[0]->pData[nWhole - 1], static_cast<float>(ar[nWhole - 1]));
    EXPECT_NE(ReportText().find("Short data file"), std::string::npos) << ReportText();
    Load("MSD", "HHN", kT0, kT0 + 1000);
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_NE(ReportText().find("Cannot open data file "), std::string::npos) << ReportText();
}

// A reply plans a window, then reads it slice by slice, starting where the
// plan found the window's first record; a file repacked between the plan
// and the reads (other record lengths, another encoding) is searched again
// and still gives the run's samples, whatever the plan remembered.
TEST_P(MseedRunTest, SlicesAfterThePlanGiveTheRunsSamplesEvenWhenTheFileChanged)
{
    const int n = 20000;
    std::vector<int32_t> ar = Signal(n, 5);
    dir.WriteFile("data/day.mseed", Pack(ar, "HHZ", kT0, DE_STEIM2, 512));
    db->AddFile({"MSD", "HHZ", kT0, kSpS, n / kSpS, kMseed2Records, 0, "day.mseed", 1.0, 1.0});
    const double t1 = kT0 + 613.37, t2 = kT0 + 812.0;
    const int nSkip = 12267;  // the sample at or before t1
    KVXRunPlans plans;
    PlanKVXDataBlocks(hDBC, SeedId{"", "MSD", "", "HHZ"}, t1, t2, DataDir().c_str(), plans);
    ASSERT_EQ(plans.size(), 1u);
    ASSERT_EQ(plans[0].nCounts, 3973);
    EXPECT_GT(plans[0].nRecHint, 0);
    struct Pass {
        const char* pszFile;
        int nEncoding, nRecLen;
    } passes[] = {{"as planned", DE_STEIM2, 512}, {"repacked", DE_STEIM1, 4096}, {"repacked", DE_INT32, 256}};
    for (const Pass& pass : passes) {
        if (std::string(pass.pszFile) == "repacked")
            dir.WriteFile("data/day.mseed", Pack(ar, "HHZ", kT0, pass.nEncoding, pass.nRecLen));
        for (int nSlice : {1, 97, 500, 3973}) {
            std::vector<float> got(plans[0].nCounts);
            for (int nFirst = 0; nFirst < plans[0].nCounts; nFirst += nSlice) {
                int nCount = std::min(nSlice, plans[0].nCounts - nFirst);
                ASSERT_EQ(ReadRunSlice(plans[0], nFirst, nCount, got.data() + nFirst), nCount)
                    << pass.pszFile << " " << pass.nRecLen << ", slice " << nSlice << " at " << nFirst;
            }
            std::vector<float> want(ar.begin() + nSkip, ar.begin() + nSkip + plans[0].nCounts);
            EXPECT_EQ(got, want) << pass.pszFile << " " << pass.nRecLen << ", slices of " << nSlice;
        }
    }
}

RR_INSTANTIATE_ENGINES(MseedRunTest);

}  // namespace
