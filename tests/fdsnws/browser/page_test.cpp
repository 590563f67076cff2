// The gateway's web page in a real browser: Debian's chromium, headless,
// driven by page.mjs through puppeteer-core (deploy/install-test-deps.sh
// installs both; nothing downloads a browser). The real server serves the six
// demo hours with RRC indexed only to 04:00, the real gateway serves the page
// that deploy/install-web.sh built into the build folder, and the page is
// opened on RRA, RRB and RRD over 02:12-02:17 as of 06:30 with "stale after
// 1 h". What it shows is checked against the gateway's own dataselect, read
// back by libmseed. The screenshot is kept in <build>/tests/artefacts/.
#include <gtest/gtest.h>
#include <libmseed.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <sstream>

#include "fixtures/db/TestDb.h"
#include "formats/timetext.h"
#include "mkdemo/demolayout.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const double kStart = 1704067200.0;   // 2024-01-01T00:00:00Z
const double kSeconds = 6 * 3600.0;   // the demo's six hours
const double kStaleEnd = 4 * 3600.0;  // RRC's data ends here: 2.5 h before "now"
const int kCommandTimeoutS = 240;     // bound on installs and the browser run
const char* const kView = "sta=RRA,RRB,RRD&cha=HHZ,BHZ,EHZ&start=2024-01-01T02:12:00&end=2024-01-01T02:17:00";
const char* const kAsOf = "&now=2024-01-01T06:30:00&stale=3600";
const char* const kWindowStart = "2024-01-01T02:12:00.000Z";
const char* const kWindowEnd = "2024-01-01T02:17:00.000Z";
// A station of another network at a location code, without data.
const char* const kOtherNet = "YY";
const char* const kOtherSta = "RRE";
const char* const kOtherLoc = "00";

// strCmd through sh, ended after kCommandTimeoutS; its exit status.
int Bounded(const std::string& strCmd)
{
    return Shell("timeout " + std::to_string(kCommandTimeoutS) + " sh -c '" + strCmd + "'");
}

bool Exists(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0;
}

// "key=value" words after the line's first two words.
std::map<std::string, std::string> Fields(const std::string& strLine)
{
    std::map<std::string, std::string> m;
    std::istringstream in(strLine);
    std::string strWord;
    in >> strWord >> strWord;
    while (in >> strWord) {
        std::size_t n = strWord.find('=');
        if (n != std::string::npos) m[strWord.substr(0, n)] = strWord.substr(n + 1);
    }
    return m;
}

// What page.mjs printed, by its first word and then the second.
struct Shown {
    std::vector<std::string> arLines;
    std::vector<std::string> Lines(const std::string& strKind) const
    {
        std::vector<std::string> ar;
        for (const std::string& s : arLines)
            if (s.compare(0, strKind.size() + 1, strKind + " ") == 0)
                ar.push_back(s.substr(strKind.size() + 1));
        return ar;
    }
    std::map<std::string, std::string> Of(const std::string& strKind, const std::string& strName) const
    {
        for (const std::string& s : Lines(strKind))
            if (s.compare(0, strName.size() + 1, strName + " ") == 0) return Fields(strKind + " " + s);
        return {};
    }
};

// One channel of a miniSEED file as libmseed reads it.
struct MseedChannel {
    long long nSamples = 0;
    std::string strFirst, strLast;  // first and last sample, ISO with milliseconds
};

std::string IsoMs(hptime_t t)
{
    return FormatTimeText(static_cast<double>(t) / HPTMODULUS, 3);
}

std::map<std::string, MseedChannel> ReadMseed(const std::string& strPath)
{
    std::map<std::string, MseedChannel> m;
    MSRecord* pMsr = nullptr;
    while (ms_readmsr(&pMsr, strPath.c_str(), 0, nullptr, nullptr, 1, 0, 0) == MS_NOERROR) {
        MseedChannel& c =
            m[std::string(pMsr->network) + "." + pMsr->station + "." + pMsr->location + "." + pMsr->channel];
        if (c.nSamples == 0) c.strFirst = IsoMs(pMsr->starttime);
        c.nSamples += pMsr->samplecnt;
        c.strLast = IsoMs(msr_endtime(pMsr));
    }
    ms_readmsr(&pMsr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    return m;
}

class WebPage : public ::testing::Test {
   protected:
    static void SetUpTestSuite()
    {
        strSkip = Prerequisites();
        if (!strSkip.empty()) return;
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        pGw = new CServerProcess(std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws");
        if (!StartDemo() || !StartGateway()) {
            strStartFailure = Ended("server", pSrv) + Ended("gateway", pGw);
            return;
        }
        strShot = std::string(RR_BINARY_DIR) + "/tests/artefacts/fdsnws-page.png";
        Bounded("mkdir -p " + std::string(RR_BINARY_DIR) + "/tests/artefacts && rm -f " + strShot);
        std::string strOut = pSrv->Dir() + "/page.out";
        nBrowserExit = Bounded("node " + std::string(RR_SOURCE_DIR) + "/tests/fdsnws/browser/page.mjs \"" +
                               Base() + "/?" + kView + kAsOf + "\" " + strShot + " >" + strOut + " 2>&1");
        std::istringstream in(ReadFile(strOut));
        for (std::string s; std::getline(in, s);) shown.arLines.push_back(s);
    }
    static void TearDownTestSuite()
    {
        delete pGw;
        delete pDb;
        delete pSrv;
    }
    void SetUp() override
    {
        if (!strSkip.empty()) GTEST_SKIP() << strSkip;
        ASSERT_EQ(strStartFailure, "");
        ASSERT_EQ(nBrowserExit, 0) << Printed();
    }

    // Why the test cannot run here, or "" when it can. The page is built for
    // this build folder on first use.
    static std::string Prerequisites()
    {
        const char* pszChromium = std::getenv("RR_CHROMIUM");
        if (!Exists(pszChromium != nullptr ? pszChromium : "/usr/bin/chromium"))
            return "no Chromium installed here (deploy/install-test-deps.sh installs Debian's chromium)";
        if (!Exists(std::string(RR_SOURCE_DIR) + "/tests/fdsnws/browser/node_modules/puppeteer-core"))
            return "puppeteer-core is not installed (deploy/install-test-deps.sh installs it)";
        std::string strWww = std::string(RR_BINARY_DIR) + "/www";
        std::string strLog = std::string(RR_BINARY_DIR) + "/tests/install-web.log";
        if (Bounded(std::string(RR_SOURCE_DIR) + "/deploy/install-web.sh " + strWww + " >" + strLog +
                    " 2>&1") != 0)
            return "the page cannot be built (deploy/install-web.sh):\n" + ReadFile(strLog);
        return "";
    }

    static bool StartDemo()
    {
        std::vector<DemoStation> arStas = DemoStations();
        std::vector<DemoRun> arRuns = WriteDemoData(pSrv->Dir() + "/data", arStas, kStart, kSeconds);
        for (const DemoStation& sta : arStas) {
            pDb->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
            for (const DemoChannel& chn : sta.arChans) pDb->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
        }
        for (const DemoRun& r : arRuns) {
            // RRC's index stops two hours early: a station gone quiet.
            double dQty = r.strSta == "RRC" ? std::fmin(r.dTQty, kStart + kStaleEnd - r.dTBegin) : r.dTQty;
            pDb->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, dQty, r.nDataType,
                          static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
        }
        // A station of a second network at a location code, loaded from
        // its StationXML and without data yet: the page names it by its
        // true codes.
        pDb->AddSiteOf(kOtherNet, kOtherSta, 46.0, 9.0, 300);
        pDb->AddSiteChanOf(kOtherNet, kOtherSta, kOtherLoc, "HHZ", 100);
        pDb->Exec(std::string("insert into chanepoch (net, sta, loc, chan, tbegin, sps) values ('") +
                  kOtherNet + "', '" + kOtherSta + "', '" + kOtherLoc + "', 'HHZ', 1672531200, 100)");
        pSrv->WriteSettings("RRA,RRB,RRC,RRD", "BACKLOG=128\n" + pDb->IniSection(), pSrv->Dir() + "/data", 0);
        pSrv->SetEnvironment(pDb->Environment());
        return pSrv->Start();
    }

    static bool StartGateway()
    {
        // The file index too, so the page's timelines come from the
        // availability service and show real gaps.
        pGw->WriteFile("rurerorov-fdsnws.ini", "[FDSNWS]\nPORT=" + std::to_string(pGw->Port()) +
                                                   "\nUPSTREAM=127.0.0.1:" + std::to_string(pSrv->Port()) +
                                                   "\n" + pDb->IniSection());
        pGw->SetEnvironment(pDb->Environment());
        return pGw->Start();
    }

    // What a program that did not come up said, for the failure's message.
    static std::string Ended(const char* pszWhat, const CServerProcess* p)
    {
        if (p->ExitStatus() < 0) return "";
        return std::string(pszWhat) + " exited with status " + std::to_string(p->ExitStatus()) + ":\n" +
               p->Stdout() + p->Stderr();
    }

    static std::string Base() { return "http://127.0.0.1:" + std::to_string(pGw->Port()); }

    static std::string Printed()
    {
        std::string str;
        for (const std::string& s : shown.arLines) str += s + "\n";
        return str;
    }

    static CServerProcess* pSrv;
    static CServerProcess* pGw;
    static CTestDb* pDb;
    static std::string strSkip, strShot,
        strStartFailure;  // strStartFailure: why the programs did not come up
    static int nBrowserExit;
    static Shown shown;
};

CServerProcess* WebPage::pSrv = nullptr;
CServerProcess* WebPage::pGw = nullptr;
CTestDb* WebPage::pDb = nullptr;
std::string WebPage::strSkip, WebPage::strShot, WebPage::strStartFailure;
int WebPage::nBrowserExit = -1;
Shown WebPage::shown;

TEST_F(WebPage, LoadsWithNoConsoleErrors)
{
    // While the gateway has no availability query, the page's one try of it
    // answers 404 (which the browser logs) and the page falls back to spans.
    bool bFallback = shown.Lines("availability-source") == std::vector<std::string>{"spans"};
    for (const std::string& s : shown.Lines("console"))
        if (!(bFallback && s.find("/fdsnws/availability/1/query?") != std::string::npos))
            ADD_FAILURE() << "console error: " << s;
    EXPECT_EQ(shown.Lines("timing").size(), 1u) << Printed();
}

TEST_F(WebPage, TableListsTheStationsWithTheirChannelsAndRates)
{
    std::vector<DemoStation> arStas = DemoStations();
    std::vector<std::string> arRows = shown.Lines("station");
    ASSERT_EQ(arRows.size(), arStas.size() + 1) << Printed();
    for (std::size_t k = 0; k < arStas.size(); ++k) {
        std::string strWant;
        for (const DemoChannel& c : arStas[k].arChans) {
            std::ostringstream ss;
            ss << (strWant.empty() ? "" : ",") << c.strChan << ":" << c.dSpS;
            strWant += ss.str();
        }
        EXPECT_EQ(arRows[k].substr(0, arRows[k].find(' ')), "XX." + arStas[k].strSta);
        EXPECT_EQ(Fields("station " + arRows[k])["channels"], strWant) << arRows[k];
    }
    EXPECT_EQ(arRows.back(), std::string("YY.RRE stale=1 channels=00.HHZ:100")) << Printed();
}

TEST_F(WebPage, MarksOnlyTheStationWhoseLastSampleIsOlderThanTheChosenAge)
{
    for (const char* pszSta : {"RRA", "RRB", "RRC", "RRD"})
        EXPECT_EQ(shown.Of("station", std::string("XX.") + pszSta)["stale"],
                  std::string(pszSta) == "RRC" ? "1" : "0")
            << pszSta;
}

TEST_F(WebPage, DrawsThreeTracesWithTheSpanAndSamplesOfDataselect)
{
    std::string strFile = pSrv->Dir() + "/view.mseed";
    ASSERT_EQ(Bounded("curl -sf -o " + strFile + " \"" + Base() + "/fdsnws/dataselect/1/query?net=XX&" +
                      kView + "\""),
              0);
    std::map<std::string, MseedChannel> want = ReadMseed(strFile);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(shown.Lines("trace").size(), 3u) << Printed();
    for (const auto& [strChan, c] : want) {
        std::map<std::string, std::string> t = shown.Of("trace", strChan);
        EXPECT_EQ(t["samples"], std::to_string(c.nSamples)) << strChan;
        EXPECT_EQ(t["first"], c.strFirst) << strChan;
        EXPECT_EQ(t["last"], c.strLast) << strChan;
        EXPECT_EQ(t["axis"], std::string(kWindowStart) + "/" + kWindowEnd) << strChan;
    }
}

TEST_F(WebPage, WheelZoomsEveryTraceTogether)
{
    std::vector<std::string> arZoomed = shown.Lines("zoomed");
    ASSERT_EQ(arZoomed.size(), 3u) << Printed();
    std::string strAxis = Fields("zoomed " + arZoomed[0])["axis"];
    EXPECT_NE(strAxis, std::string(kWindowStart) + "/" + kWindowEnd) << "the wheel changed nothing";
    for (const std::string& s : arZoomed) EXPECT_EQ(Fields("zoomed " + s)["axis"], strAxis) << s;
}

TEST_F(WebPage, DownloadLinksGiveTheSameSelection)
{
    std::vector<std::string> arLinks = shown.Lines("link");
    ASSERT_EQ(arLinks.size(), 2u) << Printed();
    std::string strMine = pSrv->Dir() + "/mine.mseed", strLinked = pSrv->Dir() + "/linked.mseed";
    Bounded("curl -sf -o " + strMine + " \"" + Base() + "/fdsnws/dataselect/1/query?net=XX&" + kView + "\"");
    ASSERT_EQ(arLinks[0].compare(0, 6, "mseed "), 0);
    ASSERT_EQ(Bounded("curl -sf -o " + strLinked + " \"" + arLinks[0].substr(6) + "\""), 0);
    EXPECT_EQ(ReadFile(strLinked), ReadFile(strMine));
    std::string strXml = pSrv->Dir() + "/linked.xml";
    ASSERT_EQ(arLinks[1].compare(0, 7, "staxml "), 0);
    ASSERT_EQ(Bounded("curl -sf -o " + strXml + " \"" + arLinks[1].substr(7) + "\""), 0);
    std::string strBody = ReadFile(strXml);
    for (const char* psz : {"code=\"RRA\"", "code=\"RRB\"", "code=\"RRD\"", "code=\"HHZ\"", "code=\"EHZ\""})
        EXPECT_NE(strBody.find(psz), std::string::npos) << psz;
    EXPECT_EQ(strBody.find("code=\"RRC\""), std::string::npos);
}

TEST_F(WebPage, AvailabilityShowsTheNinetySecondGapOfRrd)
{
    ASSERT_EQ(shown.Lines("availability-source"), std::vector<std::string>{"availability"}) << Printed();
    std::vector<std::string> arGaps;
    for (const std::string& s : shown.Lines("gap"))
        if (s.compare(0, 12, "XX.RRD..EHZ ") == 0) arGaps.push_back(s);
    ASSERT_EQ(arGaps.size(), 1u) << Printed();
    EXPECT_NE(arGaps[0].find("(" + std::to_string(static_cast<int>(kDemoGapS)) + " s)"), std::string::npos)
        << arGaps[0];
    EXPECT_EQ(shown.Lines("gap").size(), 1u) << "only RRD.EHZ has a gap\n" << Printed();
}

TEST_F(WebPage, KeepsAScreenshot)
{
    std::string strPng = ReadFile(strShot);
    ASSERT_GT(strPng.size(), 8u);
    EXPECT_EQ(strPng.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
}

}  // namespace
