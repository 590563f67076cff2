// Network and location codes through the gateway, on either engine: the
// small SDS archive of two networks sharing a station code and a channel
// code at two locations (tests/support/SdsFixture.h) in the database, the
// real server serving it and the real gateway taking its stations,
// channels and metadata from the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "fixtures/db/EngineTest.h"
#include "fixtures/db/TestDb.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/fdsnws/MseedReply.h"
#include "tests/support/SdsFixture.h"
#include "tests/support/server/ServerProcess.h"

namespace {

const int kCacheMs = 300;                               // CONFIGCACHE of these gateways
const double kEpochStart = 1577836800.0;                // 2020-01-01: the metadata's epochs begin
const char* const kSensorZero = "<Real>-0.037</Real>";  // a pole of the stored response
const std::string kWindow = "start=2021-04-01T00:00:00&end=2021-04-01T00:10:00";
const std::size_t kLongResponseLetters = 200000;  // KW1 00 LHZ's response is longer than this

struct Reply {
    int nStatus;
    std::string strBody;
};

// The gateway's answer to a GET of strPath below /fdsnws/, through curl;
// its files are left in strDir.
Reply CurlGet(const CServerProcess& gw, const std::string& strDir, const std::string& strPath)
{
    std::string strBody = strDir + "/body", strMeta = strDir + "/meta";
    BoundedShell("curl -s -g -o " + strBody + " -w \"%{http_code}\" \"http://127.0.0.1:" +
                 std::to_string(gw.Port()) + "/fdsnws/" + strPath + "\" >" + strMeta);
    return Reply{std::atoi(ReadFile(strMeta).c_str()), ReadFile(strBody)};
}

// The first Response of the network fixture, with the namespace it stands
// in, as the StationXML loader stores it.
std::string StoredResponse()
{
    std::string str = ReadFile(std::string(RR_SOURCE_DIR) + "/fixtures/stationxml/network.xml");
    std::size_t nBeg = str.find("<Response>"), nEnd = str.find("</Response>");
    if (nBeg == std::string::npos || nEnd == std::string::npos) return "";
    str = str.substr(nBeg, nEnd + std::string("</Response>").size() - nBeg);
    return str.replace(0, std::string("<Response>").size(),
                       "<Response xmlns=\"http://www.fdsn.org/xml/station/1\">");
}

// The same with a Description of nLetters letters: longer than a driver's
// usual buffer, as a response of many FIR stages is.
std::string LongResponse(std::size_t nLetters)
{
    std::string str = StoredResponse();
    std::size_t n = str.find("<Description>");
    return n == std::string::npos ? "" : str.insert(n + std::string("<Description>").size(), nLetters, 'v');
}

// A server and a gateway over one database of the fixture's rows.
struct World {
    CServerProcess srv;
    std::unique_ptr<CTestDb> pDb;
    std::unique_ptr<CServerProcess> pGw;
    bool bUp = false;

    explicit World(DbEngine engine)
    {
        pDb = std::make_unique<CTestDb>(engine, srv.Dir());
        std::string strRoot = srv.Dir() + "/sds";
        mkdir(strRoot.c_str(), 0755);
        WriteSdsFixture(strRoot);
        for (const SdsChannel& c : SdsFixtureChannels()) {
            const SeedId& id = c.id;
            pDb->AddSiteChanOf(id.strNet, id.strSta, id.strLoc, id.strCha, c.dSpS);
            bool bCalib = id.strSta == "RRA";  // a calibration of the index only
            pDb->AddFile({id.strSta, id.strCha, kSdsT0, c.dSpS, kSdsSeconds, 9, 0, SdsFixturePath(c),
                          bCalib ? std::optional<double>(0.5) : std::nullopt,
                          bCalib ? std::optional<double>(1.0) : std::nullopt, id.strNet, id.strLoc});
        }
        pDb->AddSiteOf("XX", "RRA", 46.1, 7.1, 500);
        pDb->AddSiteOf("YY", "RRA", -33.5, 151.2, 20);
        pDb->AddSiteOf("XX", "KW1", 51.0, 0.0, 1);
        pDb->AddSiteOf("XX", "ANMO", 34.95, -106.46, 1850);
        AddEpochs();
        srv.WriteSettings("*", pDb->IniSection(), strRoot, 0);
        srv.SetEnvironment(pDb->Environment());
        pGw.reset(NewGatewayProcess());
        bUp = srv.Start() &&
              StartGatewayProcess(pGw.get(),
                                  "UPSTREAM=127.0.0.1:" + std::to_string(srv.Port()) +
                                      "\nPERADDRESS=0\nCONFIGCACHE=" + std::to_string(kCacheMs) + "\n",
                                  pDb.get());
    }

    // KW1's station epoch, and its BHZ at 00 (with the stored response)
    // and at 10 (an orientation only, in an epoch that ended before the data).
    void AddEpochs()
    {
        pDb->Exec(
            "insert into staepoch (net, sta, tbegin, tend, lat, lon, elev, sitename, source) values "
            "('XX', 'KW1', 1577836800, null, 51.48, -0.29, 5, 'Kew One', 'network.xml')");
        pDb->Exec(
            "insert into chanepoch (net, sta, loc, chan, tbegin, tend, sps, lat, lon, elev, depth, azimuth, "
            "dip, calib, calper, sensvalue, sensfreq, sensunits, response, source) values ('XX', 'KW1', "
            "'00', "
            "'BHZ', 1577836800, null, 40, 51.48, -0.29, 5, 2, 0, -90, 0.2653, 1, 6.0E8, 1, 'M/S', '" +
            StoredResponse() + "', 'network.xml')");
        pDb->Exec(
            "insert into chanepoch (net, sta, loc, chan, tbegin, sps, response) values ('XX', 'KW1', '00', "
            "'LHZ', 1577836800, 1, '" +
            LongResponse(kLongResponseLetters) + "')");
        pDb->Exec(
            "insert into chanepoch (net, sta, loc, chan, tbegin, tend, sps, azimuth, dip, source) values "
            "('XX', 'KW1', '10', 'BHZ', 1577836800, 1609459200, 40, 90, 0, 'network.xml')");
    }

    Reply Get(const std::string& strQuery) const { return CurlGet(*pGw, srv.Dir(), strQuery); }
};

class FdsnCodes : public ::testing::TestWithParam<DbEngine> {
   protected:
    // One world per engine for the suite, ended with it: the database
    // fixtures must not outlive the test program's own teardown.
    static void TearDownTestSuite() { mapWorlds.clear(); }
    static ::World& WorldOf(DbEngine engine)
    {
        std::unique_ptr<::World>& p = mapWorlds[engine];
        if (!p) p = std::make_unique<::World>(engine);
        return *p;
    }
    static inline std::map<DbEngine, std::unique_ptr<::World>> mapWorlds;

    void SetUp() override
    {
        if (!CTestDb::Available(GetParam())) GTEST_SKIP() << "no PostgreSQL test cluster (RR_PG_* unset)";
        ASSERT_TRUE(World().bUp) << World().srv.Stdout() << World().pGw->Stdout();
    }
    ::World& World() { return WorldOf(GetParam()); }
    Reply Get(const std::string& strQuery) { return World().Get(strQuery); }
};

// "NET.STA.LOC.CHA" of every channel line of a text reply.
std::set<std::string> TextCodes(const std::string& strBody)
{
    std::set<std::string> set;
    for (const std::string& strLine : Lines(strBody)) {
        std::vector<std::string> ar = Split(strLine, '|');
        if (strLine[0] != '#' && ar.size() > 3) set.insert(ar[0] + "." + ar[1] + "." + ar[2] + "." + ar[3]);
    }
    return set;
}

// The same from the Network, Station and Channel elements of StationXML.
std::set<std::string> XmlCodes(const std::string& strBody)
{
    std::set<std::string> set;
    std::string strNet, strSta;
    auto attr = [](const std::string& str, std::size_t n, const std::string& strName) {
        std::size_t nAt = str.find(" " + strName + "=\"", n) + strName.size() + 3;
        return str.substr(nAt, str.find('"', nAt) - nAt);
    };
    for (std::size_t n = 0; (n = strBody.find('<', n)) != std::string::npos; ++n) {
        if (strBody.compare(n, 9, "<Network ") == 0) strNet = attr(strBody, n, "code");
        if (strBody.compare(n, 9, "<Station ") == 0) strSta = attr(strBody, n, "code");
        if (strBody.compare(n, 9, "<Channel ") == 0)
            set.insert(strNet + "." + strSta + "." + attr(strBody, n, "locationCode") + "." +
                       attr(strBody, n, "code"));
    }
    return set;
}

std::set<std::string> FixtureCodes()
{
    std::set<std::string> set;
    for (const SdsChannel& c : SdsFixtureChannels()) set.insert(SeedIdText(c.id));
    return set;
}

TEST_P(FdsnCodes, StationTextAndXmlListEveryChannelByItsTrueCodes)
{
    Reply text = Get("station/1/query?level=channel&format=text");
    ASSERT_EQ(text.nStatus, 200) << text.strBody;
    EXPECT_EQ(TextCodes(text.strBody), FixtureCodes()) << text.strBody;
    Reply xml = Get("station/1/query?level=channel");
    ASSERT_EQ(xml.nStatus, 200) << xml.strBody;
    EXPECT_EQ(XmlCodes(xml.strBody), FixtureCodes()) << xml.strBody;
    EXPECT_EQ(CountOf(xml.strBody, "<Network "), 2) << xml.strBody;

    Reply stations = Get("station/1/query?level=station&format=text&sta=RRA");
    EXPECT_EQ(
        Lines(stations.strBody),
        (std::vector<std::string>{"#Network|Station|Latitude|Longitude|Elevation|SiteName|StartTime|EndTime",
                                  "XX|RRA|46.1|7.1|500|RRA|2021-04-01T00:00:00|",
                                  "YY|RRA|-33.5|151.2|20|RRA|2021-04-01T00:00:00|"}));
    // A station epoch of the metadata gives its place, name and dates.
    Reply kw1 = Get("station/1/query?level=station&format=text&sta=KW1");
    EXPECT_EQ(Lines(kw1.strBody).back(), "XX|KW1|51.48|-0.29|5|Kew One|2020-01-01T00:00:00|");
    // A location selects; "--" is the empty one.
    EXPECT_EQ(TextCodes(Get("station/1/query?level=channel&format=text&loc=10").strBody),
              (std::set<std::string>{"XX.KW1.10.BHZ"}));
    EXPECT_EQ(TextCodes(Get("station/1/query?level=channel&format=text&loc=--&cha=BHZ").strBody),
              (std::set<std::string>{"XX.ANMO..BHZ"}));
}

TEST_P(FdsnCodes, DataselectServesEachChannelsOwnSamplesUnderItsCodes)
{
    for (const SdsChannel& c : SdsFixtureChannels()) {
        if (c.id.strSta == "ANMO" || c.id.strCha == "LHZ") continue;
        const SeedId& id = c.id;
        Reply r = Get("dataselect/1/query?net=" + id.strNet + "&sta=" + id.strSta +
                      "&loc=" + (id.strLoc.empty() ? "--" : id.strLoc) + "&cha=" + id.strCha + "&" + kWindow);
        ASSERT_EQ(r.nStatus, 200) << SeedIdText(id) << World().srv.Stdout();
        auto map = MseedReplySamples(r.strBody);
        ASSERT_EQ(map.size(), 1u) << SeedIdText(id);
        ASSERT_EQ(map.begin()->first, SeedIdText(id));
        const std::vector<int32_t>& ar = map.begin()->second;
        ASSERT_EQ(ar.size(), static_cast<std::size_t>(kSdsSeconds * c.dSpS) + 0) << SeedIdText(id);
        for (std::size_t i = 0; i < ar.size(); ++i)
            ASSERT_EQ(ar[i], SdsFixtureSample(c, i)) << SeedIdText(id) << " sample " << i;
    }
    // Both locations of one request: each record carries its own.
    Reply both = Get("dataselect/1/query?sta=KW1&cha=BHZ&" + kWindow);
    ASSERT_EQ(both.nStatus, 200);
    auto map = MseedReplySamples(both.strBody);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.count("XX.KW1.00.BHZ") + map.count("XX.KW1.10.BHZ"), 2u);
    EXPECT_EQ(Get("dataselect/1/query?net=YY&sta=KW1&" + kWindow).nStatus, 204);
    // KW1 10's data lie outside its only epoch: served above, and said once.
    EXPECT_EQ(CountOf(World().pGw->Stdout(),
                      "XX.KW1.10.BHZ has data from 2021-04-01T00:00:00 to "
                      "2021-04-01T00:10:00 outside the epochs of its metadata"),
              1)
        << World().pGw->Stdout();
}

TEST_P(FdsnCodes, AvailabilityNamesChannelsByTheirCodes)
{
    Reply r = Get("availability/1/extent?sta=KW1,RRA&format=request");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::string strSpan = " 2021-04-01T00:00:00.000000Z 2021-04-01T00:10:00.000000Z";
    EXPECT_EQ(Lines(r.strBody),
              (std::vector<std::string>{"XX KW1 00 BHZ" + strSpan, "XX KW1 00 LHZ" + strSpan,
                                        "XX KW1 10 BHZ" + strSpan, "XX RRA -- HHZ" + strSpan,
                                        "YY RRA -- HHZ" + strSpan}));
    // KW1 10's epoch ended before its data: they are data all the same.
    Reply one = Get("availability/1/query?net=XX&sta=KW1&loc=10&format=json&" + kWindow);
    ASSERT_EQ(one.nStatus, 200) << one.strBody;
    EXPECT_NE(
        one.strBody.find("\"network\":\"XX\",\"station\":\"KW1\",\"location\":\"10\",\"channel\":\"BHZ\""),
        std::string::npos)
        << one.strBody;
    EXPECT_EQ(CountOf(one.strBody, "\"location\""), 1) << one.strBody;
}

TEST_P(FdsnCodes, StoredResponseIsServedAsStoredAndValid)
{
    ASSERT_FALSE(StoredResponse().empty()) << "no Response in fixtures/stationxml/network.xml";
    Reply r = Get("station/1/query?level=response&sta=KW1");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    EXPECT_NE(r.strBody.find(StoredResponse()), std::string::npos) << r.strBody;
    EXPECT_NE(r.strBody.find(LongResponse(kLongResponseLetters)), std::string::npos) << "LHZ's, whole";
    EXPECT_EQ(CountOf(r.strBody, "<Response"), 2) << "KW1 10 BHZ has no calibration: " << r.strBody;
    EXPECT_NE(r.strBody.find("<Channel code=\"BHZ\" locationCode=\"00\" startDate=\"2020-01-01T00:00:00\">"),
              std::string::npos)
        << r.strBody;
    EXPECT_NE(r.strBody.find("<Depth>2</Depth>"), std::string::npos);
    EXPECT_NE(r.strBody.find("<Dip>-90</Dip>"), std::string::npos);
    Reply text = Get("station/1/query?level=channel&format=text&sta=KW1&loc=00&cha=BHZ");
    EXPECT_EQ(Lines(text.strBody).back(),
              "XX|KW1|00|BHZ|51.48|-0.29|5|2|0|-90||600000000|1|M/S|40|2020-01-01T00:00:00|");

    std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    if (stat(strXsd.c_str(), &st) != 0) GTEST_SKIP() << "no StationXML schema at " << strXsd;
    std::string strFile = World().srv.Dir() + "/response.xml";
    for (const char* psz : {"level=response", "level=channel&includeavailability=true"}) {
        Reply all = Get(std::string("station/1/query?") + psz);
        std::ofstream(strFile) << all.strBody;
        EXPECT_EQ(BoundedShell("xmllint --noout --schema " + strXsd + " " + strFile + " 2>/dev/null"), 0)
            << psz;
    }
}

TEST_P(FdsnCodes, AChannelWithoutCalibrationHasNoResponseAndNoScale)
{
    Reply xml = Get("station/1/query?level=response&sta=ANMO");
    ASSERT_EQ(xml.nStatus, 200) << xml.strBody;
    EXPECT_EQ(CountOf(xml.strBody, "<Response"), 0) << xml.strBody;
    Reply text = Get("station/1/query?level=channel&format=text&sta=ANMO,RRA&net=XX");
    std::vector<std::string> ar = Lines(text.strBody);
    ASSERT_EQ(ar.size(), 3u) << text.strBody;
    EXPECT_EQ(ar[1], "XX|ANMO||BHZ|34.95|-106.46|1850|0|||||||20|2021-04-01T00:00:00|");
    // A calibration of the index alone: the derived sensitivity, as before.
    EXPECT_EQ(ar[2], "XX|RRA||HHZ|46.1|7.1|500|0||||2000000000|1|m|20|2021-04-01T00:00:00|");
}

// After the cache time, the next request reads the database again: a
// reloaded StationXML shows without a restart.
TEST_P(FdsnCodes, AChangedChannelEpochShowsAfterTheCacheTime)
{
    std::string strQuery = "station/1/query?level=channel&format=text&loc=10";
    ASSERT_EQ(Split(Lines(Get(strQuery).strBody).back(), '|')[8], "90");
    World().pDb->Exec("update chanepoch set azimuth = 123 where loc = '10'");
    std::this_thread::sleep_for(std::chrono::milliseconds(kCacheMs + 200));
    EXPECT_EQ(Split(Lines(Get(strQuery).strBody).back(), '|')[8], "123");
    World().pDb->Exec("update chanepoch set azimuth = 90 where loc = '10'");
}

RR_INSTANTIATE_ENGINES(FdsnCodes);

// A gateway over a database alone (no server answers): the station service
// needs none.
class FdsnInventoryScale : public ::testing::TestWithParam<DbEngine> {};

TEST_P(FdsnInventoryScale, SixHundredStationsAreListedAtChannelLevel)
{
    if (!CTestDb::Available(GetParam())) GTEST_SKIP() << "no PostgreSQL test cluster (RR_PG_* unset)";
    CServerProcess dir;
    CTestDb db(GetParam(), dir.Dir());
    db.Exec(
        "insert into sitechan (net, sta, loc, chan, sps) with recursive n(k) as (select 0 union all "
        "select k + 1 from n where k < 599) select 'ZZ', 'S' || k, '', 'HHZ', 20 from n");
    std::unique_ptr<CServerProcess> pGw(NewGatewayProcess());
    ASSERT_TRUE(StartGatewayProcess(pGw.get(), "UPSTREAM=127.0.0.1:1\n", &db)) << pGw->Stdout();
    Reply text = CurlGet(*pGw, dir.Dir(), "station/1/query?level=channel&format=text");
    ASSERT_EQ(text.nStatus, 200) << text.strBody;
    EXPECT_EQ(TextCodes(text.strBody).size(), 600u);
    Reply xml = CurlGet(*pGw, dir.Dir(), "station/1/query?level=channel");
    EXPECT_EQ(CountOf(xml.strBody, "<Station "), 600);
    EXPECT_NE(xml.strBody.find("<TotalNumberStations>600</TotalNumberStations>"), std::string::npos);
}

// A database of before network and location codes: empty codes, the
// NETWORK setting's network, as the gateway always served it.
TEST_P(FdsnInventoryScale, AnOlderDatabaseServesEmptyCodesAsBefore)
{
    if (!CTestDb::Available(GetParam())) GTEST_SKIP() << "no PostgreSQL test cluster (RR_PG_* unset)";
    CServerProcess dir;
    CTestDb db(GetParam(), dir.Dir());
    db.MakeLegacy();
    db.AddSite("RRA", 46.1, 7.1, 500);
    db.AddSiteChan("RRA", std::string("HHZ"), 20.0);
    db.Exec(
        "insert into filelist (sta, ch, tbegin, sps, tqty, datatype, foff, cpath, calib, calper) values "
        "('RRA', 'HHZ', 1617235200, 20, 600, 9, 0, 'x', 0.5, 1)");
    std::unique_ptr<CServerProcess> pGw(NewGatewayProcess());
    ASSERT_TRUE(StartGatewayProcess(pGw.get(), "UPSTREAM=127.0.0.1:1\nNETWORK=QQ\n", &db)) << pGw->Stdout();
    Reply text = CurlGet(*pGw, dir.Dir(), "station/1/query?level=channel&format=text");
    ASSERT_EQ(text.nStatus, 200) << text.strBody << pGw->Stdout();
    EXPECT_EQ(Lines(text.strBody).back(),
              "QQ|RRA||HHZ|46.1|7.1|500|0||||2000000000|1|m|20|2021-04-01T00:00:00|");
    Reply avail = CurlGet(*pGw, dir.Dir(), "availability/1/extent?format=request");
    EXPECT_EQ(Lines(avail.strBody).back(),
              "QQ RRA -- HHZ 2021-04-01T00:00:00.000000Z 2021-04-01T00:10:00.000000Z");
}

RR_INSTANTIATE_ENGINES(FdsnInventoryScale);

}  // namespace
