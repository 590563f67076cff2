// Serves connections one after another; each turn of a wait is short so
// that the destructor is never kept waiting for long.
#include "tools/replayserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "protocol/common.h"

namespace {

const int kPollStepMs = 20;            // how often the serving thread looks at bStop
const uint32_t kMaxRequest = 1 << 20;  // larger request frames are not read

// Reads exactly n bytes unless the peer goes away; returns false then.
bool ReadAll(int nFd, char* p, std::size_t n)
{
    while (n > 0) {
        ssize_t r = recv(nFd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

CReplayServer::CReplayServer(std::vector<char> arReply_, End eEnd_, std::size_t nWriteBytes_)
    : arReply(std::move(arReply_)),
      eEnd(eEnd_),
      nWriteBytes(nWriteBytes_),
      nListen(-1),
      nPort(0),
      bStop(false),
      nServed(0)
{
    nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    if (nListen < 0 || bind(nListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(nListen, 16) != 0 || getsockname(nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        if (nListen >= 0) close(nListen);
        throw std::runtime_error("replay server: cannot listen on 127.0.0.1");
    }
    nPort = ntohs(addr.sin_port);
    thr = std::thread(&CReplayServer::Run, this);
}

CReplayServer::~CReplayServer()
{
    bStop = true;
    thr.join();
    close(nListen);
}

std::vector<char> CReplayServer::Request()
{
    std::lock_guard<std::mutex> lock(mtx);
    return arRequest;
}

bool CReplayServer::WaitReadable(int nFd)
{
    pollfd pfd{nFd, POLLIN, 0};
    while (!bStop) {
        if (poll(&pfd, 1, kPollStepMs) > 0) return true;
    }
    return false;
}

void CReplayServer::Run()
{
    while (WaitReadable(nListen)) {
        int nConn = accept(nListen, nullptr, nullptr);
        if (nConn < 0) continue;
        ServeOne(nConn);
        close(nConn);
    }
}

void CReplayServer::ServeOne(int nConn)
{
    char arLen[XFER_PREFIX_BYTES];
    if (!WaitReadable(nConn) || !ReadAll(nConn, arLen, sizeof(arLen))) return;
    uint32_t uLen = xfer_GetU32(arLen);
    if (uLen > kMaxRequest) return;
    std::vector<char> arReq(uLen);
    if (!ReadAll(nConn, arReq.data(), uLen)) return;
    {
        std::lock_guard<std::mutex> lock(mtx);
        arRequest.swap(arReq);
    }
    for (std::size_t nDone = 0; nDone < arReply.size() && !bStop;) {
        std::size_t n = std::min(nWriteBytes, arReply.size() - nDone);
        ssize_t r = send(nConn, arReply.data() + nDone, n, MSG_NOSIGNAL);
        if (r <= 0) break;
        nDone += static_cast<std::size_t>(r);
    }
    ++nServed;
    // Holding ends when the client closes its end, so that a client making
    // a second connection finds the server free.
    char c;
    while (eEnd == End::kHold && WaitReadable(nConn) && recv(nConn, &c, 1, 0) > 0) {
    }
}
