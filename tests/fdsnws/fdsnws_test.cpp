// rurerorov-fdsnws end to end: the real server on a demo data set, the real
// gateway in front of it, curl as the HTTP client, Debian's mseed2sac as an
// independent miniSEED reader, xmllint with the StationXML schema, and
// seisplotjs (from npm) as a client written by others.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "client/xferclient.h"
#include "fdsn/FdsnEndSample.h"
#include "fdsn/FdsnQuery.h"
#include "fixtures/db/TestDb.h"
#include "fixtures/realdata/Manifest.h"
#include "formats/mseedout.h"
#include "formats/timetext.h"
#include "mkdemo/demolayout.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 3600.0;      // the gapped channel's gap opens at 0.61 of this
const int kMaxSamples = 1000000;     // the gateway's 413 limit in these tests
const int kCommandTimeoutS = 120;    // bound on every external command

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int Shell(const std::string& strCmd)
{
    int n = std::system(("timeout " + std::to_string(kCommandTimeoutS) + " sh -c '" + strCmd + "'").c_str());
    return WIFEXITED(n) ? WEXITSTATUS(n) : -1;
}

std::vector<std::string> Lines(const std::string& str)
{
    std::vector<std::string> ar;
    std::istringstream in(str);
    for (std::string strLine; std::getline(in, strLine);) ar.push_back(strLine);
    return ar;
}

std::vector<std::string> Split(const std::string& str, char c)
{
    std::vector<std::string> ar;
    std::size_t nStart = 0;
    for (std::size_t n; (n = str.find(c, nStart)) != std::string::npos; nStart = n + 1)
        ar.push_back(str.substr(nStart, n - nStart));
    ar.push_back(str.substr(nStart));
    return ar;
}

struct Reply {
    int nStatus;
    std::string strType;
    std::string strBody;
};

// One SAC file as mseed2sac writes it (-f 3: little-endian binary).
struct SacTrace {
    double dTStart;  // epoch seconds UTC of the first sample
    std::vector<float> arY;
};

const std::size_t kSacHeaderBytes = 632;
const int kSacB = 5;        // float word: begin offset, seconds
const int kSacNzyear = 70;  // int words from here: year, day of year, hour, minute, second, msec
const int kSacNpts = 79;

SacTrace ReadSac(const std::string& strPath)
{
    std::string str = ReadFile(strPath);
    auto word = [&](int k) {
        int32_t n;
        std::memcpy(&n, str.data() + 4 * k, 4);
        return n;
    };
    float b;
    std::memcpy(&b, str.data() + 4 * kSacB, 4);
    struct tm tm = {};
    tm.tm_year = word(kSacNzyear) - 1900;
    tm.tm_mday = 1;
    double dT = static_cast<double>(timegm(&tm)) + (word(kSacNzyear + 1) - 1) * 86400.0 +
                word(kSacNzyear + 2) * 3600.0 + word(kSacNzyear + 3) * 60.0 + word(kSacNzyear + 4) +
                word(kSacNzyear + 5) / 1000.0 + b;
    SacTrace t{dT, std::vector<float>(word(kSacNpts))};
    EXPECT_EQ(str.size(), kSacHeaderBytes + 4 * t.arY.size()) << strPath;
    if (str.size() >= kSacHeaderBytes + 4 * t.arY.size())
        std::memcpy(t.arY.data(), str.data() + kSacHeaderBytes, 4 * t.arY.size());
    return t;
}

// The SAC files in strDir, in name order (which is time order per channel).
std::vector<std::string> SacFiles(const std::string& strDir)
{
    std::vector<std::string> ar;
    if (DIR* p = opendir(strDir.c_str())) {
        while (dirent* e = readdir(p))
            if (std::strstr(e->d_name, ".SAC") != nullptr) ar.push_back(e->d_name);
        closedir(p);
    }
    std::sort(ar.begin(), ar.end());
    return ar;
}

int TaskCount(pid_t pid)
{
    int n = 0;
    if (DIR* p = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = readdir(p)) n += e->d_name[0] != '.';
        closedir(p);
    }
    return n;
}

// The gateway opens one upstream connection per HTTP request, so a burst of
// requests is a burst of connects: the servers behind it listen as deployed.
// With the default backlog of one, connects past it wait on the kernel's
// SYN-ACK retries, which can outlast the gateway's upstream deadline.
const std::string kUpstreamListen = "BACKLOG=128\nPERADDRESS=0\n";  // the gateway has one address
// Every client of these tests comes from 127.0.0.1: a gateway that must
// serve many of them at once lifts the cap per address, as behind a proxy.
const std::string kOneAddressForAll = "PERADDRESS=0\n";

class FdsnGateway : public ::testing::Test {
   protected:
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        bStarted = StartDemoServer(pSrv, pDb, kSeconds);
        pGw = StartGateway(Upstream(pSrv->Port()), 1000, pDb, kOneAddressForAll);
        bStarted = bStarted && pGw != nullptr;
    }
    static void TearDownTestSuite()
    {
        delete pGw;
        delete pDb;
        delete pSrv;
    }
    void SetUp() override { ASSERT_TRUE(bStarted) << pSrv->Stdout(); }

    // Writes demo data of dSeconds into the server's folder, indexes it in
    // the database and starts the server; true when it listens.
    static bool StartDemoServer(CServerProcess* pServer, CTestDb* pDatabase, double dSeconds)
    {
        std::vector<DemoStation> arStas = DemoStations();
        std::vector<DemoRun> arRuns = WriteDemoData(pServer->Dir() + "/data", arStas, kStart, dSeconds);
        for (const DemoStation& sta : arStas) {
            pDatabase->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
            for (const DemoChannel& chn : sta.arChans)
                pDatabase->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
        }
        for (const DemoRun& r : arRuns)
            pDatabase->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, r.dTQty, r.nDataType,
                                static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
        pServer->WriteSettings("RRA,RRB,RRC,RRD,NONE", kUpstreamListen + pDatabase->IniSection(),
                               pServer->Dir() + "/data", 0);
        pServer->SetEnvironment(pDatabase->Environment());
        return pServer->Start();
    }

    static std::string Upstream(int nPort) { return "127.0.0.1:" + std::to_string(nPort); }

    // A gateway with its own folder and settings, reading the file index of
    // pIndex when given; nullptr when it does not listen.
    static CServerProcess* StartGateway(const std::string& strUpstreams, int nCacheMs = 1000,
                                        const CTestDb* pIndex = nullptr, const std::string& strExtra = "")
    {
        auto* pGateway = new CServerProcess(std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws");
        pGateway->WriteFile("rurerorov-fdsnws.ini",
                            "[FDSNWS]\n" + strExtra + "PORT=" + std::to_string(pGateway->Port()) +
                                "\nUPSTREAM=" + strUpstreams + "\nMAXSAMPLES=" + std::to_string(kMaxSamples) +
                                "\nUPSTREAMTIMEOUT=30000\nCONFIGCACHE=" + std::to_string(nCacheMs) + "\n" +
                                strExtra + (pIndex != nullptr ? pIndex->IniSection() : ""));
        if (pIndex != nullptr) pGateway->SetEnvironment(pIndex->Environment());
        // The port listens before the daemon's threads are all started; the
        // line comes once they are, so thread counts taken after it hold.
        if (pGateway->Start() && pGateway->WaitForStdout("listening on port", 1, 20000)) return pGateway;
        delete pGateway;
        return nullptr;
    }

    // A gateway of the shared server taking at most nCap connections, on one
    // polling thread, so that idle connections sit beside each reply.
    static CServerProcess* StartCappedGateway(int nCap)
    {
        return StartGateway(Upstream(pSrv->Port()), 1000, nullptr,
                            "HTTPTHREADS=1\nCONNECTIONS=" + std::to_string(nCap) + "\n");
    }

    static std::string Url(const CServerProcess* pGateway, const std::string& strPath)
    {
        return "http://127.0.0.1:" + std::to_string(pGateway->Port()) + "/fdsnws/" + strPath;
    }

    // curl's reply to strArgs (URL and options), the body saved in strBodyFile.
    static Reply Curl(const std::string& strArgs, const std::string& strBodyFile = "")
    {
        std::string strBody = strBodyFile.empty() ? pSrv->Dir() + "/body" : strBodyFile;
        std::string strMeta = pSrv->Dir() + "/meta";
        Shell("curl -s -g -o " + strBody + " -w \"%{http_code} %{content_type}\" " + strArgs + " >" +
              strMeta);
        std::istringstream in(ReadFile(strMeta));
        Reply r{0, "", ""};
        in >> r.nStatus;
        std::getline(in >> std::ws, r.strType);
        r.strBody = ReadFile(strBody);
        return r;
    }
    static Reply Get(const std::string& strPath) { return Curl("\"" + Url(pGw, strPath) + "\""); }

    // What a plain fetch through the client library gets for one channel.
    static std::vector<XferSegment> PlainFetch(const std::string& strSta, const std::string& strChan,
                                               double t1, double t2, int nPort = 0)
    {
        XferWaveReply rep =
            XferFetchWaveforms("127.0.0.1", nPort ? nPort : pSrv->Port(), {{strSta, {{strChan, t1, t2}}}});
        return rep.arSegments.empty() || rep.arSegments[0].empty() ? std::vector<XferSegment>()
                                                                   : rep.arSegments[0][0];
    }

    // The reply decoded by mseed2sac, one trace per SAC file, in time order.
    static std::vector<SacTrace> Decode(const std::string& strMseed, const std::string& strName)
    {
        std::string strDir = pSrv->Dir() + "/sac-" + strName;
        Shell("rm -rf " + strDir + " && mkdir -p " + strDir + " && cd " + strDir + " && mseed2sac -f 3 " +
              strMseed + " >/dev/null 2>&1");
        std::vector<SacTrace> ar;
        for (const std::string& strFile : SacFiles(strDir)) ar.push_back(ReadSac(strDir + "/" + strFile));
        return ar;
    }

    static void ExpectSameSamples(const std::vector<SacTrace>& arTraces,
                                  const std::vector<XferSegment>& arSegs, const std::string& strWhat)
    {
        ASSERT_EQ(arTraces.size(), arSegs.size()) << strWhat;
        for (std::size_t k = 0; k < arSegs.size(); ++k) {
            EXPECT_NEAR(arTraces[k].dTStart, arSegs[k].dTStart, 1e-3) << strWhat << " trace " << k;
            ASSERT_EQ(arTraces[k].arY.size(), arSegs[k].arSamples.size()) << strWhat << " trace " << k;
            for (std::size_t i = 0; i < arSegs[k].arSamples.size(); ++i)
                ASSERT_EQ(arTraces[k].arY[i], static_cast<float>(arSegs[k].arSamples[i]))
                    << strWhat << " trace " << k << " sample " << i;
        }
    }

    static XferConfig Config() { return XferFetchConfig("127.0.0.1", pSrv->Port()); }

    // What a plain fetch gets for the FDSN window [t1, t2], whose end sample
    // belongs to it: the server's window leaves out a sample on its end, so
    // it is asked for half a sample period more.
    static std::vector<XferSegment> PlainFetchThrough(const std::string& strSta, const std::string& strChan,
                                                      double t1, double t2, int nPort = 0)
    {
        double dSpS = 0;
        for (const XferStation& sta : Config().arStas)
            for (const XferChannel& chn : sta.arChans)
                if (sta.strName == strSta && chn.strName == strChan) dSpS = XferNominalSpS(chn);
        EXPECT_GT(dSpS, 0) << strSta << "." << strChan << " not configured";
        std::vector<XferSegment> ar;
        for (XferSegment seg : PlainFetch(strSta, strChan, t1, t2 + 1.0 / dSpS, nPort)) {
            std::size_t nThrough = 0;
            while (nThrough < seg.arSamples.size() && seg.dTStart + nThrough / dSpS <= t2 + 1e-6) ++nThrough;
            seg.arSamples.resize(nThrough);
            if (nThrough > 0) ar.push_back(seg);
        }
        return ar;
    }

    static CServerProcess* pSrv;
    static CServerProcess* pGw;
    static CTestDb* pDb;
    static bool bStarted;
};

CServerProcess* FdsnGateway::pSrv = nullptr;
CServerProcess* FdsnGateway::pGw = nullptr;
CTestDb* FdsnGateway::pDb = nullptr;
bool FdsnGateway::bStarted = false;

std::string Iso(double dT)
{
    return FdsnFormatTime(dT);
}

TEST_F(FdsnGateway, DataselectDecodedByMseed2sacEqualsThePlainFetch)
{
    struct Case {
        const char* pszSta;
        const char* pszChan;
        double t1, t2;  // seconds after kStart
    } cases[] = {
        {"RRA", "HHZ", 10.005, 130.0},   // 100 sps int32, window inside a sample
        {"RRB", "BHN", 0.0, 600.0},      // 40 sps
        {"RRC", "LHZ", 0.0, 3600.0},     // 1 sps, the whole span
        {"RRD", "EHZ", 2000.0, 2400.0},  // across the gap: two traces
        {"RRA", "HHE", 3500.0, 3700.0},  // past the end of the data
    };
    for (const Case& c : cases) {
        std::string strWhat = std::string(c.pszSta) + "." + c.pszChan;
        std::string strFile = pSrv->Dir() + "/" + strWhat + ".mseed";
        Reply r =
            Curl("\"" + Url(pGw, "dataselect/1/query?net=XX&sta=") + c.pszSta + "&loc=--&cha=" + c.pszChan +
                     "&start=" + Iso(kStart + c.t1) + "&end=" + Iso(kStart + c.t2) + "\"",
                 strFile);
        ASSERT_EQ(r.nStatus, 200) << strWhat << "\n" << r.strBody;
        EXPECT_EQ(r.strType, "application/vnd.fdsn.mseed");
        EXPECT_EQ(r.strBody.size() % 512, 0u);
        ExpectSameSamples(Decode(strFile, strWhat),
                          PlainFetchThrough(c.pszSta, c.pszChan, kStart + c.t1, kStart + c.t2), strWhat);
    }
}

TEST_F(FdsnGateway, PostServesEverySelectionLine)
{
    std::string strBody = pSrv->Dir() + "/post.txt";
    std::ofstream(strBody) << "quality=B\n"
                           << "XX RRA -- HHZ " << Iso(kStart + 60) << " " << Iso(kStart + 90) << "\n"
                           << "XX RRB -- BHZ " << Iso(kStart + 60) << " " << Iso(kStart + 90) << "\n"
                           << "XX RRA -- HHZ " << Iso(kStart + 10) << " " << Iso(kStart + 20) << "\n";
    std::string strFile = pSrv->Dir() + "/post.mseed";
    Reply r = Curl("--data-binary @" + strBody + " " + Url(pGw, "dataselect/1/query"), strFile);
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::vector<SacTrace> arTraces = Decode(strFile, "post");
    // mseed2sac names files by channel, then time: RRA's two windows, then RRB's.
    std::vector<XferSegment> arWant = PlainFetchThrough("RRA", "HHZ", kStart + 10, kStart + 20);
    for (const XferSegment& s : PlainFetchThrough("RRA", "HHZ", kStart + 60, kStart + 90))
        arWant.push_back(s);
    for (const XferSegment& s : PlainFetchThrough("RRB", "BHZ", kStart + 60, kStart + 90))
        arWant.push_back(s);
    ExpectSameSamples(arTraces, arWant, "post");
}

TEST_F(FdsnGateway, LongestOnlyAndMinimumLengthChooseRunsOfTheGappedChannel)
{
    double t1 = kStart + 2000, t2 = kStart + 2400;  // runs of 196 s and 114 s around a 90 s gap
    std::vector<XferSegment> arRuns = PlainFetchThrough("RRD", "EHZ", t1, t2);
    ASSERT_EQ(arRuns.size(), 2u);
    struct Case {
        const char* pszExtra;
        int nStatus;
        std::vector<std::size_t> arWant;  // indexes into arRuns
    } cases[] = {
        {"&longestonly=true", 200, {0}},
        {"&minimumlength=150", 200, {0}},
        {"&minimumlength=100", 200, {0, 1}},
        {"&minimumlength=300", 204, {}},
        {"&minimumlength=300&nodata=404", 404, {}},
    };
    for (const Case& c : cases) {
        std::string strFile = pSrv->Dir() + "/runs.mseed";
        Reply r = Curl("\"" + Url(pGw, "dataselect/1/query?sta=RRD&cha=EHZ&start=") + Iso(t1) +
                           "&end=" + Iso(t2) + c.pszExtra + "\"",
                       strFile);
        ASSERT_EQ(r.nStatus, c.nStatus) << c.pszExtra;
        if (c.nStatus != 200) continue;
        std::vector<XferSegment> arWant;
        for (std::size_t k : c.arWant) arWant.push_back(arRuns[k]);
        ExpectSameSamples(Decode(strFile, "runs"), arWant, c.pszExtra);
    }
}

TEST_F(FdsnGateway, StationTextListsWhatTheConfigurationLists)
{
    XferConfig cnf = Config();
    Reply r = Get("station/1/query?level=channel&format=text");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_FALSE(arLines.empty());
    EXPECT_EQ(arLines[0],
              "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
              "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime");
    std::map<std::string, std::vector<std::string>> rows;  // "STA.CHN" -> fields
    for (std::size_t k = 1; k < arLines.size(); ++k) {
        std::vector<std::string> ar = Split(arLines[k], '|');
        ASSERT_EQ(ar.size(), 17u) << arLines[k];
        rows[ar[1] + "." + ar[3]] = ar;
    }
    std::size_t nChannels = 0;
    for (const XferStation& sta : cnf.arStas)
        for (const XferChannel& chn : sta.arChans) {
            ++nChannels;
            std::vector<std::string> ar = rows[sta.strName + "." + chn.strName];
            ASSERT_EQ(ar.size(), 17u) << sta.strName << "." << chn.strName;
            EXPECT_EQ(ar[0], "XX");
            EXPECT_EQ(ar[2], "");
            EXPECT_NEAR(std::stod(ar[4]), sta.dLat, 1e-6);
            EXPECT_NEAR(std::stod(ar[5]), sta.dLon, 1e-6);
            EXPECT_NEAR(std::stod(ar[6]), sta.dElev, 1e-6);
            EXPECT_NEAR(std::stod(ar[11]) / (1e9 / chn.dCalib), 1.0, 1e-9);
            EXPECT_NEAR(std::stod(ar[12]), 1.0 / chn.dCalper, 1e-6);
            EXPECT_EQ(ar[13], "m");
            EXPECT_EQ(std::stod(ar[14]), XferNominalSpS(chn));
            double dBeg = 0;
            ASSERT_TRUE(FdsnParseTime(ar[15], &dBeg)) << ar[15];
            EXPECT_NEAR(dBeg, chn.dBeg, 1e-6);
            EXPECT_EQ(ar[16], "") << "epochs are open";
        }
    EXPECT_EQ(rows.size(), nChannels);
    EXPECT_EQ(nChannels, 11u);

    r = Get("station/1/query?level=station&format=text&sta=RR?&cha=LHZ");
    ASSERT_EQ(r.nStatus, 200);
    arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;  // header, RRA, RRC
    EXPECT_EQ(arLines[1].substr(0, 7), "XX|RRA|");
    EXPECT_EQ(arLines[2].substr(0, 7), "XX|RRC|");
    EXPECT_EQ(Get("station/1/query?level=network&format=text").strBody,
              "#Network|Description|StartTime|EndTime|TotalStations\nXX||" + Iso(kStart) + "||4\n");
}

TEST_F(FdsnGateway, StationXmlValidatesAndListsEveryChannel)
{
    XferConfig cnf = Config();
    std::string strFile = pSrv->Dir() + "/station.xml";
    Reply r = Curl("\"" + Url(pGw, "station/1/query?level=channel") + "\"", strFile);
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strType, "application/xml");
    for (const XferStation& sta : cnf.arStas) {
        if (sta.arChans.empty()) continue;
        std::size_t nSta = r.strBody.find("<Station code=\"" + sta.strName + "\"");
        ASSERT_NE(nSta, std::string::npos) << sta.strName;
        std::string strSta = r.strBody.substr(nSta, r.strBody.find("</Station>", nSta) - nSta);
        EXPECT_EQ(CountOf(strSta, "<Channel "), static_cast<int>(sta.arChans.size())) << sta.strName;
        for (const XferChannel& chn : sta.arChans)
            EXPECT_NE(strSta.find("<Channel code=\"" + chn.strName + "\" locationCode=\"\" startDate=\"" +
                                  Iso(chn.dBeg) + "\">"),
                      std::string::npos)
                << sta.strName << "." << chn.strName;
    }
    EXPECT_EQ(CountOf(r.strBody, "<Response"), 0);
    EXPECT_EQ(CountOf(r.strBody, "endDate="), 0) << "epochs are open";
    std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    if (stat(strXsd.c_str(), &st) != 0) GTEST_SKIP() << "no StationXML schema at " << strXsd;
    for (const char* pszArgs : {"level=network", "level=station", "level=channel", "level=response",
                                "level=channel&includeavailability=true"}) {
        Curl("\"" + Url(pGw, "station/1/query?") + pszArgs + "\"", strFile);
        EXPECT_EQ(Shell("xmllint --noout --schema " + strXsd + " " + strFile + " 2>/dev/null"), 0) << pszArgs;
    }
}

// The demo's gapped channel: RRD.EHZ has no data for kDemoGapS seconds from here.
const double kGapBeg = kStart + 0.61 * kSeconds;
const double kGapEnd = kGapBeg + kDemoGapS;

std::string Micro(double dT)
{
    return FormatTimeText(dT, 6);
}

TEST_F(FdsnGateway, AvailabilityExtentGivesEachChannelsRealSpansCutToTheWindow)
{
    Reply r = Get("availability/1/extent?sta=RRA,RRD&cha=HHZ,EHZ");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;
    EXPECT_EQ(arLines[0],
              "#Network Station Location Channel Quality SampleRate Earliest Latest Updated TimeSpans "
              "Restriction");
    EXPECT_EQ(
        arLines[1].rfind("XX RRA -- HHZ D 100 " + Micro(kStart) + " " + Micro(kStart + kSeconds) + " ", 0),
        0u)
        << arLines[1];
    EXPECT_EQ(arLines[1].substr(arLines[1].size() - 7), " 1 OPEN");
    EXPECT_EQ(
        arLines[2].rfind("XX RRD -- EHZ D 100 " + Micro(kStart) + " " + Micro(kStart + kSeconds) + " ", 0),
        0u)
        << arLines[2];
    EXPECT_EQ(arLines[2].substr(arLines[2].size() - 7), " 2 OPEN") << "the gap splits RRD.EHZ";

    r = Get("availability/1/extent?sta=RRA&cha=HHZ&format=json&start=" + Iso(kStart + 100) +
            "&end=" + Iso(kStart + 200));
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strType, "application/json");
    EXPECT_NE(r.strBody.find("\"station\":\"RRA\",\"location\":\"\",\"channel\":\"HHZ\",\"quality\":\"D\","
                             "\"samplerate\":100,\"earliest\":\"" +
                             Micro(kStart + 100) + "\",\"latest\":\"" + Micro(kStart + 200) + "\""),
              std::string::npos)
        << r.strBody;
    EXPECT_EQ(Shell("python3 -c \"import json,sys; json.load(open(sys.argv[1]))\" " + pSrv->Dir() + "/body"),
              0);
}

// Inside and around RRD.EHZ's gap: the index, not the configuration's one
// span per channel, says what exists.
TEST_F(FdsnGateway, GapOfTheIndexDecidesAvailabilityAndMatchtimeseries)
{
    std::string strInside = "sta=RRD&cha=EHZ&start=" + Iso(kGapBeg + 10) + "&end=" + Iso(kGapEnd - 10);
    std::string strAround = "sta=RRD&cha=EHZ&start=" + Iso(kGapBeg - 100) + "&end=" + Iso(kGapEnd + 100);
    struct Case {
        std::string strPath;
        int nStatus;
        std::vector<std::string> arLines;  // the whole body when not empty
    } cases[] = {
        {"availability/1/extent?" + strInside, 204, {}},
        {"availability/1/query?" + strInside, 204, {}},
        {"station/1/query?format=text&level=channel&matchtimeseries=true&" + strInside, 204, {}},
        {"station/1/query?format=text&level=station&" + strInside, 200, {}},
        {"station/1/query?format=text&level=station&matchtimeseries=true&" + strAround, 200, {}},
        {"availability/1/query?" + strAround,
         200,
         {"#Network Station Location Channel Quality SampleRate Earliest Latest",
          "XX RRD -- EHZ D 100 " + Micro(kGapBeg - 100) + " " + Micro(kGapBeg),
          "XX RRD -- EHZ D 100 " + Micro(kGapEnd) + " " + Micro(kGapEnd + 100)}},
        {"availability/1/query?mergegaps=90.5&" + strAround,
         200,
         {"#Network Station Location Channel Quality SampleRate Earliest Latest",
          "XX RRD -- EHZ D 100 " + Micro(kGapBeg - 100) + " " + Micro(kGapEnd + 100)}},
        {"availability/1/query?mergegaps=89&merge=quality,samplerate&limit=1&" + strAround,
         200,
         {"#Network Station Location Channel Earliest Latest",
          "XX RRD -- EHZ " + Micro(kGapBeg - 100) + " " + Micro(kGapBeg)}},
        {"availability/1/query?format=request&" + strAround,
         200,
         {"XX RRD -- EHZ " + Micro(kGapBeg - 100) + " " + Micro(kGapBeg),
          "XX RRD -- EHZ " + Micro(kGapEnd) + " " + Micro(kGapEnd + 100)}},
        {"availability/1/query?format=geocsv&" + strAround,
         200,
         {"#dataset: GeoCSV 2.0", "#delimiter: |",
          "#field_unit: unitless|unitless|unitless|unitless|unitless|hertz|ISO_8601|ISO_8601",
          "#field_type: string|string|string|string|string|float|datetime|datetime",
          "Network|Station|Location|Channel|Quality|SampleRate|Earliest|Latest",
          "XX|RRD||EHZ|D|100|" + Micro(kGapBeg - 100) + "|" + Micro(kGapBeg),
          "XX|RRD||EHZ|D|100|" + Micro(kGapEnd) + "|" + Micro(kGapEnd + 100)}},
    };
    for (const Case& c : cases) {
        Reply r = Get(c.strPath);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strPath << "\n" << r.strBody;
        if (!c.arLines.empty()) {
            EXPECT_EQ(Lines(r.strBody), c.arLines) << c.strPath;
        }
    }
    Reply r = Get("availability/1/query?format=json&" + strAround);
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_NE(r.strBody.find("\"timespans\":[[\"" + Micro(kGapBeg - 100) + "\",\"" + Micro(kGapBeg) +
                             "\"],[\"" + Micro(kGapEnd) + "\",\"" + Micro(kGapEnd + 100) + "\"]]"),
              std::string::npos)
        << r.strBody;
    EXPECT_EQ(Shell("python3 -c \"import json,sys; json.load(open(sys.argv[1]))\" " + pSrv->Dir() + "/body"),
              0);
    // includeavailability=true: the same spans in StationXML.
    r = Get("station/1/query?level=channel&includeavailability=true&sta=RRD&cha=EHZ");
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_NE(
        r.strBody.find("<DataAvailability>\n          <Extent start=\"" + Iso(kStart) + "Z\" end=\"" +
                       Iso(kStart + kSeconds) + "Z\"/>\n          <Span start=\"" + Iso(kStart) +
                       "Z\" end=\"" + Iso(kGapBeg) + "Z\" numberSegments=\"1\"/>\n          <Span start=\"" +
                       Iso(kGapEnd) + "Z\" end=\"" + Iso(kStart + kSeconds) + "Z\" numberSegments=\"1\"/>\n"),
        std::string::npos)
        << r.strBody;
    // A data request with what availability offered gets exactly those two runs.
    std::string strReq = pSrv->Dir() + "/request.txt";
    std::ofstream(strReq) << Get("availability/1/query?format=request&" + strAround).strBody;
    std::string strFile = pSrv->Dir() + "/request.mseed";
    r = Curl("--data-binary @" + strReq + " " + Url(pGw, "dataselect/1/query"), strFile);
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    EXPECT_EQ(Decode(strFile, "request").size(), 2u);
}

// calib is nm per count at period calper: the sensitivity is 10^9 / calib
// counts per metre at 1 / calper Hz, in StationXML and in the text format.
TEST_F(FdsnGateway, ResponsesCarryTheSensitivityOfCalibAndCalper)
{
    const double kCalibDigits = 1e-5;  // the configuration reply carries calib as a scaled whole number
    std::map<std::string, DemoChannel> chans;  // "STA.CHN" -> what the fixture wrote
    for (const DemoStation& sta : DemoStations())
        for (const DemoChannel& chn : sta.arChans) chans[sta.strSta + "." + chn.strChan] = chn;
    for (const char* pszId : {"RRA.HHZ", "RRB.BHN", "RRC.LHZ"}) {
        const DemoChannel& chn = chans.at(pszId);
        std::string strSta = std::string(pszId).substr(0, 3), strChan = std::string(pszId).substr(4);
        double dSens = 1e9 / chn.dCalib, dFreq = 1.0 / chn.dCalper;
        Reply r = Get("station/1/query?level=response&sta=" + strSta + "&cha=" + strChan);
        ASSERT_EQ(r.nStatus, 200) << pszId;
        std::string strXml = r.strBody;
        ASSERT_EQ(CountOf(strXml, "<Response>"), 1) << strXml;
        auto number = [&](const std::string& strAfter, const char* pszTag) {
            std::size_t n = strXml.find(strAfter);
            n = strXml.find(std::string("<") + pszTag + ">", n);
            return n == std::string::npos ? -1.0 : std::stod(strXml.substr(n + std::strlen(pszTag) + 2));
        };
        EXPECT_NEAR(number("<InstrumentSensitivity>", "Value") / dSens, 1.0, kCalibDigits) << pszId;
        EXPECT_NEAR(number("<InstrumentSensitivity>", "Frequency"), dFreq, 1e-9) << pszId;
        EXPECT_NEAR(number("<StageGain>", "Value") / dSens, 1.0, kCalibDigits) << pszId;
        EXPECT_NEAR(number("<StageGain>", "Frequency"), dFreq, 1e-9) << pszId;
        EXPECT_NE(strXml.find("<InputUnits>\n              <Name>m</Name>"), std::string::npos);
        EXPECT_NE(strXml.find("<OutputUnits>\n              <Name>count</Name>"), std::string::npos);
        EXPECT_NE(strXml.find("<Stage number=\"1\">"), std::string::npos);

        r = Get("station/1/query?level=channel&format=text&sta=" + strSta + "&cha=" + strChan);
        std::vector<std::string> arLines = Lines(r.strBody);
        ASSERT_EQ(arLines.size(), 2u) << r.strBody;
        std::vector<std::string> ar = Split(arLines[1], '|');
        ASSERT_EQ(ar.size(), 17u);
        EXPECT_NEAR(std::stod(ar[11]) / dSens, 1.0, kCalibDigits) << arLines[1];
        EXPECT_NEAR(std::stod(ar[12]), dFreq, 1e-9) << arLines[1];
        EXPECT_EQ(ar[13], "m");
    }
    // Channel level carries no response.
    EXPECT_EQ(CountOf(Get("station/1/query?level=channel").strBody, "<Response>"), 0);
}

// The operator's StationXML replaces what is derived for its channel, in
// the epochs that meet the window, and for no other channel; a channel
// found only in the files is not listed.
TEST_F(FdsnGateway, OperatorStationXmlIsServedForItsChannelAndNoOther)
{
    std::string strDir = pSrv->Dir() + "/operator";
    Shell("mkdir -p " + strDir + " && cp " + RR_SOURCE_DIR + "/tests/fdsnws/data/operator-rra.xml " + strDir);
    CServerProcess* pOp = StartGateway(Upstream(pSrv->Port()), 1000, pDb, "STATIONXML=" + strDir + "\n");
    ASSERT_NE(pOp, nullptr);
    // 1.5e9 counts per m/s at 1 Hz is not what RRA.HHZ's calib says: logged once at start.
    EXPECT_TRUE(
        pOp->WaitForStdout("XX.RRA..HHZ from 2023-06-01T00:00:00: the StationXML sensitivity is", 1, 10000))
        << pOp->Stdout();
    EXPECT_EQ(CountOf(pOp->Stdout(), "the StationXML sensitivity is"), 1) << pOp->Stdout();

    std::string strFile = pSrv->Dir() + "/operator.xml";
    Reply r =
        Curl("\"" + Url(pOp, "station/1/query?level=response&sta=RRA&start=2024-01-01") + "\"", strFile);
    ASSERT_EQ(r.nStatus, 200);
    // Only the operator's response has zeros: a derived one is flat.
    EXPECT_EQ(CountOf(r.strBody, "<Zero number=\"0\">"), 1);
    std::size_t nHhz =
        r.strBody.find("<Channel code=\"HHZ\" locationCode=\"\" startDate=\"2023-06-01T00:00:00\">");
    ASSERT_NE(nHhz, std::string::npos) << r.strBody;
    std::string strHhz = r.strBody.substr(nHhz, r.strBody.find("</Channel>", nHhz) - nHhz);
    EXPECT_NE(strHhz.find("<Azimuth>0</Azimuth>\n        <Dip>-90</Dip>"), std::string::npos) << strHhz;
    EXPECT_NE(strHhz.find("<Zero number=\"0\">"), std::string::npos);
    std::size_t nHhn = r.strBody.find("<Channel code=\"HHN\"");
    ASSERT_NE(nHhn, std::string::npos);
    std::string strHhn = r.strBody.substr(nHhn, r.strBody.find("</Channel>", nHhn) - nHhn);
    EXPECT_NE(strHhn.find("<Name>m</Name>"), std::string::npos) << "derived from calib: " << strHhn;
    EXPECT_EQ(CountOf(r.strBody, "code=\"HHX\""), 0) << "found only in the files";
    EXPECT_NE(r.strBody.find("<Name>Rurerorov Hill Vault</Name>"), std::string::npos);
    std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    if (stat(strXsd.c_str(), &st) == 0) {
        EXPECT_EQ(Shell("xmllint --noout --schema " + strXsd + " " + strFile + " 2>/dev/null"), 0);
    }

    // Without a window both epochs meet it; the text format carries the operator's values.
    r = Curl("\"" + Url(pOp, "station/1/query?level=channel&format=text&sta=RRA&cha=HHZ") + "\"");
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;
    std::vector<std::string> arOld = Split(arLines[1], '|'), arNew = Split(arLines[2], '|');
    ASSERT_EQ(arNew.size(), 17u);
    EXPECT_EQ(arOld[15] + "|" + arOld[16], "2020-01-01T00:00:00|2023-06-01T00:00:00");
    EXPECT_EQ(arNew[8] + "|" + arNew[9], "0|-90");
    EXPECT_EQ(arNew[11] + "|" + arNew[12] + "|" + arNew[13], "1500000000|1|m/s");
    EXPECT_EQ(arNew[15] + "|" + arNew[16], "2023-06-01T00:00:00|");
    delete pOp;
}

// Metadata sources the settings name but the gateway cannot use stop it
// at start, saying which; it does not serve without them.
TEST_F(FdsnGateway, UnusableFileIndexOrStationXmlFolderStopsStartUp)
{
    std::string strBadXml = pSrv->Dir() + "/not-stationxml";
    Shell("mkdir -p " + strBadXml + " && echo \"<html/>\" >" + strBadXml + "/a.xml");
    struct Case {
        std::string strExtra;
        std::string strError;   // start of the line on standard error
        std::string strReason;  // also in it
    } cases[] = {
        {"[DB]\nDSN=no-such-source\n", "Error: cannot connect to the file index, DSN no-such-source of ",
         ": SQLSTATE IM002: "},
        {"STATIONXML=" + pSrv->Dir() + "/none\n", "Error: cannot read the StationXML folder ", ""},
        {"STATIONXML=" + strBadXml + "\n", "Error: " + strBadXml + "/a.xml is not StationXML.", ""},
    };
    for (const Case& c : cases) {
        CServerProcess gw(std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws");
        gw.WriteFile("rurerorov-fdsnws.ini", "[FDSNWS]\nPORT=" + std::to_string(gw.Port()) +
                                                 "\nUPSTREAM=" + Upstream(pSrv->Port()) + "\n" + c.strExtra);
        gw.SetEnvironment(pDb->Environment());
        EXPECT_FALSE(gw.Start()) << c.strExtra;
        EXPECT_EQ(gw.ExitStatus(), 1) << c.strExtra;
        EXPECT_EQ(gw.Stderr().rfind(c.strError, 0), 0u) << gw.Stderr();
        EXPECT_NE(gw.Stderr().find(c.strReason), std::string::npos) << gw.Stderr();
    }
}

// A channel's epoch begins with its data and stays open: a live station is
// not closed at its last stored sample.
TEST_F(FdsnGateway, EpochsAreOpenSoLaterWindowsStillListTheChannels)
{
    struct Case {
        std::string strArgs;
        int nStatus;
    } cases[] = {
        {"starttime=2025-01-01", 200},          {"starttime=2025-01-01&endtime=2025-01-02", 200},
        {"endafter=2030-01-01", 200},           {"endtime=2023-12-31", 204},
        {"endbefore=2030-01-01", 204},          {"startbefore=" + Iso(kStart), 204},
        {"startafter=" + Iso(kStart - 1), 200}, {"starttime=2025-01-01&matchtimeseries=true", 204},
    };
    for (const Case& c : cases) {
        Reply r = Get("station/1/query?format=text&level=channel&sta=RRA&cha=HHZ&" + c.strArgs);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strArgs << "\n" << r.strBody;
        if (r.nStatus == 200) {
            EXPECT_EQ(Lines(r.strBody).size(), 2u) << c.strArgs;
        }
    }
}

// FDSN windows hold the samples with start <= t <= end.
TEST_F(FdsnGateway, WindowIncludesTheSampleOnItsEnd)
{
    struct Case {
        const char* pszSta;
        const char* pszChan;
        double t1, t2;  // seconds after kStart
        std::size_t nSamples;
    } cases[] = {
        {"RRA", "HHZ", 600.0, 1200.0, 60001},  // ten minutes at 100 sps
        {"RRB", "BHN", 10.0, 20.0, 401},       // 40 sps
        {"RRA", "HHZ", 600.0, 600.005, 1},     // the end between two samples
        {"RRC", "LHZ", 0.0, 59.5, 60},         // 1 sps
    };
    for (const Case& c : cases) {
        std::string strWhat = std::string(c.pszSta) + "." + c.pszChan;
        std::string strFile = pSrv->Dir() + "/end.mseed";
        Reply r = Curl("\"" + Url(pGw, "dataselect/1/query?sta=") + c.pszSta + "&cha=" + c.pszChan +
                           "&start=" + Iso(kStart + c.t1) + "&end=" + Iso(kStart + c.t2) + "\"",
                       strFile);
        ASSERT_EQ(r.nStatus, 200) << strWhat;
        std::vector<SacTrace> arTraces = Decode(strFile, "end");
        ASSERT_EQ(arTraces.size(), 1u) << strWhat;
        EXPECT_EQ(arTraces[0].arY.size(), c.nSamples) << strWhat;
        EXPECT_NEAR(arTraces[0].dTStart, kStart + c.t1, 1e-3) << strWhat;
    }
}

TEST_F(FdsnGateway, SmallConventionsOfTheServices)
{
    std::string strWin = "&start=" + Iso(kStart) + "&end=" + Iso(kStart + 1);
    struct Case {
        std::string strPath;
        int nStatus;
        const char* pszLine;  // a line the body holds, or nullptr
    } cases[] = {
        {"station/1/query?format=text&sta=RRA&loc=%20%20", 200, nullptr},
        {"station/1/queryauth?format=text&level=network", 200, nullptr},
        {"dataselect/1/queryauth?sta=RRA&cha=HHZ" + strWin, 200, nullptr},
        {"station/1/query?updatedafter=2024-01-01", 400,
         "updatedafter cannot be honoured: the servers keep no time of change of their metadata."},
        {"availability/1/query?show=latestupdate", 400,
         "show=latestupdate cannot be honoured: the file index keeps no time of update."},
        {"availability/1/extent?orderby=latestupdate", 400, "Bad value of orderby: latestupdate."},
        {"station/2/query", 404,
         "Usage details are available from http://127.0.0.1:PORT/fdsnws/station/1/application.wadl"},
        {"availability/query", 404,
         "Usage details are available from http://127.0.0.1:PORT/fdsnws/availability/1/application.wadl"},
        {"station/1/query?sta=NONE&nodata=404", 404,
         "Usage details are available from http://127.0.0.1:PORT/fdsnws/station/1/application.wadl"},
    };
    for (const Case& c : cases) {
        Reply r = Get(c.strPath);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strPath << "\n" << r.strBody;
        if (c.pszLine == nullptr) continue;
        std::string strLine = c.pszLine;
        std::size_t nPort = strLine.find("PORT");
        if (nPort != std::string::npos) strLine.replace(nPort, 4, std::to_string(pGw->Port()));
        std::vector<std::string> arLines = Lines(r.strBody);
        EXPECT_NE(std::find(arLines.begin(), arLines.end(), strLine), arLines.end()) << r.strBody;
    }
    EXPECT_EQ(Get("station/1/queryauth?format=text&level=channel").strBody,
              Get("station/1/query?format=text&level=channel").strBody);
    Reply wadl = Get("availability/1/application.wadl");
    EXPECT_NE(wadl.strBody.find("<resource path=\"query\">"), std::string::npos);
    EXPECT_NE(wadl.strBody.find("<resource path=\"extent\">"), std::string::npos);
    EXPECT_EQ(wadl.strBody.find("name=\"show\""), std::string::npos) << "refused, so not offered";
}

TEST_F(FdsnGateway, AnswersEveryErrorCodeWithItsStandardBody)
{
    std::string strHuge = pSrv->Dir() + "/huge.txt";
    {
        std::ofstream out(strHuge);
        for (int k = 0; k < 40000; ++k) out << "XX RRA -- HHZ 2024-01-01T00:00:00 2024-01-01T00:00:01\n";
    }
    std::string strWin = "&start=" + Iso(kStart) + "&end=" + Iso(kStart + 600);
    struct Case {
        std::string strArgs;  // curl arguments after the options
        int nStatus;
        const char* pszLine;  // a line the body holds
    } cases[] = {
        {"\"" + Url(pGw, "station/1/query?level=site") + "\"", 400, "Bad value of level: site."},
        {"\"" + Url(pGw, "dataselect/1/query?sta=RRA&cha=HHZ&start=2024-01-02&end=2024-01-01") + "\"", 400,
         "The end time must be after the start time."},
        {"\"" + Url(pGw, "dataselect/1/query?sta=NONE" + strWin) + "\"", 204, nullptr},
        {"\"" + Url(pGw, "dataselect/1/query?sta=NONE&nodata=404" + strWin) + "\"", 404,
         "Error 404: Not Found"},
        {"\"" + Url(pGw, "station/1/query?sta=ZZZ&nodata=404") + "\"", 404, "No data matched the request."},
        {"\"" + Url(pGw, "availability/1/extent?start=2030-01-01") + "\"", 204, nullptr},
        {"\"" + Url(pGw, "station/1/nothing") + "\"", 404, "No such resource: /fdsnws/station/1/nothing"},
        {"\"" + Url(pGw, "dataselect/1/query?sta=*&start=" + Iso(kStart) + "&end=" + Iso(kStart + kSeconds)) +
             "\"",
         413, "Error 413: Request Entity Too Large"},
        {"--data-binary @" + strHuge + " " + Url(pGw, "dataselect/1/query"), 413,
         "The request body is longer than 1048576 bytes."},
        {"-X DELETE " + Url(pGw, "station/1/query"), 405, "Method DELETE is not allowed here."},
        {Url(pGw, "dataselect/1/version"), 200, "1.1.0"},
        {Url(pGw, "availability/1/version"), 200, "1.0.0"},
    };
    for (const Case& c : cases) {
        Reply r = Curl(c.strArgs);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strArgs << "\n" << r.strBody;
        if (c.pszLine == nullptr) {
            EXPECT_EQ(r.strBody, "") << c.strArgs;
            continue;
        }
        std::vector<std::string> arLines = Lines(r.strBody);
        EXPECT_NE(std::find(arLines.begin(), arLines.end(), c.pszLine), arLines.end()) << r.strBody;
        if (c.nStatus < 400) continue;
        ASSERT_GE(arLines.size(), 13u) << r.strBody;
        EXPECT_EQ(arLines[0].substr(0, 10), "Error " + std::to_string(c.nStatus) + ":");
        EXPECT_EQ(arLines[4].rfind("Usage details are available from http://127.0.0.1:", 0), 0u);
        EXPECT_EQ(arLines[6], "Request:");
        EXPECT_EQ(arLines[9], "Request Submitted:");
        EXPECT_EQ(arLines[12], "Service version:");
    }

    Reply wadl = Get("station/1/application.wadl");
    EXPECT_EQ(wadl.nStatus, 200);
    EXPECT_EQ(wadl.strType, "application/xml");
    EXPECT_NE(wadl.strBody.find("<param name=\"level\""), std::string::npos);
    EXPECT_EQ(Shell("xmllint --noout " + pSrv->Dir() + "/body"), 0);

    // No server behind the gateway answers: 503, for metadata and data alike.
    // It has no file index either: the availability services say what to set.
    CServerProcess* pLonely = StartGateway(Upstream(FindFreePort()) + "," + Upstream(FindFreePort()));
    ASSERT_NE(pLonely, nullptr);
    EXPECT_EQ(Curl("\"" + Url(pLonely, "station/1/query") + "\"").nStatus, 503);
    for (const char* pszPath : {"availability/1/query", "availability/1/extent"}) {
        Reply r = Curl("\"" + Url(pLonely, pszPath) + "\"");
        EXPECT_EQ(r.nStatus, 501) << pszPath;
        EXPECT_EQ(Lines(r.strBody).at(0), "Error 501: Not Implemented");
        EXPECT_NE(r.strBody.find("[DB] section"), std::string::npos) << r.strBody;
    }
    Reply r = Curl("\"" + Url(pLonely, "dataselect/1/query?sta=RRA" + strWin) + "\"");
    EXPECT_EQ(r.nStatus, 503);
    EXPECT_EQ(Lines(r.strBody).at(2), "No upstream server answered.");
    delete pLonely;
}

TEST_F(FdsnGateway, MalformedParametersEachGet400AndTheGatewayKeepsServing)
{
    const char* arQueries[] = {
        "station/1/query?sta=RRA&sta=RRB",
        "station/1/query?net",
        "station/1/query?minlatitude=north",
        "station/1/query?latitude=1e999",
        "station/1/query?starttime=2024-13-01",
        "station/1/query?starttime=2024-01-01T25:00:00",
        "station/1/query?starttime=yesterday",
        "station/1/query?channel=%00",
        "station/1/query?station=%27%3B%20drop%20table%20site%3B--",
        "station/1/query?format=xml&format=text",
        "dataselect/1/query?start=2024-01-01&end=2024-01-01",
        "dataselect/1/query?start=2024-01-01&end=2024-01-02&format=sac",
        "dataselect/1/query?start=2024-01-01&end=2024-01-02&minimumlength=nan",
        "dataselect/1/query?start=2024-01-01&end=2024-01-02&longestonly=1",
        "availability/1/extent?limit=2.5",
        "availability/1/extent?orderby=random",
        "station/1/query?sta=RRA%00XYZ",
        "station/1/query?level=channel%0D%0AX-Injected:%201",
        "station/1/query?minlatitude=0x1p3",
        "station/1/query?latitude=inf",
    };
    for (const char* pszQuery : arQueries) {
        Reply r = Get(pszQuery);
        EXPECT_EQ(r.nStatus, 400) << pszQuery << "\n" << r.strBody;
        EXPECT_EQ(r.strBody.rfind("Error 400: Bad Request\n", 0), 0u) << pszQuery;
    }
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
    EXPECT_TRUE(pGw->Running());
}

// Sends the bytes as they are on one connection and reads the reply until
// the gateway closes it or nTimeoutMs pass without a byte.
std::string Exchange(int nPort, const std::string& strRequest, int nTimeoutMs = 5000)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv = {nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string strReply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(strRequest.size())) {
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) strReply.append(buf, n);
    }
    close(fd);
    return strReply;
}

// The status of a raw reply, 0 when there is none.
int StatusOf(const std::string& strReply)
{
    if (strReply.compare(0, 5, "HTTP/") != 0 || strReply.size() < 12) return 0;
    return std::atoi(strReply.c_str() + 9);
}

bool HasControlBesidesNewline(const std::string& str)
{
    for (unsigned char c : str)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

TEST_F(FdsnGateway, WhatAClientSendsIsEchoedEscapedInBodyLogAndWadl)
{
    // Control bytes in a value: refused, and the body shows them as %XX.
    Reply r = Get("station/1/query?sta=A%1B[31m%0D%0AX-Forged:%201");
    EXPECT_EQ(r.nStatus, 400);
    EXPECT_FALSE(HasControlBesidesNewline(r.strBody)) << r.strBody;
    EXPECT_NE(r.strBody.find("%1B[31m%0D%0AX-Forged"), std::string::npos) << r.strBody;

    // A path with ESC and CR LF: the log line stays one line without them.
    std::string strReply = Exchange(pGw->Port(),
                                    "GET /fdsnws/%1B[2J%0D%0AFORGED HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strReply), 404) << strReply;
    ASSERT_TRUE(pGw->WaitForStdout("/fdsnws/%1B[2J%0D%0AFORGED 404", 1, 5000)) << pGw->Stdout();
    EXPECT_EQ(pGw->Stdout().find('\x1b'), std::string::npos);
    EXPECT_EQ(pGw->Stdout().find("\nFORGED"), std::string::npos);

    // Markup in Host never reaches the WADL's base= as markup.
    strReply = Exchange(pGw->Port(),
                        "GET /fdsnws/station/1/application.wadl HTTP/1.1\r\n"
                        "Host: h\"><injected/><x y=\"\r\nConnection: close\r\n\r\n");
    EXPECT_NE(StatusOf(strReply), 0) << strReply;
    EXPECT_EQ(strReply.find("<injected/>"), std::string::npos) << strReply;
}

TEST_F(FdsnGateway, AmbiguousOrUnreadableRequestsAreAnsweredNotServedOrDropped)
{
    const std::string strPost =
        "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
    const std::string strSel = "XX RRA -- HHZ " + Iso(kStart) + " " + Iso(kStart + 10) + "\n";
    std::string strManyArgs, strLongArg(300 * 1024, 'a');
    for (int k = 0; k < 491; ++k) strManyArgs += (k ? "&p" : "p") + std::to_string(k) + "=1";
    struct Case {
        const char* pszWhat;
        std::string strRequest;
        int nStatus;
    } cases[] = {
        {"no Host on HTTP/1.1", "GET /fdsnws/station/1/version HTTP/1.1\r\nConnection: close\r\n\r\n", 400},
        {"Host with a blank",
         "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: a b\r\nConnection: close\r\n\r\n", 400},
        {"two Hosts",
         "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n\r\n", 400},
        {"method not a token",
         "G(T /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 400},
        {"two lengths",
         strPost + "Content-Length: 5\r\nContent-Length: " + std::to_string(strSel.size()) + "\r\n\r\n" +
             strSel,
         400},
        {"length and chunked", strPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"unknown coding", strPost + "Transfer-Encoding: gzip\r\n\r\nabc", 501},
        {"491 parameters",
         "GET /fdsnws/station/1/query?" + strManyArgs + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         400},
        {"300 KiB URL",
         "GET /fdsnws/station/1/query?" + strLongArg + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
         414},
        {"no version", "GET /\r\n\r\n", 400},
        {"HTTP/1.0 without Host", "GET /fdsnws/station/1/version HTTP/1.0\r\n\r\n", 200},
    };
    for (const Case& c : cases) {
        std::string strReply = Exchange(pGw->Port(), c.strRequest);
        EXPECT_EQ(StatusOf(strReply), c.nStatus) << c.pszWhat << "\n" << strReply.substr(0, 400);
    }
    // A first line the daemon cannot split is dropped, but not silently.
    EXPECT_EQ(Exchange(pGw->Port(), std::string("\x01\x02garbage\r\n\r\n", 13)), "");
    EXPECT_TRUE(pGw->WaitForStdout("connection closed without a readable request", 1, 5000)) << pGw->Stdout();
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
}

TEST_F(FdsnGateway, HeadOnAQueryChecksItButAsksNoUpstreamAndSendsNoBody)
{
    // Nothing listens behind this gateway: a GET of the same query gets 503.
    std::unique_ptr<CServerProcess> pLonely(StartGateway(Upstream(FindFreePort())));
    ASSERT_NE(pLonely, nullptr);
    std::string strQuery =
        "/fdsnws/dataselect/1/query?sta=RRA&cha=HHZ&start=" + Iso(kStart) + "&end=" + Iso(kStart + 60);
    std::string strGet =
        Exchange(pLonely->Port(), "GET " + strQuery + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strGet), 503) << strGet;
    std::string strHead =
        Exchange(pLonely->Port(), "HEAD " + strQuery + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strHead), 200) << strHead;
    EXPECT_NE(strHead.find("Content-Type: application/vnd.fdsn.mseed\r\n"), std::string::npos) << strHead;
    ASSERT_NE(strHead.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(strHead.substr(strHead.find("\r\n\r\n") + 4), "") << "body bytes after the headers";
    // A bad query is still refused.
    EXPECT_EQ(StatusOf(Exchange(pLonely->Port(),
                                "HEAD /fdsnws/station/1/query?level=site HTTP/1.1\r\nHost: "
                                "h\r\nConnection: close\r\n\r\n")),
              400);
}

// A loopback connection to nPort, or -1; nRcvBuf > 0 sets a small receive
// buffer first, so that a client that stops reading soon stalls the sender.
int ConnectTo(int nPort, int nRcvBuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (nRcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(FdsnGateway, ClientsOverConnectionsGet503WithRetryAfterAndServiceResumes)
{
    const int kCap = 4;
    std::unique_ptr<CServerProcess> pSmall(StartCappedGateway(kCap));
    ASSERT_NE(pSmall, nullptr);
    std::vector<int> arIdle;
    for (int k = 0; k < kCap; ++k) arIdle.push_back(ConnectTo(pSmall->Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the daemon has accepted them
    std::string strReply = Exchange(
        pSmall->Port(), "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(strReply), 503) << strReply;
    EXPECT_NE(strReply.find("Retry-After: 5\r\n"), std::string::npos) << strReply;
    EXPECT_NE(strReply.find("Error 503: Service Unavailable"), std::string::npos) << strReply;
    for (int fd : arIdle) close(fd);
    // Once the idle ones are gone, a client is served again.
    int nStatus = 0;
    for (int k = 0; k < 50 && nStatus != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nStatus = StatusOf(
            Exchange(pSmall->Port(),
                     "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    }
    EXPECT_EQ(nStatus, 200);
}

TEST_F(FdsnGateway, PerAddressCapClosesAClientsExtraConnectionsOnly)
{
    std::unique_ptr<CServerProcess> pCapped(
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "PERADDRESS=2\n"));
    ASSERT_NE(pCapped, nullptr);
    int fd1 = ConnectTo(pCapped->Port()), fd2 = ConnectTo(pCapped->Port());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string strGet =
        "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(Exchange(pCapped->Port(), strGet), "") << "a third connection of 127.0.0.1";
    close(fd1);
    close(fd2);
    int nStatus = 0;
    for (int k = 0; k < 50 && nStatus != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nStatus = StatusOf(Exchange(pCapped->Port(), strGet));
    }
    EXPECT_EQ(nStatus, 200);
}

TEST_F(FdsnGateway, ManyConnectionsAtOnceAreAllServed)
{
    const int kClients = 64;
    std::string strArgs = "-Z --parallel-max " + std::to_string(kClients) + " -w \"%{http_code}\\n\"";
    for (int k = 0; k < kClients; ++k)
        strArgs += " -o /dev/null \"" +
                   (k % 2 ? Url(pGw, "station/1/query?level=channel")
                          : Url(pGw, "dataselect/1/query?sta=RRB&cha=BHZ&start=" + Iso(kStart + k) +
                                         "&end=" + Iso(kStart + k + 60))) +
                   "\"";
    std::string strOut = pSrv->Dir() + "/many.txt";
    Shell("curl -s --no-progress-meter -g " + strArgs + " >" + strOut);
    std::vector<std::string> arCodes = Lines(ReadFile(strOut));
    EXPECT_EQ(arCodes.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(std::count(arCodes.begin(), arCodes.end(), "200"), kClients) << pGw->Stdout();
    EXPECT_EQ(Get("dataselect/1/version").nStatus, 200);
}

// A client with a small receive buffer that reads the start of a reply and
// then resets the connection, as a browser tab closed mid-download does.
std::size_t ReadThenReset(int nPort, const std::string& strTarget, std::size_t nBytes)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int nRcvBuf = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t nGot = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string strReq = "GET " + strTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strReq.size())) {
            char buf[1024];
            for (ssize_t n; nGot < nBytes && (n = recv(fd, buf, sizeof buf, 0)) > 0;) nGot += n;
        }
    }
    linger lg = {1, 0};  // close with a reset, not an orderly end
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
    return nGot;
}

TEST_F(FdsnGateway, ClientLeavingMidStreamFreesItsConnection)
{
    int nIdle = TaskCount(pGw->Pid());
    // Two channel-hours at 100 sps (about 1.7 MB of records); the client
    // leaves after 16 kB.
    std::string strTarget = "/fdsnws/dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                            "&end=" + Iso(kStart + kSeconds);
    EXPECT_GE(ReadThenReset(pGw->Port(), strTarget, 16384), 16384u);
    EXPECT_TRUE(pGw->WaitForStdout("/fdsnws/dataselect/1/query 200 (client left)", 1, 60000))
        << pGw->Stdout();
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TaskCount(pGw->Pid()) > nIdle && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At most as many: a connection of an earlier test may still have been ending at the start.
    EXPECT_LE(TaskCount(pGw->Pid()), nIdle);
    EXPECT_EQ(Get("station/1/query").nStatus, 200);
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What arrives on fd until the peer closes it or nTimeoutMs pass; every
// nTrickleMs (0: never) one more byte of strTrickle is sent meanwhile.
std::string ReadTrickling(int fd, int nTimeoutMs, int nTrickleMs = 0, const std::string& strTrickle = "")
{
    std::string strReply;
    std::size_t nSent = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int nLeft; (nLeft = nTimeoutMs - static_cast<int>(SecondsSince(t0) * 1000)) > 0;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, nTrickleMs > 0 ? std::min(nTrickleMs, nLeft) : nLeft) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            strReply.append(buf, n);
        } else if (nTrickleMs > 0 && nSent < strTrickle.size()) {
            send(fd, &strTrickle[nSent++], 1, MSG_NOSIGNAL);
        }
    }
    return strReply;
}

// The daemon's few threads poll every connection: idle ones hold no thread
// each (with a thread per connection 200 of them held 200), and a stop
// closes them at once rather than waiting for their time-outs.
TEST_F(FdsnGateway, IdleConnectionsHoldNoThreadAndDoNotDelayAStop)
{
    const int kIdle = 200;
    const double kStopBoundS = 5.0;  // well under HEADERWAIT (10 s) and CLIENTTIMEOUT (60 s)
    std::unique_ptr<CServerProcess> pIdle(
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, kOneAddressForAll));
    ASSERT_NE(pIdle, nullptr);
    const std::string strGet = "GET /fdsnws/station/1/query HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(StatusOf(Exchange(pIdle->Port(), strGet)), 200);  // every thread of its own started
    int nBefore = TaskCount(pIdle->Pid());
    std::vector<int> arFds;
    for (int k = 0; k < kIdle; ++k) {
        arFds.push_back(ConnectTo(pIdle->Port()));
        if (k % 2) send(arFds.back(), "GET /fdsnws/", 12, MSG_NOSIGNAL);  // half a request line
    }
    EXPECT_EQ(std::count(arFds.begin(), arFds.end(), -1), 0);
    EXPECT_EQ(StatusOf(Exchange(pIdle->Port(), strGet)), 200) << "served beside " << kIdle << " idle ones";
    EXPECT_LE(TaskCount(pIdle->Pid()), nBefore) << "threads with " << kIdle << " idle connections";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(pIdle->Stop(SIGTERM), 0);
    EXPECT_LT(SecondsSince(t0), kStopBoundS) << "the stop waited for idle connections";
    for (int fd : arFds) close(fd);
}

// A reply of unknown length to an HTTP/1.0 client ends with the close. Such
// replies, put aside while their data came and then ended beside idle
// connections, were closed but never cleaned up by the HTTP library's epoll
// loop: each kept its descriptor and its place under CONNECTIONS, and the
// gateway soon answered every client 503.
TEST_F(FdsnGateway, ClosedStreamsBesideIdleConnectionsGiveTheirPlaceBack)
{
    const int kCap = 24, kIdle = 8, kReplies = 3 * kCap;
    std::unique_ptr<CServerProcess> pSmall(StartCappedGateway(kCap));
    ASSERT_NE(pSmall, nullptr);
    std::vector<int> arIdle;
    for (int k = 0; k < kIdle; ++k) arIdle.push_back(ConnectTo(pSmall->Port()));
    // Ten minutes at 100 sps: several chunks, so the reply waits for its data at least once.
    const std::string strGet = "GET /fdsnws/dataselect/1/query?sta=RRA&cha=HHZ&start=" + Iso(kStart) +
                               "&end=" + Iso(kStart + 600) + " HTTP/1.0\r\n\r\n";
    int nServed = 0;
    for (int k = 0; k < kReplies; ++k) nServed += StatusOf(Exchange(pSmall->Port(), strGet)) == 200;
    EXPECT_EQ(nServed, kReplies) << pSmall->Stdout().substr(0, 2000);
    for (int fd : arIdle) close(fd);
}

// HEADERWAIT bounds the whole header, however its bytes trickle (the HTTP
// library's own time-out measures only silence), and on a kept connection
// the wait for the next request alike.
TEST_F(FdsnGateway, HeaderNotWholeWithinHeaderwaitGets408)
{
    const int kWaitS = 1;
    const int kSlackMs = 3000;  // the sweep's period and a loaded machine
    std::unique_ptr<CServerProcess> pShort(
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "HEADERWAIT=" + std::to_string(kWaitS) + "\n"));
    ASSERT_NE(pShort, nullptr);
    const std::string strGet = "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\n\r\n";
    struct Case {
        const char* pszWhat;
        int nTrickleMs;     // a byte of a header this often; 0: silent
        bool bServedFirst;  // after one request answered on the same connection
    } cases[] = {
        {"silent", 0, false},
        {"a byte every 100 ms", 100, false},
        {"kept after a reply, then a byte every 100 ms", 100, true},
    };
    for (const Case& c : cases) {
        int fd = ConnectTo(pShort->Port());
        ASSERT_GE(fd, 0) << c.pszWhat;
        auto t0 = std::chrono::steady_clock::now();  // no later than the deadline's start
        if (c.bServedFirst) {
            send(fd, strGet.data(), strGet.size(), MSG_NOSIGNAL);
            std::string strFirst = ReadTrickling(fd, 300);
            EXPECT_EQ(StatusOf(strFirst), 200) << c.pszWhat;
        }
        std::string strReply =
            ReadTrickling(fd, kWaitS * 1000 + kSlackMs, c.nTrickleMs,
                          "GET /fdsnws/station/1/version HTTP/1.1\r\nX-Slow: " + std::string(200, 'a'));
        double dS = SecondsSince(t0);
        close(fd);
        EXPECT_EQ(StatusOf(strReply), 408) << c.pszWhat << "\n" << strReply;
        EXPECT_NE(strReply.find("Connection: close\r\n"), std::string::npos) << c.pszWhat;
        EXPECT_GE(dS, kWaitS - 0.05) << c.pszWhat;
    }
    EXPECT_TRUE(pShort->WaitForStdout("request header not whole within 1 s: 408", 3, 5000))
        << pShort->Stdout();
    EXPECT_EQ(StatusOf(Exchange(pShort->Port(),
                                "GET /fdsnws/station/1/version HTTP/1.1\r\nHost: h\r\n"
                                "Connection: close\r\n\r\n")),
              200);
}

// A chunked body gives no length to refuse it by: it is refused as soon as
// it passes 1 MiB, not when (or if) it ends.
TEST_F(FdsnGateway, ChunkedBodyPastItsLimitGets413BeforeItEnds)
{
    int fd = ConnectTo(pGw->Port());
    ASSERT_GE(fd, 0);
    std::string strHead =
        "POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    send(fd, strHead.data(), strHead.size(), MSG_NOSIGNAL);
    const std::string strChunk = "10000\r\n" + std::string(0x10000, '#') + "\r\n";
    for (int k = 0; k < 17; ++k)  // 1 MiB and one chunk more, and never the last chunk
        if (send(fd, strChunk.data(), strChunk.size(), MSG_NOSIGNAL) < 0) break;
    std::string strReply = ReadTrickling(fd, 5000);
    close(fd);
    EXPECT_EQ(StatusOf(strReply), 413) << strReply.substr(0, 400);
    EXPECT_NE(strReply.find("The request body is longer than 1048576 bytes."), std::string::npos) << strReply;
    EXPECT_TRUE(pGw->WaitForStdout("POST /fdsnws/dataselect/1/query 413", 1, 5000)) << pGw->Stdout();
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
}

TEST_F(FdsnGateway, RoundRobinSpreadsRequestsAndPassesOverADeadServer)
{
    CServerProcess srv2;
    srv2.WriteSettings("RRA,RRB,RRC,RRD,NONE", kUpstreamListen + pDb->IniSection(), pSrv->Dir() + "/data", 0);
    srv2.SetEnvironment(pDb->Environment());
    ASSERT_TRUE(srv2.Start());
    int nBefore = CountOf(pSrv->Stdout(), "Sent Config");
    CServerProcess* pRr = StartGateway(
        Upstream(pSrv->Port()) + "," + Upstream(FindFreePort()) + "," + Upstream(srv2.Port()), 0);
    ASSERT_NE(pRr, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Curl("\"" + Url(pRr, "station/1/query") + "\"").nStatus, 200) << k;
    // Turns 0, 3 go to the first; 1, 2, 4, 5 to the second (1 and 4 after the dead one).
    EXPECT_TRUE(srv2.WaitForStdout("Sent Config", 4, 10000)) << srv2.Stdout();
    EXPECT_EQ(CountOf(pSrv->Stdout(), "Sent Config") - nBefore, 2);
    EXPECT_EQ(CountOf(pRr->Stdout(), "configuration failed: cannot connect"), 2) << pRr->Stdout();
    delete pRr;

    // With a cache, a burst of requests costs one configuration reply.
    int nSent = CountOf(srv2.Stdout(), "Sent Config");
    CServerProcess* pCached = StartGateway(Upstream(srv2.Port()), 60000);
    ASSERT_NE(pCached, nullptr);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Curl("\"" + Url(pCached, "station/1/query") + "\"").nStatus, 200) << k;
    EXPECT_EQ(CountOf(srv2.Stdout(), "Sent Config") - nSent, 1);
    delete pCached;
}

TEST_F(FdsnGateway, ServesAServerOnPostgreSQLAlike)
{
    if (!CTestDb::Available(DbEngine::kPostgres)) GTEST_SKIP() << "PostgreSQL not configured";
    CServerProcess srvPg;
    CTestDb dbPg(DbEngine::kPostgres, srvPg.Dir());
    ASSERT_TRUE(StartDemoServer(&srvPg, &dbPg, 600.0)) << srvPg.Stdout();
    CServerProcess* pGwPg = StartGateway(Upstream(srvPg.Port()), 1000, &dbPg);
    ASSERT_NE(pGwPg, nullptr);
    Reply r = Curl("\"" + Url(pGwPg, "station/1/query?level=channel&format=text") + "\"");
    EXPECT_EQ(r.nStatus, 200);
    EXPECT_EQ(Lines(r.strBody).size(), 1 + 11u) << r.strBody;
    std::string strFile = pSrv->Dir() + "/pg.mseed";
    double t1 = kStart + 300, t2 = kStart + 500;  // across the gapped channel's gap
    r = Curl(
        "\"" + Url(pGwPg, "dataselect/1/query?sta=RRD&cha=EHZ&start=") + Iso(t1) + "&end=" + Iso(t2) + "\"",
        strFile);
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::vector<XferSegment> arWant = PlainFetchThrough("RRD", "EHZ", t1, t2, srvPg.Port());
    EXPECT_EQ(arWant.size(), 2u);
    ExpectSameSamples(Decode(strFile, "pg"), arWant, "PostgreSQL RRD.EHZ");

    // The file index on PostgreSQL: the gap of 600 s of demo data, and a
    // window inside it.
    double dGapBeg = kStart + 0.61 * 600.0, dGapEnd = dGapBeg + kDemoGapS;
    r = Curl("\"" + Url(pGwPg, "availability/1/query?sta=RRD&cha=EHZ") + "\"");
    EXPECT_EQ(Lines(r.strBody), (std::vector<std::string>{
                                    "#Network Station Location Channel Quality SampleRate Earliest Latest",
                                    "XX RRD -- EHZ D 100 " + Micro(kStart) + " " + Micro(dGapBeg),
                                    "XX RRD -- EHZ D 100 " + Micro(dGapEnd) + " " + Micro(kStart + 600)}))
        << r.strBody;
    std::string strInside = "sta=RRD&cha=EHZ&start=" + Iso(dGapBeg + 10) + "&end=" + Iso(dGapEnd - 10);
    EXPECT_EQ(Curl("\"" + Url(pGwPg, "availability/1/extent?" + strInside) + "\"").nStatus, 204);
    EXPECT_EQ(Curl("\"" + Url(pGwPg, "station/1/query?matchtimeseries=true&" + strInside) + "\"").nStatus,
              204);
    r = Curl("\"" + Url(pGwPg, "station/1/query?level=response&sta=RRA&cha=HHZ") + "\"");
    EXPECT_EQ(CountOf(r.strBody, "<InstrumentSensitivity>"), 1) << r.strBody;
    delete pGwPg;
}

// A double as JSON text that reads back to the same value.
std::string Exact(double d)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.17g", d);
    return sz;
}

TEST_F(FdsnGateway, SeisplotjsQueriesTheGatewayAndGetsWhatTheServerHolds)
{
    // deploy/install-test-deps.sh installs seisplotjs into the folder's
    // node_modules (npm ci), so the test itself needs no registry.
    std::string strJs = std::string(RR_SOURCE_DIR) + "/tests/fdsnws/js";
    struct stat st;
    if (stat((strJs + "/node_modules/seisplotjs/package.json").c_str(), &st) != 0)
        GTEST_SKIP() << "seisplotjs is not installed in " << strJs
                     << "/node_modules: run deploy/install-test-deps.sh (it runs npm ci there)";

    XferConfig cnf = Config();
    std::string strChans;
    for (const XferStation& sta : cnf.arStas)
        for (const XferChannel& chn : sta.arChans)
            strChans +=
                std::string(strChans.empty() ? "" : ",") + "\"" + sta.strName + "." + chn.strName + "\"";
    double t1 = kStart + 60, t2 = kStart + 120;
    std::vector<XferSegment> arSegs = PlainFetchThrough("RRA", "HHZ", t1, t2);
    ASSERT_EQ(arSegs.size(), 1u);
    const XferChannel* pChn = nullptr;
    for (const XferStation& sta : cnf.arStas)
        for (const XferChannel& c : sta.arChans)
            if (sta.strName == "RRA" && c.strName == "HHZ") pChn = &c;
    ASSERT_NE(pChn, nullptr);
    const XferChannel& chn = *pChn;
    ASSERT_GT(chn.dCalib, 0.0);
    std::string strValues;
    for (int k = 0; k < 5; ++k) strValues += (k ? "," : "") + std::to_string(arSegs[0].arSamples[k]);
    std::string strExpect = pSrv->Dir() + "/expect.json";
    std::ofstream(strExpect) << "{\"network\":\"XX\",\"channels\":[" << strChans << "],\"fetch\":{"
                             << "\"station\":\"RRA\",\"channel\":\"HHZ\",\"start\":\""
                             << FormatTimeText(t1, 3) << "\",\"end\":\"" << FormatTimeText(t2, 3)
                             << "\",\"samples\":[" << strValues
                             << "],\"count\":" << arSegs[0].arSamples.size() << ",\"rate\":100,\"first\":\""
                             << FormatTimeText(arSegs[0].dTStart, 3)
                             << "\"},\"sensitivity\":{\"value\":" << Exact(1e9 / chn.dCalib)
                             << ",\"frequency\":" << Exact(chn.dCalper > 0 ? 1.0 / chn.dCalper : 1.0)
                             << "}}\n";
    std::string strOut = pSrv->Dir() + "/node.out";
    int nExit = Shell("cd " + strJs + " && node check.mjs " + std::to_string(pGw->Port()) + " " + strExpect +
                      " >" + strOut + " 2>&1");
    EXPECT_EQ(nExit, 0) << ReadFile(strOut);
    EXPECT_EQ(CountOf(ReadFile(strOut), "ok: "), 9) << ReadFile(strOut);
}

// The records a reply of these windows must be, made here the plain way: each
// window fetched alone and its runs packed in order by the same writer, one
// thread, no pipeline. Windows are {station, channel, t1, t2}.
struct Window {
    std::string strSta;
    std::string strChan;
    double t1, t2;
};

std::string PackedPlainly(int nPort, const std::vector<Window>& arWins)
{
    std::string strOut;
    CMseedOut out("XX", "", 512, [&](const char* pRec, int nLen) {
        strOut.append(pRec, nLen);
        return true;
    });
    const double kMoreS = 2.0;  // past the end, more than a sample period of every channel
    for (const Window& w : arWins) {
        XferWaveReply rep =
            XferFetchWaveforms("127.0.0.1", nPort, {{w.strSta, {{w.strChan, w.t1, w.t2 + kMoreS}}}});
        if (rep.arSegments.empty() || rep.arSegments[0].empty()) continue;
        double dSpS = XferNominalSpS(rep.cnf.arStas[0].arChans[0]);
        for (const XferSegment& seg : rep.arSegments[0][0]) {
            // FDSN windows hold the sample on their end.
            int n = FdsnSamplesToEnd(seg.dTStart, static_cast<int>(seg.arSamples.size()), dSpS,
                                     FdsnAskEnd(w.t2, dSpS));
            if (n == 0) continue;
            EXPECT_TRUE(out.AddSamples(w.strSta.c_str(), w.strChan.c_str(), seg.dTStart, dSpS,
                                       seg.arSamples.data(), n, true))
                << out.LastError();
        }
    }
    EXPECT_TRUE(out.EndRun()) << out.LastError();
    return strOut;
}

TEST_F(FdsnGateway, PipelinedReplyIsByteForByteThePlainPacking)
{
    const Window cases[] = {
        {"RRA", "HHZ", kStart, kStart + kSeconds},                // a channel-hour, 360,000 samples
        {"RRD", "EHZ", kStart + 2000, kStart + 2400},             // two runs around the gap
        {"RRC", "LHZ", kStart + 10.5, kStart + 700},              // 1 sps, the start inside a sample
        {"RRB", "BHN", kStart + kSeconds - 30, kStart + 7200.0},  // past the end of the data
    };
    for (const Window& w : cases) {
        std::string strWhat = w.strSta + "." + w.strChan;
        Reply r = Curl("\"" +
                       Url(pGw, "dataselect/1/query?sta=" + w.strSta + "&cha=" + w.strChan +
                                    "&start=" + Iso(w.t1) + "&end=" + Iso(w.t2)) +
                       "\"");
        ASSERT_EQ(r.nStatus, 200) << strWhat << "\n" << r.strBody;
        std::string strWant = PackedPlainly(pSrv->Port(), {w});
        ASSERT_GT(strWant.size(), 0u) << strWhat;
        EXPECT_TRUE(r.strBody == strWant)
            << strWhat << ": " << r.strBody.size() << " bytes, want " << strWant.size();
    }
}

// Windows of one channel used to go upstream one request each; now they
// share requests, and the reply must not change by a byte for it. 300
// one-second windows of RRA HHZ, with RRB BHZ windows between them (the
// reply gives every channel's first window, then every channel's second...).
TEST_F(FdsnGateway, PostWindowsOfAChannelShareUpstreamRequestsAndKeepTheirBytes)
{
    const int kWindows = 300;
    std::string strBody = pSrv->Dir() + "/windows.txt";
    std::vector<Window> arA, arB;
    {
        std::ofstream out(strBody);
        for (int k = 0; k < kWindows; ++k) {
            double t = kStart + 5.0 * k + 0.25;
            arA.push_back({"RRA", "HHZ", t, t + 1.0});
            out << "XX RRA -- HHZ " << Iso(t) << " " << Iso(t + 1.0) << "\n";
            if (k % 3 != 0) continue;
            arB.push_back({"RRB", "BHZ", t + 2.0, t + 3.5});
            out << "XX RRB -- BHZ " << Iso(t + 2.0) << " " << Iso(t + 3.5) << "\n";
        }
    }
    std::vector<Window> arWant;
    for (std::size_t k = 0; k < arA.size(); ++k) {
        arWant.push_back(arA[k]);
        if (k < arB.size()) arWant.push_back(arB[k]);
    }
    // A server and gateway of its own: the shared server's log may still
    // take an earlier test's lines while this one counts.
    CServerProcess srvOwn;
    CTestDb dbOwn(DbEngine::kSqlite, srvOwn.Dir());
    ASSERT_TRUE(StartDemoServer(&srvOwn, &dbOwn, kSeconds)) << srvOwn.Stdout();
    std::unique_ptr<CServerProcess> pGwOwn(StartGateway(Upstream(srvOwn.Port())));
    ASSERT_NE(pGwOwn, nullptr);
    Reply r = Curl("--data-binary @" + strBody + " " + Url(pGwOwn.get(), "dataselect/1/query"));
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    // Every upstream reply was read whole before the gateway's ended; the
    // server logs each just after its last byte.
    ASSERT_TRUE(srvOwn.WaitForStdout("Sent Data", 4, 10000)) << srvOwn.Stdout();
    int nRequests = CountOf(srvOwn.Stdout(), "Sent Data");
    std::string strWant = PackedPlainly(srvOwn.Port(), arWant);
    EXPECT_TRUE(r.strBody == strWant) << r.strBody.size() << " bytes, want " << strWant.size();
    // 400 windows in 4 requests, not 400: the first 200 alternate between
    // the stations, one station entry each, and fill three requests of 64
    // entries; the last 200, all RRA HHZ, join the fourth, 64 to an entry.
    EXPECT_EQ(nRequests, 4);
}

TEST_F(FdsnGateway, PostWithMoreSelectionLinesThanMaxlinesGets413)
{
    CServerProcess* pCapped = StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "MAXLINES=5\n");
    ASSERT_NE(pCapped, nullptr);
    for (int nLines : {5, 6}) {
        std::string strBody = pSrv->Dir() + "/lines.txt";
        std::ofstream out(strBody);
        for (int k = 0; k < nLines; ++k)
            out << "XX RRA -- HHZ " << Iso(kStart + 10 * k) << " " << Iso(kStart + 10 * k + 1) << "\n";
        out.close();
        Reply r = Curl("--data-binary @" + strBody + " " + Url(pCapped, "dataselect/1/query"));
        if (nLines == 5) {
            EXPECT_EQ(r.nStatus, 200) << r.strBody;
        } else {
            EXPECT_EQ(r.nStatus, 413);
            EXPECT_NE(r.strBody.find("The request has 6 selection lines; the limit is 5."), std::string::npos)
                << r.strBody;
        }
    }
    delete pCapped;
}

// A TCP relay in front of a server that passes each connection's first
// nCutBytes from the server and then closes both sides (a server that dies
// mid-reply) or, with bStall, passes nothing more and keeps the connection
// until the client closes it (a server that hangs): at a point the test
// chooses, whatever the socket buffers hold.
class CCutRelay {
   public:
    CCutRelay(int nServerPort, std::size_t nCutBytes, bool bStall)
        : nServer(nServerPort), nCut(nCutBytes), bHang(bStall)
    {
        fdListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Loopback(0);
        socklen_t nLen = sizeof addr;
        bind(fdListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fdListen, 16);
        getsockname(fdListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        nPort = ntohs(addr.sin_port);
        thrAccept = std::thread([this] { Accept(); });
    }
    ~CCutRelay()
    {
        bStop = true;
        thrAccept.join();
        for (std::thread& t : arThreads) t.join();
        close(fdListen);
    }
    int Port() const { return nPort; }
    int Cuts() const { return nCuts; }

   private:
    static sockaddr_in Loopback(int nPortNo)
    {
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPortNo));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    void Accept()
    {
        while (!bStop) {
            pollfd p = {fdListen, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            int fd = accept(fdListen, nullptr, nullptr);
            if (fd >= 0) arThreads.emplace_back([this, fd] { Relay(fd); });
        }
    }
    void Relay(int fdClient)
    {
        int fdServer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = Loopback(nServer);
        if (connect(fdServer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) Pass(fdClient, fdServer);
        close(fdServer);
        close(fdClient);
    }
    void Pass(int fdClient, int fdServer)
    {
        std::size_t nDown = 0;
        char buf[4096];
        while (!bStop) {
            pollfd p[2] = {{fdClient, POLLIN, 0}, {fdServer, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            for (int k = 0; k < 2; ++k) {
                if (p[k].revents == 0) continue;
                std::size_t nMax = k == 1 ? std::min(sizeof buf, nCut - nDown) : sizeof buf;
                ssize_t n = recv(p[k].fd, buf, nMax, 0);
                if (n <= 0 || send(p[1 - k].fd, buf, n, MSG_NOSIGNAL) != n) return;
                if (k == 1 && (nDown += n) >= nCut) {
                    ++nCuts;
                    if (bHang) Hang(fdClient);
                    return;
                }
            }
        }
    }

    // Waits, passing nothing, until the client closes or the relay ends.
    void Hang(int fdClient)
    {
        char buf[4096];
        while (!bStop) {
            pollfd p = {fdClient, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && recv(fdClient, buf, sizeof buf, 0) <= 0) return;
        }
    }

    int nServer;
    std::size_t nCut;
    bool bHang;
    int fdListen;
    int nPort = 0;
    std::atomic<bool> bStop{false};
    std::atomic<int> nCuts{0};
    std::thread thrAccept;
    std::vector<std::thread> arThreads;  // only the accept thread adds to it
};

// A server dying or hanging mid-reply must not look like a whole reply to
// any client: the gateway resets the connection, so curl fails over HTTP/1.0
// (no length, no end mark) as over chunked HTTP/1.1, and the log says which
// side failed.
TEST_F(FdsnGateway, ReplyCutUpstreamFailsTheClientOverHttp10And11)
{
    const std::size_t kCutBytes = 300000;  // of about 1.5 MB on the wire
    for (bool bStall : {false, true}) {
        std::string strWhat = bStall ? "upstream hangs" : "upstream dies";
        CCutRelay relay(pSrv->Port(), kCutBytes, bStall);
        CServerProcess* pCut = StartGateway(Upstream(relay.Port()), 1000, nullptr, "UPSTREAMTIMEOUT=1000\n");
        ASSERT_NE(pCut, nullptr);
        std::string strUrl = Url(pCut, "dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                                           "&end=" + Iso(kStart + kSeconds));
        for (const char* pszHttp : {"--http1.0", "--http1.1"}) {
            std::string strOut = pSrv->Dir() + "/cut.mseed";
            std::string strMeta = pSrv->Dir() + "/cut.meta";
            int nExit = Shell(std::string("curl -s ") + pszHttp + " -o " + strOut +
                              " -w \"%{http_code}\" \"" + strUrl + "\" >" + strMeta);
            EXPECT_NE(nExit, 0) << strWhat << " " << pszHttp;
            EXPECT_EQ(ReadFile(strMeta), "200") << strWhat << " " << pszHttp;
            std::size_t nGot = ReadFile(strOut).size();
            EXPECT_GT(nGot, 0u) << strWhat << " " << pszHttp;
            EXPECT_LT(nGot, kCutBytes * 3) << strWhat << " " << pszHttp;
        }
        EXPECT_GE(relay.Cuts(), 2) << strWhat;
        EXPECT_TRUE(pCut->WaitForStdout("/fdsnws/dataselect/1/query 200 (upstream failed)", 2, 10000))
            << strWhat << "\n"
            << pCut->Stdout();
        EXPECT_EQ(CountOf(pCut->Stdout(), "(client left)"), 0) << pCut->Stdout();
        delete pCut;
    }
}

// A client that asks for a long reply and then reads nothing: the gateway
// gives up after CLIENTTIMEOUT and says so, apart from a client that left.
TEST_F(FdsnGateway, StreamsOverTheirCapGet503WhileOtherServicesAnswer)
{
    // The server hangs after 300 kB of a reply: the stream that meets it is
    // held until the upstream time-out.
    CCutRelay relay(pSrv->Port(), 300000, true);
    std::unique_ptr<CServerProcess> pOne(
        StartGateway(Upstream(relay.Port()), 1000, nullptr, "STREAMS=1\nUPSTREAMTIMEOUT=3000\n"));
    ASSERT_NE(pOne, nullptr);
    std::string strBig = "/fdsnws/dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                         "&end=" + Iso(kStart + kSeconds);
    int fdHold = ConnectTo(pOne->Port(), 4096);
    ASSERT_GE(fdHold, 0);
    std::string strHold = "GET " + strBig + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(send(fdHold, strHold.data(), strHold.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(strHold.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::string strSmall = "GET /fdsnws/dataselect/1/query?sta=RRB&cha=BHZ&start=" + Iso(kStart) +
                           "&end=" + Iso(kStart + 60) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    std::string strReply = Exchange(pOne->Port(), strSmall);
    EXPECT_EQ(StatusOf(strReply), 503) << strReply.substr(0, 400);
    EXPECT_NE(strReply.find("Retry-After: 5\r\n"), std::string::npos);
    EXPECT_EQ(StatusOf(Exchange(pOne->Port(),
                                "GET /fdsnws/station/1/query HTTP/1.1\r\nHost: h\r\nConnection: "
                                "close\r\n\r\n")),
              200);
    linger lg = {1, 0};
    setsockopt(fdHold, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fdHold);
    int nStatus = 0;
    for (int k = 0; k < 100 && nStatus != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nStatus = StatusOf(Exchange(pOne->Port(), strSmall));
    }
    EXPECT_EQ(nStatus, 200) << "the stream is given back when its client leaves";
}

TEST_F(FdsnGateway, StalledReaderIsLoggedAsSendTimedOut)
{
    CServerProcess* pShort =
        StartGateway(Upstream(pSrv->Port()), 1000, nullptr, "CLIENTTIMEOUT=1\nMAXSAMPLES=1000000000\n");
    ASSERT_NE(pShort, nullptr);
    int fd = ConnectTo(pShort->Port(), 4096);
    ASSERT_GE(fd, 0);
    // Every channel of the demo hour, several MB: more than the socket buffers hold.
    std::string strReq = "GET /fdsnws/dataselect/1/query?sta=*&cha=*&start=" + Iso(kStart) +
                         "&end=" + Iso(kStart + kSeconds) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, strReq.data(), strReq.size(), MSG_NOSIGNAL), static_cast<ssize_t>(strReq.size()));
    EXPECT_TRUE(pShort->WaitForStdout("/fdsnws/dataselect/1/query 200 (send timed out)", 1, 20000))
        << pShort->Stdout();
    close(fd);
    EXPECT_EQ(CountOf(pShort->Stdout(), "(client left)"), 0) << pShort->Stdout();
    delete pShort;
}

// The pipeline on the shared real recordings (gaps, five rates, runs of a
// channel in several files): each channel's whole span through the gateway
// is byte for byte what the plain packing of a direct fetch makes.
class FdsnGatewayRealData : public FdsnGateway {};

TEST_F(FdsnGatewayRealData, EachChannelIsByteForByteThePlainPacking)
{
    if (!RealDataPresent(RR_REAL_DATA)) GTEST_SKIP() << "no real recordings at " << RR_REAL_DATA;
    std::vector<RealRun> arRuns = ReadRealManifest(RR_REAL_DATA);
    ASSERT_FALSE(arRuns.empty());
    CServerProcess srv;
    CTestDb db(DbEngine::kSqlite, srv.Dir());
    std::map<std::string, Window> mapSpans;  // "STA.CHN" -> its whole span
    std::string strStations;
    for (const RealRun& r : arRuns) {
        if (strStations.find(r.strSta + ",") == std::string::npos) {
            db.AddSite(r.strSta, 0, 0, 0);
            strStations += r.strSta + ",";
        }
        std::string strKey = r.strSta + "." + r.strChan;
        if (mapSpans.count(strKey) == 0) {
            db.AddSiteChan(r.strSta, r.strChan, r.dSpS);
            mapSpans[strKey] = Window{r.strSta, r.strChan, r.dTBegin, r.dTBegin};
        }
        Window& w = mapSpans[strKey];
        w.t1 = std::min(w.t1, r.dTBegin);
        w.t2 = std::max(w.t2, r.dTBegin + r.dTQty);
        db.AddFile(RealFileRow(r));
    }
    srv.WriteSettings(strStations, kUpstreamListen + db.IniSection(), RR_REAL_DATA, 0);
    srv.SetEnvironment(db.Environment());
    ASSERT_TRUE(srv.Start()) << srv.Stdout();
    CServerProcess* pReal = StartGateway(Upstream(srv.Port()), 1000, nullptr, "MAXSAMPLES=1000000000\n");
    ASSERT_NE(pReal, nullptr);
    for (const auto& kv : mapSpans) {
        const Window& w = kv.second;
        Reply r = Curl("\"" +
                       Url(pReal, "dataselect/1/query?sta=" + w.strSta + "&cha=" + w.strChan +
                                      "&start=" + Iso(w.t1) + "&end=" + Iso(w.t2 + 1.0)) +
                       "\"");
        ASSERT_EQ(r.nStatus, 200) << kv.first << "\n" << r.strBody;
        std::string strWant = PackedPlainly(srv.Port(), {{w.strSta, w.strChan, w.t1, w.t2 + 1.0}});
        EXPECT_TRUE(r.strBody == strWant)
            << kv.first << ": " << r.strBody.size() << " bytes, want " << strWant.size();
    }
    delete pReal;
}

// A loopback connection to nPort from the local address pszFrom (another
// client host to the gateway), with a small receive buffer; -1 on failure.
int ConnectFrom(const char* pszFrom, int nPort)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int nRcvBuf = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, pszFrom, &from.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(nPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Slow readers of one address hold at most PERADDRESS (32 by default) of
// the streams; with the cap off they took all of STREAMS and every other
// client's dataselect got 503.
TEST_F(FdsnGateway, SlowReadersOfOneAddressLeaveStreamsForOthersByDefault)
{
    const int kStreams = 40;
    CCutRelay relay(pSrv->Port(), 300000, true);  // each stream hangs after 300 kB
    std::unique_ptr<CServerProcess> pGate(
        StartGateway(Upstream(relay.Port()), 1000, nullptr,
                     "STREAMS=" + std::to_string(kStreams) + "\nUPSTREAMTIMEOUT=30000\n"));
    ASSERT_NE(pGate, nullptr);
    const std::string strHold = "GET /fdsnws/dataselect/1/query?sta=RRA&cha=HHZ,HHN&start=" + Iso(kStart) +
                                "&end=" + Iso(kStart + kSeconds) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<int> arSlow;
    for (int k = 0; k < kStreams; ++k) {
        arSlow.push_back(ConnectFrom("127.0.0.2", pGate->Port()));
        ASSERT_GE(arSlow.back(), 0);
        send(arSlow.back(), strHold.data(), strHold.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the streams have started
    std::string strSmall = "GET /fdsnws/dataselect/1/query?sta=RRB&cha=BHZ&start=" + Iso(kStart) +
                           "&end=" + Iso(kStart + 60) + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    std::string strReply = Exchange(pGate->Port(), strSmall);
    EXPECT_EQ(StatusOf(strReply), 200) << strReply.substr(0, 400);
    pollfd p = {arSlow.back(), POLLIN, 0};
    char c;
    EXPECT_TRUE(poll(&p, 1, 5000) == 1 && recv(arSlow.back(), &c, 1, MSG_DONTWAIT) <= 0)
        << "the connection past the cap is closed at once";
    linger lg = {1, 0};
    for (int fd : arSlow) {
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
    }
}

}  // namespace
