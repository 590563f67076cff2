// The gateway reading the archive itself ([DB] and [DATA] DIR), with no
// server behind it (UPSTREAM names a port nobody listens on): stored
// miniSEED records come back byte for byte as the file holds them, the
// other encodings packed from exact integers, and a file cut or rewritten
// under the gateway gives an error, never wrong bytes. Every case runs on
// both database engines.
#include <gtest/gtest.h>
#include <libmseed.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures/db/EngineTest.h"
#include "fixtures/realdata/Manifest.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/fdsnws/MseedReply.h"
#include "tests/support/MseedPack.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSpS = 20.0;
const char* const kNet = "XX";
const char* const kSta = "ARC";
const std::string kNoServer = "UPSTREAM=127.0.0.1:1\n";  // nothing listens there

// One stored record as the file holds it.
struct StoredRecord {
    std::string strCha;
    double dFirst, dLast;  // epoch seconds UTC of its first and last sample
    char cQuality;
    std::string strBytes;
};

// The records of a file of records of nRecLen bytes.
std::vector<StoredRecord> RecordsOf(const std::string& strFile, int nRecLen)
{
    std::vector<StoredRecord> ar;
    for (std::size_t n = 0; n + nRecLen <= strFile.size(); n += nRecLen) {
        std::string strRec = strFile.substr(n, nRecLen);
        MSRecord* pMsr = nullptr;
        if (msr_parse(&strRec[0], nRecLen, &pMsr, nRecLen, 0, 0) != MS_NOERROR) break;
        double dFirst = pMsr->starttime / 1e6;
        ar.push_back({pMsr->channel, dFirst, dFirst + (pMsr->samplecnt - 1) / pMsr->samprate,
                      pMsr->dataquality, strRec});
        msr_free(&pMsr);
    }
    return ar;
}

// What the gateway must send of those records for [t1, t2]: every record of
// channel strCha that holds a sample of the window (of quality cQuality
// when given), in the file's order.
std::string Overlapping(const std::vector<StoredRecord>& ar, const std::string& strCha, double t1, double t2,
                        char cQuality = 0)
{
    std::string str;
    for (const StoredRecord& r : ar)
        if (r.strCha == strCha && r.dFirst <= t2 && r.dLast >= t1 &&
            (cQuality == 0 || r.cQuality == cQuality))
            str += r.strBytes;
    return str;
}

std::vector<int32_t> Ramp(int n, int nStep)
{
    std::vector<int32_t> ar(n);
    for (int k = 0; k < n; ++k) ar[k] = (k * nStep) % 20000 - 10000 + (k % 7) * 3;  // within int16
    return ar;
}

// "2024-01-01T00:01:40.5" from epoch seconds, to the tenth of a millisecond.
std::string Iso(double dT)
{
    time_t t = static_cast<time_t>(dT);
    struct tm tm;
    gmtime_r(&t, &tm);
    char sz[64];
    std::snprintf(sz, sizeof sz, "%04d-%02d-%02dT%02d:%02d:%02d.%04d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((dT - t) * 1e4 + 0.5));
    return sz;
}

struct Answer {
    int nStatus = 0;
    std::string strBody;
};

class FdsnArchiveTest : public EngineTest {
   protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        if (IsSkipped()) return;
        strData = dir.Path() + "/data";
        ASSERT_EQ(Shell("mkdir -p " + strData), 0);
        db->AddSiteOf(kNet, kSta, 1, 2, 3);
    }

    // Writes the file and its channel's sitechan row (once per channel).
    void Store(const std::string& strName, const std::string& strBytes)
    {
        std::ofstream(strData + "/" + strName, std::ios::binary) << strBytes;
    }
    void Channel(const std::string& strCha)
    {
        if (mapChans.emplace(strCha, true).second) db->AddSiteChanOf(kNet, kSta, "", strCha, kSpS);
    }
    // A filelist row: nSamples at kSpS from dT0, datatype nType, from byte nFoff.
    void Row(const std::string& strCha, const std::string& strName, double dT0, int nSamples, int nType,
             int nFoff = 0)
    {
        Channel(strCha);
        FileRow row{kSta, strCha, dT0, kSpS, nSamples / kSpS, nType, nFoff, strName, 1.0, 1.0};
        row.net = kNet;
        db->AddFile(row);
    }

    bool StartGateway(const std::string& strDir = "")
    {
        pGw = std::unique_ptr<CServerProcess>(NewGatewayProcess());
        return StartGatewayProcess(
            pGw.get(), kNoServer + "CONFIGCACHE=0\n[DATA]\nDIR=" + (strDir.empty() ? strData : strDir) + "\n",
            db.get());
    }

    Answer Fetch(const std::string& strCha, double t1, double t2, const std::string& strMore = "",
                 const std::string& strSta = kSta)
    {
        std::string strBody = dir.Path() + "/body", strMeta = dir.Path() + "/meta";
        std::string strUrl = "http://127.0.0.1:" + std::to_string(pGw->Port()) +
                             "/fdsnws/dataselect/1/query?net=XX&sta=" + strSta + "&cha=" + strCha +
                             "&start=" + Iso(t1) + "&end=" + Iso(t2) + strMore;
        BoundedShell("curl -s -g -o " + strBody + " -w %{http_code} \"" + strUrl + "\" >" + strMeta);
        return Answer{std::atoi(ReadFile(strMeta).c_str()), ReadFile(strBody)};
    }

    std::string strData;
    std::map<std::string, bool> mapChans;
    std::unique_ptr<CServerProcess> pGw;
};

// Each encoding held in place, one run of 3000 samples: a window that starts
// and ends inside records gets the records that hold its samples, unchanged.
TEST_P(FdsnArchiveTest, StoredRecordsComeBackAsTheFileHoldsThem)
{
    struct Case {
        const char* pszCha;
        int nEncoding;
        int nRecLen;
    };
    const Case kCases[] = {{"HHZ", DE_STEIM2, 512}, {"HHN", DE_STEIM1, 512}, {"HHE", DE_STEIM2, 4096},
                           {"BHZ", DE_INT16, 512},  {"BHN", DE_INT32, 512},  {"BHE", DE_FLOAT32, 512}};
    const int nSamples = 3000;
    std::map<std::string, std::string> mapFiles;
    for (const Case& c : kCases) {
        std::string str =
            PackMseedOf(Ramp(nSamples, 37), kNet, kSta, "", c.pszCha, kT0, kSpS, c.nEncoding, c.nRecLen);
        ASSERT_FALSE(str.empty()) << c.pszCha;
        mapFiles[c.pszCha] = str;
        Store(std::string(c.pszCha) + ".mseed", str);
        Row(c.pszCha, std::string(c.pszCha) + ".mseed", kT0, nSamples, 9);
    }
    ASSERT_TRUE(StartGateway()) << pGw->Stdout();
    const double t1 = kT0 + 10.025, t2 = kT0 + 100.013;  // inside records at both ends
    for (const Case& c : kCases) {
        Answer a = Fetch(c.pszCha, t1, t2);
        ASSERT_EQ(a.nStatus, 200) << c.pszCha << " " << a.strBody;
        std::string strWant = Overlapping(RecordsOf(mapFiles[c.pszCha], c.nRecLen), c.pszCha, t1, t2);
        ASSERT_FALSE(strWant.empty());
        EXPECT_EQ(a.strBody.size(), strWant.size()) << c.pszCha;
        EXPECT_TRUE(a.strBody == strWant) << c.pszCha << ": the reply is not the file's records";
    }
}

// Two runs in one file cut by a gap, and a file of two channels' records
// interleaved (each record a run of its own, as the indexer finds them):
// each channel's records in time order, no other channel's among them.
TEST_P(FdsnArchiveTest, RunsCutByAGapAndInterleavedChannels)
{
    std::string strA = PackMseedOf(Ramp(1000, 11), kNet, kSta, "", "HHZ", kT0, kSpS, DE_STEIM2, 512);
    std::string strB = PackMseedOf(Ramp(1000, 13), kNet, kSta, "", "HHZ", kT0 + 80, kSpS, DE_STEIM2, 512);
    Store("gap.mseed", strA + strB);
    Row("HHZ", "gap.mseed", kT0, 1000, 9);
    Row("HHZ", "gap.mseed", kT0 + 80, 1000, 9, static_cast<int>(strA.size()));

    std::vector<StoredRecord> arZ =
        RecordsOf(PackMseedOf(Ramp(800, 5), kNet, kSta, "", "BHZ", kT0, kSpS, DE_STEIM2, 512), 512);
    std::vector<StoredRecord> arN =
        RecordsOf(PackMseedOf(Ramp(800, 9), kNet, kSta, "", "BHN", kT0, kSpS, DE_INT32, 512), 512);
    std::string strMux;
    std::vector<StoredRecord> arMux;
    for (std::size_t k = 0; k < std::max(arZ.size(), arN.size()); ++k)
        for (const auto* pAr : {&arZ, &arN})
            if (k < pAr->size()) {
                const StoredRecord& r = (*pAr)[k];
                int nSamples = static_cast<int>((r.dLast - r.dFirst) * kSpS + 1.5);
                Row(r.strCha, "mux.mseed", r.dFirst, nSamples, 9, static_cast<int>(strMux.size()));
                strMux += r.strBytes;
                arMux.push_back(r);
            }
    Store("mux.mseed", strMux);
    ASSERT_TRUE(StartGateway()) << pGw->Stdout();

    const double t1 = kT0 + 30.02, t2 = kT0 + 95.51;
    Answer a = Fetch("HHZ", t1, t2);
    ASSERT_EQ(a.nStatus, 200) << a.strBody;
    EXPECT_TRUE(a.strBody == Overlapping(RecordsOf(strA + strB, 512), "HHZ", t1, t2));
    // Each row is a run, measured by what the window takes of it: about 20 s
    // of the first, 15.5 s of the second.
    for (const char* pszRunFilter : {"&longestonly=true", "&minimumlength=18"})
        EXPECT_TRUE(Fetch("HHZ", t1, t2, pszRunFilter).strBody ==
                    Overlapping(RecordsOf(strA, 512), "HHZ", t1, t2))
            << pszRunFilter;
    for (const char* pszCha : {"BHZ", "BHN"}) {
        Answer m = Fetch(pszCha, t1, t2);
        ASSERT_EQ(m.nStatus, 200) << pszCha << " " << m.strBody;
        EXPECT_TRUE(m.strBody == Overlapping(arMux, pszCha, t1, t2)) << pszCha;
    }
}

// A file cut inside a record, and one rewritten with another channel's
// records under the running gateway: 500 naming the channel, no record.
TEST_P(FdsnArchiveTest, FileCutOrRewrittenUnderTheGatewayIsAnErrorNeverWrongBytes)
{
    std::string str = PackMseedOf(Ramp(3000, 21), kNet, kSta, "", "HHZ", kT0, kSpS, DE_STEIM2, 512);
    Store("z.mseed", str);
    Row("HHZ", "z.mseed", kT0, 3000, 9);
    ASSERT_TRUE(StartGateway()) << pGw->Stdout();
    ASSERT_EQ(Fetch("HHZ", kT0, kT0 + 149).nStatus, 200);

    Store("z.mseed", PackMseedOf(Ramp(3000, 21), kNet, kSta, "", "HHE", kT0, kSpS, DE_STEIM2, 512));
    Answer a = Fetch("HHZ", kT0, kT0 + 149);
    EXPECT_EQ(a.nStatus, 500);
    EXPECT_NE(a.strBody.find("could not be read"), std::string::npos) << a.strBody.substr(0, 200);
    EXPECT_NE(a.strBody.find("XX.ARC..HHZ"), std::string::npos) << a.strBody.substr(0, 200);

    Store("z.mseed", str.substr(0, str.size() / 2 + 100));  // cut inside a record
    a = Fetch("HHZ", kT0, kT0 + 149);
    EXPECT_EQ(a.nStatus, 500) << a.strBody.size();
    EXPECT_NE(a.strBody.find("could not be read"), std::string::npos) << a.strBody.substr(0, 200);
}

// A plain int32 file: values past float's 24-bit mantissa, and the
// extremes, arrive exact (steps past 30 bits make the records int32).
TEST_P(FdsnArchiveTest, PlainInt32SamplesArriveExact)
{
    std::vector<int32_t> ar;
    for (int k = 0; k < 1500; ++k) {
        const int32_t kEdges[] = {2147483647, -2147483647, 16777217, -16777217, 123456789, -987654321, 0, 1};
        ar.push_back(k < 200 ? kEdges[k % 8] : 16777217 + k * 3);
    }
    Store("int32.dat", Int32LE(ar));
    Row("BHZ", "int32.dat", kT0, static_cast<int>(ar.size()), 2);
    ASSERT_TRUE(StartGateway()) << pGw->Stdout();
    Answer a = Fetch("BHZ", kT0, kT0 + 3600);
    ASSERT_EQ(a.nStatus, 200) << a.strBody;
    std::map<std::string, std::vector<int32_t>> map = MseedReplySamples(a.strBody);
    EXPECT_TRUE(map["XX.ARC..BHZ"] == ar) << "samples differ";
    // The window's edges cut packed samples: start <= t <= end.
    a = Fetch("BHZ", kT0 + 1.0, kT0 + 2.0);
    map = MseedReplySamples(a.strBody);
    EXPECT_TRUE(map["XX.ARC..BHZ"] == std::vector<int32_t>(ar.begin() + 20, ar.begin() + 41));
}

// quality picks stored records by their own code; B keeps all; packed
// rows are D.
TEST_P(FdsnArchiveTest, QualitySelectsStoredRecordsByTheirCode)
{
    std::string str = PackMseedOf(Ramp(3000, 3), kNet, kSta, "", "HHZ", kT0, kSpS, DE_STEIM2, 512);
    const int kQualityByte = 6;
    for (std::size_t n = 0; n < str.size(); n += 1024) str[n + kQualityByte] = 'R';  // every other record
    Store("q.mseed", str);
    Row("HHZ", "q.mseed", kT0, 3000, 9);
    Store("d.dat", Int32LE(Ramp(400, 7)));
    Row("BHZ", "d.dat", kT0, 400, 2);
    ASSERT_TRUE(StartGateway()) << pGw->Stdout();
    std::vector<StoredRecord> arRecs = RecordsOf(str, 512);
    const double t1 = kT0, t2 = kT0 + 149;
    for (char c : {'R', 'D'}) {
        Answer a = Fetch("HHZ", t1, t2, std::string("&quality=") + c);
        ASSERT_EQ(a.nStatus, 200);
        EXPECT_TRUE(a.strBody == Overlapping(arRecs, "HHZ", t1, t2, c)) << c;
    }
    EXPECT_TRUE(Fetch("HHZ", t1, t2, "&quality=B").strBody == Overlapping(arRecs, "HHZ", t1, t2));
    EXPECT_EQ(Fetch("BHZ", t1, t2, "&quality=R").nStatus, 204);
    EXPECT_EQ(Fetch("BHZ", t1, t2, "&quality=D").nStatus, 200);
}

// The real recordings' plain files (int16, uint16, int32 in both byte
// orders, float32), read where they lie: the first samples of every run
// arrive as the files hold them (float32 cut toward zero, as the server
// sends it).
TEST_P(FdsnArchiveTest, RealRecordingsArriveExact)
{
    if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "no real recordings in " << RR_REAL_DATA;
    const std::size_t kSamples = 2000;  // of each run: every encoding, a few records each
    std::vector<RealRun> arRuns = ReadRealManifest(RR_REAL_DATA);
    std::map<std::string, bool> mapSeen;
    for (const RealRun& r : arRuns) {
        if (mapSeen.emplace(r.strSta, true).second) db->AddSite(r.strSta, 1, 2, 3);
        if (mapSeen.emplace(r.strSta + "." + r.strChan, true).second)
            db->AddSiteChan(r.strSta, r.strChan, r.dSpS);
        db->AddFile(RealFileRow(r));
    }
    ASSERT_TRUE(StartGateway(RR_REAL_DATA)) << pGw->Stdout();
    for (const RealRun& r : arRuns) {
        std::vector<int32_t> arWant = ReadRealSamples(RR_REAL_DATA, r);
        ASSERT_GE(arWant.size(), kSamples) << r.strCPath;
        arWant.resize(kSamples);
        Answer a = Fetch(r.strChan, r.dTBegin, r.dTBegin + (kSamples - 0.5) / r.dSpS, "", r.strSta);
        ASSERT_EQ(a.nStatus, 200) << r.strCPath;
        EXPECT_TRUE(MseedReplySamples(a.strBody)["XX." + r.strSta + ".." + r.strChan] == arWant)
            << r.strCPath;
    }
}

RR_INSTANTIATE_ENGINES(FdsnArchiveTest);

}  // namespace
