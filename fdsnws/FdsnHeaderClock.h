// The deadline for a whole request header. The HTTP library's own time-out
// measures idleness, so a client sending a byte a second would hold its
// connection for ever; this clock measures from the accept (and, on a kept
// connection, from the end of the previous reply) to the header's end. A
// connection past its deadline is answered "408 Request Timeout" straight on
// its socket, which is then shut down so that the daemon closes it; one log
// line says so.
//
// Thread-safety: every call takes the clock's mutex; the sweeper thread
// writes to a socket only under it, and Forget (called before the daemon
// closes the socket) takes it too, so the sweeper never writes to a
// descriptor that has been closed and perhaps reused.
#ifndef RR_FDSNWS_FDSNHEADERCLOCK_H
#define RR_FDSNWS_FDSNHEADERCLOCK_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

const int kFdsnSweepMs = 200;  // how often the clock looks for connections past their deadline

class CFdsnHeaderClock {
   public:
    explicit CFdsnHeaderClock(int nDeadlineS);
    ~CFdsnHeaderClock();
    CFdsnHeaderClock(const CFdsnHeaderClock&) = delete;
    CFdsnHeaderClock& operator=(const CFdsnHeaderClock&) = delete;

    // Starts and stops the sweeper thread.
    void Start();
    void Stop();

    // A connection (pKey) with socket fd from strPeer is open and waits for
    // a request header from now on.
    void Open(const void* pKey, int fd, const std::string& strPeer);
    // Its header is whole; the clock stops until Wait.
    void Arrived(const void* pKey);
    // Its reply is over and the connection stays: the next header's deadline starts.
    void Wait(const void* pKey);
    // The connection is about to close. True when the clock answered it 408.
    bool Forget(const void* pKey);

   private:
    struct Entry {
        int fd;
        std::string strPeer;
        std::chrono::steady_clock::time_point tStart;  // the header's deadline runs from here
        bool bWaiting;                                 // for a header
        bool bTimedOut;                                // answered 408
    };
    void Sweep();

    std::chrono::seconds deadline;
    std::mutex mtx;  // guards everything below
    std::unordered_map<const void*, Entry> mapOpen;
    std::condition_variable cvStop;
    bool bStop = false;
    std::thread thr;
};

#endif
