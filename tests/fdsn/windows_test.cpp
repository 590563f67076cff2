// Which channels a request selects (the station service's box, radius and
// time filters; dataselect's windows) and how the windows go upstream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fdsn/FdsnChannelWindow.h"
#include "fdsn/FdsnEndSample.h"
#include "fdsn/FdsnMseedStream.h"
#include "fdsn/FdsnQuery.h"

namespace {

const double kT0 = 1704067200.0;  // 2024-01-01T00:00:00Z
const int kSmpIntUs = 10000;      // 100 samples per second

XferChannel Channel(const std::string& strName, double dBeg, double dEnd)
{
    XferChannel chn{};
    chn.strName = strName;
    chn.dBeg = dBeg;
    chn.dEnd = dEnd;
    chn.raw.nSmpInt = kSmpIntUs;
    chn.dSmpInt = kSmpIntUs / 1e6;
    return chn;
}

XferStation Station(const std::string& strName, double dLat, double dLon, std::vector<XferChannel> arChans)
{
    XferStation sta{};
    sta.strName = strName;
    sta.dLat = dLat;
    sta.dLon = dLon;
    sta.arChans = std::move(arChans);
    return sta;
}

// A at the origin with an hour of data from kT0; B 10 degrees north with an
// hour from kT0 + 2 h; C a quarter of the globe east, without data.
XferConfig ThreeStations()
{
    XferConfig cnf{};
    cnf.arStas = {Station("A", 0, 0, {Channel("HHZ", kT0, kT0 + 3600)}),
                  Station("B", 10, 0, {Channel("HHZ", kT0 + 7200, kT0 + 10800)}),
                  Station("C", 0, 90, {Channel("HHZ", 0, 0)})};
    return cnf;
}

std::string Names(const std::vector<FdsnChannelWindow>& arWins, const XferConfig& cnf)
{
    std::string str;
    for (const FdsnChannelWindow& w : arWins) str += cnf.arStas[w.nSta].strName;
    return str;
}

FdsnInventory Inv(const XferConfig& cnf)
{
    return FdsnInventoryOfConfig(cnf, "XX");
}

TEST(FdsnChannelWindows, StationFiltersOfBoxRadiusAndTimeChooseTheChannels)
{
    struct Case {
        FdsnArgs arArgs;
        const char* pszStations;
    } cases[] = {
        {{}, "ABC"},
        {{{"network", "YY"}}, ""},
        {{{"minlat", "5"}}, "B"},
        {{{"maxlatitude", "5"}, {"maxlon", "45"}}, "A"},
        {{{"minlon", "90"}}, "C"},
        {{{"lat", "0"}, {"lon", "0"}, {"maxradius", "5"}}, "A"},
        {{{"lat", "0"}, {"lon", "0"}, {"minradius", "5"}, {"maxradius", "20"}}, "B"},
        {{{"latitude", "0"}, {"longitude", "0"}, {"minradius", "89.9"}}, "C"},
        {{{"lat", "10"}, {"lon", "0"}, {"maxradius", "0.01"}}, "B"},
        // An epoch starts with the data and stays open: a channel without
        // data has none, and none ends before anything.
        {{{"startbefore", "2024-01-01T01:00:00"}}, "A"},
        {{{"startafter", "2024-01-01"}}, "B"},
        {{{"endafter", "2024-01-01"}}, "AB"},
        {{{"endbefore", "2030-01-01"}}, ""},
        // A window meets an epoch that began before its end; with
        // matchtimeseries the data themselves must meet it.
        {{{"start", "2024-01-01T01:06:40"}, {"end", "2024-01-01T01:23:20"}}, "A"},
        {{{"start", "2024-01-01T01:06:40"}, {"end", "2024-01-01T01:23:20"}, {"matchtimeseries", "true"}}, ""},
        {{{"start", "2024-01-01T00:50:00"}, {"end", "2024-01-01T02:10:00"}, {"matchtimeseries", "true"}},
         "AB"},
        {{{"end", "2024-01-01T01:59:59"}}, "A"},
    };
    XferConfig cnf = ThreeStations();
    for (const Case& c : cases) {
        CFdsnQuery q;
        std::string strArgs;
        for (const auto& kv : c.arArgs) strArgs += kv.first + "=" + kv.second + " ";
        ASSERT_EQ(FdsnParseArgs(FdsnService::kStation, c.arArgs, &q), "") << strArgs;
        EXPECT_EQ(Names(FdsnMetadataWindows(q, Inv(cnf)), cnf), c.pszStations) << strArgs;
    }
}

TEST(FdsnChannelWindows, DataWindowsOfAChannelThatOverlapOrTouchAreJoined)
{
    XferConfig cnf = ThreeStations();
    CFdsnQuery q;
    ASSERT_EQ(FdsnParsePost(FdsnService::kDataselect,
                            "XX A -- HHZ 2024-01-01T00:10:00 2024-01-01T00:20:00\n"
                            "XX B -- HHZ 2024-01-01T00:00:00 2024-01-01T00:10:00\n"  // before B's data
                            "XX A -- HHZ 2024-01-01T00:00:00 2024-01-01T00:10:00\n"  // touches the first
                            "XX A -- HHZ 2024-01-01T00:15:00 2024-01-01T00:30:00\n"  // overlaps it
                            "XX A -- HHZ 2024-01-01T00:40:00 2024-01-01T00:50:00\n"
                            "XX C -- HHZ 2024-01-01T00:00:00 2024-01-01T00:50:00\n",  // C has no data
                            &q),
              "");
    std::vector<FdsnChannelWindow> ar = FdsnDataWindows(q, Inv(cnf));
    ASSERT_EQ(ar.size(), 2u);
    EXPECT_EQ(Names(ar, cnf), "AA");
    EXPECT_DOUBLE_EQ(ar[0].dBeg, kT0);
    EXPECT_DOUBLE_EQ(ar[0].dEnd, kT0 + 1800);
    EXPECT_DOUBLE_EQ(ar[1].dBeg, kT0 + 2400);
    EXPECT_DOUBLE_EQ(ar[1].dEnd, kT0 + 3000);
}

// Network and location codes select: "--" (or an empty list) is the empty
// location, and a station code held by two networks is two stations.
TEST(FdsnChannelWindows, NetworkAndLocationCodesSelectTheirOwnChannels)
{
    FdsnInventory inv;
    auto add = [&inv](const std::string& strNet, const std::string& strLoc, const std::string& strCha) {
        FdsnInvStation sta;
        sta.strNet = strNet;
        sta.strSta = "KW1";
        FdsnInvChannel chn;
        chn.id = SeedId{strNet, "KW1", strLoc, strCha};
        chn.dSpS = 40;
        chn.dBeg = kT0;
        chn.dEnd = kT0 + 600;
        sta.arChans = {chn};
        inv.arStas.push_back(sta);
    };
    add("XX", "00", "BHZ");
    add("XX", "10", "BHZ");
    add("XX", "", "LHZ");
    add("YY", "", "BHZ");
    struct Case {
        const char* pszPost;
        const char* pszCodes;
    } cases[] = {
        {"* KW1 * * ", "XX.KW1.00.BHZ XX.KW1.10.BHZ XX.KW1..LHZ YY.KW1..BHZ "},
        {"* KW1 -- * ", "XX.KW1..LHZ YY.KW1..BHZ "},
        {"XX KW1 00 BHZ ", "XX.KW1.00.BHZ "},
        {"XX KW1 1? * ", "XX.KW1.10.BHZ "},
        {"YY KW1 00 BHZ ", ""},
        {"Y? * * BHZ ", "YY.KW1..BHZ "},
    };
    for (const Case& c : cases) {
        CFdsnQuery q;
        std::string strLine = std::string(c.pszPost) + "2024-01-01T00:00:00 2024-01-01T00:01:00\n";
        ASSERT_EQ(FdsnParsePost(FdsnService::kDataselect, strLine, &q), "") << strLine;
        std::string str;
        for (const FdsnChannelWindow& w : FdsnDataWindows(q, inv))
            str += SeedIdText(FdsnChannelOf(inv, w).id) + " ";
        EXPECT_EQ(str, c.pszCodes) << strLine;
    }
}

// nStas stations of one channel each, every one with one window per entry
// of arStarts (seconds after kT0, ten seconds long).
void Windows(int nStas, const std::vector<double>& arStarts, XferConfig* pCnf,
             std::vector<FdsnChannelWindow>* pWins)
{
    for (int s = 0; s < nStas; ++s) {
        pCnf->arStas.push_back(Station("S" + std::to_string(s), 0, 0, {Channel("HHZ", kT0, kT0 + 86400)}));
        for (double d : arStarts) pWins->push_back({s, 0, kT0 + d, kT0 + d + 10});
    }
}

// Every window, in the order the batches carry it, as "STA@seconds".
std::vector<std::string> Carried(const std::vector<std::vector<XferWantStation>>& arBatches)
{
    std::vector<std::string> ar;
    for (const auto& batch : arBatches) {
        EXPECT_LE(batch.size(), static_cast<std::size_t>(XFER_MAX_STA));
        for (const XferWantStation& sta : batch) {
            EXPECT_LE(sta.arChans.size(), static_cast<std::size_t>(XFER_MAX_CHN));
            for (const XferWantChannel& chn : sta.arChans)
                ar.push_back(sta.strName + "@" + std::to_string(static_cast<long>(chn.dBeg - kT0)));
        }
    }
    return ar;
}

TEST(FdsnUpstreamBatches, SixtyFiveStationsTakeTwoRequests)
{
    XferConfig cnf{};
    std::vector<FdsnChannelWindow> arWins;
    Windows(65, {0}, &cnf, &arWins);
    auto arBatches = FdsnUpstreamBatches(Inv(cnf), arWins);
    ASSERT_EQ(arBatches.size(), 2u);
    EXPECT_EQ(arBatches[0].size(), 64u);
    ASSERT_EQ(arBatches[1].size(), 1u);
    EXPECT_EQ(arBatches[1][0].strName, "S64");
    EXPECT_EQ(Carried(arBatches).size(), 65u);
}

TEST(FdsnUpstreamBatches, WindowsOfAChannelShareARequestFirstWindowsFirst)
{
    XferConfig cnf{};
    cnf.arStas = {Station("A", 0, 0, {Channel("HHZ", kT0, kT0 + 86400), Channel("HHN", kT0, kT0 + 86400)}),
                  Station("B", 0, 0, {Channel("HHZ", kT0, kT0 + 86400)})};
    FdsnInventory inv = Inv(cnf);
    inv.arStas[1].arChans[0].strXferSta.clear();  // a channel the servers do not offer
    std::vector<FdsnChannelWindow> arWins = {{0, 0, kT0, kT0 + 10},
                                             {0, 0, kT0 + 100, kT0 + 110},
                                             {0, 1, kT0 + 20, kT0 + 30},
                                             {1, 0, kT0, kT0 + 10}};
    auto arBatches = FdsnUpstreamBatches(inv, arWins);
    ASSERT_EQ(arBatches.size(), 1u);
    ASSERT_EQ(arBatches[0].size(), 1u);  // B's channel cannot be asked for
    const std::vector<XferWantChannel>& ar = arBatches[0][0].arChans;
    ASSERT_EQ(ar.size(), 3u);
    EXPECT_EQ(ar[0].strName + ar[1].strName + ar[2].strName, "HHZHHNHHZ");
    EXPECT_DOUBLE_EQ(ar[0].dBeg, kT0);
    EXPECT_DOUBLE_EQ(ar[2].dBeg, kT0 + 100);
    // The end sample belongs to an FDSN window, so a server is asked for
    // one sample period more.
    EXPECT_DOUBLE_EQ(ar[0].dEnd, kT0 + 10 + kSmpIntUs / 1e6);
}

// A thousand windows of one channel: a station entry holds 64 of them, and
// the configuration reply of a request (26 bytes a station, 62 a channel
// after 8 of header) must fit 16,384 bytes, so 262 windows go in each.
TEST(FdsnUpstreamBatches, ThousandWindowsOfOneChannelTakeFourRequestsInOrder)
{
    XferConfig cnf{};
    std::vector<FdsnChannelWindow> arWins;
    std::vector<double> arStarts;
    for (int k = 0; k < 1000; ++k) arStarts.push_back(20.0 * k);
    Windows(1, arStarts, &cnf, &arWins);
    auto arBatches = FdsnUpstreamBatches(Inv(cnf), arWins);
    ASSERT_EQ(arBatches.size(), 4u);
    EXPECT_EQ(arBatches[0].size(), 5u);  // 262 windows: four full station entries and one of six
    EXPECT_EQ(arBatches[0][4].arChans.size(), 6u);
    std::vector<std::string> ar = Carried(arBatches);
    ASSERT_EQ(ar.size(), 1000u);
    for (int k = 0; k < 1000; ++k) EXPECT_EQ(ar[k], "S0@" + std::to_string(20 * k)) << k;
}

// The cut of an upstream packet to an FDSN window, start <= t <= end: the
// server's first sample may lie before the start. Times are kept to the
// whole microsecond, so a start or end within half of one of a sample is on
// it, and one a whole microsecond past is not.
TEST(FdsnWindowEdges, KeepTheSamplesFromTheFirstAtOrAfterTheStartThroughTheEnd)
{
    struct Case {
        double dSpS;
        double dPacket;  // seconds after kT0 of the packet's first sample
        int nSamp;
        double dBeg, dEnd;  // seconds after kT0
        int nFrom, nTo;     // samples nFrom .. nTo - 1 are kept
    } cases[] = {
        {1.0, 0.0, 10, 0.5, 9.0, 1, 10},                   // between two samples: the one before goes
        {1.0, 0.0, 10, 2.0, 5.0, 2, 6},                    // on samples at both edges
        {1.0, 0.0, 10, 2.0 - 0.3e-6, 5.0, 2, 6},           // a hair before a sample
        {1.0, 0.0, 10, 2.0 + 0.3e-6, 5.0, 2, 6},           // a hair after, within the microsecond
        {1.0, 0.0, 10, 2.0 + 1e-6, 5.0 - 1e-6, 3, 5},      // a whole microsecond inside at both edges
        {0.1, 0.0, 10, 15.0, 60.0, 2, 7},                  // below 1 sps
        {0.1, 0.0, 10, 30.0, 30.0, 3, 4},                  // one sample, on both edges
        {100.0, 0.0, 240, 0.005, 1.0, 1, 101},             // between two samples
        {100.0, 0.180037, 240, 0.190037, 0.200037, 1, 3},  // a packet on a microsecond offset
        {1000.0, 0.0, 240, 0.0015, 0.1, 2, 101},           // between two samples
        {1000.0, 0.0, 240, 0.237, 0.239, 237, 240},        // on samples deep in the packet
        {1000.0, 0.0, 240, 0.002001, 0.1, 3, 101},         // a microsecond past a sample
        {40.0, 1.0, 240, 0.5, 2.0, 0, 41},                 // the packet begins inside the window
        {40.0, 0.0, 240, 7.0, 8.0, 240, 240},              // the window begins after the packet
    };
    for (const Case& c : cases) {
        double dTStart = kT0 + c.dPacket;
        int nFrom = FdsnSamplesBeforeStart(dTStart, c.nSamp, c.dSpS, kT0 + c.dBeg);
        int nTo = FdsnSamplesToEnd(dTStart, c.nSamp, c.dSpS, FdsnAskEnd(kT0 + c.dEnd, c.dSpS));
        EXPECT_EQ(nFrom, c.nFrom) << c.dSpS << " sps from " << c.dBeg;
        EXPECT_EQ(nTo, c.nTo) << c.dSpS << " sps to " << c.dEnd;
    }
}

}  // namespace
