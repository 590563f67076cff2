/*
 * Runs a timed siege against one server, over either its binary protocol or its HTTP gateway, and
 * judges the result against a time goal. RunSiege first takes a reference digest of each kind of
 * good fetch. It then runs one thread opening silent connections, one keeping trickling
 * connections alive and, two seconds later, four threads of good fetches that compare each answer
 * with the reference, all until the same deadline. After they join, TimedStop holds further
 * connections open, samples the server's threads and RSS, sends SIGTERM and times its exit. The
 * figures print as key value lines, and the exit status says whether every goal was met.
 */
#include "bench/soak_siege.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/soak_http.h"
#include "client/xferclient.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kGoodThreads = 4;
const int kClientTimeoutMs = 30000;
const int kSilentHoldS = 15;  // a silent client's side keeps its socket this long
const int kTrickleEveryMs = 1000;
const int kStopLimitS = 60;

double Since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int ConnectTo(const SiegePlan& p)
{
    int nSock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p.nPort));
    inet_pton(AF_INET, p.strHost.c_str(), &addr.sin_addr);
    if (connect(nSock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return nSock;
    close(nSock);
    return -1;
}

struct GoodFigures {
    // The counters are bumped from all good threads without a lock; mtx guards only dMaxS and
    // arSeconds.
    std::atomic<long> nServed{0}, nWrong{0}, nFailed{0}, nLate{0};
    std::mutex mtx;
    double dMaxS = 0.0;
    std::vector<double> arSeconds;
};

// Reduces a waveform reply to each segment's start, its sample count and a base-31 rolling sum of
// its samples, in reply order, so two equal replies give equal strings.
std::string Digest(const XferWaveReply& r)
{
    std::string s;
    for (const auto& arSta : r.arSegments)
        for (const auto& arSegs : arSta)
            for (const XferSegment& seg : arSegs) {
                long long nSum = 0;
                for (int32_t v : seg.arSamples) nSum = nSum * 31 + v;
                s += std::to_string(seg.dTStart) + ":" + std::to_string(seg.arSamples.size()) + ":" +
                     std::to_string(nSum) + ";";
            }
    return s;
}

// The good fetches of a siege: kind k of Kinds(p), its answer's digest, or
// false when it failed.
int Kinds(const SiegePlan& p)
{
    return p.bHttp ? 2 : 1;  // the gateway: dataselect and station
}

bool Fetch(const SiegePlan& p, int nKind, std::string* pDigest)
{
    if (p.bHttp) {
        // Over HTTP the digest is the whole body: kind 0 is the dataselect window and kind 1 the
        // station text.
        const std::string strPath =
            nKind == 0 ? SoakDataselectPath(p.strSta, p.strChn, p.dT1, p.dT2) : SoakStationPath(p.strSta);
        return SoakHttpGet(p.strHost, p.nPort, strPath, kClientTimeoutMs, pDigest);
    }
    // Only CXferError becomes a failed fetch; any other exception propagates out of Fetch.
    try {
        std::vector<XferWantStation> want = {{p.strSta, {{p.strChn, p.dT1, p.dT2}}}};
        *pDigest = Digest(XferFetchWaveforms(p.strHost, p.nPort, want, kClientTimeoutMs));
        return true;
    } catch (const CXferError&) {
        return false;
    }
}

void GoodLoop(const SiegePlan& p, const std::vector<std::string>& arWant, GoodFigures& g,
              Clock::time_point tEnd)
{
    // The kinds alternate 0, 1, 0 and so on over HTTP, and stay at 0 on the binary protocol.
    for (int nKind = 0; Clock::now() < tEnd; nKind = (nKind + 1) % Kinds(p)) {
        auto t0 = Clock::now();
        std::string strGot;
        if (!Fetch(p, nKind, &strGot))
            g.nFailed++;
        else
            (strGot == arWant[nKind] ? g.nServed : g.nWrong)++;
        // The time counts failed fetches too, so a fetch that times out after 30 s is both failed
        // and late when the goal is shorter.
        const double dS = Since(t0);
        if (dS > p.dGoalSeconds) g.nLate++;
        std::lock_guard<std::mutex> lock(g.mtx);
        g.dMaxS = std::max(g.dMaxS, dS);
        g.arSeconds.push_back(dS);
    }
}

// nPerSecond new connections a second that never send; each is closed on
// this side after kSilentHoldS (the server should have closed it long before).
void SilentLoop(const SiegePlan& p, Clock::time_point tEnd, std::atomic<long>& nOpened)
{
    std::deque<std::pair<Clock::time_point, int>> held;
    // nSilentPerSecond must be above zero; 20 a second gives a step of 50,000 µs.
    const auto tStep = std::chrono::microseconds(1000000 / p.nSilentPerSecond);
    auto tNext = Clock::now();
    while (Clock::now() < tEnd) {
        // Sleeping to a fixed schedule, not for a fixed pause, keeps the rate steady. A slow
        // connect shortens the next sleep, and a loop that falls behind catches up at once.
        std::this_thread::sleep_until(tNext);
        tNext += tStep;
        int s = ConnectTo(p);
        if (s >= 0) {
            held.emplace_back(Clock::now(), s);
            nOpened++;
        }
        // held is in opening order, so only the front can be due; the loop closes every connection
        // older than kSilentHoldS.
        while (!held.empty() && Since(held.front().first) > kSilentHoldS) {
            close(held.front().second);
            held.pop_front();
        }
    }
    for (auto& h : held) close(h.second);
}

// nCount connections that each send one byte of a request a second; one the
// server ends is opened again at once.
void TrickleLoop(const SiegePlan& p, int nCount, Clock::time_point tEnd, std::atomic<long>& nDropped)
{
    // Over HTTP the request is the unfinished slow header; otherwise it is the encoded
    // configuration request.
    const std::vector<char> request = p.bHttp ? SoakSlowHeader() : XferEncodeConfigRequest();
    std::vector<int> socks(nCount, -1);
    std::vector<size_t> at(nCount, 0);
    while (Clock::now() < tEnd) {
        for (int i = 0; i < nCount; i++) {
            if (socks[i] < 0) {
                socks[i] = ConnectTo(p);
                at[i] = 0;
            }
            if (socks[i] < 0) continue;
            // Cycles over every byte but the last, so the request never completes. A 600-byte
            // header sends bytes 0 to 598 and then wraps to 0.
            char c = request[at[i] % (request.size() - 1)];  // never the last byte
            at[i]++;
            pollfd pfd = {socks[i], POLLIN, 0};
            // A zero-timeout poll that reports anything readable means the server answered or
            // closed. That, or a failed send, counts as a drop, and the slot reconnects on the
            // next pass a second later.
            if (poll(&pfd, 1, 0) > 0 || send(socks[i], &c, 1, MSG_NOSIGNAL) != 1) {
                close(socks[i]);  // the server ended it
                socks[i] = -1;
                nDropped++;
            }
        }
        // Each pass sends one byte per connection, then pauses for a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleEveryMs));
    }
    for (int s : socks)
        if (s >= 0) close(s);
}

bool ServerGone(int nPid)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    // An unreadable status file means the process is gone.
    if (!in) return true;
    std::string strKey, strState;
    while (in >> strKey)
        if (strKey == "State:") return in >> strState && strState == "Z";
    return true;
}

// A number of /proc/PID/status ("Threads:", "VmRSS:" in kB), -1 when unreadable.
long StatusOf(int nPid, const std::string& strWhich)
{
    std::ifstream in("/proc/" + std::to_string(nPid) + "/status");
    std::string strKey;
    long n = -1;
    while (in >> strKey)
        if (strKey == strWhich && in >> n) break;
    return n;
}

// Opens nHeld connections (half silent, half with part of a request), sends
// SIGTERM and returns the seconds until the process has exited; *pnThreads
// and *pnRssKb take the process's threads and VmRSS with them open.
double TimedStop(const SiegePlan& p, long* pnThreads, long* pnRssKb)
{
    std::vector<int> held;
    for (int i = 0; i < p.nHeldAtStop; i++) {
        int s = ConnectTo(p);
        if (s < 0) continue;
        // Odd-numbered connections send the start of a request: 12 bytes of an HTTP request line,
        // or two zero bytes on the binary protocol. Even ones stay silent.
        if (i % 2) send(s, p.bHttp ? "GET /fdsnws/" : "\0\0", p.bHttp ? 12 : 2, MSG_NOSIGNAL);
        held.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all accepted
    *pnThreads = StatusOf(p.nPid, "Threads:");
    *pnRssKb = StatusOf(p.nPid, "VmRSS:");
    // Timing starts at the signal and polls every 10 ms for up to kStopLimitS, so a server that
    // never exits reports about 60 s.
    auto t0 = Clock::now();
    kill(p.nPid, SIGTERM);
    while (!ServerGone(p.nPid) && Since(t0) < kStopLimitS)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double dS = Since(t0);
    // The held sockets close only after the exit is timed, so the server stops with them still
    // open.
    for (int s : held) close(s);
    return dS;
}

// Takes its copy by value so sorting leaves the caller's samples in their order. The index is
// floor(dQ * size) clamped to the last element, so with 200 samples the 0.99 point is element 198,
// and with 3 samples the median is element 1.
double Percentile(std::vector<double> ar, double dQ)
{
    if (ar.empty()) return 0.0;
    std::sort(ar.begin(), ar.end());
    return ar[std::min(ar.size() - 1, static_cast<size_t>(dQ * ar.size()))];
}

}  // namespace

int RunSiege(const SiegePlan& p)
{
    // Each kind's first fetch is its reference answer; if one fails, the siege does not start.
    std::vector<std::string> arWant(Kinds(p));
    for (int k = 0; k < Kinds(p); k++)
        if (!Fetch(p, k, &arWant[k])) {
            printf("goal missed: the first good fetch of kind %d failed\n", k);
            return 1;
        }
    GoodFigures g;
    std::atomic<long> nSilent{0}, nTrickleDropped{0};
    const auto tEnd = Clock::now() + std::chrono::seconds(p.nSeconds);
    std::vector<std::thread> threads;
    // The threads capture locals by reference, so all of them are joined before TimedStop and the
    // printing.
    threads.emplace_back([&] { SilentLoop(p, tEnd, nSilent); });
    threads.emplace_back([&] { TrickleLoop(p, p.nTrickling, tEnd, nTrickleDropped); });
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the trickling ones are all open
    for (int i = 0; i < kGoodThreads; i++) threads.emplace_back([&] { GoodLoop(p, arWant, g, tEnd); });
    for (std::thread& th : threads) th.join();
    long nThreadsHeld = 0, nRssHeldKb = 0;
    const double dStopS = TimedStop(p, &nThreadsHeld, &nRssHeldKb);

    printf("siege_seconds %d\n", p.nSeconds);
    printf("silent_connections_opened %ld\n", nSilent.load());
    printf("trickling_held %d\ntrickling_dropped_by_server %ld\n", p.nTrickling, nTrickleDropped.load());
    printf("good_fetches_served %ld\ngood_fetches_wrong %ld\ngood_fetches_failed %ld\n", g.nServed.load(),
           g.nWrong.load(), g.nFailed.load());
    printf("good_fetches_over_%.0fs %ld\n", p.dGoalSeconds, g.nLate.load());
    printf("good_fetch_median_s %.3f\ngood_fetch_p99_s %.3f\ngood_fetch_max_s %.3f\n",
           Percentile(g.arSeconds, 0.5), Percentile(g.arSeconds, 0.99), g.dMaxS);
    printf("threads_with_%d_held %ld\nvmrss_with_%d_held_kb %ld\n", p.nHeldAtStop, nThreadsHeld,
           p.nHeldAtStop, nRssHeldKb);
    printf("stop_with_%d_held_s %.2f\n", p.nHeldAtStop, dStopS);
    // The goal needs no wrong, failed or late fetch, at least one fetch served, and a stop faster
    // than the same goal time.
    const bool bMet =
        g.nWrong == 0 && g.nFailed == 0 && g.nLate == 0 && g.nServed > 0 && dStopS < p.dGoalSeconds;
    printf("goal %s\n", bMet ? "met" : "missed");
    return bMet ? 0 : 1;
}
