// rurerorov-client end to end: the real server on a small demo data set
// (every encoding, a gap), and scripted faults from a stand-in server.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <libmseed.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "client/xferclient.h"
#include "fixtures/db/TestDb.h"
#include "fixtures/replay/replayserver.h"
#include "formats/sacheader.h"
#include "formats/timetext.h"
#include "mkdemo/demolayout.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

// WriteDemoData is given this as the start of the demo data set, and the windows of the tests are
// offsets from it.
const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 300.0;       // long enough for the gapped channel's second run

// Runs the built client with the given argument text and returns RunTool's result, whose exit
// status, standard output and standard error the tests read.
ToolRun RunCli(const std::string& strDir, const std::string& strArgs)
{
    return RunTool(strDir, std::string(RR_BINARY_DIR) + "/rurerorov-client " + strArgs);
}

// Splits text at newlines with the newlines removed. A last line without a newline still counts,
// and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> ar;
    std::istringstream in(str);
    for (std::string strLine; std::getline(in, strLine);) ar.push_back(strLine);
    return ar;
}

// A run's start as the client puts it into file names.
std::string Stamp(double dT)
{
    // Removes every '-' and ':' from the six-decimal time text and keeps the rest of it as it is.
    std::string str;
    for (char c : FormatTimeText(dT, 6))
        if (c != '-' && c != ':') str.push_back(c);
    return str;
}

// A SAC file as its decoded header and its samples, read as 4-byte floats.
struct SacFile {
    SacHeader hdr;
    std::vector<float> arSamples;
};

SacFile ReadSac(const std::string& strPath)
{
    std::string str = ReadFile(strPath);
    SacFile f;
    bool bSwapped = true;
    EXPECT_GE(str.size(), static_cast<std::size_t>(kSacHeaderBytes)) << strPath;
    // A file shorter than a header, or one that SacDecode rejects, gives a default header and no
    // samples. The size expectation above has already reported the short case.
    if (str.size() < static_cast<std::size_t>(kSacHeaderBytes) || !SacDecode(str.data(), &f.hdr, &bSwapped))
        return f;
    EXPECT_FALSE(bSwapped) << strPath << " is not in the host's byte order";
    // The file must be exactly the header plus npts 4-byte samples. The samples are still read
    // from whatever follows the header, rounded down to whole floats.
    EXPECT_EQ(str.size(), kSacHeaderBytes + 4u * f.hdr.arI[kSacINpts]) << strPath;
    f.arSamples.resize((str.size() - kSacHeaderBytes) / 4);
    // Copying raw bytes into floats is only meaningful because the byte order was just required to
    // be the host's.
    std::memcpy(f.arSamples.data(), str.data() + kSacHeaderBytes, f.arSamples.size() * 4);
    return f;
}

// "STA.CHN" and the start (epoch microseconds) of every record of a file,
// as libmseed reads them.
std::vector<std::pair<std::string, long long>> MseedStarts(const std::string& strPath)
{
    std::vector<std::pair<std::string, long long>> ar;
    MSRecord* pMsr = nullptr;
    // With a file name, each call reads the next record into the reused pMsr. The loop stops at
    // the first result other than MS_NOERROR, and end of file is one such result.
    while (ms_readmsr(&pMsr, strPath.c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR)
        ar.emplace_back(std::string(pMsr->station) + "." + pMsr->channel, pMsr->starttime);
    // A call with a null file name makes libmseed free the record and close the file it kept open
    // between calls.
    ms_readmsr(&pMsr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    return ar;
}

// The samples that a window [t1, t2] takes from a run: from the last sample
// at or before t1 (or the run's start), whole samples up to t2.
struct Expected {
    double dTFirst;
    std::vector<int32_t> arValues;
    double dSpS;  // samples per second
};

Expected Cut(const DemoRun& r, const std::string& strDataDir, double t1, double t2)
{
    // k0 is the index of the last sample at or before t1, truncated. Example: a run beginning at
    // kStart, 100 samples/s, t1 = kStart + 10.005 gives (10.005 · 100) = 1000.5, so k0 = 1000 and
    // dStart = kStart + 10.0.
    std::size_t k0 = r.dTBegin < t1 ? static_cast<std::size_t>((t1 - r.dTBegin) * r.dSpS) : 0;
    double dStart = r.dTBegin + k0 / r.dSpS;
    double dEnd = std::fmin(r.dTBegin + r.dTQty, t2);
    // The sample count is truncated to whole samples up to the run's end or t2, whichever comes
    // first. In the same example, t2 = kStart + 290 gives (290 − 10) · 100 = 28000 samples.
    std::size_t n = static_cast<std::size_t>((dEnd - dStart) * r.dSpS);
    std::string strFile = ReadFile(strDataDir + "/" + r.strPath);
    int w = DemoSampleBytes(r.nDataType);
    // The expected values come straight from the demo file, at the run's byte offset plus k0
    // samples of the encoding's width, through the demo's own decoder. The expectation therefore
    // never passes through the server.
    return Expected{dStart, DemoDecode(strFile.data() + r.nFoff + k0 * w, n, r.nDataType), r.dSpS};
}

// One server process on one demo data set serves every test of the suite. The static members are
// built once in SetUpTestSuite and freed in TearDownTestSuite.
class CliAgainstServer : public ::testing::Test {
   public:
    // The cuts of every run of "STA.CHN" in the window, in time order.
    static std::vector<Expected> RunsOf(const std::string& strLabel, double t1, double t2)
    {
        std::vector<Expected> ar;
        // A run is taken when it overlaps the window. A run that ends exactly at t1, or begins
        // exactly at t2, is left out.
        for (const DemoRun& r : *arRuns)
            if (r.strSta + "." + r.strChan == strLabel && r.dTBegin < t2 && r.dTBegin + r.dTQty > t1)
                ar.push_back(Cut(r, pSrv->Dir() + "/data", t1, t2));
        return ar;
    }

   protected:
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        arStas = new std::vector<DemoStation>(DemoStations());
        // The returned runs carry path, offset, encoding, rate and calibration. They feed both the
        // index rows below and the expected cuts of the tests.
        arRuns = new std::vector<DemoRun>(WriteDemoData(pSrv->Dir() + "/data", *arStas, kStart, kSeconds));
        for (const DemoStation& sta : *arStas) {
            pDb->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
            for (const DemoChannel& chn : sta.arChans) pDb->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
        }
        // Each run is indexed under its own path and byte offset, so the server reads the same
        // bytes that Cut reads.
        for (const DemoRun& r : *arRuns)
            pDb->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, r.dTQty, r.nDataType,
                          static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
        // No pause at all: the accept loop then waits for clients on the listener.
        pSrv->WriteSettings("RRA,RRB,RRC,RRD,NONE", pDb->IniSection(), pSrv->Dir() + "/data", 0);
        pSrv->SetEnvironment(pDb->Environment());
        // A failed start is kept rather than asserted here, so each test then fails in SetUp with
        // the server's output.
        bStarted = pSrv->Start();
    }
    static void TearDownTestSuite()
    {
        delete pDb;  // before the folder that holds it goes
        delete pSrv;
        delete arRuns;
        delete arStas;
    }
    // Runs before every test, so no test runs against a server that did not start.
    void SetUp() override { ASSERT_TRUE(bStarted) << pSrv->Stdout(); }

    // Ends in a space so the rest of the arguments can follow directly.
    std::string Server() const { return "-s 127.0.0.1:" + std::to_string(pSrv->Port()) + " "; }
    std::string Dir() const { return pSrv->Dir(); }

    static CServerProcess* pSrv;
    static CTestDb* pDb;
    static std::vector<DemoStation>* arStas;
    static std::vector<DemoRun>* arRuns;
    static bool bStarted;
};

CServerProcess* CliAgainstServer::pSrv = nullptr;
CTestDb* CliAgainstServer::pDb = nullptr;
std::vector<DemoStation>* CliAgainstServer::arStas = nullptr;
std::vector<DemoRun>* CliAgainstServer::arRuns = nullptr;
bool CliAgainstServer::bStarted = false;

TEST_F(CliAgainstServer, ConfigTableShowsEveryChannelWithRateCalibrationAndSpan)
{
    ToolRun res = RunCli(Dir(), Server() + "config");
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    std::map<std::string, std::vector<std::string>> rows;  // "STA.CHN" -> fields
    for (const std::string& strLine : Lines(res.strOut)) {
        std::istringstream in(strLine);
        std::vector<std::string> ar;
        for (std::string f; in >> f;) ar.push_back(f);
        // Rows are keyed by the first and fifth fields, station and channel. Lines with fewer than
        // five fields are skipped, and NONE's row has "-" as its channel.
        if (ar.size() >= 5) rows[ar[0] + "." + ar[4]] = ar;
    }
    // Thirteen keys: the header line also has five or more fields and becomes a row of its own.
    EXPECT_EQ(rows.size(), 1 + 11 + 1u);  // header, eleven channels, NONE without channels
    ASSERT_EQ(rows.count("RRA.HHZ"), 1u);
    EXPECT_EQ(rows["RRA.HHZ"],
              (std::vector<std::string>{"RRA", "46.951099", "7.438600", "560.0", "HHZ", "100", "2", "1",
                                        "2024-01-01T00:00:00.000Z", "2024-01-01T00:05:00.000Z"}));
    EXPECT_EQ(rows["RRC.LHZ"][5], "1");
    EXPECT_EQ(rows["RRC.LHZ"][7], "20");
    EXPECT_EQ(rows["RRB.BHN"][5], "40");
    // The last field is the span's end: the end of RRD.EHZ's second run, past the gap.
    EXPECT_EQ(rows["RRD.EHZ"][9], "2024-01-01T00:05:00.000Z");  // the span runs over the gap
    EXPECT_EQ(rows["NONE.-"].size(), 5u);
}

TEST_F(CliAgainstServer, FetchToCsvMatchesTheStoredSamplesOfEveryEncoding)
{
    // t1 falls between samples of every fetched channel, so each file must begin with the sample
    // before it, as Cut takes it. BEGIN is given as time text and END as epoch seconds, so both
    // forms are read.
    double t1 = kStart + 10.005, t2 = kStart + 290.0;
    std::string strOut = Dir() + "/csv";
    ToolRun res =
        RunCli(Dir(), Server() + "-o " + strOut + " fetch RRA,RRB,RRC,RRD HHZ,HHN,HHE,LHZ,BHZ,BHN,BHE,EHZ " +
                          FormatTimeText(t1, 3) + " " + std::to_string(t2));
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    // Only the pairs on offer were asked for: nothing to warn about.
    EXPECT_EQ(res.strErr.find("not on offer"), std::string::npos) << res.strErr;
    EXPECT_NE(res.strErr.find("wrote " + strOut + "/RRD.EHZ.csv: "), std::string::npos) << res.strErr;
    for (const DemoStation& sta : *arStas)
        for (const DemoChannel& chn : sta.arChans) {
            std::vector<std::string> arLines =
                Lines(ReadFile(strOut + "/" + sta.strSta + "." + chn.strChan + ".csv"));
            // nLine carries on across all runs of a channel, so a gapped channel's runs must
            // follow one another in one file, in the order of arRuns.
            std::size_t nLine = 0;
            for (const DemoRun& r : *arRuns) {
                if (r.strSta != sta.strSta || r.strChan != chn.strChan) continue;
                Expected e = Cut(r, Dir() + "/data", t1, t2);
                ASSERT_GE(arLines.size(), nLine + e.arValues.size()) << r.strSta << "." << r.strChan;
                // Only the first line of each run is checked together with its time; the loop
                // below compares only the value after the comma.
                EXPECT_EQ(arLines[nLine], FormatTimeText(e.dTFirst, 6) + "," + std::to_string(e.arValues[0]));
                for (std::size_t k = 0; k < e.arValues.size(); ++k, ++nLine) {
                    std::string strValue = arLines[nLine].substr(arLines[nLine].find(',') + 1);
                    ASSERT_EQ(strValue, std::to_string(e.arValues[k]))
                        << sta.strSta << "." << chn.strChan << " " << k;
                }
            }
            // The file may hold no line beyond the expected samples.
            EXPECT_EQ(arLines.size(), nLine) << sta.strSta << "." << chn.strChan;
        }
}

TEST_F(CliAgainstServer, FetchToRawWritesOneFilePerRunNamedAfterItsStart)
{
    double t1 = kStart, t2 = kStart + kSeconds;
    std::string strOut = Dir() + "/raw";
    ToolRun res = RunCli(Dir(), Server() + "-f raw -o " + strOut + " fetch RRD EHZ " + std::to_string(t1) +
                                    " " + std::to_string(t2));
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    std::vector<std::string> arExpectNames;
    for (const DemoRun& r : *arRuns) {
        if (r.strSta != "RRD") continue;
        Expected e = Cut(r, Dir() + "/data", t1, t2);
        // Each run gets a file of its own, named after its first sample in the window.
        std::string strName = "RRD.EHZ." + Stamp(e.dTFirst) + ".raw";
        arExpectNames.push_back(strName);
        EXPECT_TRUE(ReadFile(strOut + "/" + strName) == Int32LE(e.arValues)) << strName;
        EXPECT_NE(res.strErr.find("wrote " + strOut + "/" + strName + ": " +
                                  std::to_string(e.arValues.size()) + " samples, 1 run"),
                  std::string::npos)
            << res.strErr;
    }
    // Every run of RRD is taken, and the two expected are the EHZ runs on either side of the gap.
    EXPECT_EQ(arExpectNames.size(), 2u);
    EXPECT_EQ(ListDir(strOut), arExpectNames);
}

// Debian's mseed2sac turns the client's miniSEED into SAC: every run comes
// back as its own trace with the server's samples, and libmseed reads every
// record start to the microsecond.
TEST_F(CliAgainstServer, MiniSeedReadBackByAnIndependentReaderEqualsTheServersSamples)
{
    // t1 lies off the sample grid of every channel, so each trace must start on the sample before
    // it.
    double t1 = kStart + 0.0123, t2 = kStart + kSeconds;
    std::string strOut = Dir() + "/mseed";
    // The small record length spreads each run over many records, so the record-start check below
    // is made many times.
    ToolRun res =
        RunCli(Dir(), Server() + "-f mseed --net XY --reclen 256 -o " + strOut + " fetch 'RR?' EHZ,HHZ,LHZ " +
                          std::to_string(t1) + " " + std::to_string(t2));
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    std::string strSac = Dir() + "/mseed2sac";
    ASSERT_EQ(std::system(("mkdir -p " + strSac + " && cd " + strSac + " && mseed2sac -f 2 " + strOut +
                           "/*.mseed >/dev/null 2>&1")
                              .c_str()),
              0);
    std::map<std::string, std::vector<SacFile>> traces;  // "STA.CHN" -> traces in time order
    for (const std::string& strName : ListDir(strSac)) {
        SacFile f = ReadSac(strSac + "/" + strName);
        EXPECT_EQ(SacString(f.hdr, kSacKNetwk), "XY");
        // Traces are grouped by the station and component names of their headers. Every header
        // must carry the network given with --net.
        traces[SacString(f.hdr, kSacKStnm) + "." + SacString(f.hdr, kSacKCmpnm)].push_back(f);
    }
    std::size_t nRuns = 0;
    for (auto& kv : traces) {
        // Sorting by start lines up the i-th trace with the i-th expected run.
        std::sort(kv.second.begin(), kv.second.end(),
                  [](const SacFile& a, const SacFile& b) { return SacStart(a.hdr) < SacStart(b.hdr); });
        std::vector<Expected> arRuns = RunsOf(kv.first, t1, t2);
        ASSERT_EQ(kv.second.size(), arRuns.size()) << kv.first;
        for (std::size_t i = 0; i < arRuns.size(); ++i, ++nRuns) {
            // The server's integers must come back as exactly the same values in floats.
            EXPECT_EQ(kv.second[i].arSamples,
                      std::vector<float>(arRuns[i].arValues.begin(), arRuns[i].arValues.end()))
                << kv.first;
            // The trace start may differ from the first sample's time by at most 1 ms.
            EXPECT_NEAR(SacStart(kv.second[i].hdr), arRuns[i].dTFirst, 1e-3) << kv.first;
        }
    }
    EXPECT_EQ(traces.size(), 4u);  // RRA.HHZ, RRA.LHZ, RRC.LHZ, RRD.EHZ
    EXPECT_EQ(nRuns, 5u);          // RRD.EHZ has a gap
    for (const std::string& strName : ListDir(strOut))
        for (const auto& rec : MseedStarts(strOut + "/" + strName)) {
            // A record starts on a sample of one of the channel's runs, to the microsecond.
            bool bOnGrid = false;
            for (const Expected& e : RunsOf(rec.first, t1, t2)) {
                long long nFirstUs = std::llround(e.dTFirst * 1e6);
                // The record's offset from the run's first sample is rounded to a sample index k.
                // The record is accepted when k is inside the run and k samples from the start
                // land within 1 µs of the record start. Example at 100 samples/s: a record 2.56 s
                // after the first sample gives k = 256, and 256 · 10 000 µs matches exactly.
                long long k = std::llround((rec.second - nFirstUs) * 1e-6 * e.dSpS);
                bOnGrid =
                    bOnGrid || (k >= 0 && k < static_cast<long long>(e.arValues.size()) &&
                                std::llabs(rec.second - nFirstUs - std::llround(k * 1e6 / e.dSpS)) <= 1);
            }
            EXPECT_TRUE(bOnGrid) << rec.first << " record at " << rec.second << " us";
        }
}

// The client's own SAC against what mseed2sac makes of its miniSEED: the
// same samples and header fields, so the header offsets are right; plus the
// site and calibration that only the configuration carries.
TEST_F(CliAgainstServer, SacFilesAgreeWithMseed2sacAndCarryTheSite)
{
    double t1 = kStart + 10.0, t2 = kStart + 70.0;
    std::string strSac = Dir() + "/sac", strMseed = Dir() + "/sacref";
    std::string strWhat = " fetch RRA HHZ " + std::to_string(t1) + " " + std::to_string(t2);
    ToolRun res = RunCli(Dir(), Server() + "-f sac --net XY -o " + strSac + strWhat);
    ASSERT_EQ(res.nExit, 0) << res.strErr;
    // The same window is fetched again as miniSEED for mseed2sac to convert, so both SAC files
    // should hold the same samples.
    ASSERT_EQ(RunCli(Dir(), Server() + "-f mseed --net XY -o " + strMseed + strWhat).nExit, 0);
    ASSERT_EQ(std::system(("cd " + strMseed + " && mseed2sac -f 2 RRA.HHZ.mseed >/dev/null 2>&1").c_str()),
              0);
    std::vector<std::string> arOurs = ListDir(strSac), arRefs;
    for (const std::string& str : ListDir(strMseed))
        if (str.size() > 4 && str.compare(str.size() - 4, 4, ".SAC") == 0) arRefs.push_back(str);
    ASSERT_EQ(arOurs.size(), 1u);
    ASSERT_EQ(arRefs.size(), 1u);
    SacFile ours = ReadSac(strSac + "/" + arOurs[0]), ref = ReadSac(strMseed + "/" + arRefs[0]);
    EXPECT_EQ(ours.arSamples, ref.arSamples);
    // Start time, sample count, header version, file type and the evenly-spaced flag must agree
    // word for word.
    for (int i : {kSacINzYear, kSacINzJDay, kSacINzHour, kSacINzMin, kSacINzSec, kSacINzMsec, kSacINpts,
                  kSacINvHdr, kSacIIfType, kSacILeven})
        EXPECT_EQ(ours.hdr.arI[i], ref.hdr.arI[i]) << "int word " << i;
    // Sample interval, begin and end are floats, compared to within 1e-4.
    for (int i : {kSacFDelta, kSacFB, kSacFE})
        EXPECT_NEAR(ours.hdr.arF[i], ref.hdr.arF[i], 1e-4) << "float word " << i;
    ASSERT_FALSE(ours.arSamples.empty());
    // The depmin and depmax words must be the exact extremes of the samples.
    EXPECT_EQ(ours.hdr.arF[kSacFDepMin], *std::min_element(ours.arSamples.begin(), ours.arSamples.end()));
    EXPECT_EQ(ours.hdr.arF[kSacFDepMax], *std::max_element(ours.arSamples.begin(), ours.arSamples.end()));
    for (int n : {kSacKStnm, kSacKCmpnm, kSacKNetwk})
        EXPECT_EQ(SacString(ours.hdr, n), SacString(ref.hdr, n));
    // Site and calibration are compared with the first demo station and its first channel, which
    // the test holds to be the fetched RRA HHZ.
    const DemoStation& rra = (*arStas)[0];
    EXPECT_FLOAT_EQ(ours.hdr.arF[kSacFStla], static_cast<float>(rra.dLat));
    EXPECT_FLOAT_EQ(ours.hdr.arF[kSacFStlo], static_cast<float>(rra.dLon));
    EXPECT_FLOAT_EQ(ours.hdr.arF[kSacFStel], static_cast<float>(rra.dElev));
    EXPECT_FLOAT_EQ(ours.hdr.arF[kSacFScale], static_cast<float>(rra.arChans[0].dCalib));
    EXPECT_FLOAT_EQ(ours.hdr.arF[kSacFUser0], static_cast<float>(rra.arChans[0].dCalper));
    EXPECT_EQ(ours.hdr.arF[kSacFStdp], 0.0f);  // the server sends a depth of 0
    EXPECT_EQ(ours.hdr.arF[7], kSacUndefF);    // o: nothing from the server
}

TEST_F(CliAgainstServer, MatchesPatternsAgainstTheOfferAndSaysWhenNothingIsDelivered)
{
    std::string strOut = Dir() + "/match";
    struct Case {
        std::string strArgs;
        int nExit;
        std::vector<std::string> arFiles;  // in strOut afterwards
        const char* pszErr;                // expected on standard error
    } cases[] = {
        {"fetch 'r?a,*d' 'h*,?hz' 2024-01-01T00:00 2024-01-01T00:00:02",
         0,
         {"RRA.HHE.csv", "RRA.HHN.csv", "RRA.HHZ.csv", "RRA.LHZ.csv", "RRD.EHZ.csv"},
         "wrote "},
        {"fetch RRA,NOPE HHZ,XYZ 2024-001T00:00 2024-001T00:00:01",
         0,
         {"RRA.HHZ.csv"},
         "no station on offer matches NOPE"},
        {"fetch RRA,NOPE HHZ,XYZ 2024-001T00:00 2024-001T00:00:01",
         0,
         {"RRA.HHZ.csv"},
         "no channel on offer at RRA,NOPE matches XYZ"},
        {"fetch NOPE '*' 2024-01-01 2024-01-02", 8, {}, "nothing on offer matches NOPE *"},
        {"fetch RRA HHZ 2023-01-01 2023-01-02", 8, {}, "RRA.HHZ has no data in the window"},
    };
    for (const Case& c : cases) {
        // The output folder is removed before each case, so the file list shows only that case's
        // output.
        std::system(("rm -rf " + strOut).c_str());
        ToolRun res = RunCli(Dir(), Server() + "-o " + strOut + " " + c.strArgs);
        EXPECT_EQ(res.nExit, c.nExit) << c.strArgs << ": " << res.strErr;
        EXPECT_EQ(ListDir(strOut), c.arFiles) << c.strArgs;
        // Each case looks for one message. The second and third cases share their arguments, so
        // two messages of the same run are checked.
        EXPECT_NE(res.strErr.find(c.pszErr), std::string::npos) << c.strArgs << ": " << res.strErr;
        // Every message about a name not on offer must go on to say what did not match; a line
        // that stops at "not on offer" fails.
        EXPECT_EQ(res.strErr.find("not on offer\n"), std::string::npos) << res.strErr;
    }
}

// The real server's reply to a waveform request, byte for byte.
std::vector<char> CaptureReply(int nPort, const std::vector<XferWantStation>& arWant)
{
    int nSock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> arReply;
    // A failed connect or send gives an empty reply. A short send counts as failure and is not
    // retried.
    if (connect(nSock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::vector<char> arReq = XferEncodeWaveRequest(arWant);
        if (send(nSock, arReq.data(), arReq.size(), 0) == static_cast<ssize_t>(arReq.size())) {
            char ar[65536];
            // Reads until the server closes the connection or recv fails, so the capture is whole
            // only when the server closes after its reply.
            for (ssize_t n; (n = recv(nSock, ar, sizeof(ar), 0)) > 0;)
                arReply.insert(arReply.end(), ar, ar + n);
        }
    }
    // Runs whether or not the connection was made, so the socket is never left open.
    close(nSock);
    return arReply;
}

// Waits for the child, at most nTimeoutMs; kills it when it does not end.
int WaitChild(pid_t pid, int nTimeoutMs)
{
    // Polls every 10 ms. It returns the exit status, −1 for a child ended by a signal, or −2 when
    // it had to be killed.
    for (int nWaited = 0; nWaited < nTimeoutMs; nWaited += 10) {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid) return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // Reaps the killed child so it does not stay behind as a zombie.
    waitpid(pid, nullptr, 0);
    return -2;
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

// The stand-in sends the real reply up to the middle of the second of three
// channels and then goes silent; Ctrl-C arrives while the client waits.
TEST_F(CliAgainstServer, CtrlCKeepsFinishedFilesAndRemovesThePartialOne)
{
    double t1 = kStart, t2 = kStart + kSeconds;
    std::vector<XferWantChannel> arChans;
    for (const char* psz : {"HHZ", "HHN", "HHE"}) arChans.push_back(XferWantChannel{psz, t1, t2});
    std::vector<char> arReply = CaptureReply(pSrv->Port(), {XferWantStation{"RRA", arChans}});
    ASSERT_GT(arReply.size(), 10000u);
    // Keeps the first 60% of the captured reply, cut by byte count and not at a frame boundary.
    arReply.resize(arReply.size() * 6 / 10);
    CReplayServer standIn(arReply, CReplayServer::End::kHold);

    std::string strOut = Dir() + "/interrupted", strErr = Dir() + "/interrupted.err";
    std::string strArgs = "-q -s 127.0.0.1:" + std::to_string(standIn.Port()) + " -o " + strOut +
                          " fetch RRA HHZ,HHN,HHE " + std::to_string(t1) + " " + std::to_string(t2);
    pid_t pid = fork();
    if (pid == 0) {
        // exec makes the shell replace itself with the client, so pid is the client's own and
        // SIGINT reaches it directly. Standard error goes to a file that is read afterwards.
        std::string strCmd =
            "exec " + std::string(RR_BINARY_DIR) + "/rurerorov-client " + strArgs + " 2>" + strErr;
        execl("/bin/sh", "sh", "-c", strCmd.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves the forked copy's inherited stdio buffers
        // and exit handlers alone.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    bool bMidway = false;
    for (int i = 0; i < 2000 && !bMidway; ++i) {  // at most 20 s
        // Midway means the first channel's file is finished and the second channel's .part file
        // exists.
        bMidway = Exists(strOut + "/RRA.HHZ.csv") && Exists(strOut + "/RRA.HHN.csv.part");
        if (!bMidway) usleep(10000);
    }
    EXPECT_TRUE(bMidway) << "the client never reached the second channel";
    kill(pid, SIGINT);
    // 130 is 128 plus SIGINT's signal number 2, the usual status for a program ended by Ctrl-C.
    EXPECT_EQ(WaitChild(pid, 20000), 130);

    // The .part file of the second channel must be gone, and only the finished file stays.
    EXPECT_EQ(ListDir(strOut), std::vector<std::string>{"RRA.HHZ.csv"});
    std::size_t nSamples = RunsOf("RRA.HHZ", t1, t2).at(0).arValues.size();
    EXPECT_EQ(Lines(ReadFile(strOut + "/RRA.HHZ.csv")).size(), nSamples);
    std::string strMessages = ReadFile(strErr);
    EXPECT_NE(strMessages.find("interrupted"), std::string::npos) << strMessages;
    EXPECT_NE(
        strMessages.find("wrote " + strOut + "/RRA.HHZ.csv: " + std::to_string(nSamples) + " samples, 1 run"),
        std::string::npos)
        << strMessages;
}

TEST_F(CliAgainstServer, ReportsUsageAndUnreachableServersWithTheirStatus)
{
    struct Case {
        std::string strArgs;
        int nExit;
        const char* pszErr;
    } cases[] = {
        {"fetch RRA HHZ 2024-01-01T00:00:10 2024-01-01T00:00:05", 2, "END must be after BEGIN"},
        {"fetch RRA,RRB HHZ 0 10", 2, "output folder"},
        {Server() + "fetch 'RR*' HHZ,BHZ 2024-01-01 2024-01-02", 2,
         "3 channels match; several channels need an output folder"},
        {"fetch RRA HHZ 2024-13-01T00:00:00 10", 2,
         "BEGIN \"2024-13-01T00:00:00\" is not a time: month 13 is out of range"},
        {"fetch RRA HHZ 0 2024-01-01T25:00", 2,
         "END \"2024-01-01T25:00\" is not a time: hour 25 is out of range"},
        {"fetch TOOLONGNAME HHZ 0 10", 2, "1 to 8 characters"},
        {"-f sac fetch RRA HHZ 0 10", 2, "need an output folder"},
        {"-f mseed config", 2, "-f applies to fetch only"},
        {"--reclen 1000 -f mseed fetch RRA HHZ 0 10", 2, "power of two from 256 to 8192"},
        {"--net ABC -f mseed fetch RRA HHZ 0 10", 2, "at most 2 characters"},
        {"-s 127.0.0.1:" + std::to_string(FindFreePort()) + " config", 3, "cannot connect to 127.0.0.1:"},
        {"-s no-such-host.invalid config", 3, "cannot resolve no-such-host.invalid"},
        {"bogus", 2, "unknown command"},
    };
    for (const Case& c : cases) {
        ToolRun res = RunCli(Dir(), c.strArgs);
        EXPECT_EQ(res.nExit, c.nExit) << c.strArgs;
        EXPECT_NE(res.strErr.find(c.pszErr), std::string::npos) << c.strArgs << ": " << res.strErr;
        // Every failure must be reported on exactly one line.
        EXPECT_EQ(Lines(res.strErr).size(), 1u) << res.strErr;
    }
}

TEST(CliAgainstStandIn, MapsRefusalCutAndSilenceToTheirStatus)
{
    std::string strDir = ::testing::TempDir();
    std::vector<char> arRefusal = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2};
    std::vector<char> arCut = {0, 0, 0, 8, 0, 1};                   // a configuration frame that stops short
    std::vector<char> arEmptyCnf = {0, 0, 0, 8, 0, 1, 0x10, 0x32};  // a frame that stalls
    struct Case {
        std::vector<char> arReply;
        CReplayServer::End eEnd;
        int nExit;
        const char* pszErr;
    } cases[] = {
        {arRefusal, CReplayServer::End::kClose, 5, "refused"},
        {arCut, CReplayServer::End::kClose, 6, "closed the connection"},
        {arEmptyCnf, CReplayServer::End::kHold, 4, "no receive progress"},
        {{0, 0, 0, 0, 0, 0, 0, 9}, CReplayServer::End::kClose, 7, "malformed"},
    };
    for (const Case& c : cases) {
        CReplayServer srv(c.arReply, c.eEnd);
        // The short -t keeps the stalled case brief, since it can only end by the client giving
        // up.
        ToolRun res = RunCli(strDir, "-t 0.3 -s 127.0.0.1:" + std::to_string(srv.Port()) + " fetch S C 0 10");
        EXPECT_EQ(res.nExit, c.nExit) << res.strErr;
        EXPECT_NE(res.strErr.find(c.pszErr), std::string::npos) << res.strErr;
    }
}

// A server that keeps the reply coming (here: a frame that never ends) is
// given up after the deadline, though each wait alone would last longer.
TEST(CliAgainstStandIn, DeadlineBoundsTheWholeFetchBesideTheTimeOut)
{
    std::vector<char> arStall = {0, 0, 0, 8, 0, 1, 0x10, 0x32};
    CReplayServer srv(arStall, CReplayServer::End::kHold);
    // The 600 s wait alone would let the stalled frame hold the client for ten minutes. The 0.5 s
    // overall limit must end it with status 4.
    ToolRun res = RunCli(::testing::TempDir(),
                         "-t 600 -T 0.5 -s 127.0.0.1:" + std::to_string(srv.Port()) + " fetch S C 0 10");
    EXPECT_EQ(res.nExit, 4) << res.strErr;
    EXPECT_NE(res.strErr.find("overall time limit of 500 ms"), std::string::npos) << res.strErr;
    // Each of these deadline values must be refused as a usage error, status 2, before anything is
    // sent.
    for (const char* psz : {"-T 0", "-T -1", "--deadline x", "-T 90000"})
        EXPECT_EQ(RunCli(::testing::TempDir(), std::string(psz) + " config").nExit, 2) << psz;
}

// A server whose catalogue gives a channel rate 0 and whose index holds one
// run twice: the client leaves the untimable channel out with its own status,
// writes the good channel, and keeps the file of the run sent again. The
// channel's run itself is readable (a filelist rate of 0 would be the
// server's failure, status 10), so only the client's refusal is at work.
TEST(CliAgainstBadIndex, UntimableChannelIsLeftOutAndARepeatedRunKeepsItsFile)
{
    CServerProcess srv;
    CTestDb db(DbEngine::kSqlite, srv.Dir());
    std::vector<int32_t> ar(1000);
    // Values run from −250 to 249, so neighbouring samples differ and a shifted or repeated read
    // would show.
    for (std::size_t i = 0; i < ar.size(); ++i) ar[i] = static_cast<int32_t>(i * 7 % 500) - 250;
    std::string strBytes(reinterpret_cast<const char*>(ar.data()), 4 * ar.size());
    std::system(("mkdir -p " + srv.Dir() + "/data").c_str());
    std::ofstream(srv.Dir() + "/data/run.i32", std::ios::binary) << strBytes;
    db.AddSite("GOOD", 1, 2, 3);
    db.AddSite("BAD", 1, 2, 3);
    db.AddSiteChan("GOOD", std::string("HHZ"), 100.0);
    // BAD's sitechan rate is 0 while its filelist rate is 100, so the server reads the run but the
    // client cannot time it.
    db.AddSiteChan("BAD", std::string("HHZ"), 0.0);
    // The same GOOD run is indexed twice with the same start, so it comes back twice in one reply.
    for (int i = 0; i < 2; ++i) db.AddFile({"GOOD", "HHZ", kStart, 100.0, 10.0, 2, 0, "run.i32", 1.0, 1.0});
    db.AddFile({"BAD", "HHZ", kStart, 100.0, 10.0, 2, 0, "run.i32", 1.0, 1.0});
    srv.WriteSettings("GOOD,BAD", db.IniSection(), srv.Dir() + "/data", 0);
    srv.SetEnvironment(db.Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();
    std::string strServer = "-s 127.0.0.1:" + std::to_string(srv.Port()) + " ";

    for (const char* pszFormat : {"raw", "mseed", "csv"}) {
        std::string strOut = srv.Dir() + "/out-" + pszFormat;
        ToolRun res = RunCli(srv.Dir(), strServer + "-f " + pszFormat + " -o " + strOut +
                                            " fetch GOOD,BAD HHZ 1704067200 1704067210");
        // Status 9 is expected in every format, although GOOD's file is still written.
        EXPECT_EQ(res.nExit, 9) << pszFormat << "\n" << res.strErr;
        EXPECT_NE(res.strErr.find("BAD.HHZ: rate 0.000000 samples/s cannot time its samples"),
                  std::string::npos)
            << res.strErr;
        EXPECT_EQ(res.strErr.find("-4:00"), std::string::npos) << res.strErr;
        // Raw output is named per run start; the other formats write one file per channel.
        std::string strGood = std::string(pszFormat) == "raw" ? strOut + "/GOOD.HHZ." + Stamp(kStart) + ".raw"
                                                              : strOut + "/GOOD.HHZ." + pszFormat;
        std::string strFile = ReadFile(strGood);
        EXPECT_FALSE(strFile.empty()) << strGood << "\n" << res.strErr;
        // The run sent again would have replaced the raw file; it is kept whole.
        if (std::string(pszFormat) == "raw") {
            EXPECT_EQ(strFile, strBytes);
            EXPECT_NE(res.strErr.find("GOOD.HHZ: the reply came back to"), std::string::npos) << res.strErr;
            continue;
        }
        DIR* pDir = opendir(strOut.c_str());
        int nFiles = 0;
        while (dirent* p = pDir != nullptr ? readdir(pDir) : nullptr) nFiles += p->d_name[0] != '.';
        if (pDir != nullptr) closedir(pDir);
        EXPECT_EQ(nFiles, 1) << pszFormat << "\n" << res.strErr;
    }
}

// A server whose index promises more than its files hold: HHZ is cut short,
// BHZ's file is gone. The client keeps what came, in finished files, and
// says the fetch failed with its own status rather than "no data".
TEST(CliAgainstBadIndex, DataTheServerCannotReadEndWithStatus10AndTheGoodSamplesKept)
{
    CServerProcess srv;
    CTestDb db(DbEngine::kSqlite, srv.Dir());
    // The index claims 600 samples (6 s at 100 samples/s) while the file holds only 500.
    const int kOnFile = 500, kIndexed = 600;
    std::vector<int32_t> ar(kOnFile);
    for (std::size_t i = 0; i < ar.size(); ++i) ar[i] = static_cast<int32_t>(i * 13 % 700) - 350;
    std::system(("mkdir -p " + srv.Dir() + "/data").c_str());
    std::ofstream(srv.Dir() + "/data/cut.i32", std::ios::binary)
        << std::string(reinterpret_cast<const char*>(ar.data()), 4 * ar.size());
    db.AddSite("UNR", 1, 2, 3);
    db.AddSiteChan("UNR", std::string("HHZ"), 100.0);
    db.AddSiteChan("UNR", std::string("BHZ"), 20.0);
    db.AddFile({"UNR", "HHZ", kStart, 100.0, kIndexed / 100.0, 2, 0, "cut.i32", 1.0, 1.0});
    // gone.i32 is never written, so BHZ has an index row but no file.
    db.AddFile({"UNR", "BHZ", kStart, 20.0, 10.0, 2, 0, "gone.i32", 1.0, 1.0});
    srv.WriteSettings("UNR", db.IniSection(), srv.Dir() + "/data", 0);
    srv.SetEnvironment(db.Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();

    std::string strOut = srv.Dir() + "/out";
    ToolRun res = RunCli(srv.Dir(), "-s 127.0.0.1:" + std::to_string(srv.Port()) + " -o " + strOut +
                                        " fetch UNR HHZ,BHZ 2024-01-01 2024-01-01T00:00:10");
    // Status 10 is the server's read failure, set apart from "no data in the window".
    EXPECT_EQ(res.nExit, 10) << res.strErr;
    EXPECT_NE(res.strErr.find("the server could not read all the data it holds for the window"),
              std::string::npos)
        << res.strErr;
    EXPECT_NE(res.strErr.find("what it could read was written"), std::string::npos) << res.strErr;
    EXPECT_NE(res.strErr.find("wrote " + strOut + "/UNR.HHZ.csv: 500 samples, 1 run"), std::string::npos)
        << res.strErr;
    EXPECT_EQ(res.strErr.find("no data in the window"), std::string::npos) << res.strErr;
    // BHZ, with nothing read, leaves no file behind.
    EXPECT_EQ(ListDir(strOut), std::vector<std::string>{"UNR.HHZ.csv"});
    std::vector<std::string> arLines = Lines(ReadFile(strOut + "/UNR.HHZ.csv"));
    ASSERT_EQ(arLines.size(), ar.size());
    // The last line is sample 499 at kStart + 4.99 s, the last sample the file holds.
    EXPECT_EQ(arLines.back(),
              FormatTimeText(kStart + (kOnFile - 1) / 100.0, 6) + "," + std::to_string(ar.back()));
}

}  // namespace
