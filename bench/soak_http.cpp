/*
 * Plain-socket HTTP helpers for the soak tools. SoakHttpGet opens one connection per request,
 * sends an HTTP/1.0 GET and reads until the server closes; it then checks the status line and
 * splits off the body. The path builders turn epoch seconds into query strings. SoakHoldStreams
 * opens many replies and leaves them stalled, and SoakSlowHeader builds a request header that
 * never ends.
 */
#include "bench/soak_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

const std::size_t kSlowHeaderBytes = 600;  // ten minutes at a byte a second
const std::size_t kHeldBytes = 16384;      // read of each held stream before it stalls
const int kHeldRcvBuf = 4096;              // its receive buffer (the kernel doubles it)
const int kHeldReadMs = 30000;

// Formats epoch seconds as UTC with no zone suffix. The cast drops any fraction, so 10.9 seconds
// past a minute prints as 10.
std::string Iso(double dT)
{
    time_t t = static_cast<time_t>(dT);
    struct tm tm;
    gmtime_r(&t, &tm);
    char sz[32];
    strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%S", &tm);
    return sz;
}

// A connection, or -1; nRcvBuf > 0 sets the receive buffer first.
int Connect(const std::string& strHost, int nPort, int nRcvBuf = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The receive buffer is set before connect so the smaller window applies from the handshake
    // on.
    if (nRcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nRcvBuf, sizeof nRcvBuf);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    inet_pton(AF_INET, strHost.c_str(), &addr.sin_addr);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

// Everything until the peer closes; false on a reset or the deadline.
bool ReadToClose(int fd, int nTimeoutMs, std::string* pOut)
{
    // One deadline covers the whole read, not each piece. Every poll waits only for the time that
    // remains, so a server that trickles bytes still fails at nTimeoutMs.
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    char buf[65536];
    for (;;) {
        auto nLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - std::chrono::steady_clock::now())
                .count();
        pollfd p = {fd, POLLIN, 0};
        if (nLeft <= 0 || poll(&p, 1, static_cast<int>(nLeft)) <= 0) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Only an orderly close counts as a complete reply. A timeout leaves the partial text in
        // *pOut but returns false.
        if (n == 0) return true;
        if (n < 0) return false;
        pOut->append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

bool SoakHttpGet(const std::string& strHost, int nPort, const std::string& strPath, int nTimeoutMs,
                 std::string* pBody)
{
    int fd = Connect(strHost, nPort);
    if (fd < 0) return false;
    // HTTP/1.0 makes the server close after its reply, and that close is the end ReadToClose waits
    // for.
    std::string strReq = "GET " + strPath + " HTTP/1.0\r\nHost: " + strHost + "\r\n\r\n";
    std::string strReply;
    bool bOk = send(fd, strReq.data(), strReq.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strReq.size()) &&
               ReadToClose(fd, nTimeoutMs, &strReply);
    close(fd);
    std::size_t nBody = strReply.find("\r\n\r\n");
    // The reply must start with an HTTP/1.1 status line carrying 200, and the body starts after
    // the first blank line. A failed send or read leaves *pBody untouched.
    if (!bOk || strReply.compare(0, 13, "HTTP/1.1 200 ") != 0 || nBody == std::string::npos) return false;
    *pBody = strReply.substr(nBody + 4);
    return true;
}

std::string SoakDataselectPath(const std::string& strSta, const std::string& strChn, double dT1, double dT2)
{
    return "/fdsnws/dataselect/1/query?sta=" + strSta + "&cha=" + strChn + "&start=" + Iso(dT1) +
           "&end=" + Iso(dT2);
}

std::string SoakStationPath(const std::string& strSta)
{
    return "/fdsnws/station/1/query?sta=" + strSta + "&level=channel&format=text";
}

int SoakHoldStreams(const std::string& strHost, int nPort, const std::string& strPath, int nStreams,
                    int nSeconds)
{
    std::vector<int> arFds;
    // All requests go out before any reply is read, so every stream is open on the server at once.
    // A refused connection is skipped and lowers the count returned.
    for (int k = 0; k < nStreams; k++) {
        int fd = Connect(strHost, nPort, kHeldRcvBuf);
        if (fd < 0) continue;
        // This uses HTTP/1.1, unlike SoakHttpGet, so nothing in the request asks the server to
        // close after the reply.
        std::string strReq = "GET " + strPath + " HTTP/1.1\r\nHost: " + strHost + "\r\n\r\n";
        send(fd, strReq.data(), strReq.size(), MSG_NOSIGNAL);
        arFds.push_back(fd);
    }
    int nHeld = 0;
    char buf[4096];
    for (int fd : arFds) {
        std::size_t nGot = 0;
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeldReadMs);
        // Each stream gets its own 30 s to deliver 16 KiB. Reads come in 4096-byte pieces, so nGot
        // may pass kHeldBytes by up to one piece.
        while (nGot < kHeldBytes && std::chrono::steady_clock::now() < tEnd) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            nGot += static_cast<std::size_t>(n);
        }
        nHeld += nGot >= kHeldBytes;
    }
    // Nothing is read during the sleep, so the server's send queues and the small receive buffers
    // stay full for nSeconds.
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    for (int fd : arFds) close(fd);
    return nHeld;
}

std::vector<char> SoakSlowHeader()
{
    std::string str = "GET /fdsnws/station/1/query HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    // Pads the prefix with 'a' to 600 bytes in all and never adds the closing CRLF, so the header
    // can never complete.
    str.resize(kSlowHeaderBytes, 'a');
    return std::vector<char>(str.begin(), str.end());
}
