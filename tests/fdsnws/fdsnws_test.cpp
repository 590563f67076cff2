// rurerorov-fdsnws end to end: the real server on a demo data set, the real
// gateway in front of it, curl as the HTTP client, Debian's mseed2sac as an
// independent miniSEED reader, xmllint with the StationXML schema, and
// seisplotjs (from npm) as a client written by others.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "client/xferclient.h"
#include "fdsnws/FdsnQuery.h"
#include "fixtures/db/TestDb.h"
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
const std::string kUpstreamListen = "BACKLOG=128\n";

class FdsnGateway : public ::testing::Test {
   protected:
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        bStarted = StartDemoServer(pSrv, pDb, kSeconds);
        pGw = StartGateway(Upstream(pSrv->Port()));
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

    // A gateway with its own folder and settings; nullptr when it does not listen.
    static CServerProcess* StartGateway(const std::string& strUpstreams, int nCacheMs = 1000)
    {
        auto* pGateway = new CServerProcess(std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws");
        pGateway->WriteFile("rurerorov-fdsnws.ini",
                            "[FDSNWS]\nPORT=" + std::to_string(pGateway->Port()) +
                                "\nUPSTREAM=" + strUpstreams + "\nMAXSAMPLES=" + std::to_string(kMaxSamples) +
                                "\nUPSTREAMTIMEOUT=30000\nCONFIGCACHE=" + std::to_string(nCacheMs) + "\n");
        if (pGateway->Start()) return pGateway;
        delete pGateway;
        return nullptr;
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
                          PlainFetch(c.pszSta, c.pszChan, kStart + c.t1, kStart + c.t2), strWhat);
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
    std::vector<XferSegment> arWant = PlainFetch("RRA", "HHZ", kStart + 10, kStart + 20);
    for (const XferSegment& s : PlainFetch("RRA", "HHZ", kStart + 60, kStart + 90)) arWant.push_back(s);
    for (const XferSegment& s : PlainFetch("RRB", "BHZ", kStart + 60, kStart + 90)) arWant.push_back(s);
    ExpectSameSamples(arTraces, arWant, "post");
}

TEST_F(FdsnGateway, LongestOnlyAndMinimumLengthChooseRunsOfTheGappedChannel)
{
    double t1 = kStart + 2000, t2 = kStart + 2400;  // runs of 196 s and 114 s around a 90 s gap
    std::vector<XferSegment> arRuns = PlainFetch("RRD", "EHZ", t1, t2);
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
            EXPECT_NEAR(std::stod(ar[11]), chn.dCalib, 1e-6);
            EXPECT_NEAR(std::stod(ar[12]), 1.0 / chn.dCalper, 1e-6);
            EXPECT_EQ(std::stod(ar[14]), XferNominalSpS(chn));
            double dBeg = 0, dEnd = 0;
            ASSERT_TRUE(FdsnParseTime(ar[15], &dBeg) && FdsnParseTime(ar[16], &dEnd))
                << ar[15] << " " << ar[16];
            EXPECT_NEAR(dBeg, chn.dBeg, 1e-6);
            EXPECT_NEAR(dEnd, chn.dEnd, 1e-6);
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
              "#Network|Description|StartTime|EndTime|TotalStations\nXX||" + Iso(kStart) + "|" +
                  Iso(kStart + kSeconds) + "|4\n");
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
                                  Iso(chn.dBeg) + "\""),
                      std::string::npos)
                << sta.strName << "." << chn.strName;
    }
    EXPECT_EQ(CountOf(r.strBody, "<Response"), 0);
    std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    if (stat(strXsd.c_str(), &st) != 0) GTEST_SKIP() << "no StationXML schema at " << strXsd;
    for (const char* pszLevel : {"network", "station", "channel", "response"}) {
        Curl("\"" + Url(pGw, "station/1/query?level=") + pszLevel + "\"", strFile);
        EXPECT_EQ(Shell("xmllint --noout --schema " + strXsd + " " + strFile + " 2>/dev/null"), 0)
            << pszLevel;
    }
}

TEST_F(FdsnGateway, AvailabilityExtentGivesEachSpanCutToTheWindow)
{
    Reply r = Get("availability/1/extent?sta=RRA,RRD&cha=HHZ,EHZ");
    ASSERT_EQ(r.nStatus, 200);
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;
    EXPECT_EQ(arLines[0],
              "#Network Station Location Channel Quality SampleRate Earliest Latest Updated TimeSpans "
              "Restriction");
    EXPECT_EQ(
        arLines[1].rfind("XX RRA -- HHZ D 100 " + Iso(kStart) + "Z " + Iso(kStart + kSeconds) + "Z ", 0), 0u)
        << arLines[1];
    EXPECT_EQ(arLines[2].rfind("XX RRD -- EHZ D 100 ", 0), 0u) << arLines[2];

    r = Get("availability/1/extent?sta=RRA&cha=HHZ&format=json&start=" + Iso(kStart + 100) +
            "&end=" + Iso(kStart + 200));
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strType, "application/json");
    EXPECT_NE(r.strBody.find("\"station\":\"RRA\",\"location\":\"\",\"channel\":\"HHZ\",\"quality\":\"D\","
                             "\"samplerate\":100,\"earliest\":\"" +
                             Iso(kStart + 100) + "Z\",\"latest\":\"" + Iso(kStart + 200) + "Z\""),
              std::string::npos)
        << r.strBody;
    EXPECT_EQ(Shell("python3 -c \"import json,sys; json.load(open(sys.argv[1]))\" " + pSrv->Dir() + "/body"),
              0);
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
    CServerProcess* pLonely = StartGateway(Upstream(FindFreePort()) + "," + Upstream(FindFreePort()));
    ASSERT_NE(pLonely, nullptr);
    EXPECT_EQ(Curl("\"" + Url(pLonely, "station/1/query") + "\"").nStatus, 503);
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
    };
    for (const char* pszQuery : arQueries) {
        Reply r = Get(pszQuery);
        EXPECT_EQ(r.nStatus, 400) << pszQuery << "\n" << r.strBody;
        EXPECT_EQ(r.strBody.rfind("Error 400: Bad Request\n", 0), 0u) << pszQuery;
    }
    EXPECT_EQ(Get("station/1/query?sta=RRA").nStatus, 200);
    EXPECT_TRUE(pGw->Running());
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
    EXPECT_TRUE(pGw->WaitForStdout("/fdsnws/dataselect/1/query 200 (cut short)", 1, 60000)) << pGw->Stdout();
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TaskCount(pGw->Pid()) > nIdle && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(TaskCount(pGw->Pid()), nIdle);
    EXPECT_EQ(Get("station/1/query").nStatus, 200);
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
    CServerProcess* pGwPg = StartGateway(Upstream(srvPg.Port()));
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
    std::vector<XferSegment> arWant = PlainFetch("RRD", "EHZ", t1, t2, srvPg.Port());
    EXPECT_EQ(arWant.size(), 2u);
    ExpectSameSamples(Decode(strFile, "pg"), arWant, "PostgreSQL RRD.EHZ");
    delete pGwPg;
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
    std::vector<XferSegment> arSegs = PlainFetch("RRA", "HHZ", t1, t2);
    ASSERT_EQ(arSegs.size(), 1u);
    std::string strValues;
    for (int k = 0; k < 5; ++k) strValues += (k ? "," : "") + std::to_string(arSegs[0].arSamples[k]);
    std::string strExpect = pSrv->Dir() + "/expect.json";
    std::ofstream(strExpect) << "{\"network\":\"XX\",\"channels\":[" << strChans << "],\"fetch\":{"
                             << "\"station\":\"RRA\",\"channel\":\"HHZ\",\"start\":\""
                             << FormatTimeText(t1, 3) << "\",\"end\":\"" << FormatTimeText(t2, 3)
                             << "\",\"samples\":[" << strValues
                             << "],\"count\":" << arSegs[0].arSamples.size() << ",\"rate\":100,\"first\":\""
                             << FormatTimeText(arSegs[0].dTStart, 3) << "\"}}\n";
    std::string strOut = pSrv->Dir() + "/node.out";
    int nExit = Shell("cd " + strJs + " && node check.mjs " + std::to_string(pGw->Port()) + " " + strExpect +
                      " >" + strOut + " 2>&1");
    EXPECT_EQ(nExit, 0) << ReadFile(strOut);
    EXPECT_EQ(CountOf(ReadFile(strOut), "ok: "), 7) << ReadFile(strOut);
}

}  // namespace
