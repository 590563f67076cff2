// rurerorov-soak: the client side of bench/soak.sh. Runs good and bad
// clients at once against one running server for a bounded time and
// watches the server process:
//
//   rurerorov-soak HOST PORT PID SECONDS STA CHN T1 T2
//   rurerorov-soak --siege HOST PORT PID SECONDS STA CHN T1 T2
//   rurerorov-soak --siege-http HOST PORT PID SECONDS STA CHN T1 T2
//   rurerorov-soak --hold-streams HOST PORT N SECONDS PATH
//
// The second form is the siege of soak_siege.h, which ends by stopping the
// server; the third the same siege against the FDSN gateway on PORT (PID);
// the fourth holds N replies of the gateway open to a stalled reader for
// SECONDS (soak_http.h), for its memory per stream.
//
// Good clients ask for the configuration and for the window T1..T2 of
// STA CHN, and compare each answer with the first one (a difference is a
// wrong answer). Bad clients send garbage (which must be refused with code
// 2), hang up in mid-reply, say nothing, trickle a request, stop reading,
// or connect and close at once. Prints one "key value" line per figure:
// requests served, wrong answers, refusals, client errors, peak threads, and
// the server's threads, RSS and open descriptors before the load and after
// it has drained.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak_http.h"
#include "bench/soak_siege.h"
#include "client/xferclient.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kClientTimeoutMs = 90000;  // longer than any wait of the server
const int kGoodThreads = 6;
const int kBadThreads = 10;
const int kSampleMs = 100;     // how often the server's figures are read
const int kRetryMs = 100;      // a good client's pause after a failed request
const int kDrainLimitS = 120;  // how long the server may take to settle after the load
const int kRounds = 2;

struct Target {
    std::string strHost;
    int nPort;
    std::string strSta, strChn;
    double dT1, dT2;
};

struct Counts {
    std::atomic<long> nServed{0};
    std::atomic<long> nWrong{0};
    std::atomic<long> nRefused{0};
    std::atomic<long> nBad{0};        // bad clients run
    std::atomic<long> nClientErr{0};  // good requests that failed (not a wrong answer)
};

// ---- the server's figures --------------------------------------------------

struct ProcFigures {
    long nThreads = 0;
    long nRssKb = 0;
    long nFds = 0;
};

ProcFigures ReadProc(int nPid)
{
    ProcFigures f;
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    std::string strKey;
    while (in >> strKey) {
        if (strKey == "Threads:") in >> f.nThreads;
        if (strKey == "VmRSS:") in >> f.nRssKb;
        in.ignore(1 << 20, '\n');
    }
    if (DIR* pDir = opendir(("/proc/" + std::to_string(nPid) + "/fd").c_str())) {
        while (struct dirent* p = readdir(pDir))
            if (p->d_name[0] != '.') f.nFds++;
        closedir(pDir);
    }
    return f;
}

// ---- raw sockets for the bad clients ---------------------------------------

int Connect(const Target& t, int nRecvBuffer = 0)
{
    int nSock = socket(AF_INET, SOCK_STREAM, 0);
    if (nRecvBuffer > 0) setsockopt(nSock, SOL_SOCKET, SO_RCVBUF, &nRecvBuffer, sizeof nRecvBuffer);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(t.nPort));
    inet_pton(AF_INET, t.strHost.c_str(), &addr.sin_addr);
    if (connect(nSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        close(nSock);
        return -1;
    }
    return nSock;
}

void SendAll(int nSock, const std::vector<char>& ar)
{
    for (size_t at = 0; at < ar.size();) {
        ssize_t n = send(nSock, ar.data() + at, ar.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// Reads until the end of the stream or nMax bytes; at most nTimeoutMs per piece.
std::vector<char> ReadSome(int nSock, size_t nMax, int nTimeoutMs)
{
    std::vector<char> ar;
    char buf[65536];
    while (ar.size() < nMax) {
        struct pollfd pfd = {nSock, POLLIN, 0};
        if (poll(&pfd, 1, nTimeoutMs) <= 0) break;
        ssize_t n = recv(nSock, buf, std::min(sizeof buf, nMax - ar.size()), 0);
        if (n <= 0) break;
        ar.insert(ar.end(), buf, buf + n);
    }
    return ar;
}

void Sleep(int nMs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

// ---- the clients -------------------------------------------------------------

std::vector<XferWantStation> Want(const Target& t)
{
    return {{t.strSta, {{t.strChn, t.dT1, t.dT2}}}};
}

// A waveform reply reduced to what must not change between requests: each
// run's start, length and a hash of its samples, read packet by packet.
std::string FetchWaveDigest(const Target& t)
{
    CXferWaveReader reader(t.strHost, t.nPort, Want(t), kClientTimeoutMs);
    std::string s;
    std::size_t nSamples = 0;
    uint64_t uHash = 0;
    auto endRun = [&] { s += ":" + std::to_string(nSamples) + ":" + std::to_string(uHash) + ";"; };
    bool bNewRun = false;
    while (const XferPacket* pPkt = reader.Next(&bNewRun)) {
        if (bNewRun && !s.empty()) endRun();
        if (bNewRun) {
            s += std::to_string(pPkt->dTStart);
            nSamples = 0;
            uHash = 0;
        }
        for (int32_t v : pPkt->arSamples) uHash = uHash * 31 + static_cast<uint32_t>(v);
        nSamples += pPkt->arSamples.size();
    }
    if (!s.empty()) endRun();
    return s;
}

std::string ConfigDigest(const XferConfig& c)
{
    std::string s;
    for (const XferStation& sta : c.arStas) {
        s += sta.strName + "/" + std::to_string(sta.dLat) + "/";
        for (const XferChannel& chn : sta.arChans)
            s += chn.strName + ":" + std::to_string(chn.dBeg) + ":" + std::to_string(chn.dEnd) + ":" +
                 std::to_string(chn.dCalib) + ",";
    }
    return s;
}

void GoodClient(const Target& t, const std::string& strCfg, const std::string& strWave, Counts& n, int nKind)
{
    try {
        if (nKind % 2 == 0) {
            XferConfig c = XferFetchConfig(t.strHost, t.nPort, kClientTimeoutMs);
            (ConfigDigest(c) == strCfg ? n.nServed : n.nWrong)++;
        } else {
            (FetchWaveDigest(t) == strWave ? n.nServed : n.nWrong)++;
        }
    } catch (const CXferError&) {
        n.nClientErr++;   // cut, refused or timed out: not served, but not a wrong answer either
        Sleep(kRetryMs);  // as a client would before trying again
    }
}

void Garbage(const Target& t, Counts& n)
{
    int s = Connect(t);
    if (s < 0) return;
    std::vector<char> frame = {0, 0, 0, 16};
    for (int i = 0; i < 16; i++) frame.push_back(static_cast<char>(0xA5 ^ i));
    SendAll(s, frame);
    std::vector<char> reply = ReadSome(s, 64, 10000);
    const char kRefusal[12] = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 2};
    if (reply.size() == 12 && memcmp(reply.data(), kRefusal, 12) == 0)
        n.nRefused++;
    else if (!reply.empty())
        n.nWrong++;  // an answer other than the refusal (nothing: refused by MAXCLIENTS)
    close(s);
}

void HangUpMidReply(const Target& t)
{
    int s = Connect(t, 4096);
    if (s < 0) return;
    SendAll(s, XferEncodeWaveRequest(Want(t)));
    ReadSome(s, 2000, 10000);
    close(s);
}

void Silent(const Target& t, int nMs)
{
    int s = Connect(t);
    if (s < 0) return;
    Sleep(nMs);
    close(s);
}

void Trickle(const Target& t)
{
    int s = Connect(t);
    if (s < 0) return;
    std::vector<char> request = XferEncodeConfigRequest();
    for (size_t i = 0; i < 6 && i < request.size(); i++) {
        SendAll(s, {request[i]});
        Sleep(500);
    }
    close(s);
}

void StopReading(const Target& t)
{
    int s = Connect(t, 4096);
    if (s < 0) return;
    SendAll(s, XferEncodeWaveRequest(Want(t)));
    Sleep(5000);
    close(s);
}

void ConnectAndClose(const Target& t)
{
    for (int i = 0; i < 20; i++) {
        int s = Connect(t);
        if (s >= 0) close(s);
    }
}

void BadClient(const Target& t, Counts& n, unsigned nSeed)
{
    switch (nSeed % 6) {
        case 0:
            Garbage(t, n);
            break;
        case 1:
            HangUpMidReply(t);
            break;
        case 2:
            Silent(t, 1000 + static_cast<int>(nSeed % 2000));
            break;
        case 3:
            Trickle(t);
            break;
        case 4:
            StopReading(t);
            break;
        case 5:
            ConnectAndClose(t);
            break;
    }
    n.nBad++;
}

// Runs fn in nThreads threads until the deadline.
void RunUntil(Clock::time_point tEnd, int nThreads, const std::function<void(unsigned)>& fn,
              std::vector<std::thread>* pThreads)
{
    for (int k = 0; k < nThreads; k++)
        pThreads->emplace_back([=] {
            for (unsigned i = static_cast<unsigned>(k); Clock::now() < tEnd;
                 i += static_cast<unsigned>(nThreads))
                fn(i);
        });
}

// Good and bad clients at once for nSeconds.
void RunLoad(const Target& t, const std::string& strCfg, const std::string& strWave, Counts& n, int nSeconds)
{
    auto tEnd = Clock::now() + std::chrono::seconds(nSeconds);
    std::vector<std::thread> threads;
    RunUntil(
        tEnd, kGoodThreads, [&](unsigned i) { GoodClient(t, strCfg, strWave, n, static_cast<int>(i)); },
        &threads);
    RunUntil(
        tEnd, kBadThreads, [&](unsigned i) { BadClient(t, n, i * 2654435761u); }, &threads);
    for (std::thread& th : threads) th.join();
}

// The server's figures once it is back to nThreads threads, or at the limit.
ProcFigures Drained(int nPid, long nThreads)
{
    auto t0 = Clock::now();
    ProcFigures f = ReadProc(nPid);
    while (f.nThreads > nThreads && Clock::now() - t0 < std::chrono::seconds(kDrainLimitS)) {
        Sleep(500);
        f = ReadProc(nPid);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && strcmp(argv[1], "--hold-streams") == 0) {
        int nHeld = SoakHoldStreams(argv[2], atoi(argv[3]), argv[6], atoi(argv[4]), atoi(argv[5]));
        printf("streams_held %d\n", nHeld);
        return nHeld == atoi(argv[4]) ? 0 : 1;
    }
    if (argc == 10 && (strcmp(argv[1], "--siege") == 0 || strcmp(argv[1], "--siege-http") == 0)) {
        SiegePlan plan;
        plan.bHttp = strcmp(argv[1], "--siege-http") == 0;
        plan.strHost = argv[2];
        plan.nPort = atoi(argv[3]);
        plan.nPid = atoi(argv[4]);
        plan.nSeconds = atoi(argv[5]);
        plan.strSta = argv[6];
        plan.strChn = argv[7];
        plan.dT1 = atof(argv[8]);
        plan.dT2 = atof(argv[9]);
        return RunSiege(plan);
    }
    if (argc != 9) {
        fprintf(stderr, "usage: rurerorov-soak [--siege|--siege-http] HOST PORT PID SECONDS STA CHN T1 T2\n");
        return 2;
    }
    Target t{argv[1], atoi(argv[2]), argv[5], argv[6], atof(argv[7]), atof(argv[8])};
    const int nPid = atoi(argv[3]);
    const int nSeconds = atoi(argv[4]);

    // The reference answers, and the server's figures once it has served.
    std::string strCfg = ConfigDigest(XferFetchConfig(t.strHost, t.nPort, kClientTimeoutMs));
    std::string strWave = FetchWaveDigest(t);
    Sleep(3000);  // the two reference connections linger up to 2 s after their reply
    ProcFigures before = ReadProc(nPid);

    Counts n;
    std::atomic<long> nPeakThreads{before.nThreads};
    std::atomic<bool> bWatch{true};
    std::thread watcher([&] {
        while (bWatch) {
            long nNow = ReadProc(nPid).nThreads;
            if (nNow > nPeakThreads) nPeakThreads = nNow;
            Sleep(kSampleMs);
        }
    });
    // Two rounds of half the time each: memory that grows in the second round
    // as it did in the first is a leak; memory that stays is the allocator's.
    std::vector<ProcFigures> arAfter;
    double dDrainS = 0.0;
    for (int nRound = 0; nRound < kRounds; nRound++) {
        RunLoad(t, strCfg, strWave, n, nSeconds / kRounds);
        auto tDrain = Clock::now();
        arAfter.push_back(Drained(nPid, before.nThreads));
        dDrainS = std::chrono::duration<double>(Clock::now() - tDrain).count();
    }
    bWatch = false;
    watcher.join();
    const ProcFigures& after = arAfter.back();

    printf("soak_seconds %d\n", nSeconds);
    printf("requests_served %ld\n", n.nServed.load());
    printf("wrong_answers %ld\n", n.nWrong.load());
    printf("refusals %ld\n", n.nRefused.load());
    printf("bad_clients %ld\n", n.nBad.load());
    printf("good_requests_failed %ld\n", n.nClientErr.load());
    printf("peak_threads %ld\n", nPeakThreads.load());
    printf("threads_before %ld\nthreads_after %ld\n", before.nThreads, after.nThreads);
    printf("rss_before_kb %ld\nrss_after_round1_kb %ld\nrss_after_kb %ld\n", before.nRssKb, arAfter[0].nRssKb,
           after.nRssKb);
    printf("fds_before %ld\nfds_after %ld\n", before.nFds, after.nFds);
    printf("drain_seconds %.1f\n", dDrainS);
    return n.nWrong.load() == 0 ? 0 : 1;
}
