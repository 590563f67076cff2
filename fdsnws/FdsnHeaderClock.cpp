/*
 * Enforces the header deadline for connections, keyed by an opaque pointer: Open starts a
 * connection's clock, Arrived stops it, Wait restarts it from now, and Forget drops the entry. A
 * sweeper thread, run between Start and Stop, wakes every kFdsnSweepMs or at once on Stop. It
 * writes a 408 straight to the descriptor of each entry still waiting past the deadline and logs
 * it. Every method and each whole sweep hold mtx.
 */
#include "fdsnws/FdsnHeaderClock.h"

#include "base/Log.h"
#include "fdsnws/FdsnHttpReply.h"

namespace {

const int kStatusTimeout = 408;

}  // namespace

CFdsnHeaderClock::CFdsnHeaderClock(int nDeadlineS) : deadline(nDeadlineS) {}

CFdsnHeaderClock::~CFdsnHeaderClock()
{
    Stop();
}

void CFdsnHeaderClock::Start()
{
    // Reset here so the clock can be started again after a Stop.
    bStop = false;
    thr = std::thread(&CFdsnHeaderClock::Sweep, this);
}

void CFdsnHeaderClock::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        // Set under the lock so the wait predicate cannot miss it between its check and its sleep.
        bStop = true;
    }
    cvStop.notify_all();
    // A second Stop, such as the destructor's after an explicit one, finds nothing to join.
    if (thr.joinable()) thr.join();
}

void CFdsnHeaderClock::Open(const void* pKey, int fd, const std::string& strPeer)
{
    std::lock_guard<std::mutex> lock(mtx);
    mapOpen[pKey] = Entry{fd, strPeer, std::chrono::steady_clock::now(), true, false};
}

void CFdsnHeaderClock::Arrived(const void* pKey)
{
    std::lock_guard<std::mutex> lock(mtx);
    auto it = mapOpen.find(pKey);
    if (it != mapOpen.end()) it->second.bWaiting = false;
}

void CFdsnHeaderClock::Wait(const void* pKey)
{
    std::lock_guard<std::mutex> lock(mtx);
    auto it = mapOpen.find(pKey);
    if (it == mapOpen.end()) return;
    it->second.bWaiting = true;
    it->second.tStart = std::chrono::steady_clock::now();
}

bool CFdsnHeaderClock::Forget(const void* pKey)
{
    std::lock_guard<std::mutex> lock(mtx);
    auto it = mapOpen.find(pKey);
    // An unknown key reports no timeout.
    if (it == mapOpen.end()) return false;
    bool bTimedOut = it->second.bTimedOut;
    mapOpen.erase(it);
    return bTimedOut;
}

void CFdsnHeaderClock::Sweep()
{
    const std::string strBody = "Error " + std::to_string(kStatusTimeout) + ": " +
                                FdsnReason(kStatusTimeout) + "\n\nThe request header did not arrive within " +
                                std::to_string(deadline.count()) + " s.\n";
    std::unique_lock<std::mutex> lock(mtx);
    // With a 10 s deadline, a clock started at 100 s is answered by the first sweep after 110 s,
    // up to kFdsnSweepMs late.
    while (!cvStop.wait_for(lock, std::chrono::milliseconds(kFdsnSweepMs), [this] { return bStop; })) {
        auto tLimit = std::chrono::steady_clock::now() - deadline;
        for (auto& kv : mapOpen) {
            Entry& e = kv.second;
            // bTimedOut limits each entry to one 408 and one log line; Forget reports it to the
            // caller.
            if (!e.bWaiting || e.bTimedOut || e.tStart > tLimit) continue;
            e.bTimedOut = true;
            FdsnAnswerRaw(e.fd, FdsnReplyText(kStatusTimeout, strBody, kFdsnMediaText));
            ReportLinef("[%s] - request header not whole within %lld s: 408", e.strPeer.c_str(),
                        static_cast<long long>(deadline.count()));
        }
    }
}
