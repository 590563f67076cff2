// Archive files are hostile input: a record whose header claims more
// samples than it holds is never decoded, and a filelist path that leaves
// the data folder or names something other than a regular file is refused
// without being read or waited on. (The header check itself is tested
// with the record reader, tests/formats/mseedin_test.cpp.)
#include <gtest/gtest.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "store/DataFile.h"
#include "store/LoadKVXDataBlocks.h"
#include "tests/support/MseedPack.h"

namespace {

using Bytes = std::vector<unsigned char>;

const double kT0 = 1000.0;  // epoch seconds of the first sample
const double kSpS = 20.0;
const int kRecLen = 512;

std::vector<int32_t> Signal(int n)
{
    std::vector<int32_t> ar(n);
    for (int i = 0; i < n; i++) ar[i] = (i * 7919) % 60001 - 30000;
    return ar;
}

Bytes ToBytes(const std::string& str)
{
    return Bytes(str.begin(), str.end());
}

class HostileFilesTest : public EngineTest {
   protected:
    void Load(const std::string& strChan, double t1, double t2, const std::string& strDataDir = "")
    {
        report.clear();
        std::string strDir = strDataDir.empty() ? DataDir() : strDataDir;
        LoadKVXDataBlocks(hDBC, SeedId{"", "HOS", "", strChan.c_str()}, t1, t2, out, strDir.c_str(), &report);
    }
    std::string DataDir() const { return dir.Path() + "/data"; }
    std::string ReportText() const
    {
        std::string s;
        for (const LoadNote& note : report) s += note.strLine + "\n";
        return s;
    }

    KVXDataBlockArray out;
    LoadReport report;
};

// Records 0 and 1 are sound, record 2 lies: the run ends after record 1,
// whether the lie reaches past the file (a count of 65,535) or only into
// the next records (300 more than it holds), and whether the plan or the
// decoder finds it (a Steim-2 record may claim up to 721 samples: libmseed
// then decodes fewer than it counts).
TEST_P(HostileFilesTest, ALyingRecordEndsTheRunBeforeItIsDecoded)
{
    struct Case {
        const char* pszChan;
        int nEncoding;
        int nLie;  // samples added to record 2's count; 0: the count set to 65,535
    } arCases[] = {
        {"I32", DE_INT32, 0},   {"I3B", DE_INT32, 300},  {"I16", DE_INT16, 300},
        {"F64", DE_FLOAT64, 0}, {"ST1", DE_STEIM1, 300}, {"ST2", DE_STEIM2, 300},
    };
    const int n = 4000;
    const std::vector<int32_t> ar = Signal(n);
    for (const Case& c : arCases) {
        std::string str = PackMseed(ar, "HOS", c.pszChan, kT0, kSpS, c.nEncoding, kRecLen);
        ASSERT_GE(str.size(), 4u * kRecLen) << c.pszChan;
        const int nBefore = MseedCount(str, 0, kRecLen) + MseedCount(str, 1, kRecLen);
        SetMseedCount(&str, 2, kRecLen, c.nLie == 0 ? 65535 : MseedCount(str, 2, kRecLen) + c.nLie);
        std::string strFile = std::string(c.pszChan) + ".mseed";
        dir.WriteFile("data/" + strFile, ToBytes(str));
        db->AddFile({"HOS", c.pszChan, kT0, kSpS, n / kSpS, kMseed2Records, 0, strFile, 1.0, 1.0});
        Load(c.pszChan, kT0, kT0 + n / kSpS);
        ASSERT_EQ(out.GetSize(), 1) << c.pszChan << ": " << ReportText();
        ASSERT_EQ(out[0]->nCounts, nBefore) << c.pszChan;
        EXPECT_EQ(std::vector<float>(out[0]->pData, out[0]->pData + nBefore),
                  std::vector<float>(ar.begin(), ar.begin() + nBefore))
            << c.pszChan;
        EXPECT_NE(
            ReportText().find("Short data file, " + std::to_string(nBefore) + " of " + std::to_string(n)),
            std::string::npos)
            << c.pszChan << ": " << ReportText();
    }
}

// Each row its own channel: a path that leaves the data folder, by ".." or
// by a link, yields no block and one line; one that stays inside, however
// spelt, is served; a FIFO or a folder is refused without waiting on it,
// whether its row names plain samples or miniSEED records.
TEST_P(HostileFilesTest, DataPathsThatLeaveTheFolderOrAreNoFileAreRefused)
{
    const int n = 10;
    Bytes i16;
    for (int i = 0; i < n; i++) i16.insert(i16.end(), {static_cast<unsigned char>(i), 0});
    dir.WriteFile("data/ok.i16", i16);
    dir.WriteFile("data/sub/in.i16", i16);
    dir.WriteFile("outside/secret.i16", i16);
    dir.WriteFile("outside/secret.mseed",
                  ToBytes(PackMseed(Signal(n), "HOS", "SEC", kT0, kSpS, DE_STEIM2, kRecLen)));
    const std::string strData = DataDir();
    ASSERT_EQ(symlink("../outside", (strData + "/up").c_str()), 0);
    ASSERT_EQ(symlink("../outside/secret.i16", (strData + "/link.i16").c_str()), 0);
    ASSERT_EQ(symlink("sub/in.i16", (strData + "/inlink.i16").c_str()), 0);
    ASSERT_EQ(mkfifo((strData + "/fifo.i16").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((strData + "/fifo.mseed").c_str(), 0600), 0);
    const char* const kLeaves = "Refused: data path leaves the data folder: ";
    const char* const kNotFile = "Refused: not a regular file: ";
    struct Case {
        const char* pszChan;
        const char* pszPath;
        int nDataType;
        const char* pszNote;  // nullptr: served
    } arCases[] = {
        {"DOT", "../outside/secret.i16", kInt16, kLeaves},
        {"DDM", "../outside/secret.mseed", kMseed2Records, kLeaves},
        {"UPL", "up/secret.i16", kInt16, kLeaves},
        {"LNK", "link.i16", kInt16, kLeaves},
        {"BCK", "sub\\..\\..\\outside\\secret.i16", kInt16, kLeaves},
        {"FIF", "fifo.i16", kInt16, kNotFile},
        {"FIM", "fifo.mseed", kMseed2Records, kNotFile},
        {"DIR", "sub", kInt16, kNotFile},
        {"INS", "sub/../ok.i16", kInt16, nullptr},
        {"INL", "inlink.i16", kInt16, nullptr},
    };
    for (const Case& c : arCases) {
        db->AddFile({"HOS", c.pszChan, kT0, kSpS, n / kSpS, c.nDataType, 0, c.pszPath, 1.0, 1.0});
        Load(c.pszChan, kT0, kT0 + 10);
        if (!c.pszNote) {
            ASSERT_EQ(out.GetSize(), 1) << c.pszChan << ": " << ReportText();
            EXPECT_EQ(out[0]->nCounts, n) << c.pszChan;
            EXPECT_TRUE(report.empty()) << c.pszChan << ": " << ReportText();
            continue;
        }
        EXPECT_EQ(out.GetSize(), 0) << c.pszChan;
        std::string strPath = c.pszPath;
        for (char& ch : strPath) ch = ch == '\\' ? '/' : ch;
        EXPECT_EQ(ReportText(), c.pszNote + strData + "/" + strPath + "\n") << c.pszChan;
    }
    // A data folder reached through a link is the folder it leads to.
    ASSERT_EQ(symlink("data", (dir.Path() + "/datalink").c_str()), 0);
    Load("INL", kT0, kT0 + 10, dir.Path() + "/datalink");
    EXPECT_EQ(out.GetSize(), 1) << ReportText();
    Load("LNK", kT0, kT0 + 10, dir.Path() + "/datalink");
    EXPECT_EQ(out.GetSize(), 0) << ReportText();
}

RR_INSTANTIATE_ENGINES(HostileFilesTest);

}  // namespace
