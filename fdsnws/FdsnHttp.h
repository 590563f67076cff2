// The HTTP side of the gateway: the libmicrohttpd daemon, the routes of the
// three services, and the error replies.
//
// Routes (GET; query, queryauth and extent also POST):
//   /fdsnws/dataselect/1/   query, queryauth, version, application.wadl
//   /fdsnws/station/1/      query, queryauth, version, application.wadl
//   /fdsnws/availability/1/ query, extent, version, application.wadl
//   / and /NAME             the web page (FdsnStatic.h), GET only
// queryauth answers as query: nothing is restricted. Anything else is 404,
// its body naming the WADL of the service the path names; another method
// is 405. The availability services, and matchtimeseries, read the file
// index: without one they answer 501 (matchtimeseries then uses the data
// spans of the configuration).
//
// Thread-safety: Start and Stop from the main thread; the daemon serves each
// connection on a thread of its own, and they share only the settings
// (read-only) and the upstream list (thread-safe).
#ifndef RR_FDSNWS_FDSNHTTP_H
#define RR_FDSNWS_FDSNHTTP_H

#include <atomic>
#include <string>

#include "fdsnws/FdsnOperatorXml.h"
#include "fdsnws/FdsnSettings.h"
#include "fdsnws/FdsnUpstream.h"

const std::size_t kFdsnMaxPostBytes = 1 << 20;   // a POST body above this is refused with 413
const std::size_t kFdsnStreamChunk = 64 * 1024;  // bytes handed to the socket per miniSEED write

class CFdsnGateway {
   public:
    // settings and *pOperator must outlive the object. hIndex is the file
    // index's shared connection (db/Sql.h), or null when the settings name
    // none; pOperator the operator's StationXML, or null.
    CFdsnGateway(const CFdsnSettings& settings, void* hIndex, const CFdsnOperatorMetadata* pOperator);
    ~CFdsnGateway();
    CFdsnGateway(const CFdsnGateway&) = delete;
    CFdsnGateway& operator=(const CFdsnGateway&) = delete;

    // Listens on the settings' port. Returns false (and logs) when the
    // daemon cannot start, e.g. the port is taken.
    bool Start();
    // Stops listening and waits for the connections in progress to end.
    void Stop();

    // Used by the daemon's callbacks.
    const CFdsnSettings& Settings() const { return settings; }
    CFdsnUpstreams& Upstreams() { return upstreams; }
    void* Index() const { return hIndex; }
    const CFdsnOperatorMetadata* Operator() const { return pOperator; }
    // Counts a connection in (true while within CONNECTIONS) and out.
    bool Admit() { return ++nConnections <= settings.nMaxConnections; }
    void Release() { --nConnections; }
    // Takes one of STREAMS (false when all are taken) and gives it back.
    bool TakeStream()
    {
        if (++nStreams <= settings.nMaxStreams) return true;
        --nStreams;
        return false;
    }
    void GiveStream() { --nStreams; }

   private:
    const CFdsnSettings& settings;
    CFdsnUpstreams upstreams;
    void* hIndex;
    const CFdsnOperatorMetadata* pOperator;
    std::atomic<int> nConnections{0};
    std::atomic<int> nStreams{
        0};  // dataselect replies under way  // open HTTP connections, the refused ones included
    struct MHD_Daemon* pDaemon;
};

// The standard plain-text FDSN error body: the status line,
// the message, where usage is described, the request, its time and the
// service version.
std::string FdsnErrorBody(int nStatus, const std::string& strMessage, const std::string& strUsageUrl,
                          const std::string& strRequestUrl, double dNow, const std::string& strVersion);

#endif
