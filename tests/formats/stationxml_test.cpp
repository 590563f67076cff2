// The one StationXML reader and the calibration formula: the fixture
// network read field by field, its Response kept as the file writes it,
// files refused with their paths, entities replaced, and calib as the
// metadata conventions give it for m, m/s and m/s**2 in either case.
#include "formats/stationxml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/db/TempDir.h"
#include "formats/calibration.h"
#include "formats/timetext.h"

namespace {

// The fixture is found from RR_SOURCE_DIR, set when the tests are built.
const std::string kFixture = std::string(RR_SOURCE_DIR) + "/fixtures/stationxml/network.xml";
// The default namespace that a stored Response must declare so that it parses alone.
const char* const kNs = "http://www.fdsn.org/xml/station/1";
// For ω = 2πf in the calibration formula.
const double kTwoPi = 2 * 3.14159265358979323846;

// Reads the whole file with no error check, so a missing file gives an empty string.
std::string ReadAll(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A text that does not parse fails the test and yields 0.
double Time(const char* psz)
{
    double d = 0;
    EXPECT_TRUE(ParseTimeText(psz, &d)) << psz;
    return d;
}

std::vector<StationXmlStation> ReadFixture()
{
    std::vector<StationXmlStation> ar;
    std::string strWhy;
    EXPECT_EQ(StationXmlReadFile(kFixture, &ar, &strWhy), StationXmlRead::kRead) << strWhy;
    return ar;
}

// The channel whose SEED id text matches and whose epoch [dBegin, dEnd) holds dAt, or null. The
// end is exclusive, so at a boundary the later epoch is found.
const StationXmlChannel* FindChannel(const std::vector<StationXmlStation>& ar, const std::string& strText,
                                     double dAt)
{
    for (const StationXmlStation& sta : ar)
        for (const StationXmlChannel& c : sta.arChans)
            if (SeedIdText(c.id) == strText && c.dBegin <= dAt && dAt < c.dEnd) return &c;
    return nullptr;
}

TEST(StationXmlFixture, IsValidStationXml12)
{
    const std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    // Without the schema the test is skipped, not failed.
    if (stat(strXsd.c_str(), &st) != 0) GTEST_SKIP() << "../shared is absent: no schema at " << strXsd;
    // The deleters free the libxml objects on every exit, including an ASSERT that returns early.
    std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxtPtr)> parser(
        xmlSchemaNewParserCtxt(strXsd.c_str()), xmlSchemaFreeParserCtxt);
    std::unique_ptr<xmlSchema, void (*)(xmlSchemaPtr)> schema(xmlSchemaParse(parser.get()), xmlSchemaFree);
    ASSERT_NE(schema, nullptr);
    std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxtPtr)> valid(
        xmlSchemaNewValidCtxt(schema.get()), xmlSchemaFreeValidCtxt);
    // xmlSchemaValidateFile returns 0 only for a valid document.
    EXPECT_EQ(xmlSchemaValidateFile(valid.get(), kFixture.c_str(), 0), 0);
}

TEST(StationXmlReader, ReadsEveryStationAndChannelEpochOfTheFixture)
{
    std::vector<StationXmlStation> ar = ReadFixture();
    ASSERT_EQ(ar.size(), 5u);  // KW1 twice (a move), ANMO, XX.RRA, YY.RRA
    // The stations come in file order, so ar[1] is KW1's later epoch and ar[0] the one it
    // replaced.
    const StationXmlStation& kw1 = ar[1];
    EXPECT_EQ(kw1.strNet + "." + kw1.strSta, "XX.KW1");
    EXPECT_EQ(kw1.dBegin, Time("2021-01-01T00:00:00Z"));
    EXPECT_EQ(kw1.dEnd, kStationXmlOpenEnd);
    // The two epochs of the move meet exactly: the first ends where the second begins.
    EXPECT_EQ(ar[0].dEnd, kw1.dBegin);
    EXPECT_EQ(*kw1.oLat, 48.1);
    EXPECT_EQ(*kw1.oLon, 11.6);
    EXPECT_EQ(*kw1.oElev, 520.0);
    EXPECT_EQ(kw1.strSiteName, "Kaltwasser Hill");
    EXPECT_EQ(kw1.strRestricted, "open");
    ASSERT_EQ(kw1.arChans.size(), 4u);
    EXPECT_EQ(ar[4].strNet + "." + ar[4].strSta + " " + ar[4].strSiteName, "YY.RRA Raven Rock");

    // The gain changes at this time: one second before it finds the old epoch, at it the new one.
    const double dGain = Time("2021-04-01T00:05:00Z");
    const StationXmlChannel* pOld = FindChannel(ar, "XX.KW1.00.BHZ", dGain - 1);
    const StationXmlChannel* pNew = FindChannel(ar, "XX.KW1.00.BHZ", dGain);
    ASSERT_TRUE(pOld && pNew);
    EXPECT_EQ(pOld->dEnd, dGain);
    EXPECT_EQ(pNew->dEnd, kStationXmlOpenEnd);
    EXPECT_EQ(*pNew->oSpS, 40.0);
    EXPECT_EQ(*pNew->oDepth, 2.5);
    EXPECT_EQ(*pNew->oAzimuth, 0.0);
    EXPECT_EQ(*pNew->oDip, -90.0);
    // strDip keeps the file's own text alongside the parsed number.
    EXPECT_EQ(pNew->strDip, "-90.0");
    EXPECT_TRUE(pOld->bSensitivity);
    EXPECT_EQ(pOld->dSensValue, 6.0e8);
    EXPECT_EQ(pNew->dSensValue, 1.2e9);
    EXPECT_EQ(pNew->dSensFrequencyHz, 1.0);
    EXPECT_EQ(pNew->strSensUnits, "M/S");
    // Location 10 at the same site carries its own elevation and sensitivity frequency.
    const StationXmlChannel* p10 = FindChannel(ar, "XX.KW1.10.BHZ", dGain);
    ASSERT_NE(p10, nullptr);
    EXPECT_EQ(*p10->oElev, 519.0);
    EXPECT_EQ(p10->dSensFrequencyHz, 2.0);
}

// Stored and served as the file writes it: the fixture's own text, with the
// default namespace declared on it so that it parses alone.
TEST(StationXmlReader, ResponseIsTheFilesElementAndStandsAlone)
{
    std::vector<StationXmlStation> ar = ReadFixture();
    const StationXmlChannel* p = FindChannel(ar, "XX.KW1.00.BHZ", Time("2021-02-01"));
    ASSERT_NE(p, nullptr);
    const std::string strFile = ReadAll(kFixture);
    const std::size_t nBeg = strFile.find("<Response>");
    // The end tag is searched from the start tag so that the slice is this first Response.
    const std::size_t nEnd = strFile.find("</Response>", nBeg) + std::strlen("</Response>");
    ASSERT_NE(nBeg, std::string::npos);
    const std::string strDecl = std::string(" xmlns=\"") + kNs + "\"";
    std::string str = p->strResponseXml;
    // The stored text must start with "<Response" (9 characters), the declaration and ">".
    ASSERT_EQ(str.compare(0, 10 + strDecl.size(), "<Response" + strDecl + ">"), 0) << str;
    // Removing the declaration at offset 9 must leave exactly the bytes of the file.
    str.erase(9, strDecl.size());
    EXPECT_EQ(str, strFile.substr(nBeg, nEnd - nBeg));

    // XML_PARSE_NONET forbids network access and XML_PARSE_NOERROR keeps libxml's errors out of
    // the output.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(p->strResponseXml.data(), static_cast<int>(p->strResponseXml.size()), "r.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR),
        xmlFreeDoc);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr pRoot = xmlDocGetRootElement(doc.get());
    // The root's namespace is kNs, so the added declaration took effect.
    ASSERT_NE(pRoot->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(pRoot->ns->href), kNs);
    int nStages = 0;
    // Only direct element children named Stage are counted; whitespace text nodes are skipped.
    for (xmlNodePtr c = pRoot->children; c; c = c->next)
        nStages += c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST "Stage") == 0;
    EXPECT_EQ(nStages, 3);
    // A second channel at the same time has its Response kept as well, with its unit's name in it.
    const StationXmlChannel* pNone = FindChannel(ar, "XX.KW1.00.LHZ", Time("2021-02-01"));
    ASSERT_NE(pNone, nullptr);
    EXPECT_NE(pNone->strResponseXml.find("<Name>m/s</Name>"), std::string::npos);
}

const char* const kHead = "<?xml version=\"1.0\"?>\n";
const char* const kRootOpen =
    "<FDSNStationXML xmlns=\"http://www.fdsn.org/xml/station/1\" schemaVersion=\"1.2\"><Source>t</Source>"
    "<Created>2021-01-01T00:00:00</Created><Network code=\"XX\">";
const char* const kRootClose = "</Network></FDSNStationXML>\n";

// Wraps station elements in a minimal FDSNStationXML document with network XX.
std::string Doc(const std::string& strStations)
{
    return kHead + std::string(kRootOpen) + strStations + kRootClose;
}

TEST(StationXmlReader, RefusesWhatIsNotStationXmlNamingTheFile)
{
    struct Case {
        const char* pszName;
        std::string strText;
        StationXmlRead eWant;
        const char* pszSays;
    };
    // A plain text file, a foreign root and a document cut at 120 bytes are each not StationXML; a
    // bad channel date names the channel's SEED id and a bad station date (month 13) names the
    // station.
    const Case kCases[] = {
        {"text.xml", "RRA HHZ 20\n", StationXmlRead::kNotStationXml, "is not StationXML"},
        {"other.xml", std::string(kHead) + "<quakeml/>\n", StationXmlRead::kNotStationXml,
         "is not StationXML"},
        {"cut.xml", Doc("<Station code=\"A\">").substr(0, 120), StationXmlRead::kNotStationXml,
         "is not StationXML"},
        {"date.xml",
         Doc("<Station code=\"A\"><Channel code=\"BHZ\" locationCode=\"\" startDate=\"soon\"/></Station>"),
         StationXmlRead::kBadDate, "XX.A..BHZ"},
        {"stadate.xml", Doc("<Station code=\"A\" startDate=\"2021-13-01T00:00:00\"/>"),
         StationXmlRead::kBadDate, "station XX.A"},
    };
    CTempDir dir;
    for (const Case& c : kCases) {
        dir.WriteFile(c.pszName, std::vector<unsigned char>(c.strText.begin(), c.strText.end()));
        const std::string strPath = dir.Path() + "/" + c.pszName;
        // The vector starts with one element, so the empty check below shows that a refusal clears
        // it.
        std::vector<StationXmlStation> ar(1);
        std::string strWhy;
        EXPECT_EQ(StationXmlReadFile(strPath, &ar, &strWhy), c.eWant) << c.pszName;
        EXPECT_TRUE(ar.empty()) << c.pszName;
        // Every message carries the full path of the file refused.
        EXPECT_NE(strWhy.find(strPath), std::string::npos) << strWhy;
        EXPECT_NE(strWhy.find(c.pszSays), std::string::npos) << strWhy;
    }
    std::vector<StationXmlStation> ar;
    std::string strWhy;
    EXPECT_EQ(StationXmlReadFile(dir.Path() + "/none.xml", &ar, &strWhy), StationXmlRead::kUnreadable);
    EXPECT_NE(strWhy.find("none.xml"), std::string::npos) << strWhy;
    // A FIFO is skipped with a message instead of blocking the read.
    ASSERT_EQ(mkfifo((dir.Path() + "/stuck.xml").c_str(), 0600), 0);
    EXPECT_EQ(StationXmlReadFile(dir.Path() + "/stuck.xml", &ar, &strWhy), StationXmlRead::kSkipped);
    EXPECT_NE(strWhy.find("stuck.xml is a FIFO, not a file"), std::string::npos) << strWhy;
    std::vector<std::string> arFiles;
    // The listing has six names, the five case files and the FIFO (none.xml was never written),
    // and cut.xml, which sorts first of them, comes first.
    ASSERT_TRUE(StationXmlFilesIn(dir.Path() + "/", &arFiles, &strWhy));
    ASSERT_EQ(arFiles.size(), 6u);
    EXPECT_EQ(arFiles.front(), dir.Path() + "/cut.xml");
    // A missing directory fails, and the message names it.
    EXPECT_FALSE(StationXmlFilesIn(dir.Path() + "/none", &arFiles, &strWhy));
    EXPECT_NE(strWhy.find(dir.Path() + "/none"), std::string::npos) << strWhy;
}

// A declared entity becomes its text where it stands, so a Response stored
// or served alone needs no declaration; an external one is never fetched.
TEST(StationXmlReader, ReplacesDeclaredEntitiesAndFetchesNothing)
{
    // One internal entity whose value holds an escaped '&', and one external SYSTEM entity.
    const std::string strXml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE FDSNStationXML [<!ENTITY site \"Hill &amp; Vault\">"
        "<!ENTITY outside SYSTEM \"file:///etc/passwd\">]>\n" +
        std::string(kRootOpen) +
        "<Station code=\"A\"><Site><Name>&site;&outside;</Name></Site>"
        "<Channel code=\"BHZ\" locationCode=\"00\"><Response><InstrumentSensitivity><Value>2</Value>"
        "<Frequency>1</Frequency><InputUnits><Name>m</Name><Description>&site;</Description></InputUnits>"
        "</InstrumentSensitivity></Response></Channel></Station>" +
        kRootClose;
    std::vector<StationXmlStation> ar;
    std::string strWhy;
    ASSERT_EQ(StationXmlReadText(strXml, "mem", &ar, &strWhy), StationXmlRead::kRead) << strWhy;
    ASSERT_EQ(ar.size(), 1u);
    // The internal entity becomes its text with '&' unescaped, and the external one adds nothing
    // to the name.
    EXPECT_EQ(ar[0].strSiteName, "Hill & Vault");
    ASSERT_EQ(ar[0].arChans.size(), 1u);
    const StationXmlChannel& c = ar[0].arChans[0];
    EXPECT_EQ(c.dBegin, 0.0) << "no startDate: the archive's earliest time";
    // In the stored Response the entity is expanded and its '&' written again as &amp;, so the
    // text needs no DTD.
    EXPECT_NE(c.strResponseXml.find("<Description>Hill &amp; Vault</Description>"), std::string::npos)
        << c.strResponseXml;
    EXPECT_EQ(c.strResponseXml.find("&site;"), std::string::npos);
}

TEST(Calibration, FollowsTheMetadataTableForGroundUnitsInEitherCase)
{
    struct Case {
        const char* pszUnits;
        int nPower;  // of w; -1: no calib
    };
    // Units are matched in either case and with surrounding spaces trimmed: m gives power 0, m/s
    // power 1, and m/s**2, m/s^2 or M/S2 power 2. Counts, volts, nm/s, Pa, m/s**3 and an empty
    // unit give no calib.
    const Case kCases[] = {
        {"m", 0},      {"M", 0},      {"m/s", 1},   {"M/S", 1},     {" m/s ", 1},
        {"m/s**2", 2}, {"M/S**2", 2}, {"m/s^2", 2}, {"M/S2", 2},    {"COUNTS", -1},
        {"V", -1},     {"nm/s", -1},  {"Pa", -1},   {"m/s**3", -1}, {"", -1},
    };
    // At 0.2 Hz, ω ≈ 1.2566, and the expected calper is 1/0.2 = 5 s.
    const double dS = 6.0e8, dHz = 0.2;
    for (const Case& c : kCases) {
        // -1 marks the outputs, so a refusal that writes to them is detected.
        double dCalib = -1, dCalper = -1;
        const bool bGot = CalibFromSensitivity(dS, dHz, c.pszUnits, &dCalib, &dCalper);
        ASSERT_EQ(bGot, c.nPower >= 0) << c.pszUnits;
        if (!bGot) {
            EXPECT_EQ(dCalib, -1) << "untouched";
            continue;
        }
        const double w = kTwoPi * dHz;
        // 1e9/S divided by ω once per time derivative: with S = 6e8 that is about 1.667 for m,
        // 1.326 for m/s and 1.055 for m/s**2.
        const double dWant = c.nPower == 0 ? 1e9 / dS : c.nPower == 1 ? 1e9 / (dS * w) : 1e9 / (dS * w * w);
        EXPECT_NEAR(dCalib / dWant, 1.0, 1e-9) << c.pszUnits;
        EXPECT_NEAR(dCalper, 5.0, 1e-12) << c.pszUnits;
        double dPerM = 0, dBackHz = 0;
        // CalibToSensitivity goes back the other way: dPerM is 1e9/calib, which equals S only for
        // m (for m/s it is S·ω), and the frequency is 1/calper.
        ASSERT_TRUE(CalibToSensitivity(dCalib, dCalper, &dPerM, &dBackHz));
        EXPECT_NEAR(dPerM / (1e9 / dWant), 1.0, 1e-9) << c.pszUnits;
        EXPECT_NEAR(dBackHz, dHz, 1e-12);
    }
    double dCalib = 0, dCalper = 0;
    // A zero sensitivity is refused, and so is a zero frequency, which has no period.
    EXPECT_FALSE(CalibFromSensitivity(0.0, 1.0, "m", &dCalib, &dCalper));
    EXPECT_FALSE(CalibFromSensitivity(1e9, 0.0, "m", &dCalib, &dCalper)) << "no frequency, no period";
    double dPerM = 0, dHz2 = 0;
    // A zero calper does not divide by zero; the frequency comes back as kCalibDefaultHz.
    ASSERT_TRUE(CalibToSensitivity(2.0, 0.0, &dPerM, &dHz2));
    EXPECT_EQ(dHz2, kCalibDefaultHz);
    // A zero calib is refused.
    EXPECT_FALSE(CalibToSensitivity(0.0, 1.0, &dPerM, &dHz2));
}

}  // namespace
