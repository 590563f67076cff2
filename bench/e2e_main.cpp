// rurerorov-e2e: the client-side measurements of bench/e2e.sh. Each mode
// prints one or more "name value unit" lines that the script turns into the
// table of bench/README.md.
//
//   rurerorov-e2e day      HOST PORT STA CHN T1 T2     channel-day vs. in-memory replay
//   rurerorov-e2e config   HOST PORT N                 N configuration round trips
//   rurerorov-e2e parallel HOST PORT T0 STA.CHN...     16 clients, one channel-hour each
//   rurerorov-e2e clients  HOST PORT N T0 STA.CHN...   N clients at once, one channel-hour each
//   rurerorov-e2e fetch    HOST PORT STA CHN T1 T2 N   N fetches of one window, one after another
//   rurerorov-e2e wire     HOST PORT STA CHN T1 T2     bytes per sample on the wire
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/xferclient.h"
#include "fixtures/replay/replayserver.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kHourS = 3600.0;
const int kDayRepeats = 3;  // best of, for both the server and the replay

double Seconds(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Tally {
    std::size_t nSamples = 0;
    std::size_t nWireBytes = 0;  // packet frames: prefix, header and data
    std::vector<int32_t> arAll;  // kept only when asked
    bool bKeep = false;
};

// Streams one channel and counts what came; returns the seconds it took.
double Fetch(const std::string& strHost, int nPort, const XferWantStation& want, Tally* pTally)
{
    Clock::time_point t0 = Clock::now();
    CXferWaveReader reader(strHost, nPort, {want});
    bool bNewRun = false;
    while (const XferPacket* pPkt = reader.Next(&bNewRun)) {
        pTally->nSamples += pPkt->arSamples.size();
        pTally->nWireBytes += XFER_PREFIX_BYTES + XFER_WAV1_HEADER_BYTES + pPkt->nByte;
        if (pTally->bKeep)
            pTally->arAll.insert(pTally->arAll.end(), pPkt->arSamples.begin(), pPkt->arSamples.end());
    }
    return Seconds(t0);
}

// The whole reply as bytes, read on a plain socket until the server closes.
std::vector<char> Capture(const std::string& strHost, int nPort, const XferWantStation& want)
{
    addrinfo hints{}, *pAi = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &pAi) != 0)
        throw std::runtime_error("cannot resolve " + strHost);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int r = connect(s, pAi->ai_addr, pAi->ai_addrlen);
    freeaddrinfo(pAi);
    std::vector<char> arReq = XferEncodeWaveRequest({want});
    if (r != 0 || send(s, arReq.data(), arReq.size(), 0) != static_cast<ssize_t>(arReq.size()))
        throw std::runtime_error("cannot send the request");
    std::vector<char> ar;
    std::vector<char> arBuf(1 << 16);
    for (ssize_t n; (n = recv(s, arBuf.data(), arBuf.size(), 0)) > 0;)
        ar.insert(ar.end(), arBuf.begin(), arBuf.begin() + n);
    close(s);
    return ar;
}

XferWantStation Want(const std::string& strSta, const std::string& strChn, double t1, double t2)
{
    return XferWantStation{strSta, {XferWantChannel{strChn, t1, t2}}};
}

int ModeDay(const std::string& strHost, int nPort, const XferWantStation& want)
{
    double dBest = 1e30, dBestReplay = 1e30;
    Tally tally;
    for (int i = 0; i < kDayRepeats; ++i) {
        tally = Tally();
        dBest = std::min(dBest, Fetch(strHost, nPort, want, &tally));
    }
    std::vector<char> arReply = Capture(strHost, nPort, want);
    CReplayServer replay(arReply, CReplayServer::End::kClose, 64 * 1024);
    Tally tallyReplay;
    for (int i = 0; i < kDayRepeats; ++i) {
        tallyReplay = Tally();
        dBestReplay = std::min(dBestReplay, Fetch("127.0.0.1", replay.Port(), want, &tallyReplay));
    }
    if (tallyReplay.nSamples != tally.nSamples) throw std::runtime_error("replay and server disagree");
    std::printf("day_samples %zu samples\n", tally.nSamples);
    std::printf("day_reply_bytes %zu bytes\n", arReply.size());
    std::printf("day_server %.0f samples/s\n", tally.nSamples / dBest);
    std::printf("day_server_time %.3f s\n", dBest);
    std::printf("day_limit %.0f samples/s\n", tally.nSamples / dBestReplay);
    std::printf("day_ratio %.2f of the limit\n", dBestReplay / dBest);
    return 0;
}

int ModeConfig(const std::string& strHost, int nPort, int nRounds)
{
    std::vector<double> arMs;
    std::size_t nChannels = 0;
    for (int i = 0; i < nRounds; ++i) {
        Clock::time_point t0 = Clock::now();
        XferConfig cnf = XferFetchConfig(strHost, nPort);
        arMs.push_back(1000.0 * Seconds(t0));
        nChannels = 0;
        for (const XferStation& sta : cnf.arStas) nChannels += sta.arChans.size();
    }
    std::sort(arMs.begin(), arMs.end());
    std::printf("config_channels %zu channels\n", nChannels);
    std::printf("config_median %.2f ms\n", arMs[arMs.size() / 2]);
    std::printf("config_p90 %.2f ms\n", arMs[arMs.size() * 9 / 10]);
    return 0;
}

// Client i fetches hour i / nChans of channel i % nChans, so that all differ.
int ModeParallel(const std::string& strHost, int nPort, double dT0, const std::vector<std::string>& arChans,
                 int nClients = 16, const char* pszName = "parallel")
{
    std::vector<XferWantStation> arWant;
    for (int i = 0; i < nClients; ++i) {
        const std::string& str = arChans[i % arChans.size()];
        double t1 = dT0 + kHourS * (i / arChans.size());
        arWant.push_back(Want(str.substr(0, str.find('.')), str.substr(str.find('.') + 1), t1, t1 + kHourS));
    }
    std::vector<Tally> arAlone(nClients), arTogether(nClients);
    for (int i = 0; i < nClients; ++i) arAlone[i].bKeep = true, Fetch(strHost, nPort, arWant[i], &arAlone[i]);
    std::vector<std::thread> arThreads;
    std::vector<std::string> arErrors(nClients);
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < nClients; ++i)
        arThreads.emplace_back([&, i] {
            arTogether[i].bKeep = true;
            try {
                Fetch(strHost, nPort, arWant[i], &arTogether[i]);
            } catch (const std::exception& e) {
                arErrors[i] = e.what();
            }
        });
    for (std::thread& t : arThreads) t.join();
    double dSeconds = Seconds(t0);
    std::size_t nTotal = 0, nCorrect = 0;
    for (int i = 0; i < nClients; ++i) {
        nTotal += arTogether[i].nSamples;
        bool bOk =
            arErrors[i].empty() && arTogether[i].nSamples > 0 && arTogether[i].arAll == arAlone[i].arAll;
        nCorrect += bOk ? 1 : 0;
        if (!bOk) std::fprintf(stderr, "client %d wrong: %s\n", i, arErrors[i].c_str());
    }
    std::printf("%s_correct %zu of %d clients\n", pszName, nCorrect, nClients);
    std::printf("%s_samples %zu samples\n", pszName, nTotal);
    std::printf("%s_time %.3f s\n", pszName, dSeconds);
    std::printf("%s_rate %.0f samples/s\n", pszName, nTotal / dSeconds);
    return nCorrect == static_cast<std::size_t>(nClients) ? 0 : 1;
}

// The median and 90th percentile of nRounds fetches of one window.
int ModeFetch(const std::string& strHost, int nPort, const XferWantStation& want, int nRounds)
{
    std::vector<double> arMs;
    Tally tally;
    for (int i = 0; i < nRounds; ++i) {
        tally = Tally();
        arMs.push_back(1000.0 * Fetch(strHost, nPort, want, &tally));
    }
    std::sort(arMs.begin(), arMs.end());
    std::printf("fetch_samples %zu samples\n", tally.nSamples);
    std::printf("fetch_median %.2f ms\n", arMs[arMs.size() / 2]);
    std::printf("fetch_p90 %.2f ms\n", arMs[arMs.size() * 9 / 10]);
    return tally.nSamples > 0 ? 0 : 1;
}

int ModeWire(const std::string& strHost, int nPort, const XferWantStation& want)
{
    Tally tally;
    Fetch(strHost, nPort, want, &tally);
    std::printf("wire %s.%s %zu samples %zu bytes %.3f bytes/sample\n", want.strName.c_str(),
                want.arChans[0].strName.c_str(), tally.nSamples, tally.nWireBytes,
                tally.nSamples ? double(tally.nWireBytes) / tally.nSamples : 0.0);
    return 0;
}

int Run(int argc, char** argv)
{
    if (argc < 4) throw std::runtime_error("usage: see the comment at the top of bench/e2e_main.cpp");
    std::string strMode = argv[1], strHost = argv[2];
    int nPort = std::atoi(argv[3]);
    if (strMode == "config" && argc == 5) return ModeConfig(strHost, nPort, std::atoi(argv[4]));
    if (strMode == "parallel" && argc >= 6)
        return ModeParallel(strHost, nPort, std::atof(argv[4]),
                            std::vector<std::string>(argv + 5, argv + argc));
    if (strMode == "clients" && argc >= 7)
        return ModeParallel(strHost, nPort, std::atof(argv[5]),
                            std::vector<std::string>(argv + 6, argv + argc), std::atoi(argv[4]), "clients");
    if (strMode == "fetch" && argc == 9)
        return ModeFetch(strHost, nPort, Want(argv[4], argv[5], std::atof(argv[6]), std::atof(argv[7])),
                         std::atoi(argv[8]));
    if (argc != 8) throw std::runtime_error("wrong arguments for " + strMode);
    XferWantStation want = Want(argv[4], argv[5], std::atof(argv[6]), std::atof(argv[7]));
    if (strMode == "day") return ModeDay(strHost, nPort, want);
    if (strMode == "wire") return ModeWire(strHost, nPort, want);
    throw std::runtime_error("unknown mode " + strMode);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rurerorov-e2e: %s\n", e.what());
        return 1;
    }
}
