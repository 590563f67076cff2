// The part of a query that waits: on the servers (configuration, miniSEED)
// or on the file index. It runs on a worker thread (FdsnWorkerPool.h), never
// on one of the daemon's few threads, so that a slow server holds only the
// requests that need it:
//
//   access handler: FdsnStartQuery  -> worker started, connection suspended
//   worker:         answer built    -> connection resumed
//   access handler: FdsnFinishQuery -> answer queued
//
// A dataselect worker then stays on as the producer of its stream: it packs
// records (CFdsnMseedStream) into a queue of at most kFdsnQueuedChunks
// chunks; the daemon's content reader takes them, suspends the connection
// when the queue is empty, and the producer resumes it. A full queue makes
// the producer wait, so memory stays bounded whatever the window or the
// client's pace. The worker holds one of STREAMS until its stream ends.
//
// A suspended connection is not watched by the daemon, so the worker of a
// station or availability reply looks at its socket before each read of
// the file index: once the client has closed it (or shut its sending side,
// which the daemon too takes as leaving) or the gateway stops, the work
// ends, nothing is sent, and the request's log line ends in
// "(client left, work stopped)".
//
// Thread-safety: a job's shared state is guarded by CFdsnJobs::mtx; the
// job is shared by the request, the worker and the stream's response, and
// lives as long as the last of them.
#ifndef RR_FDSNWS_FDSNJOBS_H
#define RR_FDSNWS_FDSNJOBS_H

#include <microhttpd.h>

#include <memory>
#include <mutex>
#include <unordered_set>

#include "fdsn/FdsnQuery.h"
#include "fdsn/FdsnReply.h"

class CFdsnGateway;
struct CFdsnJob;

const int kFdsnQueuedChunks = 2;  // chunks of kFdsnStreamChunk packed ahead of the socket

// The connections suspended for their jobs, and the lock of every job.
// Thread-safety: any thread; the Locked calls with mtx held.
class CFdsnJobs {
   public:
    // Resumes every suspended connection and suspends none after (a
    // connection's callback then closes it): the daemon must not be
    // stopped with one suspended.
    void StopAll();

    // Suspends a connection from its own callback; false once StopAll has
    // begun (the caller then closes it).
    bool SuspendLocked(MHD_Connection* pConn);
    // Resumes it, from any thread; nothing when it is not suspended (any more).
    void ResumeLocked(MHD_Connection* pConn);
    bool StoppingLocked() const { return bStopping; }

    std::mutex mtx;  // guards what follows, and every CFdsnJob (FdsnJobs.cpp)
   private:
    bool bStopping = false;                         // StopAll has begun: nothing more is suspended
    std::unordered_set<MHD_Connection*> setAsleep;  // connections suspended by a job
};

// Starts the work of a checked query (not HEAD) on a worker and suspends
// the connection until its answer is ready. With bPostJob the caller has
// taken one of kFdsnMaxPostJobs, which is given back once the answer is
// computed (or at once when nothing is started). Null, with nothing
// started, when the gateway is stopping: the caller closes the connection.
std::shared_ptr<CFdsnJob> FdsnStartQuery(CFdsnGateway* pGw, MHD_Connection* pConn, FdsnService svc,
                                         const CFdsnQuery& q, bool bQuery, bool bPostJob,
                                         const FdsnEcho& echo);

// The access handler's call once the connection has resumed: queues the
// answer (*pnStatus takes its status), or suspends again when there is none
// yet. MHD_NO (close) when the gateway stopped before the answer came.
MHD_Result FdsnFinishQuery(CFdsnJob* pJob, MHD_Connection* pConn, int* pnStatus);

// The request is over (its connection may live on): the job lets go of the
// connection, its producer stops, and so does work not yet answered.
// Returns why the reply was cut, for the log line (" (upstream failed)",
// " (cut short)", " (client left, work stopped)"), or null.
const char* FdsnEndQuery(CFdsnJob* pJob);

#endif
