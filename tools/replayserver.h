// A stand-in server that answers every connection with the same bytes:
// it reads one request frame, then writes the canned reply in fixed-size
// writes. Tests use it to script faults (refusals, cut streams, silence);
// the end-to-end benchmark uses it to measure how fast the client can take
// a reply when the server costs nothing.
//
// Thread-safety: the object is driven by the thread that made it; the
// serving thread is private. Request(), Served() may be called any time.
#ifndef RR_TOOLS_REPLAYSERVER_H
#define RR_TOOLS_REPLAYSERVER_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

class CReplayServer {
   public:
    enum class End {
        kClose,  // close the connection after the reply
        kHold,   // keep it open, silent, until the client closes it or the server is destroyed
    };

    // Listens on 127.0.0.1 at a free port and starts serving at once.
    // Throws std::runtime_error when no socket can be set up.
    CReplayServer(std::vector<char> arReply, End eEnd = End::kClose, std::size_t nWriteBytes = 64 * 1024);
    // Stops serving and joins the thread; a held connection is closed.
    ~CReplayServer();
    CReplayServer(const CReplayServer&) = delete;
    CReplayServer& operator=(const CReplayServer&) = delete;

    int Port() const { return nPort; }
    // The payload of the last request frame received (without its length).
    std::vector<char> Request();
    // Connections answered so far.
    int Served() const { return nServed.load(); }

   private:
    void Run();
    void ServeOne(int nConn);
    bool WaitReadable(int nFd);

    std::vector<char> arReply;  // written to every client
    End eEnd;
    std::size_t nWriteBytes;  // bytes per write call
    int nListen;
    int nPort;
    std::atomic<bool> bStop;
    std::atomic<int> nServed;
    std::mutex mtx;
    // guarded by mtx
    std::vector<char> arRequest;
    std::thread thr;
};

#endif
