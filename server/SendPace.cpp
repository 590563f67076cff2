#include "server/SendPace.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/Clock.h"
#include "base/String.h"

namespace {

const long kMsPerSecond = 1000;
// A waiting send looks at the client's progress at least this often.
const long kPaceCheckMs = 1000;

[[noreturn]] void ThrowSendError()
{
    throw new CString("Send error");
}

// Bytes of the send queue that the client has not acknowledged yet.
long long Unacknowledged(int nSock)
{
    int nQueued = 0;
    return ioctl(nSock, SIOCOUTQ, &nQueued) == 0 ? nQueued : 0;
}

}  // namespace

CSendPace::CSendPace(long nRate, long nGrace)
{
    Reset(nRate, nGrace);
}

void CSendPace::Reset(long nRate, long nGrace)
{
    nStartMs = util_MonotonicMs();
    nMinRate = nRate < 1 ? 1 : nRate;
    nGraceMs = nGrace < 0 ? 0 : nGrace;
    nSent = 0;
}

long CSendPace::DueMs(long long nDelivered) const
{
    return nGraceMs + static_cast<long>(nDelivered * kMsPerSecond / nMinRate);
}

// Sends never block: a send that the stack cannot take waits in poll() for
// room, for no longer than the client's pace allows.
void CSendPace::Write(int nSock, const char* p, long nLen)
{
    while (nLen > 0) {
        const ssize_t sent = send(nSock, p, nLen, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            nSent += sent;
            nLen -= sent;
            p += sent;
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ThrowSendError();
        const long nLeftMs = DueMs(nSent - Unacknowledged(nSock)) - (util_MonotonicMs() - nStartMs);
        if (nLeftMs <= 0) ThrowSendError();
        pollfd pfd = {nSock, POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(nLeftMs < kPaceCheckMs ? nLeftMs : kPaceCheckMs));
    }
}
