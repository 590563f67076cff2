#include "server/Intake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/AddressRange.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "protocol/common.h"
#include "protocol/server.h"
#include "server/RURErorovThreadParam.h"
#include "server/ReplyBuffer.h"
#include "server/ThreadHandlesArray.h"
#include "server/rurerorov.h"

// One connection that has no thread: it is waiting for its request, or
// lingering after a refusal until the client has read it and closed.
struct IntakeConn {
    int nSock;
    char szAddress[kAddressTextSize];
    bool bRestrictedAllowed;                        // in RESTRICTEDALLOW: sees the restricted stations
    long nDueMs;                                    // monotonic ms when it is ended
    bool bLinger;                                   // refused or ended; only draining what the client sends
    bool bCounted;                                  // counted in the waiting connections of its address
    CXferFrameIn frame{XFER_REQUEST_BUFFER_BYTES};  // what has come of the request
    long nHeld;  // bytes of the frame's buffer counted in the intake's held bytes
};

namespace {

const int kStopCheckMs = 100;          // how often the loop looks at the stop flag
const int kMaxEvents = 256;            // events taken from one epoll_wait
const int kAcceptBurst = 64;           // accepts in one turn when there is no pause
const int kNoDescriptorPauseMs = 100;  // accepting pauses this long when none is left
const int kReadChunk = 64 * 1024;
const int kConnectLineSize = CRURErorovThreadParam::kPeerAddressSize + 32;
const long kAddressLineEveryMs = 1000;  // a refusal line that may repeat comes at most this often
// Send buffer of a client socket (the kernel doubles it): room for 32 reply
// sends, and for a link of 300 Mbit/s at 50 ms.
const int kClientSendBufferBytes = 1024 * 1024;

// Every frame leaves whole, so none should wait for an acknowledgement. With
// the send buffer left to grow by itself, the kernel went on taking a few
// more bytes now and then from a reply nobody read, which kept a stalled
// reply alive; a fixed buffer fills at once and then stays full.
void SetClientSocketOptions(int nSock)
{
    int nOn = 1;
    setsockopt(nSock, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof nOn);
    int nSendBuffer = kClientSendBufferBytes;
    setsockopt(nSock, SOL_SOCKET, SO_SNDBUF, &nSendBuffer, sizeof nSendBuffer);
}

// A detached thread running ServerThread. Stop signals are blocked in it, so
// that they reach the accept loop and never cut a server thread's send or
// wait short. Returns pthread_create's result.
int StartDetached(CRURErorovThreadParam* pParam)
{
    sigset_t stopSignals, oldMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &oldMask);  // the new thread inherits this mask
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ServerThread, pParam);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return rc;
}

// The 12 bytes of the refusal code; on a connection with nothing sent yet
// they always fit the send buffer.
void SendRefusal(int nSock)
{
    char cCode[XFER_MSGCODE_BYTES];
    xfer_PutMessageCode(cCode, XFER_MSG_REFUSED);
    send(nSock, cCode, sizeof cCode, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

CIntake::CIntake(int nListen, const ListenSettings& s, void* hDb)
    : nListener(nListen), nEpoll(epoll_create1(EPOLL_CLOEXEC)), settings(s), hDBC(hDb)
{
    epoll_event ev = {};
    ev.data.fd = nListener;
    epoll_ctl(nEpoll, EPOLL_CTL_ADD, nListener, &ev);  // armed in Run
}

CIntake::~CIntake()
{
    for (auto& entry : mapConns) close(entry.first);
    close(nEpoll);
}

// A listener left armed during the pause would wake the loop at once, again and again.
void CIntake::ArmListener(bool bArm)
{
    if (bArm == bListenerArmed) return;
    epoll_event ev = {};
    ev.events = bArm ? static_cast<uint32_t>(EPOLLIN) : 0u;
    ev.data.fd = nListener;
    epoll_ctl(nEpoll, EPOLL_CTL_MOD, nListener, &ev);
    bListenerArmed = bArm;
}

int CIntake::WaitMs() const
{
    const long nNow = util_MonotonicMs();
    long nWait = kStopCheckMs;
    if (!bListenerArmed && nNextAcceptMs - nNow < nWait) nWait = nNextAcceptMs - nNow;
    if (!setDue.empty() && setDue.begin()->first - nNow < nWait) nWait = setDue.begin()->first - nNow;
    return nWait < 0 ? 0 : static_cast<int>(nWait);
}

void CIntake::Run(const std::atomic<bool>& bStop)
{
    epoll_event events[kMaxEvents];
    while (!bStop) {
        ArmListener(util_MonotonicMs() >= nNextAcceptMs);
        const int n = epoll_wait(nEpoll, events, kMaxEvents, WaitMs());
        for (int i = 0; i < n && !bStop; i++) {
            if (events[i].data.fd == nListener)
                AcceptSome();
            else
                OnEvent(events[i].data.fd);
        }
        ExpireDue();
    }
}

// One accept and then the pause of ACCEPTWAIT; without a pause, all that are queued.
void CIntake::AcceptSome()
{
    const int nBurst = settings.nAcceptWaitMs == 0 ? kAcceptBurst : 1;
    for (int i = 0; i < nBurst; i++) {
        struct sockaddr_storage peer;
        socklen_t nPeerLen = sizeof peer;
        int nSock = accept4(nListener, reinterpret_cast<struct sockaddr*>(&peer), &nPeerLen, SOCK_CLOEXEC);
        nNextAcceptMs = util_MonotonicMs() + settings.nAcceptWaitMs;
        if (nSock < 0 && (errno == EMFILE || errno == ENFILE)) {
            if (!bRefusingFds) ReportLinef("Accepting paused: no descriptor left (%s)", strerror(errno));
            bRefusingFds = true;
            nNextAcceptMs = util_MonotonicMs() + kNoDescriptorPauseMs;
            return;
        }
        if (nSock < 0) return;
        bRefusingFds = false;
        Screen(nSock, reinterpret_cast<const struct sockaddr*>(&peer));
    }
}

// ALLOW and DENY: a client they refuse is closed at once, before a byte is
// read or written, and costs nothing more.
void CIntake::Screen(int nSock, const struct sockaddr* pPeer)
{
    char szAddress[kAddressTextSize] = "";
    util_AddressText(pPeer, szAddress, sizeof szAddress);
    unsigned char cAddr[kAddressBytes] = {};
    util_AddressOfPeer(pPeer, cAddr);
    const char* pszRefusal = util_AddressRefusal(settings.policy, cAddr);
    if (pszRefusal) {
        RefuseAddress(szAddress, pszRefusal);
        close(nSock);
        return;
    }
    const bool bSees = util_AddressInRanges(settings.arRestrictedAllow, cAddr);
    const int nPort = pPeer->sa_family == AF_INET6
                          ? ntohs(reinterpret_cast<const struct sockaddr_in6*>(pPeer)->sin6_port)
                          : ntohs(reinterpret_cast<const struct sockaddr_in*>(pPeer)->sin_port);
    Admit(nSock, szAddress, nPort, bSees);
}

// Logged at most once a second per cause, as the other refusals that may repeat.
void CIntake::RefuseAddress(const char* pszAddress, const char* pszRefusal)
{
    const bool bDenied = strcmp(pszRefusal, "deny") == 0;
    CountRefusal(bDenied ? kRefusedDenied : kRefusedNotAllowed);
    long& nNextLineMs = bDenied ? nNextDenyLineMs : nNextAllowLineMs;
    const long nNow = util_MonotonicMs();
    if (nNow < nNextLineMs) return;
    ReportLinef("[%s] - Refused: the address is %s; connection closed", pszAddress,
                bDenied ? "in DENY" : "not in ALLOW");
    nNextLineMs = nNow + kAddressLineEveryMs;
}

bool CIntake::OverAddressCap(const char* pszAddress)
{
    if (settings.nPerAddress == 0) return false;
    auto it = mapWaitingPerAddress.find(pszAddress);
    const int nOpen =
        (it == mapWaitingPerAddress.end() ? 0 : it->second) + ThreadArray.CountAddress(pszAddress);
    if (nOpen < settings.nPerAddress) return false;
    const long nNow = util_MonotonicMs();
    if (nNow >= nNextAddressLineMs) {
        ReportLinef("[%s] - Refused: %d connections open from this address, PERADDRESS is %d", pszAddress,
                    nOpen, settings.nPerAddress);
        nNextAddressLineMs = nNow + kAddressLineEveryMs;
    }
    return true;
}

void CIntake::Admit(int nSock, const char* pszAddress, int nPort, bool bRestrictedAllowed)
{
    SetClientSocketOptions(nSock);
    std::unique_ptr<IntakeConn> p(new IntakeConn());
    p->nSock = nSock;
    snprintf(p->szAddress, sizeof p->szAddress, "%s", pszAddress);
    p->bRestrictedAllowed = bRestrictedAllowed;
    p->nDueMs = 0;
    p->bLinger = false;
    p->bCounted = false;
    p->nHeld = 0;
    IntakeConn* c = p.get();
    epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = nSock;
    epoll_ctl(nEpoll, EPOLL_CTL_ADD, nSock, &ev);
    mapConns[nSock] = std::move(p);
    CountConnectionOpened();
    if (OverAddressCap(pszAddress)) {
        CountRefusal(kRefusedPerAddress);
        SendRefusal(nSock);
        Refuse(c);
        return;
    }
    char szLine[kConnectLineSize];
    snprintf(szLine, sizeof szLine, "[%s:%d] - connected\n", pszAddress, nPort);
    PrintLine(szLine);
    ReportLinef("[%s] - Server thread started", pszAddress);
    mapWaitingPerAddress[pszAddress]++;
    c->bCounted = true;
    SetDue(c, util_MonotonicMs() + static_cast<long>(settings.nRequestWaitS) * 1000);
}

void CIntake::SetDue(IntakeConn* c, long nDueMs)
{
    if (c->nDueMs != 0) setDue.erase({c->nDueMs, c->nSock});
    c->nDueMs = nDueMs;
    setDue.insert({nDueMs, c->nSock});
}

void CIntake::OnEvent(int nSock)
{
    auto it = mapConns.find(nSock);
    if (it == mapConns.end()) return;
    IntakeConn* c = it->second.get();
    if (!c->bLinger) {
        ReadRequest(c);
        return;
    }
    char cDiscard[kReadChunk];
    ssize_t got;
    while ((got = recv(nSock, cDiscard, sizeof cDiscard, MSG_DONTWAIT)) > 0) {
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) CloseConn(c);
}

// Reads what has come; a hang-up or a reset before the request is whole ends
// the connection at once.
void CIntake::ReadRequest(IntakeConn* c)
{
    static char cChunk[kReadChunk];
    for (;;) {
        const ssize_t got = recv(c->nSock, cChunk, sizeof cChunk, MSG_DONTWAIT);
        if (got > 0) {
            if (Feed(c, cChunk, got)) return;
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        EndWaiting(c, "Recieve error");
        return;
    }
}

// Takes n bytes of the frame; true once the connection has left the waiting
// state (request whole, or refused). Bytes after a whole request are left to
// the reply's end, which reads them away.
bool CIntake::Feed(IntakeConn* c, const char* p, long n)
{
    c->frame.Take(p, n);
    if (c->frame.IsRefused()) {
        RefuseLength(c);
        return true;
    }
    SetHeld(c, c->frame.HeldBytes());
    if (ShedHeld(c)) return true;
    if (!c->frame.IsWhole()) return false;
    OnRequest(c);
    return true;
}

// A length the server will not take is refused before anything is
// allocated for it, with the refusal code, as a client reads any request it
// cannot have.
void CIntake::RefuseLength(IntakeConn* c)
{
    ReportLinef("[%s] - %s", c->szAddress, c->frame.RefusalText().c_str());
    ReportLinef("[%s] - Server thread finished", c->szAddress);
    CountRefusal(kRefusedTooBig);
    SendRefusal(c->nSock);
    Refuse(c);
}

void CIntake::SetHeld(IntakeConn* c, long nBytes)
{
    if (c->nHeld != 0) setHeld.erase({c->nHeld, c->nSock});
    nHeldBytes += nBytes - c->nHeld;
    c->nHeld = nBytes;
    if (nBytes != 0) setHeld.insert({nBytes, c->nSock});
}

// Refuses the largest requests on their way until they all hold no more
// than the cap. True when c was among them.
bool CIntake::ShedHeld(IntakeConn* c)
{
    bool bSelf = false;
    while (nHeldBytes > kIntakeHeldBytesMax && !setHeld.empty()) {
        IntakeConn* pBig = mapConns[setHeld.rbegin()->second].get();
        const long nNow = util_MonotonicMs();
        if (nNow >= nNextHeldLineMs) {
            ReportLinef(
                "[%s] - Refused: requests on their way hold %ld bytes, more than %ld; the largest refused",
                pBig->szAddress, nHeldBytes, kIntakeHeldBytesMax);
            nNextHeldLineMs = nNow + kAddressLineEveryMs;
        }
        ReportLinef("[%s] - Server thread finished", pBig->szAddress);
        CountRefusal(kRefusedHeldBytes);
        SendRefusal(pBig->nSock);
        Refuse(pBig);
        bSelf = bSelf || pBig == c;
    }
    return bSelf;
}

void CIntake::OnRequest(IntakeConn* c)
{
    std::unique_ptr<xfer_req> pReq(new xfer_req());
    if (xfer_DecodeReq(pReq.get(), c->frame.Payload(), c->frame.Length()) != 0) {
        ReportLinef("[%s] - Decode error", c->szAddress);
        CountRefusal(kRefusedDecode);
        SendRefusal(c->nSock);
        Refuse(c);
        return;
    }
    const int nRunning = ThreadArray.GetSize();
    if (nRunning >= settings.nMaxClients) {
        if (!bRefusingBusy)
            ReportLinef("[%s] - Refused: %d replies running, MAXCLIENTS is %d; refusing until one ends",
                        c->szAddress, nRunning, settings.nMaxClients);
        bRefusingBusy = true;
        CountRefusal(kRefusedMaxClients);
        SendRefusal(c->nSock);
        ReportLinef("[%s] - Server thread finished", c->szAddress);
        Refuse(c);
        return;
    }
    bRefusingBusy = false;
    Dispatch(c, std::move(pReq));
}

// The socket leaves the loop for a server thread of its own.
void CIntake::Dispatch(IntakeConn* c, std::unique_ptr<xfer_req> pReq)
{
    const int nSock = c->nSock;
    CRURErorovThreadParam* pParam = new CRURErorovThreadParam(nSock, c->szAddress);
    pParam->hDBC = hDBC;
    pParam->pReq = std::move(pReq);
    if (!c->bRestrictedAllowed) pParam->pHidden = settings.pRestricted;
    pParam->pReply->SetPace(settings.nMinSendRate, static_cast<long>(settings.nSendGraceS) * 1000);
    epoll_ctl(nEpoll, EPOLL_CTL_DEL, nSock, nullptr);
    Forget(c);  // frees c; the socket stays open
    ThreadArray.Add(pParam);
    const int rc = StartDetached(pParam);
    if (rc == 0) return;
    ReportLinef("[%s] - Server thread could not be started: %s", pParam->cPeerAddress, strerror(rc));
    ThreadArray.CloseSocket(pParam);
    ThreadArray.Remove(pParam);
}

// Whatever was to go out has; the client reads it, and the connection is
// closed when the client closes, or after XFER_LINGER_MS.
void CIntake::Refuse(IntakeConn* c)
{
    Uncount(c);
    c->bLinger = true;
    c->frame.Free();
    SetHeld(c, 0);
    shutdown(c->nSock, SHUT_WR);
    SetDue(c, util_MonotonicMs() + XFER_LINGER_MS);
}

void CIntake::EndWaiting(IntakeConn* c, const char* pszWhy)
{
    if (pszWhy) ReportLinef("[%s] - %s", c->szAddress, pszWhy);
    ReportLinef("[%s] - Server thread finished", c->szAddress);
    CloseConn(c);
}

void CIntake::Uncount(IntakeConn* c)
{
    if (!c->bCounted) return;
    c->bCounted = false;
    auto it = mapWaitingPerAddress.find(c->szAddress);
    if (it != mapWaitingPerAddress.end() && --it->second <= 0) mapWaitingPerAddress.erase(it);
}

// Drops every trace of c, and c itself, leaving its socket open.
void CIntake::Forget(IntakeConn* c)
{
    if (c->nDueMs != 0) setDue.erase({c->nDueMs, c->nSock});
    Uncount(c);
    SetHeld(c, 0);
    mapConns.erase(c->nSock);
}

void CIntake::CloseConn(IntakeConn* c)
{
    const int nSock = c->nSock;
    Forget(c);
    close(nSock);  // also takes it out of the epoll set
    CountConnectionClosed();
}

void CIntake::ExpireDue()
{
    const long nNow = util_MonotonicMs();
    while (!setDue.empty() && setDue.begin()->first <= nNow) {
        IntakeConn* c = mapConns[setDue.begin()->second].get();
        if (c->bLinger)
            CloseConn(c);
        else
            EndWaiting(c, "Timeout");
    }
}

int CIntake::CloseWaiting()
{
    int nWaiting = 0;
    while (!mapConns.empty()) {
        IntakeConn* c = mapConns.begin()->second.get();
        if (!c->bLinger) {
            ReportLinef("[%s] - Server thread finished", c->szAddress);
            nWaiting++;
        }
        CloseConn(c);
    }
    return nWaiting;
}
