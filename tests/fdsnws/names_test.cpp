// Names that break a face: what each writer does with quotes, separators,
// line breaks and entities, and the gateway and the client in front of a
// server whose stations hold names that miniSEED and the FDSN query cannot.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdsn/FdsnAvailability.h"
#include "fdsn/FdsnMetadata.h"
#include "fdsn/FdsnOperatorMetadata.h"
#include "fixtures/db/TempDir.h"
#include "fixtures/db/TestDb.h"
#include "formats/timetext.h"
#include "mkdemo/demolayout.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/ToolRun.h"
#include "tests/support/server/ServerProcess.h"

namespace {

using XmlDoc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

// Parses a whole reply or fragment and returns a null document when it is not well-formed XML. The
// tests assert on that null to prove well-formedness. The deleter frees the tree when the handle
// goes out of scope.
XmlDoc ParseXml(const std::string& str)
{
    // XML_PARSE_NONET keeps the parser off the network. NOERROR and NOWARNING stop libxml2
    // printing to stderr, so a failure shows only as the null result.
    return XmlDoc(xmlReadMemory(str.data(), static_cast<int>(str.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                  xmlFreeDoc);
}

// Returns the text of the node and all its descendants joined, with entities and character
// references resolved. A null result from libxml2 becomes an empty string.
std::string Content(xmlNodePtr p)
{
    xmlChar* psz = xmlNodeGetContent(p);
    std::string str = psz ? reinterpret_cast<const char*>(psz) : "";
    // libxml2 allocates the string, so it is released here once it has been copied into str.
    xmlFree(psz);
    return str;
}

// Every element named pszName, depth first.
void FindAll(xmlNodePtr p, const char* pszName, std::vector<xmlNodePtr>* pOut)
{
    // Walks p and its siblings and recurses into each element's children, so a match nested inside
    // another match is also collected. Passing a node's children, as the Site test does, limits
    // the search to that subtree.
    for (xmlNodePtr c = p; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>(pszName)) == 0) pOut->push_back(c);
        FindAll(c->children, pszName, pOut);
    }
}

TEST(FdsnNames, JsonTextAndTextFieldsHoldAnyName)
{
    struct Case {
        std::string strIn, strJson, strField;
    } cases[] = {
        {"RRA", "\"RRA\"", "RRA"},
        {"Q\"T", "\"Q\\\"T\"", "Q\"T"},
        {"back\\slash", "\"back\\\\slash\"", "back\\slash"},
        {"Hill | Vault\r\nNorth\t1", "\"Hill | Vault\\u000d\\u000aNorth\\u00091\"", "Hill   Vault  North 1"},
        {std::string("bell\x07\x7f", 6), "\"bell\\u0007\x7f\"", "bell  "},
        {"Zürich <&>", "\"Zürich <&>\"", "Zürich <&>"},
    };
    // Streaming strIn names the failing input in the message.
    for (const Case& c : cases) {
        EXPECT_EQ(FdsnJsonText(c.strIn), c.strJson) << c.strIn;
        EXPECT_EQ(FdsnTextField(c.strIn), c.strField) << c.strIn;
    }
}

// What is written as text and as an attribute reads back through a real
// parser as written, but for the bytes XML cannot hold at all.
TEST(FdsnNames, XmlTextReadsBackThroughLibxml2)
{
    // The third case reads back with LF, tab and CR intact. XML normalises literal line breaks and
    // tabs in attributes, and CR in text, so those bytes must be written as character references.
    // The fourth case shows 0x07 and 0x1f coming back as spaces, because XML 1.0 cannot carry them
    // even as references.
    struct Case {
        std::string strIn, strBack;
    } cases[] = {
        {"A & B <c> \"q\" 'a'", "A & B <c> \"q\" 'a'"},
        {"&amp; as written", "&amp; as written"},
        {"line\nbreak\ttab\rreturn", "line\nbreak\ttab\rreturn"},
        {"bell\x07 and \x1f", "bell  and  "},
        {"Zürich", "Zürich"},
    };
    for (const Case& c : cases) {
        // The same escaped text goes into a double-quoted attribute and into element content, so
        // one encoding must suit both places.
        std::string strXml = "<a b=\"" + FdsnXmlText(c.strIn) + "\">" + FdsnXmlText(c.strIn) + "</a>";
        XmlDoc doc = ParseXml(strXml);
        ASSERT_NE(doc.get(), nullptr) << strXml;
        xmlNodePtr pRoot = xmlDocGetRootElement(doc.get());
        xmlChar* pszAttr = xmlGetProp(pRoot, reinterpret_cast<const xmlChar*>("b"));
        std::string strAttr = pszAttr ? reinterpret_cast<const char*>(pszAttr) : "";
        xmlFree(pszAttr);
        EXPECT_EQ(strAttr, c.strBack) << strXml;
        EXPECT_EQ(Content(pRoot), c.strBack) << strXml;
    }
}

// These cases require 1 to 5 letters or digits for the station, 1 or 2 for the network, 0 to 2 for
// the location and 1 to 3 for the channel. They accept lower case and reject quotes, blanks, '<',
// '-' and '.'.
TEST(FdsnNames, CodesFitOnlyWhatMiniseedAndTheQueryCanName)
{
    struct Case {
        const char* pszSta;
        const char* pszChan;
        bool bFits;
        // Default member initializers let a three-value case keep network XX and an empty
        // location.
        const char* pszNet = "XX";
        const char* pszLoc = "";
    } cases[] = {
        {"RRA", "HHZ", true},
        {"rra", "h1", true},
        {"ABCDE", "HHZ", true},
        {"RRLONG6", "HHZ", false},
        {"Q\"T", "HHZ", false},
        {"O'K", "HHZ", false},
        {"L<T", "HHZ", false},
        {"A B", "HHZ", false},
        {"RRA", "HHZ", true, "X", "00"},
        {"RRA", "HHZ", true, "YY", "1"},
        {"RRA", "HHZ", false, "XXX", ""},
        {"RRA", "HHZ", false, "", ""},
        {"RRA", "HHZ", false, "XX", "001"},
        {"RRA", "HHZ", false, "XX", "0."},
        {"RRA", "HHZZ", false},
        {"RRA", "H-Z", false},
        {"", "HHZ", false},
        {"RRA", "", false},
    };
    for (const Case& c : cases) {
        FdsnInvChannel chn;
        // SeedId takes its four codes in the order network, station, location, channel.
        chn.id = SeedId{c.pszNet, c.pszSta, c.pszLoc, c.pszChan};
        EXPECT_EQ(FdsnCodesFit(chn), c.bFits) << SeedIdText(chn.id);
    }
}

// An operator's file with an entity its own DTD declares, a site name that
// the text format and XML must both carry, and a channel of RRA.
const char* const kHostileOperatorXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE FDSNStationXML [ <!ENTITY maker "Acme &amp; Sons"> ]>
<FDSNStationXML xmlns="http://www.fdsn.org/xml/station/1" schemaVersion="1.2">
  <Source>operator</Source>
  <Created>2024-02-01T00:00:00</Created>
  <Network code="XX">
    <Station code="RRA" startDate="2020-01-01T00:00:00">
      <Latitude>46.9511</Latitude>
      <Longitude>7.4386</Longitude>
      <Elevation>560</Elevation>
      <Site>
        <Name>Hill | Vault
North &amp; "South"</Name>
      </Site>
      <Channel code="HHZ" locationCode="" startDate="2020-01-01T00:00:00">
        <Latitude>46.9511</Latitude>
        <Longitude>7.4386</Longitude>
        <Elevation>560</Elevation>
        <Depth>0</Depth>
        <Azimuth>0</Azimuth>
        <Dip>-90</Dip>
        <SampleRate>100</SampleRate>
        <Response>
          <InstrumentSensitivity>
            <Value>1500000000</Value>
            <Frequency>1</Frequency>
            <InputUnits>
              <Name>m/s</Name>
              <Description>velocity by &maker; &lt;Ltd&gt; &amp; co</Description>
            </InputUnits>
            <OutputUnits>
              <Name>count</Name>
            </OutputUnits>
          </InstrumentSensitivity>
        </Response>
      </Channel>
    </Station>
  </Network>
</FDSNStationXML>
)";

// The site name as the parser must deliver it: the line break inside Name stays a newline, &amp;
// becomes '&' and the quotes and '|' are kept.
const char* const kSiteName = "Hill | Vault\nNorth & \"South\"";
// &maker; expands to "Acme &amp; Sons", which expands again to "Acme & Sons"; &lt; and &gt; become
// '<' and '>'.
const char* const kDescription = "velocity by Acme & Sons <Ltd> & co";

// A StationXML folder with the hostile file, a FIFO and a folder named as
// StationXML: neither of the last two may stop the gateway's start.
void WriteStationXmlFolder(const std::string& strDir)
{
    // ASSERT in a void helper ends only this helper on failure. mkdir must create the folder, so
    // strDir must not exist yet.
    ASSERT_EQ(mkdir(strDir.c_str(), 0755), 0) << strDir;
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before any loader reads it.
    std::ofstream(strDir + "/operator.xml") << kHostileOperatorXml;
    // Opening a FIFO for reading blocks until a writer appears, so the loader has to skip it by
    // its type rather than open it.
    ASSERT_EQ(mkfifo((strDir + "/stuck.xml").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((strDir + "/folder.xml").c_str(), 0755), 0);
}

// Load returns an empty string when it succeeds, and its skip notes go to stdout. Capture
// therefore has to start before the call and be collected right after it.
TEST(FdsnNames, OperatorFolderSkipsWhatIsNotAFileAndExpandsEntities)
{
    CTempDir dir;
    WriteStationXmlFolder(dir.Path() + "/stationxml");
    testing::internal::CaptureStdout();
    CFdsnOperatorMetadata meta;
    std::string strErr = meta.Load(dir.Path() + "/stationxml");
    std::string strOut = testing::internal::GetCapturedStdout();
    ASSERT_EQ(strErr, "");
    EXPECT_NE(strOut.find("stuck.xml is a FIFO, not a file; skipped"), std::string::npos) << strOut;
    EXPECT_NE(strOut.find("folder.xml is a folder, not a file; skipped"), std::string::npos) << strOut;
    // The one channel epoch of RRA.HHZ is the only epoch; the FIFO and the folder add none.
    ASSERT_EQ(meta.Epochs().size(), 1u);
    EXPECT_EQ(meta.SiteName("XX", "RRA"), kSiteName);
    // The response is served on its own: it must parse without the file's DTD.
    XmlDoc doc = ParseXml(meta.Epochs()[0].strResponseXml);
    ASSERT_NE(doc.get(), nullptr) << meta.Epochs()[0].strResponseXml;
    std::vector<xmlNodePtr> ar;
    FindAll(xmlDocGetRootElement(doc.get()), "Description", &ar);
    ASSERT_EQ(ar.size(), 1u);
    EXPECT_EQ(Content(ar[0]), kDescription);
}

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
// The length of the demo data written for each channel, starting at kStart.
const double kSeconds = 600.0;
// Names the xfer wire carries but miniSEED or the FDSN query cannot; the
// server's STATIONS list splits the last.
const char* const kUnfit[] = {"Q\"T", "O'K", "L<T", "RRLONG6"};
// This name is not among the demo stations and gets only a sitechan row. Its ';' is what the
// server's station list is expected to split at, into AB and C.
const char* const kSplit = "AB;C";

// RRA of the demo, and copies of its first channel under the hostile names.
std::vector<DemoStation> Stations()
{
    // Each copy keeps RRA's coordinates and only its first channel, HHZ, as the gateway's left-out
    // lines show. That gives every unfit name exactly one channel.
    DemoStation rra = DemoStations()[0];
    std::vector<DemoStation> ar = {rra};
    for (const char* psz : kUnfit) {
        DemoStation sta = rra;
        sta.strSta = psz;
        sta.arChans.resize(1);
        ar.push_back(sta);
    }
    return ar;
}

// The real server with those stations, the real gateway in front of it with
// the hostile StationXML folder, and the file index for availability.
class HostileNames : public ::testing::Test {
   protected:
    // Runs once for the whole suite, so every test shares one server, database and gateway. The
    // data files are written and indexed, and the sites and channels entered, before the settings
    // are written and the server starts.
    static void SetUpTestSuite()
    {
        pSrv = new CServerProcess();
        pDb = new CTestDb(DbEngine::kSqlite, pSrv->Dir());
        std::vector<DemoStation> arStas = Stations();
        // Each demo run becomes one file row, with its byte offset narrowed to int.
        for (const DemoRun& r : WriteDemoData(pSrv->Dir() + "/data", arStas, kStart, kSeconds))
            pDb->AddFile({r.strSta, r.strChan, r.dTBegin, r.dSpS, r.dTQty, r.nDataType,
                          static_cast<int>(r.nFoff), r.strPath, r.dCalib, r.dCalper});
        for (const DemoStation& sta : arStas) {
            pDb->AddSite(sta.strSta, sta.dLat, sta.dLon, sta.dElev);
            for (const DemoChannel& chn : sta.arChans) pDb->AddSiteChan(sta.strSta, chn.strChan, chn.dSpS);
        }
        pDb->AddSiteChan(kSplit, std::string("HHZ"), 100.0);
        std::string strList = "RRA";
        for (const char* psz : kUnfit) strList += std::string(",") + psz;
        // The STATIONS list is RRA, the four unfit names and AB;C, joined by commas exactly as
        // they stand.
        pSrv->WriteSettings(strList + "," + kSplit, pDb->IniSection(), pSrv->Dir() + "/data", 0);
        pSrv->SetEnvironment(pDb->Environment());
        // The gateway is started only if the server started. Otherwise pGw stays null, which SetUp
        // guards against when it prints.
        bStarted = pSrv->Start() && StartGateway();
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so teardown is sound even when startup stopped
        // early.
        delete pGw;
        delete pDb;
        delete pSrv;
    }
    // Each test fails here with both programs' output instead of running against a process that
    // never came up.
    void SetUp() override { ASSERT_TRUE(bStarted) << pSrv->Stdout() << (pGw ? pGw->Stdout() : ""); }

    static bool StartGateway()
    {
        pGw = NewGatewayProcess();
        std::string strXmlDir = pGw->Dir() + "/stationxml";
        WriteStationXmlFolder(strXmlDir);
        // The gateway forwards to the server's port, reads the same database and loads the same
        // hostile StationXML folder as the loader test.
        return StartGatewayProcess(
            pGw, "UPSTREAM=127.0.0.1:" + std::to_string(pSrv->Port()) + "\nSTATIONXML=" + strXmlDir + "\n",
            pDb);
    }

    struct Reply {
        int nStatus;
        std::string strBody;
    };
    // -g keeps curl from treating '[' or '{' in a query as a glob pattern. The body goes to a
    // file, and -w prints only the status code, which atoi reads. A curl that exits nonzero gives
    // status -1.
    static Reply Get(const std::string& strPath)
    {
        std::string strUrl = "http://127.0.0.1:" + std::to_string(pGw->Port()) + "/fdsnws/" + strPath;
        ToolRun run =
            RunTool(pGw->Dir(), "curl -s -g -o " + pGw->Dir() + "/body -w '%{http_code}' '" + strUrl + "'");
        return Reply{run.nExit == 0 ? std::atoi(run.strOut.c_str()) : -1, ReadFile(pGw->Dir() + "/body")};
    }

    // Static members shared by SetUpTestSuite, every test and TearDownTestSuite.
    static CServerProcess* pSrv;
    static CServerProcess* pGw;
    static CTestDb* pDb;
    static bool bStarted;
};

CServerProcess* HostileNames::pSrv = nullptr;
CServerProcess* HostileNames::pGw = nullptr;
CTestDb* HostileNames::pDb = nullptr;
bool HostileNames::bStarted = false;

TEST_F(HostileNames, StationAnswersListOnlyWhatTheyCanNameAndParse)
{
    Reply text = Get("station/1/query?level=channel&format=text");
    ASSERT_EQ(text.nStatus, 200) << text.strBody;
    // The body ends with a newline, so Split leaves an empty last element, which is checked and
    // dropped.
    std::vector<std::string> arLines = Split(text.strBody, '\n');
    ASSERT_EQ(arLines.back(), "");
    arLines.pop_back();
    // One header line and one line for each of RRA's channels; none of the unfit stations appears.
    ASSERT_EQ(arLines.size(), 1 + Stations()[0].arChans.size()) << text.strBody;
    for (std::size_t k = 1; k < arLines.size(); ++k) {
        std::vector<std::string> ar = Split(arLines[k], '|');
        // A channel-level line has 17 '|' fields, with the station code second. A name containing
        // '|' would add fields.
        ASSERT_EQ(ar.size(), 17u) << arLines[k];
        EXPECT_EQ(ar[1], "RRA");
    }

    Reply xml = Get("station/1/query?level=channel");
    ASSERT_EQ(xml.nStatus, 200) << xml.strBody;
    XmlDoc doc = ParseXml(xml.strBody);
    ASSERT_NE(doc.get(), nullptr) << xml.strBody;
    std::vector<xmlNodePtr> arStas, arTotals;
    FindAll(xmlDocGetRootElement(doc.get()), "Station", &arStas);
    ASSERT_EQ(arStas.size(), 1u);
    FindAll(xmlDocGetRootElement(doc.get()), "TotalNumberStations", &arTotals);
    ASSERT_EQ(arTotals.size(), 1u);
    EXPECT_EQ(Content(arTotals[0]), "1");  // RRA: the database's other stations cannot be named
}

TEST_F(HostileNames, AvailabilityJsonParsesAndListsOnlyWhatCanBeFetched)
{
    // Node is used as an independent JSON parser, so a malformed body makes it exit nonzero.
    if (Shell("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    Reply r = Get("availability/1/query?format=json");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    ToolRun run =
        RunTool(pGw->Dir(),
                "node -e 'const j = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
                " console.log([...new Set(j.datasources.map((d) => d.station))].join(\",\"))' " +
                    pGw->Dir() + "/body");
    EXPECT_EQ(run.nExit, 0) << run.strErr << r.strBody;
    // The set removes duplicate stations, and console.log adds the trailing newline.
    EXPECT_EQ(run.strOut, "RRA\n") << r.strBody;
}

TEST_F(HostileNames, DataselectOfEveryStationServesTheOnesItCanName)
{
    Reply r = Get("dataselect/1/query?sta=*&start=" + FormatTimeText(kStart, 0) +
                  "&end=" + FormatTimeText(kStart + 60, 0));
    ASSERT_EQ(r.nStatus, 200);
    // The reply is a run of 512-byte miniSEED records, and it must contain at least one.
    ASSERT_EQ(r.strBody.size() % 512, 0u);
    ASSERT_GT(r.strBody.size(), 0u);
    // In the miniSEED fixed header the station code follows 6 bytes of sequence number, one
    // quality byte and one reserved byte. It is padded with blanks to 5 bytes, so RRA reads "RRA
    // ".
    const std::size_t kStationField = 8;  // the fixed header's station code, five bytes
    for (std::size_t at = 0; at < r.strBody.size(); at += 512)
        ASSERT_EQ(r.strBody.substr(at + kStationField, 5), "RRA  ") << "record at " << at;
}

TEST_F(HostileNames, OperatorSiteNameAndResponseStayWellFormed)
{
    Reply text = Get("station/1/query?level=station&format=text");
    ASSERT_EQ(text.nStatus, 200) << text.strBody;
    std::vector<std::string> arLines = Split(text.strBody, '\n');
    ASSERT_EQ(arLines.size(), 3u) << text.strBody;  // header, RRA, the empty end
    std::vector<std::string> ar = Split(arLines[1], '|');
    // Station-level text lines have 8 fields. The site name is the sixth field, with '|' and the
    // newline each turned into a space.
    ASSERT_EQ(ar.size(), 8u) << arLines[1];
    EXPECT_EQ(ar[5], "Hill   Vault North & \"South\"");

    Reply xml = Get("station/1/query?level=response&sta=RRA&cha=HHZ");
    ASSERT_EQ(xml.nStatus, 200) << xml.strBody;
    XmlDoc doc = ParseXml(xml.strBody);
    ASSERT_NE(doc.get(), nullptr) << xml.strBody;
    std::vector<xmlNodePtr> arSites, arNames, arDescriptions;
    FindAll(xmlDocGetRootElement(doc.get()), "Site", &arSites);
    ASSERT_EQ(arSites.size(), 1u);
    // The search starts below Site, so Channel or unit Name elements elsewhere are not counted.
    FindAll(arSites[0]->children, "Name", &arNames);
    ASSERT_EQ(arNames.size(), 1u);
    EXPECT_EQ(Content(arNames[0]), kSiteName);
    FindAll(xmlDocGetRootElement(doc.get()), "Description", &arDescriptions);
    ASSERT_EQ(arDescriptions.size(), 1u) << xml.strBody;
    EXPECT_EQ(Content(arDescriptions[0]), kDescription);
}

TEST_F(HostileNames, ClientMiniseedLeavesOutTheLongNameAndWritesTheRest)
{
    std::string strOut = pSrv->Dir() + "/client-mseed";
    // The client talks to the server directly, not through the gateway.
    ToolRun run = RunTool(pSrv->Dir(), std::string(RR_BINARY_DIR) +
                                           "/rurerorov-client -s 127.0.0.1:" + std::to_string(pSrv->Port()) +
                                           " -f mseed -o " + strOut + " fetch RRA,RRLONG6 '*' " +
                                           FormatTimeText(kStart, 0) + " " + FormatTimeText(kStart + 60, 0));
    // Exit status 1 although RRA's files are written: one requested station was left out.
    EXPECT_EQ(run.nExit, 1) << run.strErr;
    EXPECT_NE(
        run.strErr.find("RRLONG6.HHZ: miniSEED holds station codes of 1..5 letters or digits; left out"),
        std::string::npos)
        << run.strErr;
    std::vector<std::string> arWant;
    const DemoStation rra = Stations()[0];
    // The only files expected are one per RRA channel; RRLONG6 gets no file.
    for (const DemoChannel& chn : rra.arChans) arWant.push_back("RRA." + chn.strChan + ".mseed");
    std::sort(arWant.begin(), arWant.end());
    EXPECT_EQ(ListDir(strOut), arWant) << run.strErr;
}

// Each face says once what it left out and why; none of it stops a start.
TEST_F(HostileNames, GatewayAndServerSayWhatTheyLeftOut)
{
    // Two identical requests, so a note written on every request would be counted twice.
    ASSERT_EQ(Get("station/1/query?format=text").nStatus, 200);
    ASSERT_EQ(Get("station/1/query?format=text").nStatus, 200);
    std::string strGw = pGw->Stdout();
    EXPECT_EQ(CountOf(strGw, "stuck.xml is a FIFO, not a file; skipped"), 1) << strGw;
    // Each unfit station has the single channel HHZ with an empty location, hence the two dots in
    // XX.<sta>..HHZ.
    for (const char* psz : kUnfit)
        EXPECT_EQ(CountOf(strGw, std::string("channel XX.") + psz + "..HHZ is left out of every answer"), 1)
            << strGw;
    std::string strSrv = pSrv->Stdout();
    // Both halves of AB;C must be reported once with the same sitechan note.
    for (const char* psz : {"AB", "C"})
        EXPECT_EQ(
            CountOf(strSrv, std::string(" names ") + psz +
                                ", which has no channel in table sitechan; it is offered with none (station "
                                "\"AB;C\" of sitechan cannot be listed"),
            1)
            << strSrv;
}

}  // namespace
