#include "protocol/common.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Clock.h"
#include "base/String.h"

namespace {

constexpr double kMicro = 1000000.0;  // microseconds per second
constexpr long kMsPerSecond = 1000;
// What xfer_RecvMsg reads in one receive at most.
constexpr long kRecvChunk = 4096;

[[noreturn]] void Throw(const char* text)
{
    throw new CString(text);
}

// Milliseconds from now until the wall clock's whole second reaches
// `second`, at least 1 so a caller never spins.
int MsUntil(time_t second)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const long ms = (second - now.tv_sec) * kMsPerSecond - now.tv_nsec / 1000000;
    return ms < 1 ? 1 : static_cast<int>(ms);
}

}  // namespace

// Out-of-range input gets INT64_MIN, what the x86 conversion instruction
// produces for it, instead of undefined behaviour.
uint32_t xfer_Trunc32(long double x)
{
    constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
    if (!(x > -kLimit && x < kLimit)) return static_cast<uint32_t>(INT64_MIN);
    return static_cast<uint32_t>(static_cast<int64_t>(x));
}

namespace {

// From 2^20 s on, a time's fraction of a second has at most 32 bits after
// the point, so its product with 10^6 is exact in a double and rounds as the
// extended one does. Every packet time of a reply lies there, and is spared
// the extended arithmetic.
bool ExactInDouble(double t)
{
    constexpr double kFrom = 1048576.0, kTo = 2147483648.0;  // 2^20, 2^31
    return (t >= kFrom && t < kTo) || (t <= -kFrom && t > -kTo);
}

struct xfer_time TimeExactInDouble(double t)
{
    constexpr int32_t kMicroInt = 1000000;
    struct xfer_time r;
    r.sec = static_cast<int32_t>(t);
    const double dUs = (t - r.sec) * kMicro;  // exact, below 10^6 in size
    int32_t nUs = static_cast<int32_t>(dUs);
    const double dLeft = dUs - nUs;
    nUs += (dLeft >= 0.5) - (dLeft <= -0.5);  // half away from zero, as roundl
    const int32_t nCarry = (nUs >= kMicroInt) - (nUs <= -kMicroInt);
    r.sec = static_cast<int32_t>(static_cast<uint32_t>(r.sec) + static_cast<uint32_t>(nCarry));
    r.usec = static_cast<uint32_t>(nUs - nCarry * kMicroInt);
    return r;
}

}  // namespace

// The microseconds are rounded, not cut: a time such as 26.4 s is held as
// 26.39999997 and must go out as 400,000 us. A rounding that reaches a whole
// second is carried into sec (in unsigned arithmetic, which wraps as the
// 32-bit word does).
struct xfer_time xfer_time(double t)
{
    if (ExactInDouble(t)) return TimeExactInDouble(t);
    struct xfer_time r;
    r.sec = static_cast<int32_t>(xfer_Trunc32(t));
    long double dUs = roundl((static_cast<long double>(t) - r.sec) * kMicro);
    if (dUs >= kMicro) {
        r.sec = static_cast<int32_t>(static_cast<uint32_t>(r.sec) + 1u);
        dUs -= kMicro;
    } else if (dUs <= -kMicro) {
        r.sec = static_cast<int32_t>(static_cast<uint32_t>(r.sec) - 1u);
        dUs += kMicro;
    }
    r.usec = xfer_Trunc32(dUs);
    return r;
}

double xfer_dtime(const struct xfer_time* t)
{
    return t->sec + t->usec / kMicro;
}

// Gives up when the whole-second clock has moved on by more than timeout.
// Between checks it sleeps in poll(): until data, a hang-up or the give-up
// second. A hang-up with nothing queued stays so, so after one the rest of
// the wait is slept without watching the socket.
int WaitDataReady(int sock, int timeout)
{
    const time_t start = time(nullptr);
    const time_t giveUp = start + timeout + 1;
    bool bWatch = true;
    for (;;) {
        int nQueued = 0;
        if (ioctl(sock, FIONREAD, &nQueued) < 0) return 0;
        if (nQueued > 0) return 1;
        if (time(nullptr) - start > timeout) return 0;
        pollfd pfd = {sock, POLLIN, 0};
        const int rc = poll(bWatch ? &pfd : nullptr, bWatch ? 1 : 0, MsUntil(giveUp));
        if (rc > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP))) bWatch = false;
        if (rc > 0 && (pfd.revents & POLLIN)) {
            if (ioctl(sock, FIONREAD, &nQueued) == 0 && nQueued == 0) bWatch = false;
        }
    }
}

long xfer_ReadTimed(int sock, char* buf, long len, int timeout)
{
    long nLeft = len;
    while (nLeft > 0) {
        if (!WaitDataReady(sock, timeout)) Throw("Timeout");
        const ssize_t got = recv(sock, buf, nLeft, 0);
        if (got <= 0) Throw("Recieve error");
        nLeft -= got;
        buf += got;
    }
    return len > 0 ? len : 0;
}

long xfer_Read(int sock, char* buf, long len)
{
    return xfer_ReadTimed(sock, buf, len, XFER_WAIT_SECONDS);
}

namespace {

// Reads exactly len bytes; gives up with "Timeout" once the whole-second wall
// clock has passed tLast, however the bytes trickle in.
void ReadBefore(int sock, char* buf, long len, time_t tLast)
{
    while (len > 0) {
        const long nWait = static_cast<long>(tLast - time(nullptr));
        if (nWait < 0 || !WaitDataReady(sock, static_cast<int>(nWait))) Throw("Timeout");
        const ssize_t got = recv(sock, buf, len, 0);
        if (got <= 0) Throw("Recieve error");
        len -= got;
        buf += got;
    }
}

}  // namespace

long xfer_Write(int sock, const char* buf, long len)
{
    return xfer_WriteTimed(sock, buf, len, XFER_WAIT_SECONDS);
}

// Sends never block: a send that the stack cannot take waits in poll() for
// room, for no longer than what is left of the call's deadline. A partial
// send is progress, but not a reason to grant more time. MSG_NOSIGNAL: a
// peer that has gone away must cost a "Send error", not the whole process
// through SIGPIPE.
long xfer_WriteTimed(int sock, const char* buf, long len, int timeout)
{
    const long nDeadlineMs = util_MonotonicMs() + static_cast<long>(timeout) * kMsPerSecond;
    long nLeft = len;
    while (nLeft > 0) {
        const ssize_t sent = send(sock, buf, nLeft, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            nLeft -= sent;
            buf += sent;
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Throw("Send error");
        const long nLeftMs = nDeadlineMs - util_MonotonicMs();
        if (nLeftMs <= 0) Throw("Send error");
        pollfd pfd = {sock, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(nLeftMs));
    }
    return len;
}

int xfer_SendMsg(int sock, char* buf, long len)
{
    if (len < 0 || len > static_cast<long>(UINT32_MAX) - XFER_PREFIX_BYTES) return -1;
    xfer_PutU32(buf, static_cast<uint32_t>(len));
    return xfer_Write(sock, buf, len + XFER_PREFIX_BYTES) == len + XFER_PREFIX_BYTES ? 0 : -1;
}

// A prefix with its top bit set is a negative signed length; it is refused
// with the too-big text rather than being taken as a huge read size.
long CXferFrameIn::Take(const char* p, long n)
{
    long nTaken = 0;
    while (nPrefixGot < XFER_PREFIX_BYTES && nTaken < n) cPrefix[nPrefixGot++] = p[nTaken++];
    if (nPrefixGot < XFER_PREFIX_BYTES) return nTaken;
    if (nLen == kNoLength) nLen = static_cast<int32_t>(xfer_GetU32(cPrefix));
    const long nBody = std::min(n - nTaken, Wanted());
    if (nBody <= 0) return nTaken;
    const std::size_t nNeed = arBody.size() + static_cast<std::size_t>(nBody);
    if (nNeed > arBody.capacity())
        arBody.reserve(
            std::min<std::size_t>(static_cast<std::size_t>(nLen), std::max(nNeed, 2 * arBody.capacity())));
    arBody.insert(arBody.end(), p + nTaken, p + nTaken + nBody);
    return nTaken + nBody;
}

long CXferFrameIn::Wanted() const
{
    if (nPrefixGot < XFER_PREFIX_BYTES) return XFER_PREFIX_BYTES - nPrefixGot;
    if (nLen == kNoLength || IsRefused()) return 0;
    return nLen - Size();
}

std::string CXferFrameIn::RefusalText() const
{
    char text[96];
    snprintf(text, sizeof text, "incoming message too big (msglen=%ld, maxlen=%ld)", nLen, nMaxLen);
    return text;
}

void CXferFrameIn::Free()
{
    arBody.clear();
    arBody.shrink_to_fit();
}

int xfer_RecvMsg(int sock, char* buf, long maxlen, long* msglen)
{
    return xfer_RecvMsgTimed(sock, buf, maxlen, msglen, XFER_WAIT_SECONDS);
}

// One deadline for the whole frame, set when its first bytes come. Only the
// bytes the frame still wants are read, so what follows it stays queued.
int xfer_RecvMsgTimed(int sock, char* buf, long maxlen, long* msglen, int timeout)
{
    if (maxlen < XFER_PREFIX_BYTES) return -1;
    if (!WaitDataReady(sock, timeout)) Throw("Timeout");
    const time_t tLast = time(nullptr) + timeout;
    CXferFrameIn frame(maxlen);
    char cChunk[kRecvChunk];
    for (long nWant; (nWant = std::min<long>(frame.Wanted(), sizeof cChunk)) > 0;) {
        ReadBefore(sock, cChunk, nWant, tLast);
        frame.Take(cChunk, nWant);
        if (frame.HasLength()) *msglen = frame.Length();
    }
    if (frame.IsRefused()) Throw(frame.RefusalText().c_str());
    if (frame.Size() > 0) memcpy(buf, frame.Payload(), static_cast<std::size_t>(frame.Size()));
    return 0;
}

void xfer_FinishSending(int sock, int nLingerMs)
{
    shutdown(sock, SHUT_WR);
    const long nDeadlineMs = util_MonotonicMs() + nLingerMs;
    char cDiscard[4096];
    for (;;) {
        const long nLeftMs = nDeadlineMs - util_MonotonicMs();
        if (nLeftMs <= 0) return;
        pollfd pfd = {sock, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(nLeftMs)) <= 0) return;
        const ssize_t got = recv(sock, cDiscard, sizeof cDiscard, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

void xfer_PutMessageCode(char* p, long code)
{
    const long kWordBytes = 4;
    xfer_PutU32(p, 0);
    xfer_PutU32(p + kWordBytes, static_cast<uint32_t>(kWordBytes));
    xfer_PutU32(p + 2 * kWordBytes, static_cast<uint32_t>(code));
}

int xfer_SendMessage(int sock, long code)
{
    char cCode[XFER_MSGCODE_BYTES];
    xfer_PutMessageCode(cCode, code);
    xfer_Write(sock, cCode, XFER_MSGCODE_BYTES);
    return 4;
}
