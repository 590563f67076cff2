// The dataselect service end to end: its miniSEED read back by mseed2sac
// and by seisplotjs (from npm), compared with the plain fetch and packing,
// POSTs of many windows, and the shared real recordings.
#include "fixtures/realdata/Manifest.h"
#include "formats/mseedrecord.h"
#include "tests/fdsnws/GatewayFixture.h"

namespace {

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

// The headers of the records of a miniSEED file, in file order.
std::vector<MseedRecordHead> RecordHeads(const std::string& strPath)
{
    std::vector<MseedRecordHead> ar;
    CMseedRecordFile file;
    std::string strWhy;
    EXPECT_TRUE(file.Open(strPath, &strWhy)) << strWhy;
    file.Load(0, file.Size());
    for (int64_t nPos = 0; file.Held(nPos) > 0;) {
        int nRecLen = file.RecordLength(nPos);
        if (nRecLen <= 0 || !file.ReadHead(nPos, nRecLen)) {
            ADD_FAILURE() << strPath << ": no record at byte " << nPos;
            break;
        }
        ar.push_back(file.Head());
        nPos += nRecLen;
    }
    return ar;
}

// The samples from the first at or after the start: a start between two
// samples leaves out the one before it; one on a sample, to the microsecond
// the request carries, keeps it. 1, 20, 40 and 100 sps.
TEST_F(FdsnGateway, WindowBeginsWithTheFirstSampleAtOrAfterItsStart)
{
    struct Case {
        const char* pszSta;
        const char* pszChan;
        double t1, t2;  // seconds after kStart
        double dFirst;  // seconds after kStart of the first sample served
        int64_t nSamples;
    } cases[] = {
        {"RRC", "LHZ", 130.5, 140.0, 131.0, 10},     // 1 sps, half-way between two samples
        {"RRA", "HHZ", 10.005, 11.0, 10.01, 100},    // 100 sps, between two samples
        {"RRB", "BHN", 20.0, 21.0, 20.0, 41},        // 40 sps, on a sample
        {"RRC", "BHZ", 30.000001, 31.0, 30.05, 20},  // 20 sps, a microsecond past a sample
    };
    for (const Case& c : cases) {
        std::string strWhat = std::string(c.pszSta) + "." + c.pszChan + " from " + Iso(kStart + c.t1);
        std::string strFile = pSrv->Dir() + "/start.mseed";
        Reply r = Curl("\"" + Url(pGw, "dataselect/1/query?sta=") + c.pszSta + "&cha=" + c.pszChan +
                           "&start=" + Iso(kStart + c.t1) + "&end=" + Iso(kStart + c.t2) + "\"",
                       strFile);
        ASSERT_EQ(r.nStatus, 200) << strWhat;
        std::vector<MseedRecordHead> arHeads = RecordHeads(strFile);
        ASSERT_FALSE(arHeads.empty()) << strWhat;
        EXPECT_EQ(arHeads[0].nStartUs, std::llround((kStart + c.dFirst) * 1e6)) << strWhat;
        int64_t nSamples = 0;
        for (const MseedRecordHead& h : arHeads) nSamples += h.nSamples;
        EXPECT_EQ(nSamples, c.nSamples) << strWhat;
    }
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
    int nExit = BoundedShell("cd " + strJs + " && node check.mjs " + std::to_string(pGw->Port()) + " " +
                             strExpect + " >" + strOut + " 2>&1");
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
            // FDSN windows hold the samples from their start through their end.
            int nSamp = static_cast<int>(seg.arSamples.size());
            int nFrom = FdsnSamplesBeforeStart(seg.dTStart, nSamp, dSpS, w.t1);
            int nTo = FdsnSamplesToEnd(seg.dTStart, nSamp, dSpS, FdsnAskEnd(w.t2, dSpS));
            if (nTo <= nFrom) continue;
            EXPECT_TRUE(out.AddSamples(w.strSta.c_str(), w.strChan.c_str(), seg.dTStart + nFrom / dSpS, dSpS,
                                       seg.arSamples.data() + nFrom, nTo - nFrom, true))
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

}  // namespace
