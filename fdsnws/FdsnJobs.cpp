#include "fdsnws/FdsnJobs.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "fdsn/FdsnServices.h"
#include "fdsnws/FdsnGateway.h"

// A chunk of packed records; its buffer is kFdsnStreamChunk bytes, used
// again once taken (a fresh one per chunk cost a clear and, freed, the
// allocator's trimming of its heap: more than the packing of a short reply).
struct FdsnChunk {
    std::unique_ptr<char[]> pBuf;
    std::size_t nLen;
};

// Every field below pJobs is guarded by pJobs->mtx.
struct CFdsnJob {
    CFdsnGateway* pGw = nullptr;
    CFdsnJobs* pJobs = nullptr;
    MHD_Connection* pConn = nullptr;  // null once the request is over
    int fd = -1;                      // its socket; open while pConn is set
    bool bWorkStopped = false;        // the work found the client gone and ended early
    FdsnAnswer answer;                // built by the worker, not yet queued
    bool bAnswered = false;
    // The stream, when the answer is one.
    std::deque<FdsnChunk> arChunks;  // packed, not yet taken by the daemon
    std::vector<FdsnChunk> arSpare;  // taken, their buffers free for the producer
    std::size_t nFrontPos = 0;       // bytes of the front chunk already taken
    bool bEnd = false;               // the producer has put its last chunk
    bool bFailed = false;            // ... because the upstream failed
    bool bReaderWaits = false;       // the connection is suspended for want of a chunk
    bool bOver = false;              // the request is over: the producer stops
    bool bUpstreamFailed = false;    // the reply was cut for bFailed
    bool bCutShort = false;          // the reply was cut because the gateway stops
    std::condition_variable cvRoom;  // a chunk was taken, or bOver
};

namespace {

// What a worker needs of its request.
struct Work {
    std::shared_ptr<CFdsnJob> pJob;
    FdsnService svc;
    CFdsnQuery q;
    bool bQuery;    // the query endpoint (not extent)
    bool bPostJob;  // holds one of kFdsnMaxPostJobs
    FdsnEcho echo;
};

// Ends the connection with a reset. A reply of unknown length ends, for an
// HTTP/1.0 client, where the connection closes: a clean close after a cut
// would read as a whole reply (and a chunked one cut on a chunk boundary
// looks, to a careless client, little better). Disconnecting the socket
// (connect to AF_UNSPEC) sends the reset at once, before the daemon shuts
// and closes it; the zero linger covers a kernel that does not.
void ResetConnection(MHD_Connection* pConn)
{
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (pInfo == nullptr) return;
    int fd = pInfo->connect_fd;
    struct linger lin = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    struct sockaddr addr = {};
    addr.sa_family = AF_UNSPEC;
    connect(fd, &addr, sizeof addr);
}

// Whether the answer is still wanted: not when the request is over or the
// gateway stops (whose closing of the sockets must not read as clients
// leaving), nor when the client has closed its side of the suspended
// connection, which the daemon does not watch. bStopsWork: asked by the
// work, which then ends early. Under the work mutex the socket stays open:
// the daemon closes it only after FdsnEndQuery.
bool ClientGone(CFdsnJob* pJob, bool bStopsWork)
{
    std::lock_guard<std::mutex> lock(pJob->pJobs->mtx);
    if (pJob->bOver || pJob->pConn == nullptr) return true;
    if (pJob->pJobs->StoppingLocked()) {
        pJob->bCutShort = true;
        return true;
    }
    pollfd p = {pJob->fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
    pJob->bWorkStopped = pJob->bWorkStopped || bStopsWork;
    return true;
}

// Copies queued bytes into pBuf; the caller holds the work mutex.
std::size_t TakeChunks(CFdsnJob* pJob, char* pBuf, std::size_t nMax)
{
    std::size_t n = 0;
    while (n < nMax && !pJob->arChunks.empty()) {
        FdsnChunk& c = pJob->arChunks.front();
        std::size_t k = std::min(nMax - n, c.nLen - pJob->nFrontPos);
        std::memcpy(pBuf + n, c.pBuf.get() + pJob->nFrontPos, k);
        n += k;
        pJob->nFrontPos += k;
        if (pJob->nFrontPos < c.nLen) break;
        pJob->arSpare.push_back(std::move(c));
        pJob->arChunks.pop_front();
        pJob->nFrontPos = 0;
        pJob->cvRoom.notify_one();
    }
    return n;
}

// The daemon's content reader: never waits. An empty queue suspends the
// connection until the producer resumes it (returning 0 without suspending
// would make the daemon call again at once, a busy loop).
ssize_t ReadChunks(void* pCls, uint64_t, char* pBuf, size_t nMax)
{
    CFdsnJob* pJob = static_cast<std::shared_ptr<CFdsnJob>*>(pCls)->get();
    std::lock_guard<std::mutex> lock(pJob->pJobs->mtx);
    if (std::size_t n = TakeChunks(pJob, pBuf, nMax)) return static_cast<ssize_t>(n);
    if (pJob->bEnd && !pJob->bFailed) return MHD_CONTENT_READER_END_OF_STREAM;
    if (pJob->bEnd) {
        pJob->bUpstreamFailed = true;
        ResetConnection(pJob->pConn);
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (pJob->pJobs->SuspendLocked(pJob->pConn)) {
        pJob->bReaderWaits = true;
        return 0;
    }
    pJob->bCutShort = true;
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

// Called by the daemon when the stream's response goes (sent, cut, or
// never queued): the producer stops.
void FreeChunks(void* pCls)
{
    auto* pHold = static_cast<std::shared_ptr<CFdsnJob>*>(pCls);
    {
        std::lock_guard<std::mutex> lock((*pHold)->pJobs->mtx);
        (*pHold)->bOver = true;
        (*pHold)->cvRoom.notify_all();
    }
    delete pHold;
}

FdsnAnswer StreamAnswer(const std::shared_ptr<CFdsnJob>& pJob, const FdsnReply& reply)
{
    auto* pHold = new std::shared_ptr<CFdsnJob>(pJob);
    FdsnAnswer a = FdsnAnswerStream(reply, kFdsnStreamChunk, ReadChunks, pHold, FreeChunks);
    if (a.pResp == nullptr) delete pHold;
    return a;
}

// Packs the stream into the job's queue until it ends or the request is
// over; with bUntilFull only until the queue is full (then true, false when
// the stream ended first).
bool Produce(CFdsnJob* pJob, CFdsnMseedStream* pStream, bool bUntilFull)
{
    std::mutex& mtx = pJob->pJobs->mtx;
    for (;;) {
        FdsnChunk c{nullptr, 0};
        {
            std::unique_lock<std::mutex> lock(mtx);
            auto room = [pJob] {
                return pJob->arChunks.size() < static_cast<std::size_t>(kFdsnQueuedChunks);
            };
            if (bUntilFull && !room()) return true;
            pJob->cvRoom.wait(lock, [pJob, room] { return pJob->bOver || room(); });
            if (pJob->bOver) return false;
            if (!pJob->arSpare.empty()) {
                c = std::move(pJob->arSpare.back());
                pJob->arSpare.pop_back();
            }
        }
        if (!c.pBuf) c.pBuf.reset(new char[kFdsnStreamChunk]);
        ssize_t n = pStream->Read(c.pBuf.get(), kFdsnStreamChunk);
        std::lock_guard<std::mutex> lock(mtx);
        if (n > 0) {
            c.nLen = static_cast<std::size_t>(n);
            pJob->arChunks.push_back(std::move(c));
        } else {
            pJob->bEnd = true;
            pJob->bFailed = n != -1;
        }
        if (pJob->bReaderWaits && pJob->pConn != nullptr) {
            pJob->bReaderWaits = false;
            pJob->pJobs->ResumeLocked(pJob->pConn);
        }
        if (pJob->bEnd) return false;
    }
}

// Hands the answer to the connection and resumes it; false (the answer
// dropped) when the request is over already.
bool Deliver(CFdsnJob* pJob, FdsnAnswer* pAnswer)
{
    {
        std::lock_guard<std::mutex> lock(pJob->pJobs->mtx);
        if (pJob->pConn != nullptr) {
            pJob->answer = *pAnswer;
            pJob->bAnswered = true;
            pJob->pJobs->ResumeLocked(pJob->pConn);
            return true;
        }
    }
    FdsnDropAnswer(pAnswer);  // outside the lock: a stream's free callback takes it
    return false;
}

// The answer to the query; for a client gone meanwhile none (the
// connection is then closed). Sets *ppStream when the answer is a stream;
// it then holds one of STREAMS.
FdsnAnswer Answer(const Work& w, std::unique_ptr<CFdsnMseedStream>* ppStream)
{
    CFdsnGateway* pGw = w.pJob->pGw;
    auto fnAbandoned = [pJob = w.pJob.get()] { return ClientGone(pJob, true); };
    FdsnQueryAnswer qa = FdsnAnswerQuery(pGw->Services(), w.svc, w.bQuery, w.q, w.echo, fnAbandoned);
    if (!qa.pStream) {
        FdsnAnswer a = FdsnAnswerOf(std::move(qa.reply));
        if (w.svc != FdsnService::kDataselect && ClientGone(w.pJob.get(), false)) FdsnDropAnswer(&a);
        return a;
    }
    FdsnAnswer a = StreamAnswer(w.pJob, qa.reply);
    if (a.pResp != nullptr) {
        *ppStream = std::move(qa.pStream);
        return a;
    }
    qa.pStream.reset();  // its upstream connection closes before the slot is given back
    pGw->Streams().Give();
    return a;
}

void RunQuery(const Work& w)
{
    CFdsnGateway* pGw = w.pJob->pGw;
    std::unique_ptr<CFdsnMseedStream> pStream;
    FdsnAnswer a = Answer(w, &pStream);
    if (w.bPostJob) pGw->PostJobs().Give();
    // The first chunks are packed before the answer goes, so that a short
    // reply is whole when the daemon first asks for it (no wait, no resume).
    bool bMore = pStream && Produce(w.pJob.get(), pStream.get(), true);
    if (Deliver(w.pJob.get(), &a) && bMore) Produce(w.pJob.get(), pStream.get(), false);
    if (!pStream) return;
    pStream.reset();  // its upstream connection closes before the slot is given back
    pGw->Streams().Give();
}

}  // namespace

std::shared_ptr<CFdsnJob> FdsnStartQuery(CFdsnGateway* pGw, MHD_Connection* pConn, FdsnService svc,
                                         const CFdsnQuery& q, bool bQuery, bool bPostJob,
                                         const FdsnEcho& echo)
{
    auto pJob = std::make_shared<CFdsnJob>();
    pJob->pGw = pGw;
    pJob->pJobs = &pGw->Jobs();
    pJob->pConn = pConn;
    const MHD_ConnectionInfo* pInfo = MHD_get_connection_info(pConn, MHD_CONNECTION_INFO_CONNECTION_FD);
    pJob->fd = pInfo != nullptr ? pInfo->connect_fd : -1;
    {
        std::lock_guard<std::mutex> lock(pGw->Jobs().mtx);
        if (!pGw->Jobs().SuspendLocked(pConn)) {
            if (bPostJob) pGw->PostJobs().Give();
            return nullptr;
        }
    }
    Work w{pJob, svc, q, bQuery, bPostJob, echo};
    try {
        pGw->Workers().Run([w] { RunQuery(w); });
    } catch (const std::system_error&) {  // no thread to be had
        if (bPostJob) pGw->PostJobs().Give();
        FdsnAnswer a =
            FdsnAnswerOf(FdsnReplyBusy(echo, svc, "The gateway cannot start more work; try again later."));
        Deliver(pJob.get(), &a);
    }
    return pJob;
}

MHD_Result FdsnFinishQuery(CFdsnJob* pJob, MHD_Connection* pConn, int* pnStatus)
{
    FdsnAnswer a;
    {
        std::lock_guard<std::mutex> lock(pJob->pJobs->mtx);
        if (!pJob->bAnswered) {
            if (pJob->pJobs->SuspendLocked(pConn)) return MHD_YES;
            pJob->bCutShort = true;  // resumed by the stop: the daemon closes it as a failure
            return MHD_NO;
        }
        a = pJob->answer;
        pJob->answer = FdsnAnswer();
    }
    return FdsnSendAnswer(pConn, a, pnStatus);
}

const char* FdsnEndQuery(CFdsnJob* pJob)
{
    FdsnAnswer a;
    const char* pszWhy = nullptr;
    {
        std::lock_guard<std::mutex> lock(pJob->pJobs->mtx);
        pJob->pConn = nullptr;
        pJob->bOver = true;
        pJob->cvRoom.notify_all();
        a = pJob->answer;
        pJob->answer = FdsnAnswer();
        if (pJob->bUpstreamFailed) pszWhy = " (upstream failed)";
        if (pJob->bCutShort) pszWhy = " (cut short)";
        if (pJob->bWorkStopped) pszWhy = " (client left, work stopped)";
    }
    FdsnDropAnswer(&a);
    return pszWhy;
}

void CFdsnJobs::StopAll()
{
    std::lock_guard<std::mutex> lock(mtx);
    bStopping = true;
    for (MHD_Connection* pConn : setAsleep) MHD_resume_connection(pConn);
    setAsleep.clear();
}

bool CFdsnJobs::SuspendLocked(MHD_Connection* pConn)
{
    if (bStopping) return false;
    MHD_suspend_connection(pConn);
    setAsleep.insert(pConn);
    return true;
}

void CFdsnJobs::ResumeLocked(MHD_Connection* pConn)
{
    if (setAsleep.erase(pConn) != 0) MHD_resume_connection(pConn);
}
