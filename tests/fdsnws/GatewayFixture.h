// The FdsnGateway fixture: one server-and-gateway pair (GatewayPair.h)
// shared by the tests of station_test, dataselect_test and http_test, with
// the tools that read what the gateway answers: curl as the HTTP
// client, Debian's mseed2sac as an independent miniSEED reader, and the
// plain fetch through the client library to compare with.
#ifndef RR_TESTS_FDSNWS_GATEWAYFIXTURE_H
#define RR_TESTS_FDSNWS_GATEWAYFIXTURE_H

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
#include "formats/mseedout.h"
#include "formats/timetext.h"
#include "mkdemo/demolayout.h"
#include "tests/fdsnws/GatewayPair.h"
#include "tests/support/server/ServerProcess.h"

const double kStart = 1704067200.0;  // 2024-01-01T00:00:00Z
const double kSeconds = 3600.0;      // the gapped channel's gap opens at 0.61 of this
const int kMaxSamples = 1000000;     // the gateway's 413 limit in these tests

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

inline SacTrace ReadSac(const std::string& strPath)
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
inline std::vector<std::string> SacFiles(const std::string& strDir)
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

inline int TaskCount(pid_t pid)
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
        return StartDemoPair(pServer, pDatabase, kStart, dSeconds, "RRA,RRB,RRC,RRD,NONE", kUpstreamListen);
    }

    static std::string Upstream(int nPort) { return "127.0.0.1:" + std::to_string(nPort); }

    // A gateway with its own folder and settings, reading the file index of
    // pIndex when given; nullptr when it does not listen.
    static CServerProcess* StartGateway(const std::string& strUpstreams, int nCacheMs = 1000,
                                        const CTestDb* pIndex = nullptr, const std::string& strExtra = "")
    {
        CServerProcess* pGateway = NewGatewayProcess();
        // strExtra both before and after the defaults, so that it wins
        // whichever of two equal keys the reader takes.
        if (StartGatewayProcess(
                pGateway,
                strExtra + "UPSTREAM=" + strUpstreams + "\nMAXSAMPLES=" + std::to_string(kMaxSamples) +
                    "\nUPSTREAMTIMEOUT=30000\nCONFIGCACHE=" + std::to_string(nCacheMs) + "\n" + strExtra,
                pIndex))
            return pGateway;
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
        BoundedShell("curl -s -g -o " + strBody + " -w \"%{http_code} %{content_type}\" " + strArgs + " >" +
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
        BoundedShell("rm -rf " + strDir + " && mkdir -p " + strDir + " && cd " + strDir +
                     " && mseed2sac -f 3 " + strMseed + " >/dev/null 2>&1");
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
    // it is asked for a sample period more; and begins with the sample at or
    // before t1, which is cut when it lies before it.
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
            std::size_t nThrough = 0, nBefore = 0;
            while (nThrough < seg.arSamples.size() && seg.dTStart + nThrough / dSpS <= t2 + 1e-6) ++nThrough;
            while (nBefore < nThrough && seg.dTStart + nBefore / dSpS < t1 - 0.5e-6) ++nBefore;
            seg.arSamples.resize(nThrough);
            seg.arSamples.erase(seg.arSamples.begin(), seg.arSamples.begin() + nBefore);
            seg.dTStart += nBefore / dSpS;
            if (!seg.arSamples.empty()) ar.push_back(seg);
        }
        return ar;
    }

    static inline CServerProcess* pSrv = nullptr;
    static inline CServerProcess* pGw = nullptr;
    static inline CTestDb* pDb = nullptr;
    static inline bool bStarted = false;
};

inline std::string Iso(double dT)
{
    return FdsnFormatTime(dT);
}

#endif
