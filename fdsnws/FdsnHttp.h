// The HTTP side of the gateway: the libmicrohttpd daemon, the routes of the
// three services, and the error replies.
//
// Routes (GET; query and extent also POST):
//   /fdsnws/dataselect/1/   query, version, application.wadl
//   /fdsnws/station/1/      query, version, application.wadl
//   /fdsnws/availability/1/ extent, version, application.wadl
//   / and /NAME             the web page (FdsnStatic.h), GET only
// Anything else is 404; another method is 405.
//
// Thread-safety: Start and Stop from the main thread; the daemon serves each
// connection on a thread of its own, and they share only the settings
// (read-only) and the upstream list (thread-safe).
#ifndef RR_FDSNWS_FDSNHTTP_H
#define RR_FDSNWS_FDSNHTTP_H

#include <string>

#include "fdsnws/FdsnSettings.h"
#include "fdsnws/FdsnUpstream.h"

const std::size_t kFdsnMaxPostBytes = 1 << 20;   // a POST body above this is refused with 413
const std::size_t kFdsnStreamChunk = 64 * 1024;  // bytes handed to the socket per miniSEED write

class CFdsnGateway {
   public:
    // settings must outlive the object.
    explicit CFdsnGateway(const CFdsnSettings& settings);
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

   private:
    const CFdsnSettings& settings;
    CFdsnUpstreams upstreams;
    struct MHD_Daemon* pDaemon;
};

// The standard plain-text FDSN error body: the status line,
// the message, where usage is described, the request, its time and the
// service version.
std::string FdsnErrorBody(int nStatus, const std::string& strMessage, const std::string& strUsageUrl,
                          const std::string& strRequestUrl, double dNow, const std::string& strVersion);

#endif
