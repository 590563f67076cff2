// The client's TCP connection: connect with a deadline, then every send and
// every read waits at most the time-out for the socket to become ready, and
// none goes on past the overall limit when one is set. The socket stays
// non-blocking throughout so that no call can hang.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/Clock.h"
#include "client/xferclient.h"
#include "protocol/common.h"

namespace {

// Set by XferStopWaitsOn; read after every interrupted wait.
const volatile std::sig_atomic_t* g_pStopFlag = nullptr;

// Set by XferLimitTotalTime: when every wait gives up (util_MonotonicMs;
// 0: no limit), and the limit as given, for the message.
std::atomic<long> g_nGiveUpAtMs{0};
std::atomic<int> g_nTotalMs{0};

// Milliseconds a wait may last: nWaitMs, or less when the overall limit
// comes first. Throws kTimeout once that limit has passed.
int WaitBudgetMs(int nWaitMs)
{
    const long nAt = g_nGiveUpAtMs.load();
    if (nAt == 0) return nWaitMs;
    const long nLeft = nAt - util_MonotonicMs();
    if (nLeft <= 0)
        throw CXferError(
            XferErrorKind::kTimeout,
            "the overall time limit of " + std::to_string(g_nTotalMs.load()) + " ms has passed; giving up");
    return static_cast<int>(std::min<long>(nWaitMs, nLeft));
}

// Received bytes are read in chunks of this size; frames are far smaller,
// so one receive usually brings many packets.
const std::size_t kReadChunk = 64 * 1024;

std::string Where(const std::string& strHost, int nPort)
{
    return strHost + ":" + std::to_string(nPort);
}

int RemainingMs(long nDeadlineMs)
{
    const long nLeft = nDeadlineMs - util_MonotonicMs();
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

// One attempt on one address. Returns the connected socket, or -1 with
// errno set (ETIMEDOUT when the deadline, util_MonotonicMs, passed).
int TryConnect(const addrinfo* pAi, long nDeadlineMs)
{
    int s = socket(pAi->ai_family, pAi->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, pAi->ai_protocol);
    if (s < 0) return -1;
    if (connect(s, pAi->ai_addr, pAi->ai_addrlen) == 0) return s;
    int nErr = errno;
    if (nErr == EINPROGRESS) {
        pollfd pfd{s, POLLOUT, 0};
        int r;
        do r = poll(&pfd, 1, RemainingMs(nDeadlineMs));
        while (r < 0 && errno == EINTR);
        socklen_t nLen = sizeof(nErr);
        if (r == 0)
            nErr = ETIMEDOUT;
        else if (r < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, &nErr, &nLen) != 0)
            nErr = errno;
        if (r > 0 && nErr == 0) return s;
    }
    close(s);
    errno = nErr;
    return -1;
}

}  // namespace

CXferConnection::CXferConnection(const std::string& strHost, int nPort, int nTimeoutMs_)
    : nSock(-1), nTimeoutMs(nTimeoutMs_), arBuf(kReadChunk), nHead(0), nTail(0)
{
    Connect(strHost, nPort);
}

CXferConnection::~CXferConnection()
{
    if (nSock >= 0) close(nSock);
}

void CXferConnection::Connect(const std::string& strHost, int nPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    int r = getaddrinfo(strHost.c_str(), std::to_string(nPort).c_str(), &hints, &pList);
    if (r != 0)
        throw CXferError(XferErrorKind::kUnreachable, "cannot resolve " + strHost + ": " + gai_strerror(r));
    const long nDeadlineMs = util_MonotonicMs() + WaitBudgetMs(nTimeoutMs);
    int nErr = 0;
    for (const addrinfo* p = pList; p != nullptr && nSock < 0; p = p->ai_next) {
        nSock = TryConnect(p, nDeadlineMs);
        if (nSock < 0) nErr = errno;
    }
    freeaddrinfo(pList);
    if (nSock >= 0) return;
    if (nErr == ETIMEDOUT) WaitBudgetMs(nTimeoutMs);  // the overall limit, when that is what ran out
    if (nErr == ETIMEDOUT)
        throw CXferError(XferErrorKind::kTimeout, "connecting to " + Where(strHost, nPort) + " timed out");
    throw CXferError(XferErrorKind::kUnreachable,
                     "cannot connect to " + Where(strHost, nPort) + ": " + std::strerror(nErr));
}

void CXferConnection::WaitFor(short nEvents, const char* pszWhat)
{
    pollfd pfd{nSock, nEvents, 0};
    int r;
    do {
        r = poll(&pfd, 1, WaitBudgetMs(nTimeoutMs));
        if (r < 0 && errno == EINTR && g_pStopFlag != nullptr && *g_pStopFlag != 0)
            throw CXferError(XferErrorKind::kIo, std::string("interrupted while waiting for ") + pszWhat);
    } while (r < 0 && errno == EINTR);
    if (r == 0) WaitBudgetMs(nTimeoutMs);  // the overall limit, when that is what ran out
    if (r == 0)
        throw CXferError(XferErrorKind::kTimeout, std::string("no ") + pszWhat + " progress for " +
                                                      std::to_string(nTimeoutMs) + " ms; giving up");
    if (r < 0) throw CXferError(XferErrorKind::kIo, std::string("poll failed: ") + std::strerror(errno));
}

void CXferConnection::Send(const std::vector<char>& arBytes)
{
    std::size_t nDone = 0;
    while (nDone < arBytes.size()) {
        ssize_t n = send(nSock, arBytes.data() + nDone, arBytes.size() - nDone, MSG_NOSIGNAL);
        if (n >= 0) {
            nDone += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitFor(POLLOUT, "send");
        } else if (errno != EINTR) {
            throw CXferError(XferErrorKind::kIo,
                             std::string("sending the request failed: ") + std::strerror(errno));
        }
    }
}

void CXferConnection::FillAtLeast(std::size_t n)
{
    if (nTail - nHead >= n) return;
    // Move the unread bytes to the front, and grow only for a large frame.
    std::memmove(arBuf.data(), arBuf.data() + nHead, nTail - nHead);
    nTail -= nHead;
    nHead = 0;
    if (arBuf.size() < n) arBuf.resize(n);
    while (nTail < n) {
        ssize_t r = recv(nSock, arBuf.data() + nTail, arBuf.size() - nTail, 0);
        if (r > 0) {
            nTail += static_cast<std::size_t>(r);
            WaitBudgetMs(nTimeoutMs);  // a server that never stops sending meets the overall limit too
        } else if (r == 0 || errno == ECONNRESET) {
            throw CXferError(XferErrorKind::kCut,
                             "the server closed the connection before the reply was complete");
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WaitFor(POLLIN, "receive");
        } else if (errno != EINTR) {
            throw CXferError(XferErrorKind::kIo, std::string("receive failed: ") + std::strerror(errno));
        }
    }
}

uint32_t CXferConnection::ReadU32()
{
    FillAtLeast(XFER_PREFIX_BYTES);
    uint32_t u = xfer_GetU32(arBuf.data() + nHead);
    nHead += XFER_PREFIX_BYTES;
    return u;
}

bool CXferConnection::ReadFrame(std::vector<char>* pPayload, uint32_t* pCode)
{
    uint32_t uLen = ReadU32();
    if (uLen == 0) {
        uint32_t uCodeLen = ReadU32();
        if (uCodeLen != XFER_PREFIX_BYTES)
            throw CXferError(XferErrorKind::kMalformed,
                             "malformed reply: empty frame followed by a frame of " +
                                 std::to_string(uCodeLen) + " bytes instead of a message code");
        *pCode = ReadU32();
        pPayload->clear();
        return false;
    }
    if (uLen > kXferMaxReplyFrame)
        throw CXferError(XferErrorKind::kMalformed, "malformed reply: frame of " + std::to_string(uLen) +
                                                        " bytes is larger than any message");
    FillAtLeast(uLen);
    pPayload->assign(arBuf.data() + nHead, arBuf.data() + nHead + uLen);
    nHead += uLen;
    return true;
}

void XferStopWaitsOn(const volatile std::sig_atomic_t* pFlag)
{
    g_pStopFlag = pFlag;
}

void XferLimitTotalTime(int nTotalMs)
{
    g_nTotalMs = nTotalMs;
    g_nGiveUpAtMs = nTotalMs > 0 ? util_MonotonicMs() + nTotalMs : 0;
}
