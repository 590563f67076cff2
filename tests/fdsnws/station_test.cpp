// The station and availability services end to end: text and StationXML
// from the configuration, the operator's StationXML, responses from calib,
// the file index's spans, and the servers behind (round robin, PostgreSQL).
#include "tests/fdsnws/GatewayFixture.h"

namespace {

// Reads the channel-level text listing and checks each row against the configuration the server
// reports, then narrows it with a wildcard and a channel, and finally checks the one-line network
// level.
TEST_F(FdsnGateway, StationTextListsWhatTheConfigurationLists)
{
    XferConfig cnf = Config();
    Reply r = Get("station/1/query?level=channel&format=text");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_FALSE(arLines.empty());
    // The header names 17 fields, and every later row must split into exactly that many, so
    // rows[ar[...]] below can index up to 16.
    EXPECT_EQ(arLines[0],
              "#Network|Station|Location|Channel|Latitude|Longitude|Elevation|Depth|Azimuth|Dip|"
              "SensorDescription|Scale|ScaleFreq|ScaleUnits|SampleRate|StartTime|EndTime");
    // Rows are keyed by station and channel only. The check that rows.size() equals nChannels
    // proves that no two rows fell on the same key and that the reply has no row the configuration
    // lacks.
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
            // operator[] inserts an empty vector for a channel the reply lacks, so a missing row
            // shows up as size 0 and the next ASSERT names it.
            std::vector<std::string> ar = rows[sta.strName + "." + chn.strName];
            ASSERT_EQ(ar.size(), 17u) << sta.strName << "." << chn.strName;
            EXPECT_EQ(ar[0], "XX");
            EXPECT_EQ(ar[2], "");
            // The gateway reads the database, which the configuration
            // reply carries to the micro-degree and calib to about seven
            // significant digits.
            EXPECT_NEAR(std::stod(ar[4]), sta.dLat, 3e-6);
            EXPECT_NEAR(std::stod(ar[5]), sta.dLon, 3e-6);
            EXPECT_NEAR(std::stod(ar[6]), sta.dElev, 1e-3);
            // Scale is the sensitivity 10^9 / calib, compared as a ratio. For example, calib 0.5
            // nm per count gives 2e9 counts per metre, and the ratio must be within 2e-6 of 1.
            EXPECT_NEAR(std::stod(ar[11]) / (1e9 / chn.dCalib), 1.0, 2e-6);
            // ScaleFreq is 1 / calper: calper 1 s gives 1 Hz, calper 0.2 s gives 5 Hz.
            EXPECT_NEAR(std::stod(ar[12]), 1.0 / chn.dCalper, 1e-6);
            EXPECT_EQ(ar[13], "m");
            // An exact double comparison, so the reply must print the nominal rate without
            // rounding it.
            EXPECT_EQ(std::stod(ar[14]), XferNominalSpS(chn));
            double dBeg = 0;
            ASSERT_TRUE(FdsnParseTime(ar[15], &dBeg)) << ar[15];
            EXPECT_NEAR(dBeg, chn.dBeg, 1e-6);
            EXPECT_EQ(ar[16], "") << "epochs are open";
        }
    EXPECT_EQ(rows.size(), nChannels);
    // The demo configuration defines 11 channels over its four stations.
    EXPECT_EQ(nChannels, 11u);

    // RR? matches any single character after RR, and cha=LHZ keeps only the stations that have an
    // LHZ channel. At station level each match is one line, so the expected lines are the header
    // plus RRA and RRC.
    r = Get("station/1/query?level=station&format=text&sta=RR?&cha=LHZ");
    ASSERT_EQ(r.nStatus, 200);
    arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;  // header, RRA, RRC
    EXPECT_EQ(arLines[1].substr(0, 7), "XX|RRA|");
    EXPECT_EQ(arLines[2].substr(0, 7), "XX|RRC|");
    // The network line has an empty description, starts at the earliest channel start (kStart),
    // has no end, and counts all four stations.
    EXPECT_EQ(Get("station/1/query?level=network&format=text").strBody,
              "#Network|Description|StartTime|EndTime|TotalStations\nXX||" + Iso(kStart) + "||4\n");
}

TEST_F(FdsnGateway, StationXmlValidatesAndListsEveryChannel)
{
    XferConfig cnf = Config();
    std::string strFile = pSrv->Dir() + "/station.xml";
    // Curl keeps the body in strFile, and the schema checks below overwrite that same file.
    Reply r = Curl("\"" + Url(pGw, "station/1/query?level=channel") + "\"", strFile);
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strType, "application/xml");
    for (const XferStation& sta : cnf.arStas) {
        // Stations without channels are passed over, since no Channel count could be checked for
        // them.
        if (sta.arChans.empty()) continue;
        std::size_t nSta = r.strBody.find("<Station code=\"" + sta.strName + "\"");
        ASSERT_NE(nSta, std::string::npos) << sta.strName;
        // The slice runs from this station's opening tag to its own closing tag, so channels of
        // the next station are not counted.
        std::string strSta = r.strBody.substr(nSta, r.strBody.find("</Station>", nSta) - nSta);
        EXPECT_EQ(CountOf(strSta, "<Channel "), static_cast<int>(sta.arChans.size())) << sta.strName;
        for (const XferChannel& chn : sta.arChans)
            EXPECT_NE(strSta.find("<Channel code=\"" + chn.strName + "\" locationCode=\"\" startDate=\"" +
                                  Iso(chn.dBeg) + "\">"),
                      std::string::npos)
                << sta.strName << "." << chn.strName;
    }
    // At channel level there are no Response elements and no endDate attributes anywhere in the
    // document.
    EXPECT_EQ(CountOf(r.strBody, "<Response"), 0);
    EXPECT_EQ(CountOf(r.strBody, "endDate="), 0) << "epochs are open";
    std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    // The schema checks need the XSD under RR_STANDARDS. Without it the test is skipped, but only
    // after the content checks above have already run.
    if (stat(strXsd.c_str(), &st) != 0) GTEST_SKIP() << "no StationXML schema at " << strXsd;
    // Each detail level, and channel level with availability, is validated in turn. The status of
    // these fetches is not checked, only xmllint's exit code.
    for (const char* pszArgs : {"level=network", "level=station", "level=channel", "level=response",
                                "level=channel&includeavailability=true"}) {
        Curl("\"" + Url(pGw, "station/1/query?") + pszArgs + "\"", strFile);
        EXPECT_EQ(BoundedShell("xmllint --noout --schema " + strXsd + " " + strFile + " 2>/dev/null"), 0)
            << pszArgs;
    }
}

// The demo's gapped channel: RRD.EHZ has no data for kDemoGapS seconds from here.
const double kGapBeg = kStart + 0.61 * kSeconds;
// The gap begins 0.61 of the way into the data, which is 2196 s after kStart for one hour of data.
const double kGapEnd = kGapBeg + kDemoGapS;

// Passes 6 to FormatTimeText, the form the availability replies are compared against in every
// expectation below.
std::string Micro(double dT)
{
    return FormatTimeText(dT, 6);
}

// With no window, extent gives one line per channel, from the first to the last sample, followed
// by the number of spans. That is 1 for RRA.HHZ and 2 for RRD.EHZ, whose gap splits its data.
TEST_F(FdsnGateway, AvailabilityExtentGivesEachChannelsRealSpansCutToTheWindow)
{
    Reply r = Get("availability/1/extent?sta=RRA,RRD&cha=HHZ,EHZ");
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;
    EXPECT_EQ(arLines[0],
              "#Network Station Location Channel Quality SampleRate Earliest Latest Updated TimeSpans "
              "Restriction");
    // rfind(x, 0) == 0 is a prefix test. It leaves the Updated column, which follows Latest,
    // unchecked.
    EXPECT_EQ(
        arLines[1].rfind("XX RRA -- HHZ D 100 " + Micro(kStart) + " " + Micro(kStart + kSeconds) + " ", 0),
        0u)
        << arLines[1];
    // The last 7 characters hold the span count and the restriction.
    EXPECT_EQ(arLines[1].substr(arLines[1].size() - 7), " 1 OPEN");
    EXPECT_EQ(
        arLines[2].rfind("XX RRD -- EHZ D 100 " + Micro(kStart) + " " + Micro(kStart + kSeconds) + " ", 0),
        0u)
        << arLines[2];
    EXPECT_EQ(arLines[2].substr(arLines[2].size() - 7), " 2 OPEN") << "the gap splits RRD.EHZ";

    // A window from 100 s to 200 s after start cuts earliest and latest to its own bounds, even
    // though the data runs on past both.
    r = Get("availability/1/extent?sta=RRA&cha=HHZ&format=json&start=" + Iso(kStart + 100) +
            "&end=" + Iso(kStart + 200));
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strType, "application/json");
    EXPECT_NE(r.strBody.find("\"station\":\"RRA\",\"location\":\"\",\"channel\":\"HHZ\",\"quality\":\"D\","
                             "\"samplerate\":100,\"earliest\":\"" +
                             Micro(kStart + 100) + "\",\"latest\":\"" + Micro(kStart + 200) + "\""),
              std::string::npos)
        << r.strBody;
    // This parses the body file in the server's folder, which holds the last reply, so it checks
    // the JSON fetched just above.
    EXPECT_EQ(
        BoundedShell("python3 -c \"import json,sys; json.load(open(sys.argv[1]))\" " + pSrv->Dir() + "/body"),
        0);
}

// Inside and around RRD.EHZ's gap: the index, not the configuration's one
// span per channel, says what exists.
TEST_F(FdsnGateway, GapOfTheIndexDecidesAvailabilityAndMatchtimeseries)
{
    // Inside covers the gap less 10 s at each end, where nothing exists. Around covers 100 s
    // before and after it, meeting both runs.
    std::string strInside = "sta=RRD&cha=EHZ&start=" + Iso(kGapBeg + 10) + "&end=" + Iso(kGapEnd - 10);
    std::string strAround = "sta=RRD&cha=EHZ&start=" + Iso(kGapBeg - 100) + "&end=" + Iso(kGapEnd + 100);
    // The two mergegaps cases sit on either side of the gap's length: 90.5 joins the runs into one
    // line, 89 does not. merge=quality,samplerate drops those two columns, and limit=1 keeps only
    // the first run.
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
    // Station level without matchtimeseries answers 200 inside the gap because the epoch covers
    // it, while channel level with matchtimeseries answers 204 because the index has no data
    // there.
    for (const Case& c : cases) {
        Reply r = Get(c.strPath);
        EXPECT_EQ(r.nStatus, c.nStatus) << c.strPath << "\n" << r.strBody;
        if (!c.arLines.empty()) {
            EXPECT_EQ(Lines(r.strBody), c.arLines) << c.strPath;
        }
    }
    // JSON lists both runs as pairs under timespans, cut to the around window.
    Reply r = Get("availability/1/query?format=json&" + strAround);
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_NE(r.strBody.find("\"timespans\":[[\"" + Micro(kGapBeg - 100) + "\",\"" + Micro(kGapBeg) +
                             "\"],[\"" + Micro(kGapEnd) + "\",\"" + Micro(kGapEnd + 100) + "\"]]"),
              std::string::npos)
        << r.strBody;
    EXPECT_EQ(
        BoundedShell("python3 -c \"import json,sys; json.load(open(sys.argv[1]))\" " + pSrv->Dir() + "/body"),
        0);
    // includeavailability=true: the same spans in StationXML.
    r = Get("station/1/query?level=channel&includeavailability=true&sta=RRD&cha=EHZ");
    ASSERT_EQ(r.nStatus, 200);
    // The extent spans the whole hour, and the two Span elements meet the gap exactly at kGapBeg
    // and kGapEnd.
    EXPECT_NE(
        r.strBody.find("<DataAvailability>\n          <Extent start=\"" + Iso(kStart) + "Z\" end=\"" +
                       Iso(kStart + kSeconds) + "Z\"/>\n          <Span start=\"" + Iso(kStart) +
                       "Z\" end=\"" + Iso(kGapBeg) + "Z\" numberSegments=\"1\"/>\n          <Span start=\"" +
                       Iso(kGapEnd) + "Z\" end=\"" + Iso(kStart + kSeconds) + "Z\" numberSegments=\"1\"/>\n"),
        std::string::npos)
        << r.strBody;
    // A data request with what availability offered gets exactly those two runs.
    std::string strReq = pSrv->Dir() + "/request.txt";
    // The request-format reply is written as-is and becomes the body of a dataselect POST.
    std::ofstream(strReq) << Get("availability/1/query?format=request&" + strAround).strBody;
    std::string strFile = pSrv->Dir() + "/request.mseed";
    r = Curl("--data-binary @" + strReq + " " + Url(pGw, "dataselect/1/query"), strFile);
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    // Two decoded segments, one for each run on either side of the gap.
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
    // One channel from each of three stations. Each id is a three-letter station, a dot, then the
    // channel, as the substr calls below assume.
    for (const char* pszId : {"RRA.HHZ", "RRB.BHN", "RRC.LHZ"}) {
        const DemoChannel& chn = chans.at(pszId);
        std::string strSta = std::string(pszId).substr(0, 3), strChan = std::string(pszId).substr(4);
        // For example, calib 0.5 and calper 1 give dSens 2e9 counts per metre and dFreq 1 Hz.
        double dSens = 1e9 / chn.dCalib, dFreq = 1.0 / chn.dCalper;
        Reply r = Get("station/1/query?level=response&sta=" + strSta + "&cha=" + strChan);
        ASSERT_EQ(r.nStatus, 200) << pszId;
        std::string strXml = r.strBody;
        ASSERT_EQ(CountOf(strXml, "<Response>"), 1) << strXml;
        // Finds the first tag of that name after strAfter and parses the number that follows it.
        // It returns -1 when the tag is absent, including when strAfter itself is absent, because
        // find from npos yields npos.
        auto number = [&](const std::string& strAfter, const char* pszTag) {
            std::size_t n = strXml.find(strAfter);
            n = strXml.find(std::string("<") + pszTag + ">", n);
            return n == std::string::npos ? -1.0 : std::stod(strXml.substr(n + std::strlen(pszTag) + 2));
        };
        // Relative tolerance of kCalibDigits, since calib reaches the gateway scaled and rounded.
        EXPECT_NEAR(number("<InstrumentSensitivity>", "Value") / dSens, 1.0, kCalibDigits) << pszId;
        EXPECT_NEAR(number("<InstrumentSensitivity>", "Frequency"), dFreq, 1e-9) << pszId;
        // The single stage carries the whole gain, so its value equals the instrument sensitivity.
        EXPECT_NEAR(number("<StageGain>", "Value") / dSens, 1.0, kCalibDigits) << pszId;
        EXPECT_NEAR(number("<StageGain>", "Frequency"), dFreq, 1e-9) << pszId;
        EXPECT_NE(strXml.find("<InputUnits>\n              <Name>m</Name>"), std::string::npos);
        EXPECT_NE(strXml.find("<OutputUnits>\n              <Name>count</Name>"), std::string::npos);
        EXPECT_NE(strXml.find("<Stage number=\"1\">"), std::string::npos);

        // The text format must carry the same sensitivity, frequency and unit as the XML.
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
    // Copies the operator's StationXML file into its own folder and starts a second gateway with
    // STATIONXML pointing there. That gateway is deleted at the end of the test.
    std::string strDir = pSrv->Dir() + "/operator";
    BoundedShell("mkdir -p " + strDir + " && cp " + RR_SOURCE_DIR + "/tests/fdsnws/data/operator-rra.xml " +
                 strDir);
    CServerProcess* pOp = StartGateway(Upstream(pSrv->Port()), 1000, pDb, "STATIONXML=" + strDir + "\n");
    ASSERT_NE(pOp, nullptr);
    // 1.5e9 counts per m/s at 1 Hz is not what RRA.HHZ's calib says: logged once at start.
    EXPECT_TRUE(
        pOp->WaitForStdout("XX.RRA..HHZ from 2023-06-01T00:00:00: the StationXML sensitivity is", 1, 10000))
        << pOp->Stdout();
    // The mismatch between the operator's sensitivity and the calib-derived one is reported once
    // at start, not once per request.
    EXPECT_EQ(CountOf(pOp->Stdout(), "the StationXML sensitivity is"), 1) << pOp->Stdout();

    std::string strFile = pSrv->Dir() + "/operator.xml";
    Reply r =
        Curl("\"" + Url(pOp, "station/1/query?level=response&sta=RRA&start=2024-01-01") + "\"", strFile);
    ASSERT_EQ(r.nStatus, 200);
    // Only the operator's response has zeros: a derived one is flat.
    EXPECT_EQ(CountOf(r.strBody, "<Zero number=\"0\">"), 1);
    // The HHZ epoch that begins at 2023-06-01 comes from the operator's file, with its orientation
    // and zeros.
    std::size_t nHhz =
        r.strBody.find("<Channel code=\"HHZ\" locationCode=\"\" startDate=\"2023-06-01T00:00:00\">");
    ASSERT_NE(nHhz, std::string::npos) << r.strBody;
    std::string strHhz = r.strBody.substr(nHhz, r.strBody.find("</Channel>", nHhz) - nHhz);
    EXPECT_NE(strHhz.find("<Azimuth>0</Azimuth>\n        <Dip>-90</Dip>"), std::string::npos) << strHhz;
    EXPECT_NE(strHhz.find("<Zero number=\"0\">"), std::string::npos);
    std::size_t nHhn = r.strBody.find("<Channel code=\"HHN\"");
    ASSERT_NE(nHhn, std::string::npos);
    std::string strHhn = r.strBody.substr(nHhn, r.strBody.find("</Channel>", nHhn) - nHhn);
    // HHN is not in the operator's file, so its response is derived from calib and its input unit
    // is m.
    EXPECT_NE(strHhn.find("<Name>m</Name>"), std::string::npos) << "derived from calib: " << strHhn;
    // HHX appears in the data files only, not in any metadata, so it is left out.
    EXPECT_EQ(CountOf(r.strBody, "code=\"HHX\""), 0) << "found only in the files";
    EXPECT_NE(r.strBody.find("<Name>Rurerorov Hill Vault</Name>"), std::string::npos);
    std::string strXsd = std::string(RR_STANDARDS) + "/fdsn-station-1.2.xsd";
    struct stat st;
    if (stat(strXsd.c_str(), &st) == 0) {
        EXPECT_EQ(BoundedShell("xmllint --noout --schema " + strXsd + " " + strFile + " 2>/dev/null"), 0);
    }

    // Without a window both epochs meet it; the text format carries the operator's values.
    r = Curl("\"" + Url(pOp, "station/1/query?level=channel&format=text&sta=RRA&cha=HHZ") + "\"");
    // With no window, both of the operator's epochs for RRA.HHZ are listed: the older one closed
    // at 2023-06-01 and the open one from then on.
    std::vector<std::string> arLines = Lines(r.strBody);
    ASSERT_EQ(arLines.size(), 3u) << r.strBody;
    std::vector<std::string> arOld = Split(arLines[1], '|'), arNew = Split(arLines[2], '|');
    ASSERT_EQ(arNew.size(), 17u);
    EXPECT_EQ(arOld[15] + "|" + arOld[16], "2020-01-01T00:00:00|2023-06-01T00:00:00");
    EXPECT_EQ(arNew[8] + "|" + arNew[9], "0|-90");
    // The operator's values stand as given, 1.5e9 counts per m/s at 1 Hz, instead of the
    // calib-derived ones in m.
    EXPECT_EQ(arNew[11] + "|" + arNew[12] + "|" + arNew[13], "1500000000|1|m/s");
    EXPECT_EQ(arNew[15] + "|" + arNew[16], "2023-06-01T00:00:00|");
    delete pOp;
}

// Metadata sources the settings name but the gateway cannot use stop it
// at start, saying which; it does not serve without them.
TEST_F(FdsnGateway, UnusableFileIndexOrStationXmlFolderStopsStartUp)
{
    // A folder whose only .xml file is HTML, so it exists but holds no StationXML.
    std::string strBadXml = pSrv->Dir() + "/not-stationxml";
    BoundedShell("mkdir -p " + strBadXml + " && echo \"<html/>\" >" + strBadXml + "/a.xml");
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
    // Each case writes its own settings file and must fail to start with exit status 1. Its
    // standard error must begin with the error and also contain the reason, when one is given.
    for (const Case& c : cases) {
        CServerProcess gw(std::string(RR_BINARY_DIR) + "/rurerorov-fdsnws");
        gw.WriteFile("rurerorov-fdsnws.ini", "[FDSNWS]\nPORT=" + std::to_string(gw.Port()) +
                                                 "\nUPSTREAM=" + Upstream(pSrv->Port()) + "\n" + c.strExtra);
        gw.SetEnvironment(pDb->Environment());
        EXPECT_FALSE(gw.Start()) << c.strExtra;
        EXPECT_EQ(gw.ExitStatus(), 1) << c.strExtra;
        // A prefix test on standard error, as rfind(x, 0) == 0 matches only at the start.
        EXPECT_EQ(gw.Stderr().rfind(c.strError, 0), 0u) << gw.Stderr();
        EXPECT_NE(gw.Stderr().find(c.strReason), std::string::npos) << gw.Stderr();
    }
}

// A channel's epoch begins with its data and stays open: a live station is
// not closed at its last stored sample.
TEST_F(FdsnGateway, EpochsAreOpenSoLaterWindowsStillListTheChannels)
{
    // Every case tests the single RRA.HHZ epoch, which begins at kStart and has no end.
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
            // A match is the header plus the one channel row.
            EXPECT_EQ(Lines(r.strBody).size(), 2u) << c.strArgs;
        }
    }
}

// Three upstreams in turn: the shared server, a free port with nothing listening, and srv2. A turn
// on the dead one passes on to the next upstream.
TEST_F(FdsnGateway, RoundRobinSpreadsRequestsAndPassesOverADeadServer)
{
    CServerProcess srv2;
    // srv2 serves the same data folder and database as the shared server.
    srv2.WriteSettings("RRA,RRB,RRC,RRD,NONE", kUpstreamListen + pDb->IniSection(), pSrv->Dir() + "/data", 0);
    srv2.SetEnvironment(pDb->Environment());
    ASSERT_TRUE(srv2.Start());
    // The shared server's log keeps lines from earlier tests, so only the lines added after this
    // count are compared.
    int nBefore = CountOf(pSrv->Stdout(), "Sent Config");
    CServerProcess* pRr = StartGateway(
        Upstream(pSrv->Port()) + "," + Upstream(FindFreePort()) + "," + Upstream(srv2.Port()), 0);
    ASSERT_NE(pRr, nullptr);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Curl("\"" + Url(pRr, "station/1/query") + "\"").nStatus, 200) << k;
    // Turns 0, 3 go to the first; 1, 2, 4, 5 to the second (1 and 4 after the dead one).
    EXPECT_TRUE(srv2.WaitForStdout("Sent Config", 4, 10000)) << srv2.Stdout();
    EXPECT_EQ(CountOf(pSrv->Stdout(), "Sent Config") - nBefore, 2);
    // Each of the two turns that fall on the dead port leaves one connection failure in the log.
    EXPECT_EQ(CountOf(pRr->Stdout(), "configuration failed: cannot connect"), 2) << pRr->Stdout();
    delete pRr;

    // With a cache, a burst of requests costs one configuration reply.
    int nSent = CountOf(srv2.Stdout(), "Sent Config");
    // With 60000 as the cache argument, three requests close together reach srv2 for the
    // configuration only once.
    CServerProcess* pCached = StartGateway(Upstream(srv2.Port()), 60000);
    ASSERT_NE(pCached, nullptr);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Curl("\"" + Url(pCached, "station/1/query") + "\"").nStatus, 200) << k;
    EXPECT_EQ(CountOf(srv2.Stdout(), "Sent Config") - nSent, 1);
    delete pCached;
}

// Runs only where a PostgreSQL test database is configured, and skips otherwise.
TEST_F(FdsnGateway, ServesAServerOnPostgreSQLAlike)
{
    if (!CTestDb::Available(DbEngine::kPostgres)) GTEST_SKIP() << "PostgreSQL not configured";
    CServerProcess srvPg;
    CTestDb dbPg(DbEngine::kPostgres, srvPg.Dir());
    // Only 600 s of demo data, so the gap falls earlier than in the shared data set.
    ASSERT_TRUE(StartDemoServer(&srvPg, &dbPg, 600.0)) << srvPg.Stdout();
    CServerProcess* pGwPg = StartGateway(Upstream(srvPg.Port()), 1000, &dbPg);
    ASSERT_NE(pGwPg, nullptr);
    Reply r = Curl("\"" + Url(pGwPg, "station/1/query?level=channel&format=text") + "\"");
    EXPECT_EQ(r.nStatus, 200);
    // The header plus the same 11 channels as on SQLite.
    EXPECT_EQ(Lines(r.strBody).size(), 1 + 11u) << r.strBody;
    std::string strFile = pSrv->Dir() + "/pg.mseed";
    double t1 = kStart + 300, t2 = kStart + 500;  // across the gapped channel's gap
    r = Curl(
        "\"" + Url(pGwPg, "dataselect/1/query?sta=RRD&cha=EHZ&start=") + Iso(t1) + "&end=" + Iso(t2) + "\"",
        strFile);
    ASSERT_EQ(r.nStatus, 200) << r.strBody;
    // The same window fetched straight from the server is the reference. The gap makes it two
    // segments, and the gateway's miniSEED must carry the same samples.
    std::vector<XferSegment> arWant = PlainFetchThrough("RRD", "EHZ", t1, t2, srvPg.Port());
    EXPECT_EQ(arWant.size(), 2u);
    ExpectSameSamples(Decode(strFile, "pg"), arWant, "PostgreSQL RRD.EHZ");

    // The file index on PostgreSQL: the gap of 600 s of demo data, and a
    // window inside it.
    double dGapBeg = kStart + 0.61 * 600.0, dGapEnd = dGapBeg + kDemoGapS;
    // With 600 s of data the gap begins 0.61 × 600 = 366 s after start, and the index splits the
    // data there.
    r = Curl("\"" + Url(pGwPg, "availability/1/query?sta=RRD&cha=EHZ") + "\"");
    EXPECT_EQ(Lines(r.strBody), (std::vector<std::string>{
                                    "#Network Station Location Channel Quality SampleRate Earliest Latest",
                                    "XX RRD -- EHZ D 100 " + Micro(kStart) + " " + Micro(dGapBeg),
                                    "XX RRD -- EHZ D 100 " + Micro(dGapEnd) + " " + Micro(kStart + 600)}))
        << r.strBody;
    std::string strInside = "sta=RRD&cha=EHZ&start=" + Iso(dGapBeg + 10) + "&end=" + Iso(dGapEnd - 10);
    // Inside the gap both extent and matchtimeseries find nothing and answer 204.
    EXPECT_EQ(Curl("\"" + Url(pGwPg, "availability/1/extent?" + strInside) + "\"").nStatus, 204);
    EXPECT_EQ(Curl("\"" + Url(pGwPg, "station/1/query?matchtimeseries=true&" + strInside) + "\"").nStatus,
              204);
    // Responses come from calib on this database too, with one InstrumentSensitivity for the one
    // channel.
    r = Curl("\"" + Url(pGwPg, "station/1/query?level=response&sta=RRA&cha=HHZ") + "\"");
    EXPECT_EQ(CountOf(r.strBody, "<InstrumentSensitivity>"), 1) << r.strBody;
    delete pGwPg;
}

}  // namespace
