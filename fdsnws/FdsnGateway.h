// The HTTP side of the gateway: the libmicrohttpd daemon, the routes of the
// three services, and the refusals of a request before its query is run
// (framing, caps, parameters); the answers of the services themselves come
// from fdsn/FdsnServices.h, carried by FdsnHttpReply.h.
//
// Routes (GET; query, queryauth and extent also POST):
//   /fdsnws/dataselect/1/   query, queryauth, version, application.wadl
//   /fdsnws/station/1/      query, queryauth, version, application.wadl
//   /fdsnws/availability/1/ query, extent, version, application.wadl
//   / and /NAME             the web page (FdsnStatic.h), GET only
// dataselect's queryauth asks for HTTP Digest when [AUTH] USERS is set and
// then serves the user's grants of restricted data; otherwise, and for
// station, queryauth answers as query. Anything else is 404,
// its body naming the WADL of the service the path names; another method
// is 405. With a file index (the servers' database) the stations listed
// are the database's (fdsn/FdsnInventory.h), and the availability services
// and matchtimeseries read it: without one the stations are the servers'
// configuration, the availability services answer 501 and matchtimeseries
// uses the data spans of the configuration.
//
// Threads: the daemon serves every connection from a few threads
// (HTTPTHREADS, each polling its share); an idle or slow connection
// costs a descriptor and a little memory, no thread. Work that waits on a
// server or the file index runs on worker threads (FdsnJobs.h) while
// its connection is suspended; a sweeper thread keeps the header deadline
// (FdsnHeaderClock.h). Station and availability POSTs, whose thousands of
// selection lines each cost reads of the file index, are computed at most
// kFdsnMaxPostJobs at a time, and their work ends early once the client
// has gone (FdsnJobs.h).
//
// Thread-safety: Start and Stop from the main thread; the callbacks share
// the settings (read-only), the upstream list (thread-safe), the caps
// (atomic) and the jobs (under their own lock, FdsnJobs.h).
#ifndef RR_FDSNWS_FDSNGATEWAY_H
#define RR_FDSNWS_FDSNGATEWAY_H

#include <atomic>
#include <string>

#include "fdsn/FdsnServices.h"
#include "fdsnws/FdsnHeaderClock.h"
#include "fdsnws/FdsnHttpReply.h"
#include "fdsnws/FdsnJobs.h"
#include "fdsnws/FdsnWorkerPool.h"

const std::size_t kFdsnMaxPostBytes = 1 << 20;   // a POST body above this is refused with 413
const std::size_t kFdsnStreamChunk = 64 * 1024;  // bytes of miniSEED packed at a time for a stream
// Station and availability POSTs computed at once; a further one is
// answered 503 with Retry-After. Each keeps a worker and the file index
// busy for up to seconds: a few of them fill the machine's cores.
const int kFdsnMaxPostJobs = 8;
// How long a stop waits for workers once every connection is closed. Work
// for a gone client ends at its next read of the file index; a worker still
// waiting on a server after this is left to the process's exit.
const int kFdsnStopWaitMs = 2000;

class CFdsnGateway {
   public:
    // settings and *pOperator must outlive the object. hIndex is the file
    // index's shared connection (db/Sql.h), or null when the settings name
    // none: with it, the stations and channels listed are the database's,
    // else the servers' configuration. pOperator is the operator's
    // StationXML, or null.
    CFdsnGateway(const CFdsnSettings& settings, void* hIndex, const CFdsnOperatorMetadata* pOperator);
    ~CFdsnGateway();
    CFdsnGateway(const CFdsnGateway&) = delete;
    CFdsnGateway& operator=(const CFdsnGateway&) = delete;

    // Listens on the settings' port. Returns false (and logs) when the
    // daemon cannot start, e.g. the port is taken.
    bool Start();
    // Stops listening, closes every connection (a reply under way is cut)
    // and waits for the workers, at most kFdsnStopWaitMs. False (and
    // logged) when some still run then: the caller must end the process
    // without destroying the gateway, which they still use.
    bool Stop();

    // Used by the daemon's callbacks.
    const CFdsnSettings& Settings() const { return settings; }
    CFdsnUpstreams& Upstreams() { return upstreams; }
    void* Index() const { return hIndex; }
    // What the services read (fdsn/FdsnServices.h).
    const FdsnServices& Services() const { return services; }
    // Counts a connection in (true while within CONNECTIONS) and out.
    bool Admit() { return ++nConnections <= settings.nMaxConnections; }
    void Release() { --nConnections; }
    // STREAMS, and kFdsnMaxPostJobs.
    CFdsnSlots& Streams() { return streams; }
    CFdsnSlots& PostJobs() { return postJobs; }
    CFdsnHeaderClock& HeaderClock() { return clock; }
    // The jobs under way and their connections (FdsnJobs.h).
    CFdsnJobs& Jobs() { return jobs; }
    // The query workers (FdsnJobs.h).
    CFdsnWorkerPool& Workers() { return workers; }

   private:
    const CFdsnSettings& settings;
    CFdsnUpstreams upstreams;
    void* hIndex;
    CFdsnInventorySource inventory;    // from hIndex when given, else from upstreams
    CFdsnSlots streams;                // dataselect replies under way
    CFdsnSlots postJobs;               // station and availability POSTs being computed
    FdsnServices services;             // points at the above
    std::atomic<int> nConnections{0};  // open HTTP connections, the refused ones included
    CFdsnHeaderClock clock;
    CFdsnJobs jobs;
    CFdsnWorkerPool workers;
    struct MHD_Daemon* pDaemon;
};

#endif
