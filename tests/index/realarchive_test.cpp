// The shared real recordings through the whole path: written as miniSEED
// and (by Debian's mseed2sac) as SAC of both byte orders, indexed in place
// by rurerorov-index, served by the real server, fetched by rurerorov-client
// as miniSEED and SAC, read back by mseed2sac, and checked against the
// manifest's checksums. Skipped when the recordings are absent.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures/db/EngineTest.h"
#include "fixtures/db/Sha256.h"
#include "fixtures/realdata/Manifest.h"
#include "formats/mseedout.h"
#include "formats/sacheader.h"
#include "mkdemo/demolayout.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

std::vector<int32_t> Samples(const RealRun& r)
{
    // The run's samples, read from the shared recordings.
    return ReadRealSamples(RR_REAL_DATA, r);
}

// Hashes the samples in [nFrom, nFrom + n), clipped to the array's end, so a short trace gives a
// mismatching checksum rather than an out-of-range read. Each float is truncated to int32 and
// written low byte first, four bytes per sample, so 100 samples hash 400 bytes.
std::string Sha(const std::vector<float>& ar, std::size_t nFrom, std::size_t n)
{
    std::string str;
    for (std::size_t i = nFrom; i < nFrom + n && i < ar.size(); ++i) {
        uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(ar[i]));
        for (int k = 0; k < 4; ++k) str.push_back(static_cast<char>(u >> (8 * k)));
    }
    return Sha256Hex(str.data(), str.size());
}

struct Trace {
    std::string strLabel;  // STA.CHN
    double dTStart;        // epoch seconds UTC
    double dSpS;
    std::vector<float> arSamples;
};

// Every SAC file of a folder (the host's byte order).
std::vector<Trace> ReadSacFolder(const std::string& strDir)
{
    std::vector<Trace> ar;
    for (const std::string& strName : ListDir(strDir)) {
        std::string str = ReadFile(strDir + "/" + strName);
        SacHeader hdr;
        bool bSwapped = false;
        // Files too short for a header or not decodable as SAC are skipped, so stray files in the
        // folder do no harm.
        if (str.size() < static_cast<std::size_t>(kSacHeaderBytes) || !SacDecode(str.data(), &hdr, &bSwapped))
            continue;
        // The rate is taken as 1/delta from the header; the samples start zeroed, one per npts.
        Trace t{SacString(hdr, kSacKStnm) + "." + SacString(hdr, kSacKCmpnm), SacStart(hdr),
                1.0 / hdr.arF[kSacFDelta], std::vector<float>(hdr.arI[kSacINpts])};
        // A SAC file here must be the header followed by exactly 4 bytes per sample.
        EXPECT_EQ(str.size(), kSacHeaderBytes + 4 * t.arSamples.size()) << strName;
        // The copy is capped at the bytes present, so a file shorter than npts claims leaves zeros
        // at the end instead of reading past the string.
        std::memcpy(t.arSamples.data(), str.data() + kSacHeaderBytes,
                    std::min(str.size() - kSacHeaderBytes, 4 * t.arSamples.size()));
        ar.push_back(t);
    }
    return ar;
}

// Each manifest run lies inside one trace (contiguous runs may share one),
// with its checksum, its start to the millisecond and its rate.
void ExpectEveryRun(const std::vector<RealRun>& arRuns, const std::vector<Trace>& arTraces,
                    const char* pszWhat)
{
    for (const RealRun& r : arRuns) {
        bool bFound = false;
        for (const Trace& t : arTraces) {
            // A trace is a candidate only for the same STA.CHN and if it starts no later than the
            // run, with 1 ms of slack.
            if (t.strLabel != r.strSta + "." + r.strChan || t.dTStart > r.dTBegin + 1e-3) continue;
            // Sample offset of the run within the trace. For example, a run starting 2.5 s after
            // the trace at 40 sps gives dK = 100, so k = 100.
            double dK = (r.dTBegin - t.dTStart) * r.dSpS;
            std::size_t k = static_cast<std::size_t>(std::llround(dK));
            // The run must fall within 0.04 of a sample on the trace's grid and end inside it;
            // otherwise the next trace is tried.
            if (std::fabs(dK - k) > 0.04 || k + r.nSamples > t.arSamples.size()) continue;
            bFound = true;
            EXPECT_EQ(Sha(t.arSamples, k, r.nSamples), r.strSha256)
                << pszWhat << " " << r.strCPath << " at " << r.dTBegin;
            // The trace's rate must agree within 0.1 %.
            EXPECT_NEAR(t.dSpS, r.dSpS, 1e-3 * r.dSpS);
        }
        EXPECT_TRUE(bFound) << pszWhat << ": no trace holds " << r.strSta << "." << r.strChan << " at "
                            << std::to_string(r.dTBegin);
    }
}

class RealArchiveTest : public EngineTest {
   protected:
    void SetUp() override
    {
        // Skips before the engine's own SetUp, so no database is prepared when the recordings are
        // absent.
        if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "no " RR_REAL_DATA;
        EngineTest::SetUp();
    }

    // OXF, ANMO and 109C as miniSEED; 121A and KW1 as SAC by mseed2sac,
    // LHZ and LHE little-endian, LHN and KW1 big-endian.
    void WriteArchive(const std::vector<RealRun>& arRuns, const std::string& strData)
    {
        std::map<std::string, std::vector<const RealRun*>> chans;
        // Runs are grouped per STA.CHAN into one file each, in the map's sorted order. The
        // pointers stay valid because arRuns outlives the map.
        for (const RealRun& r : arRuns) chans[r.strSta + "." + r.strChan].push_back(&r);
        std::string strTmp = dir.Path() + "/src";
        ASSERT_EQ(Shell("mkdir -p " + strData + "/mseed " + strData + "/sac " + strTmp), 0);
        for (const auto& kv : chans) {
            // 121A and KW1 channels go to a scratch folder as miniSEED and reach the archive only
            // as SAC made by mseed2sac.
            bool bSac = kv.first.compare(0, 4, "121A") == 0 || kv.first.compare(0, 3, "KW1") == 0;
            std::string strPath = (bSac ? strTmp : strData + "/mseed") + "/" + kv.first + ".mseed";
            std::ofstream out(strPath, std::ios::binary);
            // Network XX, empty location, 4096-byte records; the writer reports the stream's state
            // so a failed write fails AddSamples or EndRun.
            CMseedOut ms("XX", "", 4096, [&](const char* p, int n) { return bool(out.write(p, n)); });
            for (const RealRun* r : kv.second) {
                std::vector<int32_t> ar = Samples(*r);
                ASSERT_TRUE(ms.AddSamples(r->strSta.c_str(), r->strChan.c_str(), r->dTBegin, r->dSpS,
                                          ar.data(), static_cast<int>(ar.size()), true));
            }
            // Ends the run before the stream closes, so the last partial record reaches the file.
            ASSERT_TRUE(ms.EndRun());
            out.close();
            if (!bSac) continue;
            // -f 4 is used for the big-endian channels and -f 3 for the rest.
            bool bBig = kv.first == "121A.LHN" || kv.first == "KW1.EHZ";
            ASSERT_EQ(Shell("cd " + strData + "/sac && mseed2sac -f " + (bBig ? "4 " : "3 ") + strPath +
                            " >/dev/null 2>&1"),
                      0);
        }
    }

    int Index(const std::string& strArgs, std::string* pOut)
    {
        ToolRun r =
            RunTool(dir.Path(), "cd " + dir.Path() + " && " + RR_BINARY_DIR + "/rurerorov-index " + strArgs);
        *pOut = r.strOut + r.strErr;
        return r.nExit;
    }
};

TEST_P(RealArchiveTest, IndexServeFetchAndReadBackGivesTheManifestSamples)
{
    std::vector<RealRun> arRuns = ReadRealManifest(RR_REAL_DATA);
    // The assertions below, such as OXF's 5 runs and the station list, rely on this exact
    // manifest.
    ASSERT_EQ(arRuns.size(), 12u);
    CServerProcess srv;
    std::string strData = srv.Dir() + "/data";
    WriteArchive(arRuns, strData);
    // The index tool runs from dir.Path(), where it finds these two settings files.
    std::ofstream(dir.Path() + "/rurerorov.ini") << "[RUREROROV]\n" << db->IniSection();
    std::ofstream(dir.Path() + "/kvx.ini") << "[DATA]\nDIR=" << strData << "\n";

    std::string strOut;
    ASSERT_EQ(Index("", &strOut), 0) << strOut;
    EXPECT_NE(strOut.find("sac/XX.121A..LHZ.D.2016.242.000000.SAC: SAC little-endian, served in place"),
              std::string::npos)
        << strOut;
    EXPECT_NE(
        strOut.find("mseed/OXF.BHZ.mseed: miniSEED, served in place: XX.OXF..BHZ, 5 runs, 3447375 samples"),
        std::string::npos)
        << strOut;
    // The station list is printed sorted.
    std::size_t nStations = strOut.find("STATIONS=109C,121A,ANMO,KW1,OXF\n");
    ASSERT_NE(nStations, std::string::npos) << strOut;
    // A second run over the unchanged archive reads no file again.
    ASSERT_EQ(Index("", &strOut), 0) << strOut;
    EXPECT_NE(strOut.find("0 indexed, 7 unchanged"), std::string::npos) << strOut;
    // grep -q exits 1 when find lists nothing: indexing in place wrote no .i32 copy.
    EXPECT_EQ(Shell("find " + strData + " -name '*.i32' | grep -q ."), 1) << "no converted file is written";

    srv.WriteSettings("109C,121A,ANMO,KW1,OXF", db->IniSection(), strData, 0);
    srv.SetEnvironment(db->Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();
    std::string strClient = std::string(RR_BINARY_DIR) +
                            "/rurerorov-client -q -t 120 -s 127.0.0.1:" + std::to_string(srv.Port()) +
                            " --net XX ";
    std::string strMseed = dir.Path() + "/got-mseed", strSac = dir.Path() + "/got-sac";
    // Each station's window runs from its earliest run start to its latest run end. For example, a
    // run of 3600 samples at 1 sps ends 3600 s after it begins.
    std::map<std::string, std::pair<double, double>> windows;  // station -> span of its runs
    for (const RealRun& r : arRuns) {
        auto it = windows.emplace(r.strSta, std::make_pair(r.dTBegin, r.dTBegin)).first;
        it->second.first = std::min(it->second.first, r.dTBegin);
        it->second.second = std::max(it->second.second, r.dTBegin + r.nSamples / r.dSpS);
    }
    for (const auto& kv : windows) {
        // Each window is widened by 1 s on both sides, and every channel is asked for with '*'.
        // The client's stderr is appended to one file so a failure can show it.
        std::string strWhat = " fetch " + kv.first + " '*' " + std::to_string(kv.second.first - 1) + " " +
                              std::to_string(kv.second.second + 1) + " 2>>" + dir.Path() + "/client.err";
        EXPECT_EQ(Shell(strClient + "-f mseed -o " + strMseed + strWhat), 0)
            << ReadFile(dir.Path() + "/client.err");
        EXPECT_EQ(Shell(strClient + "-f sac -o " + strSac + strWhat), 0)
            << ReadFile(dir.Path() + "/client.err");
    }
    std::string strBack = dir.Path() + "/readback";
    // The client's miniSEED is turned back into SAC, in the form ReadSacFolder reads as host byte
    // order.
    ASSERT_EQ(Shell("mkdir -p " + strBack + " && cd " + strBack + " && mseed2sac -f 2 " + strMseed +
                    "/*.mseed >/dev/null 2>&1"),
              0);
    // Both routes, miniSEED through mseed2sac and the client's own SAC, must hold every manifest
    // run with its checksum.
    ExpectEveryRun(arRuns, ReadSacFolder(strBack), "mseed2sac of the client's miniSEED");
    ExpectEveryRun(arRuns, ReadSacFolder(strSac), "the client's SAC");
}

// Runs the whole test once per database engine.
RR_INSTANTIATE_ENGINES(RealArchiveTest);

}  // namespace
